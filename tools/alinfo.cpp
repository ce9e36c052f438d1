// alinfo: the audio hardware's parameters as the driver describes them, and
// the driver's input and output settings with the kinds each may name.
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices.h"
#include "tool.h"
#include "driver_setting.h"

// The library's tables of rates and attenuations, which turn the driver's
// rate codes and multipliers into the Hz and indices ALgetparams gives.
#include "records.h"

// The driver's own command for its list of backends, which the library does
// not serve: asked of the driver through its seam.
#include "hdsp.h"
#include "wire.h"

static const char program[] = "alinfo";
static const char usage_text[] =
    "usage: alinfo [-l]\n"
    "Lists the audio hardware's parameters (number, name, kind, minimum, maximum,\n"
    "default, current value: rates in Hz, output attenuations as an index and in dB,\n"
    "gains 0 to 255, choices by name), and the audio driver's input and output as its\n"
    "environment settings name them, with the kinds each setting may name.\n"
    "  -l, --list     list the devices alrecord -D and alplay -D take instead\n"
    "  -h, --help     this text\n"
    "      --version  the version\n"
    "Exit status: 0 listed, 1 failure, 2 bad usage.\n";

namespace {

// The kinds the driver's query gives.
const char *kind_name(int kind)
{
    switch (kind) {
    case AL_PARAM_KIND_RATE: return "rate";
    case AL_PARAM_KIND_ATTEN: return "attenuation";
    case AL_PARAM_KIND_READONLY_RATE: return "rate, read-only";
    case AL_PARAM_KIND_LEVEL: return "level";
    case AL_PARAM_KIND_CHOICE: return "choice";
    case AL_PARAM_KIND_READONLY_COUNT: return "count, read-only";
    }
    return "other";
}

bool is_rate(int kind) { return kind == AL_PARAM_KIND_RATE || kind == AL_PARAM_KIND_READONLY_RATE; }

struct Row {
    int param, kind, minimum, maximum, deflt, current;
    std::string name;
};

// A rate as ALgetparams gives it: Hz, or one of the symbolic rates.
std::string rate_text(int rate)
{
    if (rate > 0)
        return std::to_string(rate) + " Hz";
    if (rate == AL_RATE_FOLLOW_INPUT)
        return "the input's";
    if (rate <= AL_RATE_AES_48000 && rate >= AL_RATE_AES_32000) {
        static const int aes[] = {48000, 24000, 16000, 12000, 8000, 32000};
        return "AES " + std::to_string(aes[AL_RATE_AES_48000 - rate]) + " Hz";
    }
    return std::to_string(rate) + " (symbolic)";
}

// A rate code of the driver's as the library gives it: the row of its
// table, in Hz (or AES-synced), or the code itself for one it lacks.
std::string rate_code_text(int code)
{
    for (int i = 0; i < _ALrate_table_size; ++i)
        if (_ALrate_table[i].code == code)
            return (_ALrate_table[i].sync ? "AES " : "") + std::to_string(_ALrate_table[i].hz) + " Hz";
    return "code " + std::to_string(code);
}

// The lowest and highest rate in Hz of the codes from minimum to maximum
// that the library's table has, free-running (not AES-synced): what the
// rate parameters take in Hz.
void rate_range(int minimum, int maximum, std::string *low, std::string *high)
{
    int lo = 0, hi = 0;
    for (int i = 0; i < _ALrate_table_size; ++i) {
        const ALratetabrec &r = _ALrate_table[i];
        if (r.sync || r.code < minimum || r.code > maximum)
            continue;
        lo = lo ? std::min(lo, r.hz) : r.hz;
        hi = std::max(hi, r.hz);
    }
    *low = lo ? std::to_string(lo) + " Hz" : "code " + std::to_string(minimum);
    *high = hi ? std::to_string(hi) + " Hz" : "code " + std::to_string(maximum);
}

// An output attenuation index and what it does in dB: index k scales by
// the library's multiplier k over full scale.
std::string atten_text(int index)
{
    if (index < AL_ATTEN_NONE || index > AL_ATTEN_MUTE)
        return std::to_string(index);
    if (index == AL_ATTEN_MUTE)
        return "255 (mute)";
    char text[32];
    snprintf(text, sizeof text, "%d (%.1f dB)", index, 20 * log10(_AL_atten_table[index] / 8388607.0));
    return text;
}

// A multiplier of the driver's as an index, the nearest entry of the
// library's table, as ALgetparams turns it.
int atten_index(int multiplier)
{
    int best = 0;
    for (int i = 1; i < 256; ++i)
        if (std::abs(_AL_atten_table[i] - multiplier) < std::abs(_AL_atten_table[best] - multiplier))
            best = i;
    return best;
}

// A choice parameter's value by its name, with the value.
std::string choice_text(int param, int value)
{
    static const struct {
        int param, value;
        const char *name;
    } names[] = {
        {AL_SPEAKER_MUTE_CTL, AL_SPEAKER_MUTE_OFF, "off"}, {AL_SPEAKER_MUTE_CTL, AL_SPEAKER_MUTE_ON, "on"},
        {AL_MONITOR_CTL, AL_MONITOR_OFF, "off"},           {AL_MONITOR_CTL, AL_MONITOR_ON, "on"},
        {AL_INPUT_SOURCE, AL_INPUT_MIC, "mic"},            {AL_INPUT_SOURCE, AL_INPUT_LINE, "line"},
        {AL_INPUT_SOURCE, AL_INPUT_DIGITAL, "digital"},
    };
    for (const auto &n : names)
        if (n.param == param && n.value == value)
            return std::string(n.name) + " (" + std::to_string(value) + ")";
    return std::to_string(value);
}

// The minimum, maximum, default and current value of a row in the units a
// user reads.
std::vector<std::string> cells(const Row &r)
{
    std::vector<std::string> c(4);
    if (is_rate(r.kind)) {
        rate_range(r.minimum, r.maximum, &c[0], &c[1]);
        c[2] = rate_code_text(r.deflt);
        c[3] = rate_text(r.current);
    } else if (r.kind == AL_PARAM_KIND_ATTEN) {
        // The multipliers run the other way: the least is the most
        // attenuation.
        c[0] = atten_text(atten_index(r.maximum));
        c[1] = atten_text(atten_index(r.minimum));
        c[2] = atten_text(atten_index(r.deflt));
        c[3] = atten_text(r.current);
    } else if (r.kind == AL_PARAM_KIND_CHOICE) {
        c[0] = choice_text(r.param, r.minimum);
        c[1] = choice_text(r.param, r.maximum);
        c[2] = choice_text(r.param, r.deflt);
        c[3] = choice_text(r.param, r.current);
    } else {
        c[0] = std::to_string(r.minimum);
        c[1] = std::to_string(r.maximum);
        c[2] = std::to_string(r.deflt);
        c[3] = std::to_string(r.current) + (r.kind == AL_PARAM_KIND_READONLY_COUNT ? " in use" : "");
    }
    return c;
}

// The kinds of each setting, from the driver's list of its backends: every
// form of every backend of the side, one marked where the driver lacks it.
// Nothing when the driver's master device does not open.
void print_kinds()
{
    const std::vector<ALbackendrec> rows = tool::backends();
    if (rows.empty())
        return;   // the master device did not open
    std::string kinds[2];
    for (const ALbackendrec &rec : rows) {
        for (int side = 0; side < 2; ++side) {
            if (!(rec.sides & (side == 0 ? DRV_BACKEND_INPUT : DRV_BACKEND_OUTPUT)))
                continue;
            std::string &list = kinds[side];
            for (const char *form : rec.forms) {
                if (!*form)
                    break;
                list.append(list.empty() ? "" : ", ").append(form);
            }
            const char *absent = side == 0 ? rec.no_input : rec.no_output;
            if (*absent)
                list.append(" (not built in: ").append(absent).append(")");
        }
    }
    printf("  kinds of HDSP_INPUT:  %s\n", kinds[0].c_str());
    printf("  kinds of HDSP_OUTPUT: %s\n", kinds[1].c_str());
}

} // namespace

