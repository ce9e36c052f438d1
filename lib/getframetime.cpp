/*
 * Passes on a frame count and a time in nanoseconds, both from one driver request; the caller's
 * variables are written only when that request succeeds.
 */
#include "handles.h"
#include "hdsp.h"

static const char myname[] = "ALgetframetime";

int ALgetframetime(ALport port, int64_t *frame, int64_t *time)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    if (!frame || !time) {
        al::report(ALE_INVALID_PVBUFFER, myname, 0);
        return -1;
    }
    ALframetimerec ft;
    if (hdsp_ioctl(port->fd, DRV_GET_FRAME_TIME, &ft) < 0) {
        al::report(ALE_NOT_IMPLEMENTED, myname);
        return -1;
    }
    *frame = ft.frames;
    *time = ft.nanoseconds;
    return 0;
}
