/*
 * Reads the queue size of a live configuration; a bad handle gives -1.
 */
#include "handles.h"

static const char myname[] = "ALgetqueuesize";

int ALgetqueuesize(ALconfig config)
{
    if (al::bad_config(config, myname))
        return -1;
    return config->queuesize;
}
