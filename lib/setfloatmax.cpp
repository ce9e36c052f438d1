#include "handles.h"

static const char myname[] = "ALsetfloatmax";

int ALsetfloatmax(ALconfig config, double floatmax)
{
    if (al::bad_config(config, myname))
        return -1;
    // -0.0 compares equal to 0.0 and is refused; NaN and infinities are kept.
    if (floatmax == 0.0) {
        al::report(ALE_ZERO_FLOATMAX, myname);
        return -1;
    }
    config->floatmax = floatmax;
    return 0;
}
