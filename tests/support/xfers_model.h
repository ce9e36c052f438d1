// Reference model of the sample-conversion kernels, one frame at a time.
//
// Written from the conversion rules alone, deliberately plain: every rounding
// step is a separate statement on a float or double variable, so that the
// precision of each step is the one the rule names.  The tests compare the
// library's kernels with it bit for bit.
#ifndef TESTS_XFERS_MODEL_H
#define TESTS_XFERS_MODEL_H

#include <float.h>
#include <stdint.h>
#include <string.h>

#include <cmath>

// Single-precision steps must really be rounded to single precision.
static_assert(FLT_EVAL_METHOD == 0, "the model needs float arithmetic without excess precision");

namespace xm {

// The caller's sample layouts, in the order of the kernel name suffixes.
enum class Layout { i8, i16, i24, f32, f64 };

enum class Family {
    WriteMono,   // 1 caller sample -> 2 words, both the same
    ReadMono,    // 2 words averaged -> 1 caller sample
    WriteStereo, // 1 caller sample -> 1 word (counts are in samples)
    ReadStereo,  // 1 word -> 1 caller sample
    Write4To2,   // 4 caller samples folded -> 2 words
    Write4To4,   // 4 caller samples -> 4 words
    Read4From2,  // 2 words -> 4 caller samples, channels 2 and 3 zero
    Read4From4,  // 4 words -> 4 caller samples
};

enum class Kind { bulk, wrap };

struct Shape {
    bool write;  // caller buffer to ring
    int samples; // caller samples per frame
    int words;   // ring words per frame
};

inline Shape shape(Family f)
{
    switch (f) {
    case Family::WriteMono: return {true, 1, 2};
    case Family::ReadMono: return {false, 1, 2};
    case Family::WriteStereo: return {true, 1, 1};
    case Family::ReadStereo: return {false, 1, 1};
    case Family::Write4To2: return {true, 4, 2};
    case Family::Write4To4: return {true, 4, 4};
    case Family::Read4From2: return {false, 4, 2};
    case Family::Read4From4: return {false, 4, 4};
    }
    return {};
}

inline size_t sample_bytes(Layout l)
{
    switch (l) {
    case Layout::i8: return 1;
    case Layout::i16: return 2;
    case Layout::i24: return 4;
    case Layout::f32: return 4;
    case Layout::f64: return 8;
    }
    return 0;
}

inline bool is_float(Layout l) { return l == Layout::f32 || l == Layout::f64; }

template <class T> T load(const unsigned char *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void store(unsigned char *p, T v) { memcpy(p, &v, sizeof v); }

// A caller sample as a double (exact for every layout) and back.
inline double get_sample(Layout l, const unsigned char *p)
{
    switch (l) {
    case Layout::i8: return load<int8_t>(p);
    case Layout::i16: return load<int16_t>(p);
    case Layout::i24: return load<int32_t>(p);
    case Layout::f32: return load<float>(p);
    case Layout::f64: return load<double>(p);
    }
    return 0;
}

inline void put_sample(Layout l, unsigned char *p, double v)
{
    switch (l) {
    case Layout::i8: store<int8_t>(p, static_cast<int8_t>(v)); break;
    case Layout::i16: store<int16_t>(p, static_cast<int16_t>(v)); break;
    case Layout::i24: store<int32_t>(p, static_cast<int32_t>(v)); break;
    case Layout::f32: store<float>(p, static_cast<float>(v)); break;
    case Layout::f64: store<double>(p, v); break;
    }
}

// An expected ring word.  A NaN scaled value leaves the word open: any value
// in the 24-bit range will do.
struct Word {
    int32_t value;
    bool open;
};

constexpr int32_t word_min = -8388608, word_max = 8388607;

// The factors a call forms once from its floatmax.
struct Scales {
    double floatmax;
    float out_f;  // 8388608 / floatmax, in double, then rounded to single
    double out_d; // 8388608 / floatmax
    float in1_f;  // floatmax / 8388608, rounded to single
    double in1_d;
    float in2_f;  // floatmax / 16777216, rounded to single
    double in2_d;

    explicit Scales(double fm)
        : floatmax(fm), out_f(static_cast<float>(8388608.0 / fm)), out_d(8388608.0 / fm),
          in1_f(static_cast<float>(fm / 8388608.0)), in1_d(fm / 8388608.0),
          in2_f(static_cast<float>(fm / 16777216.0)), in2_d(fm / 16777216.0)
    {
    }
};

// Clipping with the lower bound tested first, both bounds strict, then
// truncation toward zero.
inline Word clip(double p)
{
    if (std::isnan(p))
        return {0, true};
    if (p < -8388608.0)
        return {word_min, false};
    if (p > 8388607.0)
        return {word_max, false};
    return {static_cast<int32_t>(p), false};
}

// Saturation of an integer fold.
inline Word saturate(int64_t v)
{
    if (v >= 8388608)
        return {word_max, false};
    if (v < -8388608)
        return {word_min, false};
    return {static_cast<int32_t>(v), false};
}

// Output of one caller sample.  mono_wrap selects the mono wrap kernels' own
// float formula: (x * 8388608) / floatmax in double, no factor.
inline Word out_word(Layout l, const unsigned char *s, const Scales &k, bool mono_wrap)
{
    switch (l) {
    case Layout::i8: return {int32_t{load<int8_t>(s)} * 65536, false};
    case Layout::i16: return {int32_t{load<int16_t>(s)} * 256, false};
    case Layout::i24: return {load<int32_t>(s), false};
    case Layout::f32: {
        const float x = load<float>(s);
        float p;
        if (mono_wrap) {
            const double wide = static_cast<double>(x) * 8388608.0;
            p = static_cast<float>(wide / k.floatmax);
        } else {
            p = x * k.out_f;
        }
        return clip(p);
    }
    case Layout::f64: {
        const double x = load<double>(s);
        double p;
        if (mono_wrap) {
            const double wide = x * 8388608.0;
            p = wide / k.floatmax;
        } else {
            p = x * k.out_d;
        }
        return clip(p);
    }
    }
    return {};
}

// Two caller samples folded into one word: sum first, then shift or scale,
// then saturate or clip.
inline Word fold_word(Layout l, const unsigned char *a, const unsigned char *b, const Scales &k)
{
    switch (l) {
    case Layout::i8: return saturate(int64_t{load<int8_t>(a) + load<int8_t>(b)} * 65536);
    case Layout::i16: return saturate(int64_t{load<int16_t>(a) + load<int16_t>(b)} * 256);
    case Layout::i24: {
        const uint32_t sum = static_cast<uint32_t>(load<int32_t>(a)) +
                             static_cast<uint32_t>(load<int32_t>(b));
        return saturate(static_cast<int32_t>(sum));
    }
    case Layout::f32: {
        const float s = load<float>(a) + load<float>(b);
        const float p = s * k.out_f;
        return clip(p);
    }
    case Layout::f64: {
        const double s = load<double>(a) + load<double>(b);
        const double p = s * k.out_d;
        return clip(p);
    }
    }
    return {};
}

// Input of one word into one caller sample.
inline void in_one(Layout l, int32_t w, unsigned char *out, const Scales &k)
{
    switch (l) {
    case Layout::i8: store<int8_t>(out, static_cast<int8_t>(w >> 16)); break;
    case Layout::i16: store<int16_t>(out, static_cast<int16_t>(w >> 8)); break;
    case Layout::i24: store<int32_t>(out, w); break;
    case Layout::f32: {
        const float x = static_cast<float>(w);
        store<float>(out, x * k.in1_f);
        break;
    }
    case Layout::f64: {
        const double x = static_cast<double>(w);
        store<double>(out, x * k.in1_d);
        break;
    }
    }
}

// Input of two words averaged into one caller sample.
inline void in_two(Layout l, int32_t first, int32_t second, unsigned char *out, const Scales &k)
{
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(first) +
                                             static_cast<uint32_t>(second));
    switch (l) {
    case Layout::i8: store<int8_t>(out, static_cast<int8_t>(sum >> 17)); break;
    case Layout::i16: store<int16_t>(out, static_cast<int16_t>(sum >> 9)); break;
    case Layout::i24: store<int32_t>(out, sum >> 1); break;
    case Layout::f32: {
        const float s = static_cast<float>(first) + static_cast<float>(second);
        store<float>(out, s * k.in2_f);
        break;
    }
    case Layout::f64: {
        const double s = static_cast<double>(first) + static_cast<double>(second);
        store<double>(out, s * k.in2_d);
        break;
    }
    }
}

// Integer zero, or 0.0 with all bits clear.
inline void put_zero(Layout l, unsigned char *out) { memset(out, 0, sample_bytes(l)); }

// One frame of a write family: caller frame -> its words, in frame order.
inline void write_frame(Family f, Layout l, Kind kind, const Scales &k,
                        const unsigned char *frame, Word *words)
{
    const size_t n = sample_bytes(l);
    switch (f) {
    case Family::WriteMono:
        words[0] = words[1] = out_word(l, frame, k, kind == Kind::wrap);
        break;
    case Family::WriteStereo:
        words[0] = out_word(l, frame, k, false);
        break;
    case Family::Write4To2:
        words[0] = fold_word(l, frame, frame + 2 * n, k);
        words[1] = fold_word(l, frame + n, frame + 3 * n, k);
        break;
    case Family::Write4To4:
        for (int c = 0; c < 4; ++c)
            words[c] = out_word(l, frame + c * n, k, false);
        break;
    default:
        break;
    }
}

// One frame of a read family: its words, in frame order -> caller frame.
inline void read_frame(Family f, Layout l, const Scales &k, const int32_t *words,
                       unsigned char *frame)
{
    const size_t n = sample_bytes(l);
    switch (f) {
    case Family::ReadMono:
        in_two(l, words[0], words[1], frame, k);
        break;
    case Family::ReadStereo:
        in_one(l, words[0], frame, k);
        break;
    case Family::Read4From2:
        in_one(l, words[0], frame, k);
        in_one(l, words[1], frame + n, k);
        put_zero(l, frame + 2 * n);
        put_zero(l, frame + 3 * n);
        break;
    case Family::Read4From4:
        for (int c = 0; c < 4; ++c)
            in_one(l, words[c], frame + c * n, k);
        break;
    default:
        break;
    }
}

// A port's frame: `channels` caller samples over `hw` hardware words.  The
// families that convert it, and how their frames make it up: a stereo
// family's frame is one sample and one word, the others' a whole port frame.
inline Family port_family(bool write, int channels, int hw)
{
    if (channels == 1)
        return write ? Family::WriteMono : Family::ReadMono;
    if (channels == 2)
        return write ? Family::WriteStereo : Family::ReadStereo;
    if (hw == 4)
        return write ? Family::Write4To4 : Family::Read4From4;
    return write ? Family::Write4To2 : Family::Read4From2;
}

// One port frame of a read port: its hw words -> its caller samples.
inline void read_port_frame(int channels, int hw, Layout l, const Scales &k, const int32_t *words,
                            unsigned char *frame)
{
    const Family f = port_family(false, channels, hw);
    const Shape sh = shape(f);
    for (int i = 0; i * sh.samples < channels; ++i)
        read_frame(f, l, k, words + i * sh.words, frame + i * sh.samples * sample_bytes(l));
}

// One port frame of a write port, converted by the bulk kernel: its caller
// samples -> its hw words.
inline void write_port_frame(int channels, int hw, Layout l, const Scales &k,
                             const unsigned char *frame, Word *words)
{
    const Family f = port_family(true, channels, hw);
    const Shape sh = shape(f);
    for (int i = 0; i * sh.samples < channels; ++i)
        write_frame(f, l, Kind::bulk, k, frame + i * sh.samples * sample_bytes(l), words + i * sh.words);
}

} // namespace xm

#endif
