#include "audio_private.h"
#include "hdsp.h"

static const char myname[] = "ALflush";

int ALflush(ALport port, int count)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    if (count < 0) {
        al::report(ALE_INVALID_FILLPOINT, myname, count);
        return -1;
    }
    if (port->direction == 0) {
        // count is in ring words, not rounded to frames.
        const int queued = al::queued_words(port);
        int r = ring::load_relaxed(port->read_index) + (count < queued ? count : queued);
        if (r >= port->ring_words)
            r -= port->ring_words;
        ring::store_release(port->read_index, r);
        return 0;
    }
    int32_t words = count;
    if (hdsp_ioctl(port->fd, DRV_FLUSH, &words) < 0) {
        al::report(ALE_ILLEGAL_STATE, myname);
        return -1;
    }
    return 0;
}
