/*
 * kernels: the conversion kernels' speed, as the streaming loops use them.
 *
 * Every bulk kernel is called on blocks of count 100 (frames for the mono and
 * four-channel kernels, samples = ring words for the stereo ones: the largest
 * block the transfer loops hand over), each iteration converting the next
 * block of a ring of the default port's size, N = 100001 words, and of a
 * caller buffer holding as many frames, starting over at the first block
 * when the next one would pass the end.  In the same run the program times
 *   - memcpy of the block's larger side (caller bytes or ring words x 4),
 *     walking two buffers of that size in the same pattern, and
 *   - FFmpeg's libswresample (when built with it) doing the nearest
 *     conversion on the same blocks of the same buffers: the same channel
 *     counts, s32 on the ring side, u8/s16/s32/flt/dbl on the caller side,
 *     one rate on both sides, and a remix matrix that does what the kernel
 *     does where the channel counts differ,
 * and prints one line per kernel: ns per block, ratio = memcpy time / kernel
 * time (above 1 is faster than memcpy), the speed-up over libswresample and
 * whether each reaches its target.
 *
 * The kernels are looked up by name with dlsym in AudioCapt.so, so this
 * program needs none of the library's headers; a missing kernel is reported
 * and skipped.
 *
 * Usage: kernels [--lib=PATH] [--markdown=FILE] [Google Benchmark flags]
 */
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#if AUDIOCAPT_BENCH_SWR
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif

#ifndef AUDIOCAPT_SO
#define AUDIOCAPT_SO "AudioCapt.so"
#endif

