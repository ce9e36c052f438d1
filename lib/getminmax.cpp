#include "hdsp.h"
#include "master.h"

static const char myname[] = "ALgetminmax";

int ALgetminmax(int device, int param, int *minimum, int *maximum)
{
    // The checks run as in the buffer functions: the device (reported by the
    // open below), a null result pointer with the null address as value,
    // then the open.
    if (device == AL_DEFAULT_DEVICE && (!minimum || !maximum)) {
        al::report(ALE_INVALID_PVBUFFER, myname, 0);
        return -1;
    }
    const int master = al::open_device_master(device, myname);
    if (master < 0)
        return -1;
    ALminmaxrec range = {param, 0};
    if (hdsp_ioctl(master, DRV_GET_MINMAX, &range) < 0) {
        al::report_param_failure(param, myname);
        al::close_after_report(master);
        return -1;
    }
    hdsp_close(master);
    *minimum = range.minimum;
    *maximum = range.maximum;
    return 0;
}
