/*
 * Returns a copy of the live defaults, including changes made to them.
 */
#include "handles.h"

static const char myname[] = "ALnewconfig";

ALconfig ALnewconfig(void)
{
    return al::copy_config(_ALdefault_config, myname);
}