namespace {

using BulkKernel = void (*)(void *buffer, int32_t *ring, int count, double floatmax);

constexpr double ratio_target = 0.5;         // every bulk kernel
constexpr double median_ratio_target = 0.75; // their median
constexpr double swr_target = 3.0;           // speed-up over libswresample

constexpr int ring_words = 100001; // the default port's ring: q = 100000, c = h = 2
constexpr int block = 100;         // count per call, the transfer loops' largest
constexpr double floatmax = 1.0;

enum Format { S8, S16, S24, F32, F64 };
const int format_bytes[] = {1, 2, 4, 4, 8};

struct Family {
    const char *name;
    bool write;          // caller buffer -> ring
    int caller_channels; // caller samples per frame
    int hw_channels;     // ring words per frame
    int frames_per_unit_x2; // frames per count unit, times 2 (stereo counts samples)
};

enum { MONO_W, MONO_R, STEREO_W, STEREO_R, W4TO2, W4TO4, R4FROM2, R4FROM4 };
const Family families[] = {
    {"mono write", true, 1, 2, 2},   {"mono read", false, 1, 2, 2},
    {"stereo write", true, 2, 2, 1}, {"stereo read", false, 2, 2, 1},
    {"4ch->2ch write", true, 4, 2, 2}, {"4ch->4ch write", true, 4, 4, 2},
    {"4ch<-2ch read", false, 4, 2, 2}, {"4ch<-4ch read", false, 4, 4, 2},
};

/* The seventy kernels: each bulk kernel with the wrap kernel of its pair. */
struct Row {
    int family;
    Format format;
    const char *bulk;
    const char *wrap; // stereo ports have none
};
const Row rows[] = {
    {MONO_W, S8, "_ALWriteMonoToStereo_8t", "_ALWriteMonoToStereo_8w"},
    {MONO_W, S16, "_ALWriteMonoToStereo_16t", "_ALWriteMonoToStereo_16w"},
    {MONO_W, S24, "_ALWriteMonoToStereo_24t", "_ALWriteMonoToStereo_24w"},
    {MONO_W, F32, "_ALWriteMonoToStereo_ft", "_ALWriteMonoToStereo_fw"},
    {MONO_W, F64, "_ALWriteMonoToStereo_dt", "_ALWriteMonoToStereo_dw"},
    {MONO_R, S8, "_ALReadMonoFromStereo_8t", "_ALReadMonoFromStereo_8w"},
    {MONO_R, S16, "_ALReadMonoFromStereo_16t", "_ALReadMonoFromStereo_16w"},
    {MONO_R, S24, "_ALReadMonoFromStereo_24t", "_ALReadMonoFromStereo_24w"},
    {MONO_R, F32, "_ALReadMonoFromStereo_ft", "_ALReadMonoFromStereo_fw"},
    {MONO_R, F64, "_ALReadMonoFromStereo_dt", "_ALReadMonoFromStereo_dw"},
    {STEREO_W, S8, "_ALWriteStereoToStereo_8t", nullptr},
    {STEREO_W, S16, "_ALWriteStereoToStereo_16t", nullptr},
    {STEREO_W, S24, "_ALWriteStereoToStereo_24t", nullptr},
    {STEREO_W, F32, "_ALWriteStereoToStereo_f", nullptr},
    {STEREO_W, F64, "_ALWriteStereoToStereo_d", nullptr},
    {STEREO_R, S8, "_ALReadStereoFromStereo_8", nullptr},
    {STEREO_R, S16, "_ALReadStereoFromStereo_16", nullptr},
    {STEREO_R, S24, "_ALReadStereoFromStereo_24", nullptr},
    {STEREO_R, F32, "_ALReadStereoFromStereo_f", nullptr},
    {STEREO_R, F64, "_ALReadStereoFromStereo_d", nullptr},
    {W4TO2, S8, "_ALWrite4ChanTo2Chan_8t", "_ALWrite4ChanTo2Chan_8w"},
    {W4TO2, S16, "_ALWrite4ChanTo2Chan_16t", "_ALWrite4ChanTo2Chan_16w"},
    {W4TO2, S24, "_ALWrite4ChanTo2Chan_24t", "_ALWrite4ChanTo2Chan_24w"},
    {W4TO2, F32, "_ALWrite4ChanTo2Chan_ft", "_ALWrite4ChanTo2Chan_fw"},
    {W4TO2, F64, "_ALWrite4ChanTo2Chan_dt", "_ALWrite4ChanTo2Chan_dw"},
    {W4TO4, S8, "_ALWrite4ChanTo4Chan_8t", "_ALWrite4ChanTo4Chan_8w"},
    {W4TO4, S16, "_ALWrite4ChanTo4Chan_16t", "_ALWrite4ChanTo4Chan_16w"},
    {W4TO4, S24, "_ALWrite4ChanTo4Chan_24t", "_ALWrite4ChanTo4Chan_24w"},
    {W4TO4, F32, "_ALWrite4ChanTo4Chan_ft", "_ALWrite4ChanTo4Chan_fw"},
    {W4TO4, F64, "_ALWrite4ChanTo4Chan_dt", "_ALWrite4ChanTo4Chan_dw"},
    {R4FROM2, S8, "_ALRead4ChanFromStereo_8t", "_ALRead4ChanFromStereo_8w"},
    {R4FROM2, S16, "_ALRead4ChanFromStereo_16t", "_ALRead4ChanFromStereo_16w"},
    {R4FROM2, S24, "_ALRead4ChanFromStereo_24t", "_ALRead4ChanFromStereo_24w"},
    {R4FROM2, F32, "_ALRead4ChanFromStereo_ft", "_ALRead4ChanFromStereo_fw"},
    {R4FROM2, F64, "_ALRead4ChanFromStereo_dt", "_ALRead4ChanFromStereo_dw"},
    {R4FROM4, S8, "_ALRead4ChanFrom4Chan_8t", "_ALRead4ChanFrom4Chan_8w"},
    {R4FROM4, S16, "_ALRead4ChanFrom4Chan_16t", "_ALRead4ChanFrom4Chan_16w"},
    {R4FROM4, S24, "_ALRead4ChanFrom4Chan_24t", "_ALRead4ChanFrom4Chan_24w"},
    {R4FROM4, F32, "_ALRead4ChanFrom4Chan_ft", "_ALRead4ChanFrom4Chan_fw"},
    {R4FROM4, F64, "_ALRead4ChanFrom4Chan_dt", "_ALRead4ChanFrom4Chan_dw"},
};
constexpr int nrows = sizeof rows / sizeof rows[0];

/* One bulk kernel's block walk. */
struct Case {
    const Row *row;
    const Family *family;
    BulkKernel kernel = nullptr;
    int frames;            // frames per block
    size_t caller_bytes;   // per block
    int words;             // ring words per block
    int blocks;            // blocks in one lap of the ring
    size_t copy_bytes;     // max(caller_bytes, words * 4)
    std::string memcpy_name;
    std::string swr_desc;  // "" when there is no comparison
#if AUDIOCAPT_BENCH_SWR
    SwrContext *swr = nullptr;
#endif
};

/*
 * Buffers shared by all cases, big enough for the widest walk (four-channel
 * doubles over a two-word ring: 500 blocks of 3200 bytes).  The ring's data
 * starts 16 bytes into a page, after the four header words, as in the port's
 * mapping; the caller buffer is 64-byte aligned; memcpy's two buffers are
 * placed as the ring is.
 */
constexpr size_t max_block_bytes = 100 * 4 * 8; // four-channel doubles
constexpr size_t arena_bytes = size_t(ring_words / 200) * max_block_bytes;
int32_t *ring;
unsigned char *caller;
unsigned char *copy_src, *copy_dst;

unsigned char *map_at(size_t offset, size_t bytes)
{
    size_t len = (bytes + offset + 4095) & ~size_t(4095);
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    memset(p, 0, len); // fault every page in now, not inside a timing
    return static_cast<unsigned char *>(p) + offset;
}

/* Deterministic test signal. */
struct Lcg {
    uint64_t s;
    uint32_t next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 32);
    }
    int32_t word24() { return int32_t(next() >> 8) - 8388608; }
    /* Uniform in [-1.0625, 1.0625): about 6% of the samples clip. */
    double unit() { return (double(next()) / 4294967296.0 * 2.0 - 1.0) * 1.0625; }
};

