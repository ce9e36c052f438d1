/*
 * Reads the port style of a live configuration; a bad handle gives -1.
 */
#include "handles.h"

static const char myname[] = "ALgetportstyle";

int ALgetportstyle(ALconfig config)
{
    if (al::bad_config(config, myname))
        return -1;
    return config->portstyle;
}
