/*
 * Works out the caller's position in the stream from the driver's frame count: frames still queued
 * are subtracted on a read port and added on a write port.
 */
#include "handles.h"
#include "hdsp.h"

static const char myname[] = "ALgetframenumber";

int ALgetframenumber(ALport port, int64_t *result)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    if (!result) {
        al::report(ALE_INVALID_PVBUFFER, myname, 0);
        return -1;
    }
    ALframeinforec info;
    if (hdsp_ioctl(port->fd, DRV_GET_FRAME_INFO, &info) < 0) {
        al::report(ALE_NOT_IMPLEMENTED, myname);
        return -1;
    }
    // The indexes wrap: write index 10 and read index 990 in a ring of 1000 words give -980, which
    // the ring size turns into 20 queued words.
    int d = info.write_index - info.read_index;
    if (d < 0)
        d += port->ring_words;
    // The frames still queued at the moment of the count.
    const int64_t q = d >> port->hw_channel_shift;
    *result = port->direction == 0 ? info.frames - q : info.frames + q;
    return 0;
}
