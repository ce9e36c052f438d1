// alinfo: the audio hardware's parameters as the driver describes them, and
// the driver's input and output settings with the kinds each may name.
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool.h"
#include "driver_setting.h"

// The driver's own command for its list of backends, which the library does
// not serve: asked of the driver through its seam.
#include "hdsp.h"
#include "wire.h"

static const char program[] = "alinfo";
static const char usage_text[] =
    "usage: alinfo\n"
    "Lists the audio hardware's parameters (number, name, kind, minimum, maximum,\n"
    "default, current value; rates in Hz), and the audio driver's input and output\n"
    "as its environment settings name them, with the kinds each setting may name.\n"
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

// The kinds of each setting, from the driver's list of its backends: every
// form of every backend of the side, one marked where the driver lacks it.
// Nothing when the driver's master device does not open.
void print_kinds()
{
    const int master = hdsp_open(DRV_MASTER_PATH, O_RDWR);
    if (master < 0)
        return;
    std::string kinds[2];
    // Up to the first index past the last (ENOENT).
    for (int32_t i = 0;; ++i) {
        ALbackendrec rec = {};
        rec.index = i;
        if (hdsp_ioctl(master, DRV_GET_BACKEND, &rec) != 0)
            break;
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
    hdsp_close(master);
    printf("  kinds of HDSP_INPUT:  %s\n", kinds[0].c_str());
    printf("  kinds of HDSP_OUTPUT: %s\n", kinds[1].c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const int first = tool::parse_common_options(argc, argv, program, usage_text);
    if (first < argc)
        tool::usage_error(program, usage_text, "%s: alinfo takes no arguments", argv[first]);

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
    for (const Row &r : rows)
        name_width = std::max(name_width, r.name.size());
    const int w = static_cast<int>(name_width);
    printf("%5s  %-*s  %-16s  %8s  %8s  %8s  %s\n", "param", w, "name", "kind", "minimum",
           "maximum", "default", "current");
    for (const Row &r : rows) {
        std::string current = std::to_string(r.current);
        if (is_rate(r.kind))
            current += r.current > 0 ? " Hz" : " (symbolic)";
        else if (r.kind == AL_PARAM_KIND_ATTEN)
            current += " (index)";
        else if (r.kind == AL_PARAM_KIND_READONLY_COUNT)
            current += " in use";
        printf("%5d  %-*s  %-16s  %8d  %8d  %8d  %s\n", r.param, w, r.name.c_str(),
               kind_name(r.kind), r.minimum, r.maximum, r.deflt, current.c_str());
    }
    printf("minimum, maximum and default are the driver's own values (rate codes, multipliers);\n"
           "current is as ALgetparams gives it (rates in Hz, attenuation indices 0 = none to 255).\n");

    // The driver's word: each setting in force and where it came from, a
    // setting that is not valid said as such.
    printf("\nthe driver's settings:\n");
    printf("  input   %s\n", tool::driver_setting(DRV_SETTING_INPUT).c_str());
    printf("  output  %s\n", tool::driver_setting(DRV_SETTING_OUTPUT).c_str());
    print_kinds();
    return tool::ok;
}
