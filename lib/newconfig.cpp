#include <stdlib.h>

#include "audio_private.h"

static const char myname[] = "ALnewconfig";

ALconfig ALnewconfig(void)
{
    ALconfig config = static_cast<ALconfig>(malloc(sizeof(ALconfigrec)));
    if (!config) {
        al::report(ALE_OUT_OF_MEMORY, myname);
        return nullptr;
    }
    *config = _ALdefault_config;
    config->magic = AL_CONFIG_MAGIC;
    return config;
}
