/*
 * xfers.h: what the conversion kernels share: the per-sample rules of the
 * five caller layouts, and the macros that turn a row of AL_KERNELS into an
 * exported function.
 *
 * Each family (in xfers_mono.cpp, xfers_stereo.cpp, xfers_4chan.cpp) says
 * what it does to one frame and its shape: caller samples and ring words
 * per step of count, and the factor it converts with, which also gives the
 * direction.  kernel<Family, L> below makes the bulk and wrap kernels of
 * every family from that.  The layout rules below are the only place where
 * samples and words are converted; the families only decide which words and
 * samples meet.
 *
 * Exactness: every kernel gives bit for bit the same result on every build
 * (baseline or vectorised, host or cross).  The rules use plain IEEE
 * arithmetic in the precision they name; casts to integers truncate whatever
 * the thread's rounding mode, and nothing here reads or changes that mode.
 * Nothing in these files may be built with options that relax IEEE
 * semantics, and no rule contains a multiply-add that could be contracted.
 */
#ifndef XFERS_H
#define XFERS_H

#include <stdint.h>

#include <type_traits>

#include "kernels.h"

// x86-64: each bulk kernel is an ifunc that picks, once at load, a build of
// its loop for AVX-512, AVX2 or the baseline instruction set.  Building with
// -DAL_XFERS_DISPATCH=0 gives the baseline build alone; AL_XFERS_MAX_ISA
// caps the pick (0 baseline, 1 AVX2, 2 AVX-512) so that the tests can run
// each build on a host that has them all.
#ifndef AL_XFERS_DISPATCH
#if defined(__x86_64__)
#define AL_XFERS_DISPATCH 1
#else
#define AL_XFERS_DISPATCH 0
#endif
#endif
#ifndef AL_XFERS_MAX_ISA
#define AL_XFERS_MAX_ISA 2
#endif
#if AL_XFERS_DISPATCH
#include <cpuid.h>
#endif

#define AL_XFER_INLINE [[gnu::always_inline]] inline

