// The driver's settings parsers and its file source on arbitrary text and
// bytes.
//
// Byte 0 picks what is fed the rest of the input: the parsers of HDSP_INPUT
// and HDSP_OUTPUT, of HDSP_CLOCK_SPEED, the options of every backend's row
// (values separated by zero bytes, as the environment), or the file source, which
// reads the bytes as an audio file (byte 1 picks the options and the rate)
// and gives some blocks of frames.
//
// A parser that refuses leaves its result as it was; one that accepts gives
// a result that reads back as the text it came from.  The file source gives
// 24-bit words only; nothing crashes, hangs or leaks.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "file_io.h"
#include "io.h"

namespace {

[[noreturn]] void fault(const char *what, const std::string &text)
{
    fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
    abort();
}

bool is(const hdsp::Setting &s, const char *kind)
{
    return s.backend && strcmp(s.backend->kind, kind) == 0;
}

// The text an accepted setting reads back as: its kind, and its argument
// after a ':' unless the text had none.
std::string spell(const hdsp::Setting &s, const std::string &text)
{
    const std::string kind = s.backend->kind;
    return s.arg.empty() && text == kind ? kind : kind + ":" + s.arg;
}

void input_setting(const std::string &text)
{
    hdsp::InputSetting s;
    s.arg = "untouched";
    if (hdsp::parse_input(text.c_str(), &s)) {
        if (s.backend || s.arg != "untouched")
            fault("parse_input refused the text and changed its result", text);
        return;
    }
    if (!s.backend || !(s.backend->sides & hdsp::kInput))
        fault("parse_input took a kind that is no input", text);
    const long hz = s.arg.empty() ? 440 : strtol(s.arg.c_str(), nullptr, 10);
    if (is(s, "tone") && (hz < 1 || hz > 24000))
        fault("parse_input took a tone outside 1 .. 24000 Hz", text);
    if (is(s, "file") && s.arg.empty())
        fault("parse_input took a file without a path", text);
    // "tone:0440" is a tone of 440 Hz; the number is what must read back.
    if (is(s, "tone") && !s.arg.empty() && std::to_string(hz) != s.arg) {
        hdsp::InputSetting t;
        const std::string again = "tone:" + std::to_string(hz);
        if (hdsp::parse_input(again.c_str(), &t) || t.backend != s.backend)
            fault("parse_input's tone does not read back", text);
        return;
    }
    if (spell(s, text) != text)
        fault("parse_input's result does not read back as its text", text);
}

void output_setting(const std::string &text)
{
    hdsp::OutputSetting s;
    s.arg = "untouched";
    if (hdsp::parse_output(text.c_str(), &s)) {
        if (s.backend || s.arg != "untouched")
            fault("parse_output refused the text and changed its result", text);
        return;
    }
    if (!s.backend || !(s.backend->sides & hdsp::kOutput))
        fault("parse_output took a kind that is no output", text);
    if (is(s, "file") && s.arg.empty())
        fault("parse_output took a file without a path", text);
    if (spell(s, text) != text)
        fault("parse_output's result does not read back as its text", text);
}

void speed(const std::string &text)
{
    double v = -1.0;
    if (!hdsp::parse_speed(text.c_str(), &v)) {
        if (v != -1.0)
            fault("parse_speed refused the text and changed its result", text);
        return;
    }
    if (!(v > 0.0 && v <= 10000.0) || v != strtod(text.c_str(), nullptr))
        fault("parse_speed took a speed outside (0, 10000] or not the text's", text);
}

// Every option of every row, in the rows' order: the order check_options
// checks them in.
std::vector<const hdsp::Backend::Option *> all_options()
{
    std::vector<const hdsp::Backend::Option *> all;
    size_t n;
    const hdsp::Backend *const *rows = hdsp::backends(&n);
    for (size_t i = 0; i < n; ++i)
        for (const hdsp::Backend::Option &o : rows[i]->options)
            if (o.name)
                all.push_back(&o);
    return all;
}

// The file row's own reading of its options (FileOptions), each option's
// value the one at its place among every row's.
void file_options(const std::vector<const hdsp::Backend::Option *> &options,
                  const std::vector<std::string> &all_values)
{
    size_t n;
    const hdsp::Backend *const *rows = hdsp::backends(&n);
    const hdsp::Backend *file = nullptr;
    for (size_t i = 0; i < n; ++i)
        if (strcmp(rows[i]->kind, "file") == 0)
            file = rows[i];
    if (!file)
        fault("no file row", "");
    const char *names[3];
    std::string values[3];
    for (int k = 0; k < 3; ++k) {
        names[k] = file->options[k].name;
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i] == &file->options[k])
                values[k] = all_values[i];
    }
    hdsp::FileOptions o;
    o.loop = true;
    o.format = hdsp::FileOptions::float32;
    o.channels = 3;
    const char *name = nullptr, *value = nullptr;
    if (const char *why = hdsp::read_file_options(&o, &name, &value)) {
        (void)why;
        if (!o.loop || o.format != hdsp::FileOptions::float32 || o.channels != 3)
            fault("read_file_options refused a value and changed its result", values[0]);
        int i = 0;
        while (i < 3 && (!name || strcmp(name, names[i]) != 0))
            ++i;
        if (i == 3 || !value || values[i] != value)
            fault("read_file_options names no variable, or not the value refused", values[0]);
        return;
    }
    static const char *const formats[] = {"16", "24", "float"};
    if ((!values[0].empty() && o.loop != (values[0] == "1")) ||
        (values[0].empty() && o.loop) ||
        (!values[1].empty() && values[1] != formats[o.format]) ||
        (values[1].empty() && o.format != hdsp::FileOptions::pcm16) ||
        (values[2].empty() ? o.channels != 2 : std::to_string(o.channels) != values[2]))
        fault("read_file_options' result is not the environment's", values[0] + values[1] + values[2]);
}

