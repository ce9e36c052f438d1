#include <stdlib.h>

#include "audio_private.h"

static const char myname[] = "ALfreeconfig";

int ALfreeconfig(ALconfig config)
{
    if (al::bad_config(config, myname))
        return -1;
    free(config);
    return 0;
}
