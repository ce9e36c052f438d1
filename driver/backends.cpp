// The settings HDSP_INPUT and HDSP_OUTPUT, read through the rows of the
// backends (backend.h): the kind picks the row, the row checks its
// argument and makes the source or sink.
#include "backend.h"
#include "hdsp_control.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

namespace hdsp {

// The rows the build lists, in its order: declared and listed in kRows.
#include "backend_rows.h"

namespace {

const Backend *const *const rows = kRows;
// Counting with sizeof works only because kRows is an array here; other files see a plain pointer
// and take the count from backends().
constexpr size_t kRowCount = sizeof kRows / sizeof *kRows;

// The first row of the side: its default.
const Backend *first_of(unsigned side)
{
    for (const Backend *b : kRows)
        if (b->sides & side)
            return b;
    // Callers use the result unchecked, so the list must hold at least one row for each side.
    return nullptr;
}

// "expected " and every form of every row of the side, the last after "or".
std::string expected_kinds(unsigned side)
{
    std::string text = "expected ";
    const char *last = nullptr;
    for (const Backend *b : kRows) {
        if (!(b->sides & side))
            continue;
        for (const char *form : b->forms) {
            if (!form)
                break;
            // Each form is held back until the next one turns up, so that the final form can be
            // joined with "or".
            if (last)
                text.append(last).append(", ");
            last = form;
        }
    }
    // "expected " is 9 characters, so longer text ends in ", ": with the forms "alsa" and
    // "alsa:PCM", "expected alsa, " becomes "expected alsa or " before the last form is added.
    if (text.size() > 9)
        text.replace(text.size() - 2, 2, " or ");
    return text.append(last ? last : "");
}

const char *kinds_of(unsigned side)
{
    // Static, so that the pointers handed out as reasons stay valid after the call.
    static const std::string input = expected_kinds(kInput);
    static const std::string output = expected_kinds(kOutput);
    return (side == kInput ? input : output).c_str();
}

const char *parse(const char *text, unsigned side, Setting *out)
{
    for (const Backend *b : kRows) {
        const size_t n = strlen(b->kind);
        // The kind must end at the ':' or the end of the text: "alsa" and "alsa:x" match the kind
        // "alsa", "alsax" does not.
        if (!(b->sides & side) || strncmp(text, b->kind, n) != 0 ||
            (text[n] != '\0' && text[n] != ':'))
            continue;
        // Only the ':' after the kind splits: "alsa:hw:0" gives "hw:0", "alsa:" gives "", and
        // "alsa" gives null.
        const char *arg = text[n] == ':' ? text + n + 1 : nullptr;
        if (const char *why = b->parse ? b->parse(arg) : nullptr)
            return *why ? why : kinds_of(side);
        // Written only on success; a bad setting leaves *out as it was.
        out->backend = b;
        out->arg = arg ? arg : "";
        return nullptr;
    }
    return kinds_of(side);
}

} // namespace

const Backend *const *backends(size_t *n)
{
    *n = kRowCount;
    return rows;
}

const char *check_options(const char **name, const char **value)
{
    for (const Backend *b : kRows)
        for (const Backend::Option &o : b->options) {
            if (!o.name)
                break;
            // *name is set for good options too, so it means something only when a reason is
            // returned.
            const char *text = getenv(*name = o.name);
            if (!text || !*text)
                continue;
            if (const char *why = o.check(text))
                return *value = text, why;
        }
    return nullptr;
}

const char *parse_input(const char *text, InputSetting *out)
{
    return parse(text, kInput, out);
}

const char *parse_output(const char *text, OutputSetting *out)
{
    return parse(text, kOutput, out);
}

std::unique_ptr<Source> make_source(const InputSetting &setting, int rate, std::string *reason)
{
    const Backend *b = setting.backend ? setting.backend : first_of(kInput);
    stall_point(HDSP_STALL_BUILD);
    if (!b->source) {
        *reason = b->no_source;
        return nullptr;
    }
    return b->source(setting.arg, rate, reason);
}

std::unique_ptr<Sink> make_sink(const OutputSetting &setting, int rate, std::string *reason)
{
    const Backend *b = setting.backend ? setting.backend : first_of(kOutput);
    // Output to nothing also returns null, but leaves *reason untouched, which sets it apart from
    // the failure below.
    if (!b->sink && !b->no_sink)
        return nullptr;
    stall_point(HDSP_STALL_BUILD);
    if (!b->sink) {
        *reason = b->no_sink;
        return nullptr;
    }
    return b->sink(setting.arg, rate, reason);
}

const char *fallback_kind(unsigned side)
{
    return first_of(side)->kind;
}

std::string default_setting(unsigned side, std::string *why)
{
    const char *first_reason = nullptr;
    for (const Backend *b : kRows) {
        if (!(b->sides & side) || !b->probe)
            continue;
        const char *r = b->probe(side);
        if (!r) {
            *why = "the host's sound device";
            return std::string(b->kind) + ":default";
        }
        // Later rows' reasons are dropped; the message gives the earliest.
        if (!first_reason)
            first_reason = r;
    }
    *why = std::string("no sound device: ") + (first_reason ? first_reason : "none in this driver");
    return first_of(side)->kind;
}

std::unique_ptr<Source> make_default_source()
{
    std::string reason;
    // Skips make_source, so the first input row must have a factory; the reason is discarded.
    return first_of(kInput)->source({}, 48000, &reason);
}

} // namespace hdsp
