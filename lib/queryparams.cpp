/*
 * Checks a parameter buffer, then passes it to the driver in one request on a briefly opened
 * master device and returns the driver's non-negative result unchanged.
 */
#include "hdsp.h"
#include "master.h"

static const char myname[] = "ALqueryparams";

int ALqueryparams(int device, int *buffer, int length)
{
    if (device != AL_DEFAULT_DEVICE) {
        al::report(ALE_INVALID_DEVICE, myname, device);
        return -1;
    }
    // Null is accepted with length 0, which open_params_master would refuse; null with length -2
    // falls through to the negative-length report.
    if (!buffer && length > 0) {
        al::report(ALE_INVALID_PVBUFFER, myname, al::handle_value(buffer));
        return -1;
    }
    if (length < 0) {
        al::report(ALE_NEGATIVE_BUFFERLENGTH, myname, length);
        return -1;
    }
    if (length & 1) {
        al::report(ALE_ODD_BUFFERLENGTH, myname, length);
        return -1;
    }
    const int master = al::open_master(myname);
    if (master < 0)
        return -1;
    ALqueryrec query = {buffer, length};
    const int rc = hdsp_ioctl(master, DRV_QUERY_PARAMS, &query);
    if (rc < 0) {
        // The driver could not reach the caller's memory, so a non-null pointer can still be
        // reported as a bad buffer.
        if (oserror() == EFAULT)
            al::report(ALE_INVALID_PVBUFFER, myname, al::handle_value(buffer));
        else
            al::report(ALE_ILLEGAL_STATE, myname);
        al::close_after_report(master);
        return -1;
    }
    hdsp_close(master);
    return rc;
}