/*
 * Fill what the case reads: for a write kernel the caller buffer in the
 * caller's layout, for a read kernel the ring with 24-bit words.
 */
void fill_source(const Case &c)
{
    static std::string filled;
    std::string key = std::to_string(c.family->write) + "/" + std::to_string(c.row->format);
    if (key == filled)
        return;
    filled = key;
    Lcg rng{uint64_t(c.row->format) * 7919 + (c.family->write ? 1 : 2)};
    if (!c.family->write) {
        for (int i = 0; i < ring_words; i++)
            ring[i] = rng.word24();
        return;
    }
    size_t n = arena_bytes / format_bytes[c.row->format];
    for (size_t i = 0; i < n; i++) {
        switch (c.row->format) {
        case S8: reinterpret_cast<int8_t *>(caller)[i] = int8_t(rng.next() >> 24); break;
        case S16: reinterpret_cast<int16_t *>(caller)[i] = int16_t(rng.next() >> 16); break;
        case S24: reinterpret_cast<int32_t *>(caller)[i] = rng.word24(); break;
        case F32: reinterpret_cast<float *>(caller)[i] = float(rng.unit()); break;
        case F64: reinterpret_cast<double *>(caller)[i] = rng.unit(); break;
        }
    }
}

void bm_kernel(benchmark::State &st, const Case *c)
{
    fill_source(*c);
    const BulkKernel kernel = c->kernel;
    const size_t cb = c->caller_bytes;
    const int w = c->words, n = c->blocks;
    int b = 0;
    for (auto _ : st) {
        kernel(caller + b * cb, ring + b * w, block, floatmax);
        if (++b == n)
            b = 0;
    }
}

/* memcpy through a pointer the compiler cannot see through, so that it is
 * the library's memcpy that runs, not an inlined copy of a known size. */
void *(*volatile copy_fn)(void *, const void *, size_t) = memcpy;

void bm_memcpy(benchmark::State &st, size_t bytes, int blocks)
{
    auto copy = copy_fn;
    int b = 0;
    for (auto _ : st) {
        copy(copy_dst + b * bytes, copy_src + b * bytes, bytes);
        if (++b == blocks)
            b = 0;
    }
}

/* The machine's yardstick of the issue: 800 bytes copied within L1. */
void bm_memcpy_l1(benchmark::State &st)
{
    auto copy = copy_fn;
    for (auto _ : st)
        copy(copy_dst, copy_src, 800);
}

