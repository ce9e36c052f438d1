// Test helpers: a handler that records every report it is given, the
// monotonic clock the driver stamps frame times with, and a bounded wait for
// a condition.
#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"

namespace test {

// What a report carries after the name: the codes with a "%d" value, the two
// with a string, and the rest with none.
enum class ValueKind { none, integer, string };

inline ValueKind value_kind(int code)
{
    switch (code) {
    case 1: case 2: case 3: case 8: case 10: case 11: case 14: case 15:
    case 16: case 17: case 18: case 19: case 21: case 23:
        return ValueKind::integer;
    case 4: case 5:
        return ValueKind::string;
    default:
        return ValueKind::none;
    }
}

struct Report {
    int code;
    const char *format;
    std::string name;
    ValueKind kind;
    int ivalue;
    std::string svalue;
};

// The value a pointer is reported with: its low 32 bits as an int.
inline int low32(const void *p)
{
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// Installs a recording handler for its lifetime and restores the previous one.
class ReportLog {
public:
    ReportLog() : previous_(ALseterrorhandler(&ReportLog::record)) { log().clear(); }
    ~ReportLog() { ALseterrorhandler(previous_); }
    ReportLog(const ReportLog &) = delete;
    ReportLog &operator=(const ReportLog &) = delete;

    const std::vector<Report> &reports() const { return log(); }
    void clear() { log().clear(); }

private:
    static std::vector<Report> &log()
    {
        static std::vector<Report> reports;
        return reports;
    }

    static void record(int code, const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        Report r{code, format, va_arg(args, const char *), value_kind(code), 0, {}};
        if (r.kind == ValueKind::integer)
            r.ivalue = va_arg(args, int);
        else if (r.kind == ValueKind::string)
            r.svalue = va_arg(args, const char *);
        va_end(args);
        log().push_back(r);
    }

    ALerrorhandler previous_;
};

// CLOCK_MONOTONIC in nanoseconds.
inline int64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Waits (without a deadline that could fail on a slow machine, but bounded:
// a minute, polled every millisecond) until cond holds.
inline bool eventually(const std::function<bool()> &cond)
{
    for (int i = 0; i < 60000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

} // namespace test

#endif
