/*
 * Hands out the open port's own descriptor, not a duplicate of it.
 */
#include "handles.h"

static const char myname[] = "ALgetfd";

int ALgetfd(ALport port)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    return port->fd;
}
