// The streaming loop shared by ALreadsamps and ALwritesamps.
//
// The ring is a single-producer single-consumer queue shared with the
// driver: each side owns one index, and every access to the header words
// follows the ordering rule of ring.h.
#ifndef AL_TRANSFER_H
#define AL_TRANSFER_H

#include <poll.h>
#include <string.h>
#include <sys/select.h>

#include "handles.h"
#include "hdsp.h"
#include "kernels.h"
#include "ring.h"

namespace al {

// Reading: we own the read index and consume the queued words.
struct Reader {
    static int32_t *own(ALport p) { return p->read_index; }
    static int32_t *other(ALport p) { return p->write_index; }
    static int available(int own, int other, int n) { return ring::queued(own, other, n); }
    static constexpr int direction = 0;
    static constexpr bool read_set = true;
    // The frame path's wake-up threshold is the whole request, not what remains.
    static int frame_threshold(int count, int remaining, int) { (void)remaining; return count; }
};

// Writing: we own the write index and fill the free words.
struct Writer {
    static int32_t *own(ALport p) { return p->write_index; }
    static int32_t *other(ALport p) { return p->read_index; }
    static int available(int own, int other, int n) { return ring::room(other, own, n); }
    static constexpr int direction = 1;
    static constexpr bool read_set = false;
    static int frame_threshold(int, int remaining, int c) { return remaining * c; }
};

// Sleeps until the driver finds t words ready (the driver compares against
// N minus the fill word).  Whatever the wait returns, the caller looks at the
// ring again.  A descriptor that does not fit the 1024-bit set is waited for
// with poll instead.  False, without waiting, once the port is closing.
//
// The close stores the port's own index outside the ring after marking the
// port closing, and the driver finds such a ring ready.  The fence orders
// this call's index and fill stores before its look at the mark, as the
// close's fence orders the mark before its index store: either this call
// sees the mark, or its stores come first and the close's index is the one
// the wait finds.
template <class Dir>
bool wait_for(ALport port, int t, const port_call &call)
{
    ring::store_release(port->fill, port->ring_words - t);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (call.closing())
        return false;
    const int fd = port->fd;
    if (fd >= 0 && fd < FD_SETSIZE) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        hdsp_select(fd + 1, Dir::read_set ? &set : nullptr, Dir::read_set ? nullptr : &set,
                    nullptr, nullptr);
    } else {
        struct pollfd p = {fd, static_cast<short>(Dir::read_set ? POLLIN : POLLOUT), 0};
        hdsp_poll(&p, 1, -1);
    }
    return true;
}

// A port closed under a running call: the call ends with the port check's code.
inline int closed_under(ALport port, const char *name)
{
    report(ALE_INVALID_PORT, name, handle_value(port));
    return -1;
}

template <class Dir>
int transfer(ALport port, void *buffer, int count, const char *name, const port_call &call)
{
    const int c = port->config.channels;
    // A negative count would run the loop backwards through the ring.
    if (count < 0 || (c != 2 && (count & (c - 1)) != 0)) {
        report(ALE_TRANSFER_SIZE, name, count);
        return -1;
    }
    // The driver owns the other index of a port of the other direction: a
    // transfer there would store into the driver's index and wait on a
    // readiness the port's descriptor never has.
    if (port->direction != Dir::direction) {
        report(ALE_ILLEGAL_STATE, name);
        return -1;
    }
    // Ports are opened only with kernels in their slots; a record that holds
    // none (or a stereo one without a bulk kernel) is refused, not called.
    if (!port->bulk || (c != 2 && !port->wrap)) {
        report(ALE_ILLEGAL_STATE, name);
        return -1;
    }
    if (count == 0)
        return 0;
    if (!buffer) {
        report(ALE_INVALID_PVBUFFER, name, handle_value(buffer));
        return -1;
    }

    const int hs = port->hw_channel_shift, h = port->hw_channels;
    const int bps = port->sample_bytes;
    const double floatmax = port->config.floatmax;
    int32_t *const data = port->data;
    int32_t *const own = Dir::own(port);
    int32_t *const other = Dir::other(port);
    int index = ring::load_relaxed(own);
    unsigned char *pos = static_cast<unsigned char *>(buffer);

    // The kernels and the ring's size are the port's for as long as it is
    // open; held here, they are not loaded again after every kernel call.
    // What the other side has made available is looked at again only once
    // this call has used it up: the driver only ever adds to it.
    const ALbulkkernel bulk = port->bulk;
    int n = port->ring_words;
    int avail = 0;

    if (c == 2) {
        // Word path: one caller sample per ring word; splits fall anywhere.
        int remaining = count;
        while (remaining != 0) {
            if (call.closing())
                return closed_under(port, name);
            if (avail == 0) {
                avail = Dir::available(index, ring::load_acquire(other), n);
                while (avail == 0) {
                    if (!wait_for<Dir>(port, remaining < n / 2 ? remaining : n / 2, call))
                        return closed_under(port, name);
                    n = port->ring_words;
                    avail = Dir::available(index, ring::load_acquire(other), n);
                }
            }
            int k = remaining < avail ? remaining : avail;
            if (k > n - index)
                k = n - index;
            if (k > max_block)
                k = max_block;
            bulk(pos, data + index, k, floatmax);
            pos += k * bps;
            index += k;
            if (index == n)
                index = 0;
            ring::store_release(own, index);
            remaining -= k;
            avail -= k;
        }
        return 0;
    }

    // Frame path: whole hardware frames; the frame that straddles the end of
    // the ring goes through the wrap kernel.
    const ALwrapkernel wrap = port->wrap;
    const int frame_bytes = c * bps;
    int remaining = count >> port->channel_shift;
    while (remaining != 0) {
        if (call.closing())
            return closed_under(port, name);
        if (avail == 0) {
            avail = Dir::available(index, ring::load_acquire(other), n) >> hs;
            while (avail == 0) {
                const int m = Dir::frame_threshold(count, remaining, c);
                if (!wait_for<Dir>(port, m < n / 2 ? m : n / 2, call))
                    return closed_under(port, name);
                n = port->ring_words;
                avail = Dir::available(index, ring::load_acquire(other), n) >> hs;
            }
        }
        const int to_end = (n - index) >> hs;
        if (to_end > 0) {
            int k = remaining < avail ? remaining : avail;
            if (k > to_end)
                k = to_end;
            if (k > max_block)
                k = max_block;
            bulk(pos, data + index, k, floatmax);
            remaining -= k;
            avail -= k;
            pos += k * frame_bytes;
            index += k * h;
        } else {
            wrap(pos, data + index, n - index, data, floatmax);
            remaining -= 1;
            avail -= 1;
            pos += frame_bytes;
            index += h;
        }
        if (index >= n)
            index -= n;
        ring::store_release(own, index);
    }
    return 0;
}

} // namespace al

#endif
