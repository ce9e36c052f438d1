/*
 * bench_support.h: what the benchmark programs share: their buffers, their
 * test signal, the memcpy they compare with, the collection of every
 * repetition's time, their command line and their Markdown output.
 */
#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

/*
 * bytes of fresh anonymous memory starting offset bytes into a page, every
 * page faulted in now (written with fill), not inside a timing.  Exits on
 * failure.
 */
inline unsigned char *map_at(size_t offset, size_t bytes, unsigned char fill)
{
    const size_t len = (bytes + offset + 4095) & ~size_t{4095};
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    memset(p, fill, len);
    return static_cast<unsigned char *>(p) + offset;
}

/* Deterministic test signal. */
struct Lcg {
    uint64_t s;
    uint32_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 32);
    }
    int32_t word24() { return static_cast<int32_t>(next() >> 8) - 8388608; }
    /* Uniform in [-1.0625, 1.0625): about 6% of the samples clip. */
    double unit() { return (static_cast<double>(next()) / 4294967296.0 * 2.0 - 1.0) * 1.0625; }
};

/* memcpy through a pointer the compiler cannot see through, so that it is
 * the C library's memcpy that runs, not an inlined copy of a known size. */
inline void *(*volatile copy_fn)(void *, const void *, size_t) = memcpy;

/* The median; of an even count, the mean of the two middle values. */
inline double median_of(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

/*
 * Keeps every repetition's real time per iteration (ns), by benchmark name.
 * On the console it shows every run, or with summaries_only the median and
 * cv lines (every run when there is one repetition).
 */
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(bool summaries_only) : summaries_only_(summaries_only) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                if (r.iterations > 0)
                    ns_[r.run_name.function_name].push_back(r.real_accumulated_time * 1e9 /
                                                            static_cast<double>(r.iterations));
                if (!summaries_only_ || runs.size() == 1)
                    shown.push_back(r);
            } else if (!summaries_only_ || r.aggregate_name == "median" ||
                       r.aggregate_name == "cv") {
                shown.push_back(r);
            }
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    /* NaN for a benchmark that did not run (filtered out). */
    double median(const std::string &name) const
    {
        const auto it = ns_.find(name);
        return it == ns_.end() ? NAN : median_of(it->second);
    }

private:
    bool summaries_only_;
    std::map<std::string, std::vector<double>> ns_;
};

/*
 * Google Benchmark's initialisation from the command line: the program's
 * defaults first, then the caller's flags, which come later and so win.
 * own(arg) takes the program's own flags out (it returns true for one it
 * took).  Returns false where a flag is neither.
 */
template <class Own>
bool initialize(int argc, char **argv, std::initializer_list<const char *> defaults, Own own)
{
    static std::vector<std::string> kept;
    static std::vector<char *> args;
    kept.assign(defaults.begin(), defaults.end());
    args.assign(1, argv[0]);
    for (std::string &d : kept)
        args.push_back(d.data());
    for (int i = 1; i < argc; ++i)
        if (!own(argv[i]))
            args.push_back(argv[i]);
    int nargs = static_cast<int>(args.size());
    benchmark::Initialize(&nargs, args.data());
    return !benchmark::ReportUnrecognizedArguments(nargs, args.data());
}

/* The value of --name=VALUE in arg, or null. */
inline const char *flag_value(const char *arg, const char *name)
{
    const size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

/* A Markdown table (or any text) built line by line with printf formats. */
class Text {
public:
    template <class... V> void add(const char *fmt, V... v)
    {
        char line[512];
        snprintf(line, sizeof line, fmt, v...);
        text_ += line;
    }
    const std::string &str() const { return text_; }

private:
    std::string text_;
};

/* Writes text to path; false (errno set) where it cannot. */
inline bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    const bool written = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && written;
}

} // namespace bench

#endif /* BENCH_SUPPORT_H */
