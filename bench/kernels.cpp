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
 * The kernels are looked up by name with dlsym in AudioCapt.so (the names,
 * families and layouts are the rows of AL_KERNELS; nothing else of the
 * library is used), so that --lib= can load another build; a missing kernel
 * is reported and skipped.
 *
 * Usage: kernels [--lib=PATH] [--markdown=FILE] [Google Benchmark flags]
 */
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kernels.h"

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

using al::kfamily;
using al::klayout;
using bench::Lcg;

constexpr double ratio_target = 0.75;        // every bulk kernel
constexpr double median_ratio_target = 0.75; // their median
constexpr double swr_target = 3.0;           // speed-up over libswresample

constexpr int ring_words = 100001; // the default port's ring: q = 100000, c = h = 2
constexpr int block = al::max_block; // count per call, the transfer loops' largest
constexpr double floatmax = 1.0;

/* Bytes of a caller sample, by layout. */
const int format_bytes[al::klayout_count] = {1, 2, 4, 4, 8};

struct Family {
    kfamily id;
    const char *name;
    bool write;          // caller buffer -> ring
    int caller_channels; // caller samples per frame
    int hw_channels;     // ring words per frame
    int frames_per_unit_x2; // frames per count unit, times 2 (stereo counts samples)
};

/* In the order of al::kfamily, so that families[int(f)] is f's. */
constexpr Family families[] = {
    {kfamily::WriteMonoToStereo, "mono write", true, 1, 2, 2},
    {kfamily::ReadMonoFromStereo, "mono read", false, 1, 2, 2},
    {kfamily::WriteStereoToStereo, "stereo write", true, 2, 2, 1},
    {kfamily::ReadStereoFromStereo, "stereo read", false, 2, 2, 1},
    {kfamily::Write4ChanTo2Chan, "4ch->2ch write", true, 4, 2, 2},
    {kfamily::Write4ChanTo4Chan, "4ch->4ch write", true, 4, 4, 2},
    {kfamily::Read4ChanFromStereo, "4ch<-2ch read", false, 4, 2, 2},
    {kfamily::Read4ChanFrom4Chan, "4ch<-4ch read", false, 4, 4, 2},
};
constexpr bool families_in_order()
{
    int i = 0;
    for (const Family &f : families)
        if (f.id != kfamily(i++))
            return false;
    return i == al::kfamily_count;
}
static_assert(families_in_order(), "one entry per kernel family, in the order of al::kfamily");

