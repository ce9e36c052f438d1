// The settings HDSP_INPUT and HDSP_OUTPUT, read through the rows of the
// backends (backend.h): the kind picks the row, the row checks its
// argument and makes the source or sink.
#include "backend.h"
#include "hdsp_control.h"
#if HDSP_HAVE_FILES
#include "file_io.h"
#endif
#if HDSP_HAVE_ALSA
#include "alsa_io.h"
#endif

#include <string.h>

#include <utility>

namespace hdsp {

extern const Backend tone_backend, silence_backend, ramp_backend, none_backend;

namespace {

const char *file_argument(const char *arg)
{
    return !arg || !*arg ? "file: needs a path, as in file:PATH" : nullptr;
}

#if HDSP_HAVE_FILES
std::unique_ptr<Source> file_source(const std::string &arg, const FileOptions &options, int rate,
                                    std::string *reason)
{
    return make_file_source(arg, options, rate, reason);
}
std::unique_ptr<Sink> file_sink(const std::string &arg, const FileOptions &options, int rate,
                                std::string *reason)
{
    return make_file_sink(arg, options, rate, reason);
}
const Backend file_backend = {"file", kInput | kOutput, {"file:PATH"}, file_argument,
                              file_source, file_sink, nullptr, nullptr};
#else
const Backend file_backend = {"file", kInput | kOutput, {"file:PATH"}, file_argument,
                              nullptr, nullptr, "file input is not built into this driver",
                              "file output is not built into this driver"};
#endif

#if HDSP_HAVE_ALSA
std::unique_ptr<Source> alsa_source(const std::string &arg, const FileOptions &, int rate,
                                    std::string *reason)
{
    return make_alsa_source(arg, rate, reason);
}
std::unique_ptr<Sink> alsa_sink(const std::string &arg, const FileOptions &, int rate,
                                std::string *reason)
{
    return make_alsa_sink(arg, rate, reason);
}
const Backend alsa_backend = {"alsa", kInput | kOutput, {"alsa", "alsa:PCM"}, nullptr,
                              alsa_source, alsa_sink, nullptr, nullptr};
#else
const Backend alsa_backend = {"alsa", kInput | kOutput, {"alsa", "alsa:PCM"}, nullptr,
                              nullptr, nullptr, "ALSA is not built into this driver",
                              "ALSA is not built into this driver"};
#endif

const Backend *const rows[] = {&tone_backend, &silence_backend, &ramp_backend,
                               &none_backend, &file_backend,    &alsa_backend};

// The first row of the side: its default.
const Backend *first_of(unsigned side)
{
    for (const Backend *b : rows)
        if (b->sides & side)
            return b;
    return nullptr;
}

// "expected " and every form of every row of the side, the last after "or".
std::string expected_kinds(unsigned side)
{
    std::string text = "expected ";
    const char *last = nullptr;
    for (const Backend *b : rows) {
        if (!(b->sides & side))
            continue;
        for (const char *form : b->forms) {
            if (!form)
                break;
            if (last)
                text.append(last).append(", ");
            last = form;
        }
    }
    if (text.size() > 9)
        text.replace(text.size() - 2, 2, " or ");
    return text.append(last ? last : "");
}

const char *kinds_of(unsigned side)
{
    static const std::string input = expected_kinds(kInput);
    static const std::string output = expected_kinds(kOutput);
    return (side == kInput ? input : output).c_str();
}

const char *parse(const char *text, unsigned side, Setting *out)
{
    for (const Backend *b : rows) {
        const size_t n = strlen(b->kind);
        if (!(b->sides & side) || strncmp(text, b->kind, n) != 0 ||
            (text[n] != '\0' && text[n] != ':'))
            continue;
        const char *arg = text[n] == ':' ? text + n + 1 : nullptr;
        if (const char *why = b->parse ? b->parse(arg) : nullptr)
            return *why ? why : kinds_of(side);
        out->backend = b;
        out->arg = arg ? arg : "";
        return nullptr;
    }
    return kinds_of(side);
}

} // namespace

const Backend *const *backends(size_t *n)
{
    *n = sizeof rows / sizeof *rows;
    return rows;
}

const char *parse_input(const char *text, InputSetting *out)
{
    return parse(text, kInput, out);
}

const char *parse_output(const char *text, OutputSetting *out)
{
    return parse(text, kOutput, out);
}

std::unique_ptr<Source> make_source(const InputSetting &setting, const FileOptions &options,
                                    int rate, std::string *reason)
{
    const Backend *b = setting.backend ? setting.backend : first_of(kInput);
    stall_point(HDSP_STALL_BUILD);
    if (!b->source) {
        *reason = b->no_source;
        return nullptr;
    }
    return b->source(setting.arg, options, rate, reason);
}

std::unique_ptr<Sink> make_sink(const OutputSetting &setting, const FileOptions &options,
                                int rate, std::string *reason)
{
    const Backend *b = setting.backend ? setting.backend : first_of(kOutput);
    if (!b->sink && !b->no_sink)
        return nullptr;
    stall_point(HDSP_STALL_BUILD);
    if (!b->sink) {
        *reason = b->no_sink;
        return nullptr;
    }
    return b->sink(setting.arg, options, rate, reason);
}

std::unique_ptr<Source> make_default_source()
{
    std::string reason;
    return first_of(kInput)->source({}, FileOptions{}, 48000, &reason);
}

} // namespace hdsp