namespace al::xfer {

// A float sample of floatmax means 2^23, one step beyond the largest word.
inline constexpr double full_scale = 8388608.0;
// The sum of a mono port's two words is scaled by 2^24: their mean.
inline constexpr double two_word_scale = 16777216.0;
inline constexpr int32_t word_min = -8388608;
inline constexpr int32_t word_max = 8388607;

// The clipping bounds of float and double output.  They pass through an
// empty asm once per call so that the optimiser cannot see them as
// constants: with constant bounds it moves the float-to-int conversion
// ahead of the clipping and clips in the integer domain, which costs a chain
// of blends per vector (and mask narrowing for doubles) where min, max and a
// truncating conversion suffice.
template <class F>
struct clip_bounds {
    F lo, hi;
};

template <class F>
AL_XFER_INLINE clip_bounds<F> make_clip_bounds()
{
    clip_bounds<F> b{F(word_min), F(word_max)};
    __asm__("" : "+m"(b));
    return b;
}

// A scaled float or double sample to a word: below word_min clips to it,
// above word_max clips to it, anything else is truncated toward zero (a
// cast, never lrint, so the rounding mode does not matter).  A NaN fails
// both bound tests and converting it would be undefined; it is stored as 0.
// Written as selects that vectorise: NaN mask, max, min, cvtt.
template <class F>
AL_XFER_INLINE int32_t to_word(F p, clip_bounds<F> b)
{
    F v = p == p ? p : F(0);
    v = v < b.lo ? b.lo : v;
    v = v > b.hi ? b.hi : v;
    return static_cast<int32_t>(v);
}

// Saturation of the two-word write family's sums.
AL_XFER_INLINE int32_t saturate(int32_t v)
{
    v = v < word_min ? word_min : v;
    return v > word_max ? word_max : v;
}

// The 32-bit two's-complement sum: the ring and 24-bit callers may hold any
// word, and the sum must wrap rather than overflow.
AL_XFER_INLINE int32_t wrapping_sum(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

struct no_factor {};

// The integer layouts: a sample shifted left by Shift bits is a word; a word
// shifted right arithmetically (floor) by Shift, low bits kept, is a sample.
// They take floatmax and ignore it.
template <class T, int Shift>
struct int_layout {
    using sample = T;
    using out_factor = no_factor;
    using in_factor = no_factor;

    AL_XFER_INLINE static out_factor out_scale(double) { return {}; }
    AL_XFER_INLINE static in_factor in_scale(double) { return {}; }
    AL_XFER_INLINE static in_factor in2_scale(double) { return {}; }

    AL_XFER_INLINE static int32_t out(T s, out_factor) { return int32_t(s) * (1 << Shift); }
    AL_XFER_INLINE static int32_t out_mono_wrap(T s, double) { return out(s, {}); }
    // Sum first, then shift, then saturate; no halving.  An 8- or 16-bit
    // sum cannot overflow (and the vectoriser keeps it narrow); a 24-bit one
    // wraps at 32 bits.
    AL_XFER_INLINE static int32_t fold(T a, T b, out_factor)
    {
        if constexpr (sizeof(T) < sizeof(int32_t))
            return saturate((a + b) * (1 << Shift));
        else
            return saturate(wrapping_sum(a, b));
    }
    AL_XFER_INLINE static T in(int32_t w, in_factor) { return T(w >> Shift); }
    // The floor of the mean of two words: sum, then one more bit of shift.
    AL_XFER_INLINE static T in2(int32_t a, int32_t b, in_factor)
    {
        return T(wrapping_sum(a, b) >> (Shift + 1));
    }
};

// The float layouts, F float or double.  Every product is in F; for float
// the factor is formed in double and rounded to float once per call.
template <class F>
struct float_layout {
    using sample = F;
    struct out_factor {
        F g;
        clip_bounds<F> clip;
    };
    using in_factor = F;

    AL_XFER_INLINE static out_factor out_scale(double floatmax)
    {
        return {F(full_scale / floatmax), make_clip_bounds<F>()};
    }
    AL_XFER_INLINE static F in_scale(double floatmax) { return F(floatmax / full_scale); }
    AL_XFER_INLINE static F in2_scale(double floatmax) { return F(floatmax / two_word_scale); }

    AL_XFER_INLINE static int32_t out(F s, out_factor k) { return to_word(s * k.g, k.clip); }
    // A mono wrap kernel forms no factor: (s * 2^23) / floatmax in double,
    // then rounded to F.  For a floatmax that is not a power of two it can
    // differ by one from out().
    AL_XFER_INLINE static int32_t out_mono_wrap(F s, double floatmax)
    {
        return to_word(F(double(s) * full_scale / floatmax), make_clip_bounds<F>());
    }
    AL_XFER_INLINE static int32_t fold(F a, F b, out_factor k)
    {
        return to_word((a + b) * k.g, k.clip);
    }
    AL_XFER_INLINE static F in(int32_t w, F g) { return F(w) * g; }
    // Each word converted to F, summed in F (exact for 24-bit words), scaled.
    AL_XFER_INLINE static F in2(int32_t a, int32_t b, F g) { return (F(a) + F(b)) * g; }
};

template <klayout L> struct layout;
template <> struct layout<klayout::i8> : int_layout<int8_t, 16> {};
template <> struct layout<klayout::i16> : int_layout<int16_t, 8> {};
template <> struct layout<klayout::i24> : int_layout<int32_t, 0> {};
template <> struct layout<klayout::f> : float_layout<float> {};
template <> struct layout<klayout::d> : float_layout<double> {};

// The Words words of a frame that straddles the end of the ring: the first
// words_left (1 to Words - 1) at ring, the rest from ring_start on.
template <int Words>
AL_XFER_INLINE void put_split(const int32_t *w, int32_t *ring, int words_left, int32_t *ring_start)
{
    for (int k = 0; k < Words; ++k)
        (k < words_left ? ring[k] : ring_start[k - words_left]) = w[k];
}

template <int Words>
AL_XFER_INLINE void get_split(int32_t *w, const int32_t *ring, int words_left,
                              const int32_t *ring_start)
{
    for (int k = 0; k < Words; ++k)
        w[k] = k < words_left ? ring[k] : ring_start[k - words_left];
}

// The factor a family converts with, formed once per call: out_scale for
// the write families (caller buffer to ring), in_scale or in2_scale for the
// read families.
enum class scale { out, in, in2 };

// A family's shape: per step of count, Samples caller samples and Words
// ring words.  A family derives from it and adds
//     template <class R> static void frame(const S *src, D *dst, G g)
// which converts one step with the rules R = layout<L>: from the caller's
// samples to words for a write family, from words to samples for a read
// family; G is the factor of Scale.  A family whose wrap kernel converts by
// other rules than frame() also adds
//     template <class R> static void wrap(<the wrap kernel's parameters>)
// which kernel<>::wrap then forwards to.
template <int Samples, int Words, scale Scale>
struct shape {
    static constexpr int samples = Samples;
    static constexpr int words = Words;
    static constexpr scale factor = Scale;
    static constexpr bool writes = Scale == scale::out;
};

template <class R, scale S>
AL_XFER_INLINE auto make_factor(double floatmax)
{
    if constexpr (S == scale::out)
        return R::out_scale(floatmax);
    else if constexpr (S == scale::in)
        return R::in_scale(floatmax);
    else
        return R::in2_scale(floatmax);
}

// The kernels of one family and layout.  run() is the loop: frame() per
// step over two __restrict pointers and a plain count, which is the shape
// the vectoriser handles; bulk() casts the caller's buffer, forms the factor
// once and runs.  wrap() converts the one frame that straddles the end of
// the ring with the same frame(), so bulk and wrap agree bit for bit, or
// forwards to the family's own wrap where it has one.
template <class Family, klayout L>
struct kernel {
    using rule = layout<L>;
    using T = typename rule::sample;
    using G = decltype(make_factor<rule, Family::factor>(1.0));
    static constexpr bool writes = Family::writes;
    // Source and destination: the caller's samples and the ring's words, in
    // the family's direction.
    using S = std::conditional_t<writes, T, int32_t>;
    using D = std::conditional_t<writes, int32_t, T>;
    static constexpr int src_step = writes ? Family::samples : Family::words;
    static constexpr int dst_step = writes ? Family::words : Family::samples;

    AL_XFER_INLINE static void steps(const S *__restrict in, D *__restrict out, int count, G g)
    {
        for (int i = 0; i < count; ++i)
            Family::template frame<rule>(in + src_step * i, out + dst_step * i, g);
    }

    // The bytes of one step on the wider side.
    static constexpr int wide_bytes = src_step * int(sizeof(S)) > dst_step * int(sizeof(D))
                                          ? src_step * int(sizeof(S))
                                          : dst_step * int(sizeof(D));
    // A family names the layouts whose plain loop leaves a long scalar
    // remainder in a block of max_block steps: chunks(L) is the number of
    // 64-byte spans of the wider side to a chunk, 0 (or no chunks) for the
    // plain loop.
    static constexpr int spans = [] {
        if constexpr (requires { Family::chunks(L); })
            return Family::chunks(L);
        else
            return 0;
    }();
    static constexpr int chunk = spans * 64 / wide_bytes;
    static_assert(spans == 0 || (chunk > 0 && chunk * wide_bytes == spans * 64),
                  "a chunk is whole 64-byte spans of whole steps");

    // Both sides move the same bytes per step: their distance stays the same
    // over a whole walk.
    static constexpr bool same_width = src_step * sizeof(S) == dst_step * sizeof(D);

    // A store that lies a little ahead of the loads, modulo 4096, holds back
    // each later load whose low twelve address bits match it, as if the load
    // depended on it; run backwards, the loads never reach such a store.
    AL_XFER_INLINE static bool store_ahead(const S *in, const D *out)
    {
        const uintptr_t d = (reinterpret_cast<uintptr_t>(out) - reinterpret_cast<uintptr_t>(in)) & 4095;
        return d != 0 && d < 1024;
    }

    // Chunked: whole chunks, then one more that ends at the last step and
    // overlaps the one before, so that no scalar remainder runs (the steps
    // converted twice get the same result both times; the two sides never
    // overlap).  Blocks shorter than a chunk go step by step.
    AL_XFER_INLINE static void run(const S *__restrict in, D *__restrict out, int count, G g)
    {
        if (spans == 0 || count < chunk) {
            steps(in, out, count, g);
            return;
        }
        if constexpr (same_width) {
            if (store_ahead(in, out)) {
                // From the end back, the chunk at the start last.
                for (int at = count - chunk; at > 0; at -= chunk)
                    steps(in + src_step * at, out + dst_step * at, chunk, g);
                steps(in, out, chunk, g);
                return;
            }
        }
        const int whole = count / chunk;
        for (int b = 0; b < whole; ++b)
            steps(in + src_step * chunk * b, out + dst_step * chunk * b, chunk, g);
        if (count != whole * chunk)
            steps(in + src_step * (count - chunk), out + dst_step * (count - chunk), chunk, g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        if constexpr (writes)
            run(static_cast<const T *>(buffer), ring, count,
                make_factor<rule, Family::factor>(floatmax));
        else
            run(ring, static_cast<T *>(buffer), count, make_factor<rule, Family::factor>(floatmax));
    }

    // A two-word frame that straddles has one word left, whatever words_left
    // says, and it is not looked at.  A four-word frame has 1, 2 or 3; any
    // other value is no straddling frame: touch nothing.
    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int words_left,
                                    int32_t *ring_start, double floatmax)
    {
        constexpr int n = Family::words;
        if constexpr (requires(void *b, int32_t *r, int left, int32_t *rs, double f) {
                          Family::template wrap<rule>(b, r, left, rs, f);
                      }) {
            Family::template wrap<rule>(buffer, ring, words_left, ring_start, floatmax);
        } else {
            static_assert(n == 2 || n == 4, "a wrap kernel's frame has two or four words");
            if constexpr (n == 2)
                words_left = 1;
            else if (words_left < 1 || words_left > n - 1)
                return;
            int32_t w[n];
            const G g = make_factor<rule, Family::factor>(floatmax);
            if constexpr (writes) {
                Family::template frame<rule>(static_cast<const T *>(buffer), w, g);
                put_split<n>(w, ring, words_left, ring_start);
            } else {
                get_split<n>(w, ring, words_left, ring_start);
                Family::template frame<rule>(w, static_cast<T *>(buffer), g);
            }
        }
    }
};

#if AL_XFERS_DISPATCH
// The builds of one bulk kernel's loop.  Impl::bulk is inlined into each, so
// the same source is compiled once per instruction set.
template <class Impl>
void bulk_baseline(void *buffer, int32_t *ring, int count, double floatmax)
{
    Impl::bulk(buffer, ring, count, floatmax);
}

template <class Impl>
[[gnu::target("avx2")]] void bulk_avx2(void *buffer, int32_t *ring, int count, double floatmax)
{
    Impl::bulk(buffer, ring, count, floatmax);
}

// 512-bit vectors: a four-channel float block is 25 vectors instead of 50.
// GCC's generic tuning would keep to 256 bits, hence the width.
template <class Impl>
[[gnu::target("avx512f,avx512bw,avx512vl,prefer-vector-width=512")]] void
bulk_avx512(void *buffer, int32_t *ring, int count, double floatmax)
{
    Impl::bulk(buffer, ring, count, floatmax);
}

// Resolvers run while the dynamic loader relocates the library, before any
// constructor, sanitizer runtimes included: they must not be instrumented
// and may touch no data that needs relocating, so the check is cpuid itself.
#define AL_XFERS_RESOLVER [[gnu::no_sanitize_address, gnu::no_sanitize_undefined]]

// The best build that both the processor and the system support: 2 for
// AVX-512 (F, BW, VL), 1 for AVX2, 0 for the baseline.
AL_XFERS_RESOLVER inline int host_isa()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX))
        return 0;
    // The system must save the YMM state (XCR0 bits 1 and 2), and for
    // AVX-512 also the opmask and both halves of the ZMM state (bits 5-7).
    unsigned xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x06) != 0x06)
        return 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return 0;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & bit_AVX2))
        return 0;
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    if ((xcr0_lo & 0xe0) != 0xe0 || (b & avx512) != avx512)
        return 1;
    return 2;
}

