// What the three tools share: exit statuses, the stop flag that SIGINT and
// SIGTERM raise, option and number parsing, the terminal's width, and the
// little formatting a meter needs.  Only the public interface (audio.h) and
// the system are used.
#ifndef AUDIOCAPT_TOOL_H
#define AUDIOCAPT_TOOL_H

#include <getopt.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio.h"

namespace tool {

enum Exit { ok = 0, failure = 1, usage = 2, interrupted = 130 };

// Raised by SIGINT or SIGTERM.  The handlers are installed without
// SA_RESTART, and every blocking call of the tools moves at most a tenth of a
// second of audio, so a loop sees the flag within that time.
inline volatile sig_atomic_t stop = 0;
inline volatile sig_atomic_t stop_signal = 0;

inline void on_signal(int sig)
{
    stop = 1;
    stop_signal = sig;
}

inline void catch_signal(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

inline void catch_stop_signals()
{
    // A second one ends the tool at once, as a tool that does not catch
    // it, should the first's finishing hang.
    catch_signal(SIGINT, on_signal, SA_RESETHAND);
    catch_signal(SIGTERM, on_signal, SA_RESETHAND);
}

// The whole of text as a number in [lo, hi], or false.
inline bool parse_long(const char *text, long lo, long hi, long *out)
{
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    if (!*text || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

inline bool parse_double(const char *text, double lo, double hi, double *out)
{
    char *end = nullptr;
    const double v = strtod(text, &end);
    if (!*text || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

// Bad usage: the message and the usage on stderr, exit status 2.
[[noreturn]] inline void usage_error(const char *program, const char *usage_text, const char *fmt,
                                     const char *arg)
{
    fprintf(stderr, "%s: ", program);
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n%s", usage_text);
    exit(usage);
}

// The long option of --version, which has no short form.
enum { version_option = 0x100 };

#ifndef AUDIOCAPT_VERSION
#define AUDIOCAPT_VERSION "unknown"
#endif

// -h and --help: the usage on stdout, exit status 0; --version likewise.
[[noreturn]] inline void show_help(const char *usage_text)
{
    fputs(usage_text, stdout);
    exit(ok);
}

[[noreturn]] inline void show_version(const char *program)
{
    printf("%s (AudioCapt) %s\n", program, AUDIOCAPT_VERSION);
    exit(ok);
}

// What getopt_long (with opterr 0 and a ':' leading its short options)
// stopped at: an option it does not know, or one without its value.
[[noreturn]] inline void bad_option(const char *program, const char *usage_text, int opt, char **argv,
                                    const option *long_options)
{
    // A long option is the argument before optind, which names it (up to
    // any '='); a short one is the letter getopt stopped at, in whichever
    // group it came.
    std::string name = "-";
    const char *last = optind > 0 ? argv[optind - 1] : "";
    if (strncmp(last, "--", 2) == 0) {
        const std::string given(last + 2, strcspn(last + 2, "="));
        for (const option *o = long_options; o->name && optopt; ++o)
            if (o->val == optopt && strncmp(o->name, given.c_str(), given.size()) == 0)
                name = "--" + std::string(o->name);
        if (!optopt)
            name = "--" + given;
    }
    if (name == "-")
        name += static_cast<char>(optopt);
    if (opt == ':')
        usage_error(program, usage_text, "%s needs a value", name.c_str());
    usage_error(program, usage_text, "unknown option %s", name.c_str());
}

// The options of a tool that has few of its own: -h, --help, --version,
// and where list is given -l (--list), where device is given -D DEVICE
// (--device=DEVICE), the last -D counting.  Gives the index of the first
// argument that is no option.
inline int parse_common_options(int argc, char **argv, const char *program, const char *usage_text,
                                bool *list = nullptr, const char **device = nullptr)
{
    static const option all_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option},
        {"list", no_argument, nullptr, 'l'},
        {"device", required_argument, nullptr, 'D'},
        {nullptr, 0, nullptr, 0},
    };
    // The tool's own options only: those it lacks are unknown to it.
    option long_options[5] = {all_options[0], all_options[1]};
    std::string short_options = ":h";
    int n = 2;
    if (list) {
        long_options[n++] = all_options[2];
        short_options += "l";
    }
    if (device) {
        long_options[n++] = all_options[3];
        short_options += "D:";
    }
    long_options[n] = all_options[4];
    opterr = 0;
    for (int opt; (opt = getopt_long(argc, argv, short_options.c_str(), long_options, nullptr)) != -1;) {
        if (opt == 'h')
            show_help(usage_text);
        if (opt == version_option)
            show_version(program);
        if (opt == 'l') {
            *list = true;
            continue;
        }
        if (opt == 'D') {
            *device = optarg;
            continue;
        }
        bad_option(program, usage_text, opt, argv, long_options);
    }
    return optind;
}

// Progress and meters only on a terminal; elsewhere one summary line.
inline bool on_terminal() { return isatty(STDERR_FILENO) == 1; }

// The terminal's width in columns (of stderr, where progress and meters
// go), 80 where it tells none.  A resize raises resized (SIGWINCH), for the
// next line drawn to take the new width.
inline volatile sig_atomic_t resized = 0;

inline void on_resize(int) { resized = 1; }

inline void catch_resize() { catch_signal(SIGWINCH, on_resize, SA_RESTART); }

inline int terminal_width()
{
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0)
        return 80;
    return ws.ws_col;
}

// What a tool says before its meter or progress: the pieces joined with
// ", " on lines narrower than the terminal, broken between two pieces (the
// next line indented) where the next would not fit; a piece wider than the
// terminal has a line of its own.
inline void say_in_lines(const char *program, const std::vector<std::string> &pieces)
{
    const size_t width = static_cast<size_t>(terminal_width()) - 1;
    std::string line = std::string(program) + ":";
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = pieces[i] + (i + 1 < pieces.size() ? "," : "");
        if (i > 0 && line.size() + 1 + piece.size() > width) {
            fprintf(stderr, "%s\n", line.c_str());
            line.assign(1, ' ');
        }
        line.append(1, ' ').append(piece);
    }
    fprintf(stderr, "%s\n", line.c_str());
}

// m:ss.d
inline std::string clock_text(double seconds)
{
    char buf[32];
    const long tenths = lround(seconds * 10);
    snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

// A level relative to full scale in dB, or "-inf".
inline std::string dbfs_text(double peak)
{
    char buf[32];
    if (peak <= 0)
        snprintf(buf, sizeof buf, "-inf");
    else
        snprintf(buf, sizeof buf, "%.1f", 20 * log10(peak));
    return buf;
}

// Sets a rate parameter (AL_INPUT_RATE, AL_OUTPUT_RATE) in Hz and gives back the rate
// the hardware took (the library picks the nearest rate of its table), or 0
// after a failure, which the library has reported, or when the hardware
// reads back no rate in Hz, which is said here.
inline int set_rate(int param, int hz)
{
    int pv[2] = {param, hz};
    if (ALsetparams(AL_DEFAULT_DEVICE, pv, 2) < 0)
        return 0;
    pv[1] = 0;
    if (ALgetparams(AL_DEFAULT_DEVICE, pv, 2) < 0)
        return 0;
    if (pv[1] <= 0)
        fprintf(stderr, "the hardware gives rate parameter %d the value %d, no rate in Hz\n", param, pv[1]);
    return pv[1] > 0 ? pv[1] : 0;
}

} // namespace tool

#endif