/* The seventy kernels as AL_KERNELS lists them. */
struct Kernel {
    const char *name;
    kfamily family;
    klayout layout;
    al::kkind kind;
};
#define BENCH_KERNEL_ROW(name, family, layout, kind) \
    {#name, kfamily::family, klayout::layout, al::kkind::kind},
constexpr Kernel kernels[] = {AL_KERNELS(BENCH_KERNEL_ROW)};
#undef BENCH_KERNEL_ROW

/* Each bulk kernel with the wrap kernel of its pair, in the order of the rows. */
struct Row {
    kfamily family;
    klayout format;
    const char *bulk;
    const char *wrap; // stereo ports have none
};
std::vector<Row> bulk_rows()
{
    std::vector<Row> rows;
    for (const Kernel &k : kernels)
        if (k.kind == al::kkind::bulk)
            rows.push_back({k.family, k.layout, k.name, nullptr});
    for (const Kernel &k : kernels)
        if (k.kind == al::kkind::wrap)
            for (Row &r : rows)
                if (r.family == k.family && r.format == k.layout)
                    r.wrap = k.name;
    return rows;
}

/* One bulk kernel's block walk. */
struct Case {
    const Row *row;
    const Family *family;
    ALbulkkernel kernel = nullptr;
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
constexpr size_t max_block_bytes = size_t(block) * 4 * 8; // four-channel doubles
constexpr size_t arena_bytes = size_t(ring_words / 200) * max_block_bytes;
int32_t *ring_buf;
unsigned char *caller;
unsigned char *copy_src, *copy_dst;

unsigned char *map_at(size_t offset, size_t bytes) { return bench::map_at(offset, bytes, 0); }

/*
 * Fill what the case reads: for a write kernel the caller buffer in the
 * caller's layout, for a read kernel the ring with 24-bit words.
 */
void fill_source(const Case &c)
{
    static std::string filled;
    const int format = int(c.row->format);
    std::string key = std::to_string(c.family->write) + "/" + std::to_string(format);
    if (key == filled)
        return;
    filled = key;
    Lcg rng{uint64_t(format) * 7919 + (c.family->write ? 1 : 2)};
    if (!c.family->write) {
        for (int i = 0; i < ring_words; i++)
            ring_buf[i] = rng.word24();
        return;
    }
    size_t n = arena_bytes / format_bytes[format];
    for (size_t i = 0; i < n; i++) {
        switch (c.row->format) {
        case klayout::i8: reinterpret_cast<int8_t *>(caller)[i] = int8_t(rng.next() >> 24); break;
        case klayout::i16:
            reinterpret_cast<int16_t *>(caller)[i] = int16_t(rng.next() >> 16);
            break;
        case klayout::i24: reinterpret_cast<int32_t *>(caller)[i] = rng.word24(); break;
        case klayout::f: reinterpret_cast<float *>(caller)[i] = float(rng.unit()); break;
        case klayout::d: reinterpret_cast<double *>(caller)[i] = rng.unit(); break;
        }
    }
}

void bm_kernel(benchmark::State &st, const Case *c)
{
    fill_source(*c);
    const ALbulkkernel kernel = c->kernel;
    const size_t cb = c->caller_bytes;
    const int w = c->words, n = c->blocks;
    int b = 0;
    for (auto _ : st) {
        kernel(caller + b * cb, ring_buf + b * w, block, floatmax);
        if (++b == n)
            b = 0;
    }
}

void bm_memcpy(benchmark::State &st, size_t bytes, int blocks)
{
    auto copy = bench::copy_fn;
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
    auto copy = bench::copy_fn;
    for (auto _ : st)
        copy(copy_dst, copy_src, 800);
}

#if AUDIOCAPT_BENCH_SWR
AVSampleFormat swr_format(klayout f)
{
    switch (f) {
    case klayout::i8: return AV_SAMPLE_FMT_U8; // no signed 8-bit format; same size and work
    case klayout::i16: return AV_SAMPLE_FMT_S16;
    case klayout::i24: return AV_SAMPLE_FMT_S32;
    case klayout::f: return AV_SAMPLE_FMT_FLT;
    case klayout::d: return AV_SAMPLE_FMT_DBL;
    }
    return AV_SAMPLE_FMT_NONE;
}

/*
 * The remix matrix (out x in, row-major) that does what the kernel does with
 * the channels: a mono write duplicates, a mono read averages, the 4->2
 * write folds channels 0+2 and 1+3, the 2->4 read fills channels 2 and 3
 * with zero.  Equal channel counts need none.
 */
std::vector<double> remix(kfamily family)
{
    switch (family) {
    case kfamily::WriteMonoToStereo: return {1, 1};
    case kfamily::ReadMonoFromStereo: return {0.5, 0.5};
    case kfamily::Write4ChanTo2Chan: return {1, 0, 1, 0, 0, 1, 0, 1};
    case kfamily::Read4ChanFromStereo: return {1, 0, 0, 1, 0, 0, 0, 0};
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
    const uint8_t *in[1] = {f.write ? caller : reinterpret_cast<const uint8_t *>(ring_buf)};
    uint8_t *out[1] = {f.write ? reinterpret_cast<uint8_t *>(ring_buf) : caller};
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
        uint8_t *rp = reinterpret_cast<uint8_t *>(ring_buf + b * w);
        const uint8_t *in[1] = {write ? cp : rp};
        uint8_t *out[1] = {write ? rp : cp};
        swr_convert(s, out, frames, in, frames);
        if (++b == n)
            b = 0;
    }
}
#endif

} // namespace

int main(int argc, char **argv)
{
    std::string lib = AUDIOCAPT_SO, markdown;
    const bool flags_known = bench::initialize(
        argc, argv,
        {"--benchmark_min_time=0.05", "--benchmark_repetitions=7",
         "--benchmark_enable_random_interleaving=true"},
        [&](const char *arg) {
            if (const char *v = bench::flag_value(arg, "--lib"))
                lib = v;
            else if (const char *v = bench::flag_value(arg, "--markdown"))
                markdown = v;
            else
                return false;
            return true;
        });
    if (!flags_known)
        return 2;

    void *so = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!so) {
        fprintf(stderr, "kernels: %s\n", dlerror());
        return 1;
    }

    ring_buf = reinterpret_cast<int32_t *>(map_at(16, size_t(ring_words) * 4));
    caller = map_at(64, arena_bytes);
    copy_src = map_at(16, arena_bytes);
    copy_dst = map_at(16, arena_bytes);

    const std::vector<Row> rows = bulk_rows();
    const int nrows = int(rows.size());
    std::vector<Case> cases;
    std::vector<std::string> missing;
    int wraps = 0, wraps_found = 0;
    cases.reserve(nrows);
    for (const Row &r : rows) {
        Case c;
        c.row = &r;
        c.family = &families[int(r.family)];
        c.kernel = reinterpret_cast<ALbulkkernel>(dlsym(so, r.bulk));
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
        c.caller_bytes = size_t(c.frames) * f.caller_channels * format_bytes[int(r.format)];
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

    bench::Collector collector(true);
    benchmark::RunSpecifiedBenchmarks(&collector);

    /* The table. */
    bench::Text md;
    md.add("| kernel | caller B | ring B | memcpy B | kernel ns | memcpy ns | ratio | >= %.2g "
           "| libswresample conversion | swr ns | speed-up | >= %gx |\n",
           ratio_target, swr_target);
    md.add("|---|--:|--:|--:|--:|--:|--:|:-:|---|--:|--:|:-:|\n");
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
        md.add("| `%s` | %zu | %d | %zu | %.1f | %.1f | %.2f | %s | %s | %.1f | %.2f | %s |\n",
               c.row->bulk, c.caller_bytes, c.words * 4, c.copy_bytes, k, m, ratio, rflag,
               c.swr_desc.empty() ? "-" : c.swr_desc.c_str(), s, speedup, sflag);
    }
    double med = bench::median_of(ratios);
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

    if (!markdown.empty() &&
        !bench::write_file(markdown, md.str() + "\n```\n" + summary + "```\n")) {
        perror(markdown.c_str());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