template <class Impl>
AL_XFERS_RESOLVER inline ALbulkkernel pick_bulk()
{
    int isa = host_isa();
    if (isa > AL_XFERS_MAX_ISA)
        isa = AL_XFERS_MAX_ISA;
    return isa == 2 ? &bulk_avx512<Impl> : isa == 1 ? &bulk_avx2<Impl> : &bulk_baseline<Impl>;
}
#endif

} // namespace al::xfer

// AL_DEFINE_KERNEL(row): the exported function of one row of AL_KERNELS,
// forwarding to the member of al::xfer::kernel<family, layout> of its kind.
#define AL_DEFINE_KERNEL(name, family, layout, kind) \
    AL_DEFINE_##kind(name, al::xfer::family, al::klayout::layout)

#if AL_XFERS_DISPATCH
#define AL_DEFINE_bulk(name, family, layout)                                        \
    extern "C" {                                                                    \
    AL_XFERS_RESOLVER static ALbulkkernel name##_resolve()                          \
    {                                                                               \
        return al::xfer::pick_bulk<al::xfer::kernel<family, layout>>();             \
    }                                                                               \
    void name(void *, int32_t *, int, double) __attribute__((ifunc(#name "_resolve"))); \
    }
#else
#define AL_DEFINE_bulk(name, family, layout)                                        \
    extern "C" void name(void *buffer, int32_t *ring, int count, double floatmax)   \
    {                                                                               \
        al::xfer::kernel<family, layout>::bulk(buffer, ring, count, floatmax);      \
    }
#endif

#define AL_DEFINE_wrap(name, family, layout)                                        \
    extern "C" void name(void *buffer, int32_t *ring, int words_left, int32_t *ring_start, \
                         double floatmax)                                           \
    {                                                                               \
        al::xfer::kernel<family, layout>::wrap(buffer, ring, words_left, ring_start, floatmax); \
    }

#endif /* XFERS_H */
