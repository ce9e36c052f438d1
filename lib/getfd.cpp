#include "audio_private.h"

static const char myname[] = "ALgetfd";

int ALgetfd(ALport port)
{
    if (al::bad_port(port, myname))
        return -1;
    return port->fd;
}
