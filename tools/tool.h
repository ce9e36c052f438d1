// What the three tools share: exit statuses, the stop flag that SIGINT and
// SIGTERM raise, number parsing, and the little formatting a meter needs.
// Only the public interface (audio.h) and the system are used.
#ifndef AUDIOCAPT_TOOL_H
#define AUDIOCAPT_TOOL_H

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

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

inline void catch_stop_signals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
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

// "--help" anywhere before a "--": the usage on stdout, exit status 0.
inline void handle_help(int argc, char **argv, const char *usage_text)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            fputs(usage_text, stdout);
            exit(ok);
        }
}

// Progress and meters only on a terminal; elsewhere one summary line.
inline bool on_terminal() { return isatty(STDERR_FILENO) == 1; }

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

// A bar of width cells for a peak, -60 dBFS empty, 0 dBFS full.
inline std::string meter_bar(double peak, int width)
{
    const double db = peak > 0 ? 20 * log10(peak) : -120;
    int cells = static_cast<int>(lround((db + 60) / 60 * width));
    cells = cells < 0 ? 0 : cells > width ? width : cells;
    return std::string(cells, '#') + std::string(width - cells, '-');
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
