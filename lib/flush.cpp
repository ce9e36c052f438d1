#include "handles.h"
#include "hdsp.h"
#include "port_ring.h"
#include "ring.h"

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
        // count is in ring words.  On the frame path (mono and four-channel
        // ports) R must stay at the start of a hardware frame, or every later
        // frame would be built from words of two: the count is rounded down
        // to whole frames, as the driver drops them on a write port.  A
        // stereo port reads word by word and drops words as counted.
        int words = count;
        if (port->config.channels != 2)
            words = words >> port->hw_channel_shift << port->hw_channel_shift;
        const int queued = al::queued_words(port);
        int r = ring::load_relaxed(port->read_index) + (words < queued ? words : queued);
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
