/*
 * Reads the device a live configuration names; a bad handle gives -1.
 */
#include "handles.h"

static const char myname[] = "ALgetdevice";

int ALgetdevice(ALconfig config)
{
    if (al::bad_config(config, myname))
        return -1;
    return config->device;
}
