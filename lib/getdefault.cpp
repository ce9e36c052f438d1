/*
 * Asks the driver for a parameter's default through a master descriptor opened for this one call;
 * a negative answer counts as failure.
 */
#include "hdsp.h"
#include "master.h"

static const char myname[] = "ALgetdefault";

int ALgetdefault(int device, int param)
{
    const int master = al::open_device_master(device, myname);
    if (master < 0)
        return -1;
    const int value = hdsp_ioctl(master, DRV_GET_DEFAULT, param);
    if (value < 0) {
        al::report_param_failure(param, myname);
        al::close_after_report(master);
        return -1;
    }
    hdsp_close(master);
    return value;
}
