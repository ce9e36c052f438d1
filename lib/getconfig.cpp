#include <stdlib.h>

#include "audio_private.h"

static const char myname[] = "ALgetconfig";

ALconfig ALgetconfig(ALport port)
{
    if (al::bad_port(port, myname))
        return nullptr;
    ALconfig config = static_cast<ALconfig>(malloc(sizeof(ALconfigrec)));
    if (!config) {
        al::report(ALE_OUT_OF_MEMORY, myname);
        return nullptr;
    }
    *config = port->config;
    config->magic = AL_CONFIG_MAGIC;
    return config;
}
