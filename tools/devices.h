// The devices a tool can be pointed at with -D, as -l lists them: the
// host's ALSA PCMs (where the driver has ALSA) and the driver's own kinds of
// input and output, each in the form the driver's settings take.
#ifndef AUDIOCAPT_TOOL_DEVICES_H
#define AUDIOCAPT_TOOL_DEVICES_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#if AUDIOCAPT_TOOLS_ALSA
#include <alsa/asoundlib.h>
#endif

// The driver's list of its backends is a command of its own, which the
// library does not serve: asked of the driver through its seam.
#include "hdsp.h"
#include "wire.h"

#include "tool.h"

namespace tool {

enum Side { input_side = 0, output_side = 1 };

struct Device {
    std::string name, description;
};

// A description on one line: alsa-lib's hints put a card's name and its
// device's on lines of their own.
inline std::string one_line(const char *text)
{
    std::string s;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            if (!s.empty() && p[1])
                s += ", ";
        } else {
            s += *p;
        }
    }
    return s;
}

// The host's PCMs that can take this side's direction, "default" first
// whether or not the hints name it (the driver's plain "alsa" opens it),
// each as alsa:NAME.  Nothing without ALSA.
inline std::vector<Device> host_devices(Side side)
{
    std::vector<Device> list;
#if AUDIOCAPT_TOOLS_ALSA
    list.push_back({"alsa:default", "the host's default sound device"});
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
        for (void **h = hints; *h; ++h) {
            char *name = snd_device_name_get_hint(*h, "NAME");
            char *desc = snd_device_name_get_hint(*h, "DESC");
            char *ioid = snd_device_name_get_hint(*h, "IOID");
            // No IOID: both directions.
            const bool usable = !ioid || strcmp(ioid, side == input_side ? "Input" : "Output") == 0;
            if (name && usable) {
                const std::string description = desc ? one_line(desc) : "";
                if (strcmp(name, "default") == 0) {
                    if (!description.empty())
                        list[0].description = description;
                } else {
                    list.push_back({std::string("alsa:") + name, description});
                }
            }
            free(name);
            free(desc);
            free(ioid);
        }
        snd_device_name_free_hint(hints);
    }
    snd_config_update_free_global();
#else
    (void)side;
#endif
    return list;
}

// What a kind of the driver's is, by the form the driver gives it (up to
// its first space; what follows is the form's argument's range).
inline std::string kind_description(const std::string &form, const std::string &range, Side side)
{
    static const struct {
        const char *form;
        int side; // -1 either
        const char *text;
    } known[] = {
        {"tone", -1, "a 440 Hz tone at about -12 dBFS"},
        {"tone:HZ", -1, "a tone of HZ Hz"},
        {"silence", -1, "silence"},
        {"ramp", -1, "the driver's test ramp (each sample a count)"},
        {"none", -1, "nowhere: what is played is dropped"},
        {"file:PATH", input_side, "a sound file, any type libsndfile reads, played once"},
        {"file:PATH", output_side, "a sound file of the type its extension names (WAV else)"},
        {"alsa", -1, "the host's default ALSA PCM, as alsa:default"},
        {"alsa:PCM", -1, "an ALSA PCM by its name (those above, and any other)"},
    };
    std::string text = "a kind of the driver's";
    for (const auto &k : known)
        if (form == k.form && (k.side < 0 || k.side == side))
            text = k.text;
    if (!range.empty())
        text += " " + range;
    return text;
}

// The driver's list of its backends, in its order.  Empty when the
// driver's master device does not open.
inline std::vector<ALbackendrec> backends()
{
    std::vector<ALbackendrec> rows;
    const int master = hdsp_open(DRV_MASTER_PATH, O_RDWR);
    if (master < 0)
        return rows;
    // Up to the first index past the last (ENOENT).
    for (int32_t i = 0;; ++i) {
        ALbackendrec rec = {};
        rec.index = i;
        if (hdsp_ioctl(master, DRV_GET_BACKEND, &rec) != 0)
            break;
        rows.push_back(rec);
    }
    hdsp_close(master);
    return rows;
}

// The driver's kinds of this side: every form of every backend that the
// side's setting may name, one the driver lacks marked so.
inline std::vector<Device> driver_devices(Side side)
{
    std::vector<Device> list;
    for (const ALbackendrec &rec : backends()) {
        if (!(rec.sides & (side == input_side ? DRV_BACKEND_INPUT : DRV_BACKEND_OUTPUT)))
            continue;
        const char *absent = side == input_side ? rec.no_input : rec.no_output;
        for (const char *form : rec.forms) {
            if (!*form)
                break;
            const char *space = strchr(form, ' ');
            const std::string name = space ? std::string(form, space) : std::string(form);
            std::string description = kind_description(name, space ? space + 1 : "", side);
            if (*absent)
                description.append(" (not built in: ").append(absent).append(")");
            list.push_back({name, description});
        }
    }
    return list;
}

// The list -l prints for one side: a heading, then one device a line, its
// name as -D takes it and what it is.  False, with the host's devices
// listed and a line on stderr, when the driver does not list its kinds (its
// master device refused to open, and the driver has said why).
inline bool print_devices(const char *program, Side side)
{
    std::vector<Device> list = host_devices(side);
    const std::vector<Device> kinds = driver_devices(side);
    list.insert(list.end(), kinds.begin(), kinds.end());
    size_t width = 0;
    for (const Device &d : list)
        width = std::max(width, d.name.size());
    printf("%s\n", side == input_side ? "input (alrecord -D DEVICE, or HDSP_INPUT=DEVICE):"
                                      : "output (alplay -D DEVICE, or HDSP_OUTPUT=DEVICE):");
    for (const Device &d : list)
        printf("  %-*s  %s\n", static_cast<int>(width), d.name.c_str(), d.description.c_str());
    if (kinds.empty())
        fprintf(stderr, "%s: the driver did not open, and its kinds of %s are not listed\n", program,
                side == input_side ? "input" : "output");
    return !kinds.empty();
}

// What -l and -D ask of alrecord and alplay, once the options are read
// (the arguments from first on are the files): -l lists the devices and
// exits; -D DEVICE sets the side's setting in this program's own
// environment, before the first call of the library, when the driver reads
// it.  An empty DEVICE would leave the setting unset, so it is bad usage.
inline void list_or_choose(const char *program, const char *usage_text, Side side, bool list,
                           const char *device, int first, int argc, char **argv)
{
    if (list) {
        if (first < argc)
            usage_error(program, usage_text, "%s: -l takes no FILE", argv[first]);
        exit(print_devices(program, side) ? ok : failure);
    }
    if (device && !*device)
        usage_error(program, usage_text, "%s", "-D: no device given");
    if (device)
        setenv(side == input_side ? "HDSP_INPUT" : "HDSP_OUTPUT", device, 1);
}

} // namespace tool

#endif
