#include "hdsp.h"
#include "master.h"

static const char myname[] = "ALgetname";

// The driver writes the answer here; every successful call overwrites it.
static char name[DRV_NAME_BYTES];

char *ALgetname(int device, int param)
{
    const int master = al::open_device_master(device, myname);
    if (master < 0)
        return nullptr;
    ALparamnamerec request = {param, name};
    if (hdsp_ioctl(master, DRV_GET_PARAM_NAME, &request) < 0) {
        al::report_param_failure(param, myname);
        al::close_after_report(master);
        return nullptr;
    }
    hdsp_close(master);
    return name;
}
