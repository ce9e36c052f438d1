/*
 * Reads a live configuration's floatmax; a bad handle gives 0.0, not -1.
 */
#include "handles.h"

static const char myname[] = "ALgetfloatmax";

double ALgetfloatmax(ALconfig config)
{
    if (al::bad_config(config, myname))
        return 0.0;
    return config->floatmax;
}
