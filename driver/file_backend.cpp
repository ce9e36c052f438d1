// The row of the file backend (file:PATH, in and out) and its options,
// which every build checks; the files themselves are file_io.cpp's, where
// the build has libsndfile and libsoxr.
#include "backend.h"
#include "file_io.h"

#include <stdlib.h>
#include <string.h>

namespace hdsp {

namespace {

const char *loop_value(const char *text, FileOptions *o)
{
    if (strcmp(text, "1") != 0 && strcmp(text, "0") != 0)
        return "expected 1 (loop the input file) or 0";
    o->loop = text[0] == '1';
    return nullptr;
}

const char *format_value(const char *text, FileOptions *o)
{
    if (strcmp(text, "16") == 0)
        o->format = FileOptions::pcm16;
    else if (strcmp(text, "24") == 0)
        o->format = FileOptions::pcm24;
    else if (strcmp(text, "float") == 0)
        o->format = FileOptions::float32;
    else
        return "expected 16, 24 or float";
    return nullptr;
}

const char *channels_value(const char *text, FileOptions *o)
{
    if (strcmp(text, "2") != 0 && strcmp(text, "4") != 0)
        return "expected 2 or 4";
    o->channels = text[0] - '0';
    return nullptr;
}

// The options, in the order they are checked.
const struct {
    const char *name;
    const char *(*value)(const char *, FileOptions *);
} kOptions[] = {{"HDSP_INPUT_LOOP", loop_value},
                {"HDSP_OUTPUT_FORMAT", format_value},
                {"HDSP_OUTPUT_CHANNELS", channels_value}};

template <int I>
const char *check(const char *text)
{
    FileOptions o;
    return kOptions[I].value(text, &o);
}

const char *file_argument(const char *arg)
{
    return !arg || !*arg ? "file: needs a path, as in file:PATH" : nullptr;
}

#if HDSP_HAVE_FILES
// The options were checked as the setting was read: a value gone bad since
// (the environment changed meanwhile) counts as its default.
FileOptions options()
{
    FileOptions o;
    const char *name, *value;
    if (read_file_options(&o, &name, &value))
        o = FileOptions{};
    return o;
}

std::unique_ptr<Source> file_source(const std::string &arg, int rate, std::string *reason)
{
    return make_file_source(arg, options(), rate, reason);
}

std::unique_ptr<Sink> file_sink(const std::string &arg, int rate, std::string *reason)
{
    return make_file_sink(arg, options(), rate, reason);
}
const char *const no_input = nullptr, *const no_output = nullptr;
#else
std::unique_ptr<Source> (*const file_source)(const std::string &, int, std::string *) = nullptr;
std::unique_ptr<Sink> (*const file_sink)(const std::string &, int, std::string *) = nullptr;
const char *const no_input = "file input is not built into this driver";
const char *const no_output = "file output is not built into this driver";
#endif

} // namespace

const char *read_file_options(FileOptions *out, const char **name, const char **value)
{
    FileOptions o;
    for (const auto &option : kOptions) {
        const char *text = getenv(*name = option.name);
        if (!text || !*text)
            continue;
        if (const char *why = option.value(text, &o))
            return *value = text, why;
    }
    *out = o;
    return nullptr;
}

extern const Backend file_backend = {
    "file",
    kInput | kOutput,
    {"file:PATH"},
    file_argument,
    file_source,
    file_sink,
    no_input,
    no_output,
    {{kOptions[0].name, check<0>}, {kOptions[1].name, check<1>}, {kOptions[2].name, check<2>}},
    nullptr};

} // namespace hdsp
