// The driver's own word on its input and output: the setting in force, where
// it came from and why, in one line.  Asked of the driver beside the library
// through its seam (command 21), which the library does not serve.
#ifndef AUDIOCAPT_DRIVER_SETTING_H
#define AUDIOCAPT_DRIVER_SETTING_H

#include <fcntl.h>

#include <string>

#include "hdsp.h"
#include "wire.h"

namespace tool {

// "alsa:default (default: the host's sound device)", "ramp (HDSP_INPUT)",
// "file:x.wav (HDSP_OUTPUT) is not valid: cannot write the file ..."; side
// DRV_SETTING_INPUT or DRV_SETTING_OUTPUT.
inline std::string driver_setting(int side)
{
    ALsettingrec rec = {};
    rec.side = side;
    const int master = hdsp_open(DRV_MASTER_PATH, O_RDWR);
    if (master < 0)
        return "unknown (the driver's master device does not open)";
    const int rc = hdsp_ioctl(master, DRV_GET_SETTING, &rec);
    hdsp_close(master);
    if (rc != 0)
        return "unknown (the driver does not say)";
    std::string text = rec.text;
    const std::string why = rec.why;
    switch (rec.origin) {
    case DRV_FROM_ENVIRONMENT:
        text += side == DRV_SETTING_INPUT ? " (HDSP_INPUT)" : " (HDSP_OUTPUT)";
        break;
    case DRV_FROM_DEFAULT:
        text += why.empty() ? " (default)" : " (default: " + why + ")";
        break;
    case DRV_FROM_CONTROL:
        text += " (chosen through the driver's control interface)";
        break;
    }
    if (!rec.valid)
        text += " is not valid: " + why;
    return text;
}

} // namespace tool

#endif
