/*
 * Stores a port style of 0 or 1 in a config; a failed check leaves the config unchanged.
 */
#include "handles.h"

static const char myname[] = "ALsetportstyle";

int ALsetportstyle(ALconfig config, int style)
{
    if (al::bad_config(config, myname))
        return -1;
    if (style != 0 && style != 1) {
        al::report(ALE_INVALID_PORTSTYLE, myname, style);
        return -1;
    }
    config->portstyle = static_cast<unsigned>(style);
    return 0;
}
