/*
 * Accepts the default device alone, so a successful call stores that same value.
 */
#include "handles.h"

static const char myname[] = "ALsetdevice";

int ALsetdevice(ALconfig config, int device)
{
    if (al::bad_config(config, myname))
        return -1;
    if (device != AL_DEFAULT_DEVICE) {
        al::report(ALE_INVALID_DEVICE, myname, device);
        return -1;
    }
    config->device = device;
    return 0;
}
