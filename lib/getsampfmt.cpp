/*
 * Reads the sample format of a live configuration; a bad handle gives -1.
 */
#include "handles.h"

static const char myname[] = "ALgetsampfmt";

int ALgetsampfmt(ALconfig config)
{
    if (al::bad_config(config, myname))
        return -1;
    return config->sampfmt;
}
