// Opening the master device for the parameter functions, with their checks.
#ifndef AL_MASTER_H
#define AL_MASTER_H

#include <fcntl.h>

#include "errors.h"
#include "hdsp.h"
#include "records.h"

/* ALgetparams on a master device the caller has opened; reports as ALgetparams. */
extern "C" AL_API int _ALgetparamsFD(int fd, int *buffer, int length);

namespace al {

// Pairs a parameter request has room for.
constexpr int max_param_pairs = (DRV_PARAM_WORDS - 1) / 2;

// Opens the master device; reports code 4 with its path when it cannot.
inline int open_master(const char *name)
{
    const int fd = hdsp_open(_ALhdsp0master, O_RDWR);
    if (fd < 0)
        report(ALE_DEVICE_ACCESS, name, _ALhdsp0master);
    return fd;
}

// The device check, then the open.
inline int open_device_master(int device, const char *name)
{
    if (device != AL_DEFAULT_DEVICE) {
        report(ALE_INVALID_DEVICE, name, device);
        return -1;
    }
    return open_master(name);
}

// The checks of a parameter/value buffer call, in their order, then the open.
inline int open_params_master(int device, const int *buffer, int length, const char *name)
{
    if (device != AL_DEFAULT_DEVICE) {
        report(ALE_INVALID_DEVICE, name, device);
        return -1;
    }
    if (!buffer) {
        report(ALE_INVALID_PVBUFFER, name, handle_value(buffer));
        return -1;
    }
    if (length < 0) {
        report(ALE_NEGATIVE_BUFFERLENGTH, name, length);
        return -1;
    }
    if (length & 1) {
        report(ALE_ODD_BUFFERLENGTH, name, length);
        return -1;
    }
    return open_master(name);
}

// Closes the master device after a failure has been reported.  The close
// must not change the reported code, which the caller reads back as its
// error number, so the number is taken first and stored again after it.
inline void close_after_report(int fd)
{
    const int err = oserror();
    hdsp_close(fd);
    setoserror(err);
}

// A refused parameter query: the driver knows no such parameter (ENOENT),
// or something else went wrong.
inline void report_param_failure(int param, const char *name)
{
    if (oserror() == ENOENT)
        report(ALE_INVALID_PARAM, name, param);
    else
        report(ALE_ILLEGAL_STATE, name);
}

} // namespace al

#endif
