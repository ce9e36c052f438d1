#include "handles.h"

static const char myname[] = "ALsetwidth";

int ALsetwidth(ALconfig config, int width)
{
    if (al::bad_config(config, myname))
        return -1;
    // 32 and 64 are accepted here although they name no integer layout.
    if (width != AL_SAMPLE_8 && width != AL_SAMPLE_16 && width != AL_SAMPLE_24 &&
        width != 32 && width != 64) {
        al::report(ALE_INVALID_WIDTH, myname, width);
        return -1;
    }
    config->width = width;
    return 0;
}
