#include <stdlib.h>

#include "hdsp.h"
#include "master.h"

static const char myname[] = "ALgetparams";

// Driver rate code to Hz, or to the symbolic value of a code the caller
// names symbolically.  The symbolic codes are tested before the table, so
// their sync rows never read back as Hz.  Unknown codes give 0.
static int _ALhdsptorate(int code)
{
    for (int k = 0; k < al::symbolic_rate_count; ++k)
        if (al::symbolic_rate_codes[k] == code)
            return AL_RATE_AES_48000 - k;
    // The other codes that read back as symbolic values: -1 .. -3 are codes
    // only a driver reports, and have no names.
    static const struct { int code, value; } symbolic[] = {
        {DRV_RATE_FOLLOW_INPUT, AL_RATE_FOLLOW_INPUT}, {-1, -8}, {-2, -9}, {-3, -10},
    };
    for (const auto &s : symbolic)
        if (s.code == code)
            return s.value;
    for (int i = 0; i < _ALrate_table_size; ++i)
        if (_ALrate_table[i].code == code)
            return _ALrate_table[i].hz;
    return 0;
}

// Driver rate code to the AES-sync flag of its row; DRV_RATE_FOLLOW_INPUT and
// unknown codes give 0.
static int _ALhdsptoaessync(int code)
{
    if (code == DRV_RATE_FOLLOW_INPUT)
        return 0;
    for (int i = 0; i < _ALrate_table_size; ++i)
        if (_ALrate_table[i].code == code)
            return _ALrate_table[i].sync;
    return 0;
}

// Multiplier to attenuation index: the entry equal to it or, for a value
// the table does not hold (a driver value outside it), the nearest entry, so
// that the result is always a valid index.  Neighbouring entries lie an odd
// distance apart, so no multiplier is equally near two of them.
static int _ALmultiplier_to_atten(int multiplier)
{
    int best = 0;
    int64_t best_distance = INT64_MAX;
    for (int i = 0; i < 256; ++i) {
        const int64_t d = llabs(static_cast<int64_t>(_AL_atten_table[i]) - multiplier);
        if (d < best_distance)
            best = i, best_distance = d;
    }
    return best;
}

int _ALgetparamsFD(int fd, int *buffer, int length)
{
    // Zeroed, so that no word of the stack reaches the driver: the value
    // word of a sync flag, asked for as its rate parameter, carries nothing.
    ALparamreq req = {};
    int pairs = 0;
    for (int i = 0; i + 1 < length && pairs < al::max_param_pairs; i += 2, ++pairs) {
        const int p = buffer[i];
        if (p == AL_INPUT_AES_SYNC || p == AL_OUTPUT_AES_SYNC) {
            req.words[1 + 2 * pairs] =
                p == AL_INPUT_AES_SYNC ? DRV_PARAM_INPUT_RATE : DRV_PARAM_OUTPUT_RATE;
        } else {
            req.words[1 + 2 * pairs] = p;
            req.words[2 + 2 * pairs] = buffer[i + 1];
        }
    }
    req.words[0] = 1 + 2 * pairs;
    if (hdsp_ioctl(fd, DRV_GET_PARAMS, &req) < 0) {
        al::report(ALE_ILLEGAL_STATE, myname);
        return -1;
    }
    for (int k = 0; k < pairs; ++k) {
        int *pair = buffer + 2 * k;
        const int rp = req.words[1 + 2 * k], rv = req.words[2 + 2 * k];
        switch (pair[0]) {
        case AL_INPUT_RATE: case AL_OUTPUT_RATE: case AL_HW_INPUT_RATE:
            pair[0] = rp;
            pair[1] = _ALhdsptorate(rv);
            break;
        case AL_INPUT_AES_SYNC: case AL_OUTPUT_AES_SYNC:
            pair[1] = _ALhdsptoaessync(rv);
            break;
        case AL_LEFT_OUTPUT_ATTEN: case AL_RIGHT_OUTPUT_ATTEN:
            pair[0] = rp;
            pair[1] = _ALmultiplier_to_atten(rv);
            break;
        default:
            pair[0] = rp;
            pair[1] = rv;
            break;
        }
    }
    return 0;
}

int ALgetparams(int device, int *buffer, int length)
{
    const int master = al::open_params_master(device, buffer, length, myname);
    if (master < 0)
        return -1;
    if (_ALgetparamsFD(master, buffer, length) >= 0) {
        hdsp_close(master);
        return 0;
    }
    // The report was made inside.
    al::close_after_report(master);
    return -1;
}
