#include "audio_private.h"

static const char myname[] = "ALgetconfig";

ALconfig ALgetconfig(ALport port)
{
    if (al::bad_port(port, myname))
        return nullptr;
    return al::copy_config(port->config, myname);
}