// The options of every row (the values separated by zero bytes, as the
// environment, in the rows' order): check_options refuses the first value
// that its option's own check refuses, naming it, and takes the rest.
void options(const uint8_t *data, size_t size)
{
    static const std::vector<const hdsp::Backend::Option *> all = all_options();
    std::vector<std::string> values(all.size());
    size_t at = 0;
    for (std::string &v : values) {
        while (at < size && data[at] != 0)
            v += static_cast<char>(data[at++]);
        ++at;
    }
    for (size_t i = 0; i < all.size(); ++i)
        setenv(all[i]->name, values[i].c_str(), 1);
    size_t bad = 0;
    while (bad < all.size() && (values[bad].empty() || !all[bad]->check(values[bad].c_str())))
        ++bad;
    const char *name = nullptr, *value = nullptr;
    const char *why = hdsp::check_options(&name, &value);
    if (bad == all.size()) {
        if (why)
            fault("check_options refused a value its option takes", why);
    } else if (!why || !name || strcmp(name, all[bad]->name) != 0 || !value ||
               values[bad] != value || strcmp(why, all[bad]->check(value)) != 0) {
        fault("check_options did not refuse the first bad value, by its option's reason",
              values[bad]);
    }
    file_options(all, values);
}

// The input as a file the source opens by name: a memory file, rewritten
// for every input.  Made before the first input (LLVMFuzzerInitialize): the
// descriptor's number depends on what the fuzzer inherited, and so would
// the coverage of spelling its name.
struct MemoryFile {
    int fd = memfd_create("settings_fuzz", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};
const MemoryFile &memory_file()
{
    static const MemoryFile file;
    return file;
}

// Until the file thread has served the last request and filled its buffer
// (or pushed the whole input), so that the frames a read finds depend on
// the input alone and not on how the two threads were scheduled: once
// settled, the buffer holds more than the reads take until the next
// request.  A thread that never settles is a hang, for the fuzzer's
// -timeout to report.
void settle(hdsp::Source &source)
{
    while (!source.settled())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void file_source(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    // Rates the hardware runs at.
    static const int rates[] = {8000, 44100, 48000, 11025, 3675, 4000, 32000, 22050};
    const uint8_t how = data[0];
    const MemoryFile &file = memory_file();
    if (file.fd < 0 || ftruncate(file.fd, 0) != 0 ||
        pwrite(file.fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        abort();
    hdsp::InputSetting setting;
    if (hdsp::parse_input(("file:" + file.path).c_str(), &setting))
        abort();
    // The file row reads its options from the environment.
    setenv("HDSP_INPUT_LOOP", how & 1 ? "1" : "0", 1);
    unsetenv("HDSP_OUTPUT_FORMAT");
    unsetenv("HDSP_OUTPUT_CHANNELS");
    const int rate = rates[(how >> 1) % std::size(rates)];
    std::string reason;
    std::unique_ptr<hdsp::Source> source = hdsp::make_source(setting, rate, &reason);
    if (!source) {
        if (reason.empty())
            fault("make_source gave no source and no reason", setting.arg);
        return;
    }
    std::vector<int32_t> frames(512 * hdsp::kFrameWords);
    for (int block = 0; block < 4; ++block) {
        // Block 0 follows the source's first request, 2 and 3 make one.
        if (block == 2)
            source->rate_changed(rates[(how >> 4) % std::size(rates)]);
        if (block == 3)
            source->restart();
        // The driver's part of a change: made, then installed.
        if (auto change = source->take_change()) {
            change->make();
            change->install(*source);
        }
        if (block != 1)
            settle(*source);
        const int r = block >= 2 ? rates[(how >> 4) % std::size(rates)] : rate;
        source->read(frames.data(), 512, r);
        for (int32_t w : frames)
            if (w < hdsp::kSampleMin || w > hdsp::kSampleMax)
                fault("the file source gave a word beyond 24 bits", setting.arg);
    }
    const hdsp::IoCounts c = source->counts();
    if (c.starved < 0 || c.frames < 0)
        fault("the file source's counts are negative", setting.arg);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    memory_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // The parsers take C strings: the text up to its first zero byte.
    const std::string c_text(text.c_str());
    switch (data[0] % 5) {
    case 0: input_setting(c_text); break;
    case 1: output_setting(c_text); break;
    case 2: speed(c_text); break;
    case 3: options(data + 1, size - 1); break;
    default: file_source(data + 1, size - 1); break;
    }
    return 0;
}
