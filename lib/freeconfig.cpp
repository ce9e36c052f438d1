#include <stdlib.h>

#include "handles.h"

static const char myname[] = "ALfreeconfig";

int ALfreeconfig(ALconfig config)
{
    // The check and the removal are one step, so that of two frees of one
    // configuration exactly one frees it.  _ALdefault_config is live but
    // not in the set, never allocated: it is refused as no configuration of
    // the caller's, and stays.
    if (!al::remove_config(config)) {
        al::report(ALE_INVALID_CONFIG, myname, al::handle_value(config));
        return -1;
    }
    free(config);
    return 0;
}