#if AUDIOCAPT_BENCH_SWR
AVSampleFormat swr_format(Format f)
{
    switch (f) {
    case S8: return AV_SAMPLE_FMT_U8; // no signed 8-bit format; same size and work
    case S16: return AV_SAMPLE_FMT_S16;
    case S24: return AV_SAMPLE_FMT_S32;
    case F32: return AV_SAMPLE_FMT_FLT;
    case F64: return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_NONE;
}

/*
 * The remix matrix (out x in, row-major) that does what the kernel does with
 * the channels: a mono write duplicates, a mono read averages, the 4->2
 * write folds channels 0+2 and 1+3, the 2->4 read fills channels 2 and 3
 * with zero.  Equal channel counts need none.
 */
std::vector<double> remix(int family)
{
    switch (family) {
    case MONO_W: return {1, 1};
    case MONO_R: return {0.5, 0.5};
    case W4TO2: return {1, 0, 1, 0, 0, 1, 0, 1};
    case R4FROM2: return {1, 0, 0, 1, 0, 0, 0, 0};
    default: return {};
    }
}

SwrContext *make_swr(const Case &c, std::string &desc)
{
    const Family &f = *c.family;
    AVSampleFormat caller_fmt = swr_format(c.row->format), ring_fmt = AV_SAMPLE_FMT_S32;
    int in_ch = f.write ? f.caller_channels : f.hw_channels;
    int out_ch = f.write ? f.hw_channels : f.caller_channels;
    AVSampleFormat in_fmt = f.write ? caller_fmt : ring_fmt;
    AVSampleFormat out_fmt = f.write ? ring_fmt : caller_fmt;
    AVChannelLayout in_layout, out_layout;
    av_channel_layout_default(&in_layout, in_ch);
    av_channel_layout_default(&out_layout, out_ch);
    SwrContext *s = nullptr;
    if (swr_alloc_set_opts2(&s, &out_layout, out_fmt, 48000, &in_layout, in_fmt, 48000, 0,
                            nullptr) < 0)
        return nullptr;
    std::vector<double> m = remix(c.row->family);
    if (!m.empty() && swr_set_matrix(s, m.data(), in_ch) < 0) {
        swr_free(&s);
        return nullptr;
    }
    if (swr_init(s) < 0) {
        swr_free(&s);
        return nullptr;
    }
    /* One block must come out whole at once, or the timing means nothing. */
    fill_source(c);
    const uint8_t *in[1] = {f.write ? caller : reinterpret_cast<const uint8_t *>(ring)};
    uint8_t *out[1] = {f.write ? reinterpret_cast<uint8_t *>(ring) : caller};
    if (swr_convert(s, out, c.frames, in, c.frames) != c.frames || swr_get_delay(s, 48000) != 0) {
        swr_free(&s);
        return nullptr;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%s %dch -> %s %dch", av_get_sample_fmt_name(in_fmt), in_ch,
             av_get_sample_fmt_name(out_fmt), out_ch);
    desc = buf;
    return s;
}

void bm_swr(benchmark::State &st, const Case *c)
{
    fill_source(*c);
    SwrContext *s = c->swr;
    const bool write = c->family->write;
    const size_t cb = c->caller_bytes;
    const int w = c->words, n = c->blocks, frames = c->frames;
    int b = 0;
    for (auto _ : st) {
        uint8_t *cp = caller + b * cb;
        uint8_t *rp = reinterpret_cast<uint8_t *>(ring + b * w);
        const uint8_t *in[1] = {write ? cp : rp};
        uint8_t *out[1] = {write ? rp : cp};
        swr_convert(s, out, frames, in, frames);
        if (++b == n)
            b = 0;
    }
}
#endif

/* Collects every repetition's time per benchmark; shows only the summary
 * lines (or every run when there is one repetition) on the console. */
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> ns;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration) {
                if (r.iterations > 0)
                    ns[r.run_name.function_name].push_back(r.real_accumulated_time * 1e9 /
                                                           double(r.iterations));
                if (runs.size() == 1)
                    shown.push_back(r);
            } else if (r.aggregate_name == "median" || r.aggregate_name == "cv") {
                shown.push_back(r);
            }
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    double median(const std::string &name) const;
};

