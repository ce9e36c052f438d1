#include <errno.h>
#include <stdlib.h>

#include "hdsp.h"
#include "master.h"

static const char myname[] = "ALsetparams";

// The driver's own parameters pass untranslated, so their names in audio.h
// are the driver's numbers and values.
static_assert(AL_LEFT_SPEAKER_GAIN == DRV_PARAM_LEFT_GAIN &&
                  AL_RIGHT_SPEAKER_GAIN == DRV_PARAM_RIGHT_GAIN &&
                  AL_LEFT_INPUT_ATTEN == DRV_PARAM_LEFT_INPUT_ATTEN &&
                  AL_RIGHT_INPUT_ATTEN == DRV_PARAM_RIGHT_INPUT_ATTEN &&
                  AL_SPEAKER_MUTE_CTL == DRV_PARAM_MUTE && AL_MONITOR_CTL == DRV_PARAM_MONITOR &&
                  AL_INPUT_SOURCE == DRV_PARAM_INPUT_SOURCE &&
                  AL_INPUT_COUNT == DRV_PARAM_INPUT_COUNT &&
                  AL_OUTPUT_COUNT == DRV_PARAM_OUTPUT_COUNT,
              "parameter names");
static_assert(AL_SPEAKER_MUTE_OFF == DRV_MUTE_OFF && AL_SPEAKER_MUTE_ON == DRV_MUTE_ON &&
                  AL_MONITOR_OFF == DRV_MONITOR_OFF && AL_MONITOR_ON == DRV_MONITOR_ON &&
                  AL_INPUT_MIC == DRV_INPUT_MIC && AL_INPUT_LINE == DRV_INPUT_LINE &&
                  AL_INPUT_DIGITAL == DRV_INPUT_DIGITAL,
              "parameter values");

// Hz to the driver's rate code: the nearest rate of the table's rows that
// run on their own clock (descending), the lower one when a rate lies exactly
// halfway; below the lowest, 3675 Hz, that rate.  The rows that follow the
// AES input are no candidates: a rate in Hz never switches AES sync on (the
// search once ran on into them for a rate below 3675 Hz and gave 4000 Hz with
// sync).  Called with rate >= 1 only.
static int _ALratetohdsp(int rate)
{
    int upper = -1, lower = -1;
    for (int i = 0; i < _ALrate_table_size; ++i) {
        if (_ALrate_table[i].sync)
            continue;
        if (_ALrate_table[i].hz >= rate)
            upper = i;
        if (_ALrate_table[i].hz <= rate) {
            lower = i;
            break;
        }
    }
    if (lower < 0)
        return _ALrate_table[upper].code;
    if (upper >= 0 && abs(_ALrate_table[upper].hz - rate) < abs(_ALrate_table[lower].hz - rate))
        return _ALrate_table[upper].code;
    return _ALrate_table[lower].code;
}

// Attenuation index to multiplier; indices outside 0..255 take the nearest end.
static int _ALatten_to_multiplier(int index)
{
    if (index < 0)
        index = 0;
    else if (index > 255)
        index = 255;
    return _AL_atten_table[index] & 0xffffff;
}

// The rate code for a rate pair's value, or -1 when the pair is skipped.
// AL_RATE_FOLLOW_INPUT exists only for the output rate.
static int rate_code(int param, int value)
{
    if (value >= 1)
        return _ALratetohdsp(value);
    if (value <= AL_RATE_AES_48000 && value > AL_RATE_AES_48000 - al::symbolic_rate_count)
        return al::symbolic_rate_codes[AL_RATE_AES_48000 - value];
    if (value == AL_RATE_FOLLOW_INPUT && param == AL_OUTPUT_RATE)
        return DRV_RATE_FOLLOW_INPUT;
    return -1;
}

int ALsetparams(int device, int *buffer, int length)
{
    const int master = al::open_params_master(device, buffer, length, myname);
    if (master < 0)
        return -1;

    ALparamreq req;
    int pairs = 0;
    for (int i = 0; i + 1 < length && pairs < al::max_param_pairs; i += 2) {
        int p = buffer[i], v = buffer[i + 1];
        switch (p) {
        case AL_INPUT_RATE:
        case AL_OUTPUT_RATE:
            static_assert(AL_INPUT_RATE == DRV_PARAM_INPUT_RATE &&
                              AL_OUTPUT_RATE == DRV_PARAM_OUTPUT_RATE,
                          "a rate pair goes to the driver under its own parameter");
            v = rate_code(p, v);
            if (v < 0)
                continue;
            break;
        case AL_INPUT_AES_SYNC:
        case AL_OUTPUT_AES_SYNC:
            // AES sync maps onto the rate parameters.
            if (v == AL_AES_SYNC_OFF)
                continue;
            p = p == AL_INPUT_AES_SYNC ? DRV_PARAM_INPUT_RATE : DRV_PARAM_OUTPUT_RATE;
            v = al::symbolic_rate_codes[0];
            break;
        case AL_LEFT_OUTPUT_ATTEN:
        case AL_RIGHT_OUTPUT_ATTEN:
            v = _ALatten_to_multiplier(v) & 0x7fffff;
            break;
        default:
            break;
        }
        req.words[1 + 2 * pairs] = p;
        req.words[2 + 2 * pairs] = v;
        ++pairs;
    }
    req.words[0] = 1 + 2 * pairs;
    const int rc = hdsp_ioctl(master, DRV_SET_PARAMS, &req);
    hdsp_close(master);
    if (rc < 0) {
        // ENODEV: no device for the rate's direction (the driver has said
        // why), as a master device that does not open.
        if (oserror() == ENODEV)
            al::report(ALE_DEVICE_ACCESS, myname, _ALhdsp0master);
        else
            al::report(ALE_ILLEGAL_STATE, myname);
        return -1;
    }
    return 0;
}
