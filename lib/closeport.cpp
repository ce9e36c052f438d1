#include <stdlib.h>

#include "audio_private.h"
#include "hdsp.h"

static const char myname[] = "ALcloseport";

int ALcloseport(ALport port)
{
    if (al::bad_port(port, myname))
        return -1;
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