double median_of(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

double Collector::median(const std::string &name) const
{
    auto it = ns.find(name);
    return it == ns.end() ? NAN : median_of(it->second);
}

} // namespace

int main(int argc, char **argv)
{
    std::string lib = AUDIOCAPT_SO, markdown;
    /* Our flags out, defaults for Google Benchmark in front of the caller's
     * own flags, which come later and so win. */
    std::vector<char *> args{argv[0]};
    static char d1[] = "--benchmark_min_time=0.05", d2[] = "--benchmark_repetitions=7",
                d3[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.end(), {d1, d2, d3});
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--lib=", 6))
            lib = argv[i] + 6;
        else if (!strncmp(argv[i], "--markdown=", 11))
            markdown = argv[i] + 11;
        else
            args.push_back(argv[i]);
    }
    int nargs = int(args.size());
    benchmark::Initialize(&nargs, args.data());
    if (benchmark::ReportUnrecognizedArguments(nargs, args.data()))
        return 2;

    void *so = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!so) {
        fprintf(stderr, "kernels: %s\n", dlerror());
        return 1;
    }

    ring = reinterpret_cast<int32_t *>(map_at(16, size_t(ring_words) * 4));
    caller = map_at(64, arena_bytes);
    copy_src = map_at(16, arena_bytes);
    copy_dst = map_at(16, arena_bytes);

    std::vector<Case> cases;
    std::vector<std::string> missing;
    int wraps = 0, wraps_found = 0;
    cases.reserve(nrows);
    for (const Row &r : rows) {
        Case c;
        c.row = &r;
        c.family = &families[r.family];
        c.kernel = reinterpret_cast<BulkKernel>(dlsym(so, r.bulk));
        if (!c.kernel)
            missing.push_back(r.bulk);
        if (r.wrap) {
            wraps++;
            if (dlsym(so, r.wrap))
                wraps_found++;
            else
                missing.push_back(r.wrap);
        }
        const Family &f = *c.family;
        c.frames = block * f.frames_per_unit_x2 / 2;
        c.caller_bytes = size_t(c.frames) * f.caller_channels * format_bytes[r.format];
        c.words = c.frames * f.hw_channels;
        c.blocks = ring_words / c.words;
        c.copy_bytes = std::max(c.caller_bytes, size_t(c.words) * 4);
        if (size_t(c.blocks) * c.copy_bytes > arena_bytes) {
            fprintf(stderr, "kernels: %s walks past the buffers\n", r.bulk);
            return 1;
        }
        c.memcpy_name = "memcpy/" + std::to_string(c.copy_bytes) + "B/" +
                        std::to_string(c.blocks) + "blocks";
        cases.push_back(c);
    }

    std::set<std::string> copies;
    for (Case &c : cases) {
        if (!c.kernel)
            continue;
        benchmark::RegisterBenchmark((std::string("kernel/") + c.row->bulk).c_str(), bm_kernel, &c)
            ->Unit(benchmark::kNanosecond);
        if (copies.insert(c.memcpy_name).second)
            benchmark::RegisterBenchmark(c.memcpy_name.c_str(), bm_memcpy, c.copy_bytes, c.blocks)
                ->Unit(benchmark::kNanosecond);
#if AUDIOCAPT_BENCH_SWR
        c.swr = make_swr(c, c.swr_desc);
        if (c.swr)
            benchmark::RegisterBenchmark((std::string("swr/") + c.row->bulk).c_str(), bm_swr, &c)
                ->Unit(benchmark::kNanosecond);
        else
            fprintf(stderr, "kernels: libswresample cannot do the conversion of %s\n", c.row->bulk);
#endif
    }
    benchmark::RegisterBenchmark("memcpy/800B/L1", bm_memcpy_l1)->Unit(benchmark::kNanosecond);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    /* The table. */
    std::string md;
    auto emit = [&md](const char *fmt, auto... v) {
        char line[512];
        snprintf(line, sizeof line, fmt, v...);
        md += line;
    };
    emit("| kernel | caller B | ring B | memcpy B | kernel ns | memcpy ns | ratio | >= %.2g "
         "| libswresample conversion | swr ns | speed-up | >= %gx |\n",
         ratio_target, swr_target);
    emit("|---|--:|--:|--:|--:|--:|--:|:-:|---|--:|--:|:-:|\n");
    printf("\n%-28s %6s %6s %6s %9s %9s %6s %5s  %-22s %8s %8s %5s\n", "kernel", "callB", "ringB",
           "copyB", "kern ns", "memcpy ns", "ratio", "r>=.5", "libswresample", "swr ns", "speedup",
           "s>=3");
    std::vector<double> ratios;
    int ratio_miss = 0, swr_miss = 0, swr_cmp = 0, measured = 0;
    std::vector<std::string> misses;
    for (const Case &c : cases) {
        if (!c.kernel)
            continue;
        double k = collector.median(std::string("kernel/") + c.row->bulk);
        double m = collector.median(c.memcpy_name);
        double s = collector.median(std::string("swr/") + c.row->bulk);
        if (std::isnan(k))
            continue; // filtered out
        measured++;
        double ratio = m / k, speedup = s / k;
        const char *rflag = "-", *sflag = "-";
        if (!std::isnan(ratio)) {
            ratios.push_back(ratio);
            rflag = ratio >= ratio_target ? "PASS" : "MISS";
            if (ratio < ratio_target) {
                ratio_miss++;
                misses.push_back(std::string(c.row->bulk) + ": ratio " + std::to_string(ratio));
            }
        }
        if (!std::isnan(speedup)) {
            swr_cmp++;
            sflag = speedup >= swr_target ? "PASS" : "MISS";
            if (speedup < swr_target) {
                swr_miss++;
                misses.push_back(std::string(c.row->bulk) + ": speed-up over libswresample " +
                                 std::to_string(speedup));
            }
        }
        printf("%-28s %6zu %6d %6zu %9.1f %9.1f %6.2f %5s  %-22s %8.1f %8.2f %5s\n", c.row->bulk,
               c.caller_bytes, c.words * 4, c.copy_bytes, k, m, ratio, rflag,
               c.swr_desc.empty() ? "-" : c.swr_desc.c_str(), s, speedup, sflag);
        emit("| `%s` | %zu | %d | %zu | %.1f | %.1f | %.2f | %s | %s | %.1f | %.2f | %s |\n",
             c.row->bulk, c.caller_bytes, c.words * 4, c.copy_bytes, k, m, ratio, rflag,
             c.swr_desc.empty() ? "-" : c.swr_desc.c_str(), s, speedup, sflag);
    }
    double med = median_of(ratios);
    double l1 = collector.median("memcpy/800B/L1");
    std::string summary;
    {
        char buf[1024];
        snprintf(buf, sizeof buf,
                 "bulk kernels found %d of %d, measured %d; wrap kernels found %d of %d\n"
                 "median ratio %.3f (target %.2f): %s\n"
                 "ratio below %.2f: %d kernel(s)\n"
                 "speed-up over libswresample below %gx: %d of %d compared\n"
                 "memcpy of 800 B within L1: %.1f ns\n",
                 nrows - int(std::count_if(cases.begin(), cases.end(),
                                           [](const Case &c) { return !c.kernel; })),
                 nrows, measured, wraps_found, wraps, med, median_ratio_target,
                 std::isnan(med) ? "-" : med >= median_ratio_target ? "PASS" : "MISS",
                 ratio_target, ratio_miss, swr_target, swr_miss, swr_cmp, l1);
        summary = buf;
    }
    printf("\n%s", summary.c_str());
    for (const std::string &n : missing)
        printf("missing: %s\n", n.c_str());
    for (const std::string &n : misses)
        printf("miss: %s\n", n.c_str());

    if (!markdown.empty()) {
        FILE *f = fopen(markdown.c_str(), "w");
        if (!f) {
            perror(markdown.c_str());
            return 1;
        }
        fputs(md.c_str(), f);
        fprintf(f, "\n```\n%s```\n", summary.c_str());
        fclose(f);
    }
    benchmark::Shutdown();
    return 0;
}
