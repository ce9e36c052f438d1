/*
 * Stores one of three sample formats in a config; any other value is reported and the old format
 * stays.
 */
#include "handles.h"

static const char myname[] = "ALsetsampfmt";

int ALsetsampfmt(ALconfig config, int format)
{
    if (al::bad_config(config, myname))
        return -1;
    if (format != AL_SAMPFMT_TWOSCOMP && format != AL_SAMPFMT_FLOAT &&
        format != AL_SAMPFMT_DOUBLE) {
        al::report(ALE_INVALID_SAMPFMT, myname, format);
        return -1;
    }
    config->sampfmt = format;
    return 0;
}
