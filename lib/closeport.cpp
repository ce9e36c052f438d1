#include <poll.h>
#include <stdlib.h>

#include "handles.h"
#include "hdsp.h"
#include "ring.h"

static const char myname[] = "ALcloseport";

int ALcloseport(ALport port)
{
    // From here on no call enters the port, and a second close is refused.
    const int slot = al::begin_close(port);
    if (slot < 0) {
        al::report(ALE_INVALID_PORT, myname, al::handle_value(port));
        return -1;
    }
    // Wakes a call waiting on the port's descriptor: with the port's own
    // index outside the ring the driver finds the ring ready (a read ring as
    // if full, a write ring as if empty) and moves nothing through it, and
    // the zero-timeout poll has it judge the readiness now rather than at its
    // next period.  The woken call sees the port closing and returns (see
    // wait_for in transfer.h for the order of these stores).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ring::store_release(port->direction == 0 ? port->read_index : port->write_index, -1);
    struct pollfd ready = {port->fd, static_cast<short>(port->direction == 0 ? POLLIN : POLLOUT), 0};
    hdsp_poll(&ready, 1, 0);
    al::end_close(slot);

    // Only unmapping and closing the node: the driver ends the port itself.
    hdsp_munmap(port->base, static_cast<size_t>(port->mapped_length));
    hdsp_close(port->fd);
    port->fd = -1;
    port->mapped_length = 0;
    port->ring_words = 0;
    port->base = nullptr;
    port->read_index = nullptr;
    port->write_index = nullptr;
    port->data = nullptr;
    port->magic = AL_CLOSED_PORT_MAGIC;
    free(port);
    return 0;
}
