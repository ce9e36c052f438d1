/*
 * Stores a queue size from 1 to AL_MAX_QUEUESIZE inclusive; a rejected size leaves the old one.
 */
#include "handles.h"

static const char myname[] = "ALsetqueuesize";

int ALsetqueuesize(ALconfig config, int size)
{
    if (al::bad_config(config, myname))
        return -1;
    if (size < 1 || size > AL_MAX_QUEUESIZE) {
        al::report(ALE_INVALID_QUEUESIZE, myname, size);
        return -1;
    }
    config->queuesize = size;
    return 0;
}
