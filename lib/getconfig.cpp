/*
 * Makes the caller a new configuration copied from the port's own, to be released with
 * ALfreeconfig.
 */
#include "handles.h"

static const char myname[] = "ALgetconfig";

ALconfig ALgetconfig(ALport port)
{
    const al::port_call call(port, myname);
    if (!call)
        return nullptr;
    return al::copy_config(port->config, myname);
}
