// Every conversion kernel against the reference model of the kernel tests,
// on arbitrary samples, ring words and floatmax values.
//
// Input: byte 0 picks the kernel (a row of AL_KERNELS), byte 1 the count of
// a bulk call (0 to 100) or the words_left of a wrap call, byte 2 floatmax
// (a value from the table below, or the next 8 bytes as a double); the rest
// fills the source.  Source and destination are heap buffers of exactly the
// size the call may touch, so any access beyond them is a sanitizer report;
// the destination must end up as the model says, the source unchanged.
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels.h"
#include "xfers_model.h"

namespace {

struct Kernel {
    const char *name;
    void *fn;
    al::kfamily family;
    al::klayout layout;
    al::kkind kind;
};

#define FUZZ_KERNEL_ROW(name, family, layout, kind) \
    {#name, reinterpret_cast<void *>(&name), al::kfamily::family, al::klayout::layout, al::kkind::kind},
const Kernel kernels[] = {AL_KERNELS(FUZZ_KERNEL_ROW)};
#undef FUZZ_KERNEL_ROW

xm::Family model_family(al::kfamily f)
{
    switch (f) {
    case al::kfamily::WriteMonoToStereo: return xm::Family::WriteMono;
    case al::kfamily::ReadMonoFromStereo: return xm::Family::ReadMono;
    case al::kfamily::WriteStereoToStereo: return xm::Family::WriteStereo;
    case al::kfamily::ReadStereoFromStereo: return xm::Family::ReadStereo;
    case al::kfamily::Write4ChanTo2Chan: return xm::Family::Write4To2;
    case al::kfamily::Write4ChanTo4Chan: return xm::Family::Write4To4;
    case al::kfamily::Read4ChanFromStereo: return xm::Family::Read4From2;
    case al::kfamily::Read4ChanFrom4Chan: return xm::Family::Read4From4;
    }
    abort();
}

// klayout and xm::Layout list the layouts in the same order.
xm::Layout model_layout(al::klayout l) { return static_cast<xm::Layout>(static_cast<int>(l)); }

const double floatmaxes[] = {
    1.0, -1.0, 3.0, 0.1, -2.0, 8388608.0, 0.0, -0.0,
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    DBL_MAX, -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
    FLT_MAX, FLT_MIN, 1e-30, 1e30,
};

[[noreturn]] void fail(const Kernel &k, const char *what, size_t at, double floatmax, int arg)
{
    fprintf(stderr, "%s (arg %d, floatmax %.17g): %s at byte %zu\n", k.name, arg, floatmax, what,
            at);
    abort();
}

// The model's word where it is defined, or any 24-bit word where it is open.
void check_words(const Kernel &k, const int32_t *got, const xm::Word *want, int n, size_t base,
                 double fm, int arg)
{
    for (int j = 0; j < n; ++j) {
        const bool ok = want[j].open ? got[j] >= xm::word_min && got[j] <= xm::word_max
                                     : got[j] == want[j].value;
        if (!ok) {
            fprintf(stderr, "word %zu: want %d%s, got %d\n", base + j, want[j].value,
                    want[j].open ? " (open)" : "", got[j]);
            fail(k, "ring word differs from the model", (base + j) * 4, fm, arg);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const Kernel &k = kernels[data[0] % std::size(kernels)];
    const uint8_t arg_byte = data[1];
    size_t pos = 3;
    double fm;
    if (data[2] < std::size(floatmaxes)) {
        fm = floatmaxes[data[2]];
    } else if (size >= pos + 8) {
        memcpy(&fm, data + pos, 8);
        pos += 8;
    } else {
        fm = 1.0;
    }
    const uint8_t *rest = data + pos;
    const size_t rest_size = size - pos;

    const xm::Family fam = model_family(k.family);
    const xm::Layout lay = model_layout(k.layout);
    const xm::Shape sh = xm::shape(fam);
    const size_t sb = xm::sample_bytes(lay);
    const xm::Scales scales(fm);
    const bool wrap = k.kind == al::kkind::wrap;

    // Steps of the call: count for a bulk kernel, one frame for a wrap kernel.
    const int arg = wrap ? static_cast<int8_t>(arg_byte) : arg_byte % 101;
    const int steps = wrap ? 1 : arg;
    // A wrap kernel's words: words_left at the ring's end, the rest at its
    // start.  A two-word frame has one left whatever the argument says; a
    // four-word frame outside 1 .. 3 is no straddling frame and nothing may
    // be touched (a word each side stands for the ring there).
    int left = sh.words, right = 0;
    bool touches = true;
    if (wrap) {
        if (sh.words == 2) {
            left = 1, right = 1;
        } else if (arg >= 1 && arg <= 3) {
            left = arg, right = 4 - arg;
        } else {
            left = 1, right = 1, touches = false;
        }
    }
    const size_t sample_count = static_cast<size_t>(steps) * sh.samples;
    const size_t word_count = static_cast<size_t>(steps) * sh.words;

    // The source from the input (repeated as needed, so a short input still
    // covers every sample), the destination filled with a pattern.
    std::vector<unsigned char> samples(sample_count * sb), ring_a(word_count * 4),
        ring_b;
    if (wrap) {
        ring_a.assign(static_cast<size_t>(left) * 4, 0);
        ring_b.assign(static_cast<size_t>(right) * 4, 0);
    }
    auto fill = [&](std::vector<unsigned char> &v, size_t salt) {
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = rest_size ? rest[(i + salt) % rest_size] : static_cast<unsigned char>(i * 37 + salt);
    };
    if (sh.write) {
        fill(samples, 0);
        ring_a.assign(ring_a.size(), 0xa5);
        ring_b.assign(ring_b.size(), 0x5a);
    } else {
        fill(ring_a, 0);
        fill(ring_b, ring_a.size());
        samples.assign(samples.size(), 0xa5);
    }
    // Exact-size heap copies for the call, so that the sanitizer sees a
    // touch one byte beyond.
    std::vector<unsigned char> call_samples(samples), call_a(ring_a), call_b(ring_b);
    unsigned char *buf = call_samples.empty() ? nullptr : call_samples.data();
    int32_t *ra = call_a.empty() ? nullptr : reinterpret_cast<int32_t *>(call_a.data());
    int32_t *rb = call_b.empty() ? nullptr : reinterpret_cast<int32_t *>(call_b.data());

    if (wrap)
        reinterpret_cast<ALwrapkernel>(k.fn)(buf, ra, arg, rb, fm);
    else
        reinterpret_cast<ALbulkkernel>(k.fn)(buf, ra, steps, fm);

    // The source untouched.
    const std::vector<unsigned char> &src = sh.write ? samples : ring_a;
    const std::vector<unsigned char> &src_after = sh.write ? call_samples : call_a;
    if (src != src_after || (!sh.write && ring_b != call_b))
        fail(k, "the source changed", 0, fm, arg);
    if (!touches) {
        if (call_samples != samples || call_a != ring_a || call_b != ring_b)
            fail(k, "a call with no straddling frame touched memory", 0, fm, arg);
        return 0;
    }

    for (int i = 0; i < steps; ++i) {
        // The frame's words in frame order: bulk words in place, wrap words
        // split over the two ring pieces.
        int32_t words[4];
        auto word_at = [&](int j) -> unsigned char * {
            if (!wrap)
                return &call_a[(static_cast<size_t>(i) * sh.words + j) * 4];
            return j < left ? &call_a[static_cast<size_t>(j) * 4] : &call_b[static_cast<size_t>(j - left) * 4];
        };
        auto orig_word_at = [&](int j) -> const unsigned char * {
            if (!wrap)
                return &ring_a[(static_cast<size_t>(i) * sh.words + j) * 4];
            return j < left ? &ring_a[static_cast<size_t>(j) * 4] : &ring_b[static_cast<size_t>(j - left) * 4];
        };
        const size_t frame_bytes = static_cast<size_t>(sh.samples) * sb;
        if (sh.write) {
            xm::Word want[4];
            xm::write_frame(fam, lay, wrap ? xm::Kind::wrap : xm::Kind::bulk, scales,
                            &samples[i * frame_bytes], want);
            for (int j = 0; j < sh.words; ++j)
                memcpy(&words[j], word_at(j), 4);
            check_words(k, words, want, sh.words, static_cast<size_t>(i) * sh.words, fm, arg);
        } else {
            for (int j = 0; j < sh.words; ++j)
                memcpy(&words[j], orig_word_at(j), 4);
            unsigned char want[4 * 8];
            xm::read_frame(fam, lay, scales, words, want);
            if (memcmp(want, &call_samples[i * frame_bytes], frame_bytes) != 0)
                fail(k, "caller samples differ from the model", i * frame_bytes, fm, arg);
        }
    }
    return 0;
}
