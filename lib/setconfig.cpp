/*
 * Changes the sample format of an open port. Every check comes before the first store, so a
 * refused call leaves the port as it was.
 */
#include "handles.h"
#include "kernels.h"

static const char myname[] = "ALsetconfig";

int ALsetconfig(ALport port, ALconfig config)
{
    const al::port_call call(port, myname);
    if (!call || al::bad_config(config, myname))
        return -1;
    if (config->device != port->config.device) {
        al::report(ALE_INVALID_DEVICE, myname, config->device);
        return -1;
    }
    // The ring was sized and mapped at open from the queue size and channels, so neither can
    // change now.
    if (config->queuesize != port->config.queuesize) {
        al::report(ALE_INVALID_QUEUESIZE, myname, config->queuesize);
        return -1;
    }
    if (config->channels != port->config.channels) {
        al::report(ALE_INVALID_CHANNELS, myname, config->channels);
        return -1;
    }
    // A layout the kernels cannot serve would leave the port without kernels.
    if (!al::has_layout(config)) {
        al::report(ALE_INVALID_WIDTH, myname, config->width);
        return -1;
    }
    port->config.width = config->width;
    port->config.sampfmt = config->sampfmt;
    port->config.floatmax = config->floatmax;
    // Must follow the stores: it picks kernels and sample size from the port's own configuration.
    _ALassignfuncs(port);
    return 0;
}
