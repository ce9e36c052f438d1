// The backends the settings choose from: one row each, in the order the
// settings' messages list them.  A row says how HDSP_INPUT and HDSP_OUTPUT
// spell its kind, checks the argument after the ':', and makes its source
// or its sink; a backend this build lacks keeps its row (its kind is still
// a good spelling) with the reason instead of a factory.  Nothing outside
// the rows names a backend.
#ifndef HDSP_BACKEND_H
#define HDSP_BACKEND_H

#include <memory>
#include <string>

#include "io.h"

namespace hdsp {

struct Backend {
    // The kind before the ':' in a setting.
    const char *kind;
    // The settings that may name it: kInput (HDSP_INPUT), kOutput (HDSP_OUTPUT).
    unsigned sides;
    // How a setting of this kind is written, in the "expected ..." list of a
    // bad setting (up to three forms, say "alsa" and "alsa:PCM").
    const char *forms[3];
    // Checks the argument (null: the setting has no ':').  Null when it is
    // good; "" when the text is no setting of any kind (the list of kinds is
    // the reason); else the reason.  Null parse: any argument or none.
    const char *(*parse)(const char *arg);
    // The source of the setting with argument arg ("" for none), for frames
    // at rate; null when it cannot be had, with the reason.  Null for a
    // backend that has no input, or that this build lacks.
    std::unique_ptr<Source> (*source)(const std::string &arg, int rate, std::string *reason);
    // The same for the output.  A row of the output with neither a sink
    // factory nor no_sink is output to nothing.
    std::unique_ptr<Sink> (*sink)(const std::string &arg, int rate, std::string *reason);
    // Why this build has no source, or no sink, of this kind; null when it
    // has one or the kind is never one.
    const char *no_source;
    const char *no_sink;
    // The settings of the environment that only this backend reads, each
    // checked at every reading of the settings whatever the input and output
    // are (an empty value counts as unset); the factories read them again.
    struct Option {
        const char *name;
        const char *(*check)(const char *value);   // null: good; else the reason
    } options[3];
    // The host's default device of this kind for a side (kInput, kOutput),
    // which an unset setting chooses where it opens: null when it opens now
    // (opened and closed at once, nothing kept), else why not.  Null for a
    // kind that has no such device.
    const char *(*probe)(unsigned side);
};

constexpr unsigned kInput = 1, kOutput = 2;

// The rows, in order (the build lists them: backend_rows.h); count of them in *n.
const Backend *const *backends(size_t *n);

// Checks every row's options in the environment; on a bad one, names it
// and its value and returns the reason.
const char *check_options(const char **name, const char **value);

// What an unset HDSP_INPUT (side kInput) or HDSP_OUTPUT (kOutput) stands
// for: the host's default device ("KIND:default") of the first row whose
// device opens now, why in *why; else the side's first row (the tone, no
// output), with "no sound device: " and the first device's reason in *why.
std::string default_setting(unsigned side, std::string *why);
// The side's first row's kind: what an unset setting stands for where no
// device serves it.
const char *fallback_kind(unsigned side);

} // namespace hdsp

#endif