int main(int argc, char **argv)
{
    bool list = false;
    const int first = tool::parse_common_options(argc, argv, program, usage_text, &list);
    if (first < argc)
        tool::usage_error(program, usage_text, "%s: alinfo takes no arguments", argv[first]);
    if (list) {
        const bool in = tool::print_devices(program, tool::input_side);
        printf("\n");
        const bool out = tool::print_devices(program, tool::output_side);
        return in && out ? tool::ok : tool::failure;
    }

    const int count = ALqueryparams(AL_DEFAULT_DEVICE, nullptr, 0);
    if (count < 0)
        return tool::failure;
    std::vector<int> query(2 * size_t(count));
    if (count && ALqueryparams(AL_DEFAULT_DEVICE, query.data(), 2 * count) < 0)
        return tool::failure;

    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row r{query[2 * i], query[2 * i + 1], 0, 0, 0, 0, {}};
        const char *name = ALgetname(AL_DEFAULT_DEVICE, r.param);
        if (!name)
            return tool::failure;
        r.name.assign(name, strnlen(name, 32));
        int pv[2] = {r.param, 0};
        if (ALgetminmax(AL_DEFAULT_DEVICE, r.param, &r.minimum, &r.maximum) < 0 ||
            (r.deflt = ALgetdefault(AL_DEFAULT_DEVICE, r.param)) < 0 ||
            ALgetparams(AL_DEFAULT_DEVICE, pv, 2) < 0)
            return tool::failure;
        r.current = pv[1];
        rows.push_back(r);
    }

    size_t name_width = 4;
    std::vector<std::vector<std::string>> values;
    size_t width[4] = {7, 7, 7, 0};
    for (const Row &r : rows) {
        name_width = std::max(name_width, r.name.size());
        values.push_back(cells(r));
        for (int i = 0; i < 3; ++i)
            width[i] = std::max(width[i], values.back()[i].size());
    }
    const int w = static_cast<int>(name_width);
    const int w0 = int(width[0]), w1 = int(width[1]), w2 = int(width[2]);
    printf("%5s  %-*s  %-16s  %*s  %*s  %*s  %s\n", "param", w, "name", "kind", w0, "minimum", w1,
           "maximum", w2, "default", "current");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        const std::vector<std::string> &v = values[i];
        printf("%5d  %-*s  %-16s  %*s  %*s  %*s  %s\n", r.param, w, r.name.c_str(), kind_name(r.kind),
               w0, v[0].c_str(), w1, v[1].c_str(), w2, v[2].c_str(), v[3].c_str());
    }
    printf("Rates in Hz: minimum and maximum are the lowest and highest the hardware runs at,\n"
           "and it takes the nearest of its rates to one set.  Output attenuation as an index,\n"
           "0 (none) to 255 (mute), and in dB: index k scales the output by (255 - k) x 32767\n"
           "/ 8388607, about (255 - k) / 256, and 0 by exactly 1.  Gains from 0 (silence) to\n"
           "255 (unchanged) and input attenuations from 0 (unchanged) to 255 (silence) are\n"
           "linear in amplitude.  Choices by name, with the value.\n");

    // The driver's word: each setting in force and where it came from, a
    // setting that is not valid said as such.
    printf("\nthe driver's settings:\n");
    printf("  input   %s\n", tool::driver_setting(DRV_SETTING_INPUT).c_str());
    printf("  output  %s\n", tool::driver_setting(DRV_SETTING_OUTPUT).c_str());
    print_kinds();
    return tool::ok;
}
