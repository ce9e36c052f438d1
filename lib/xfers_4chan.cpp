// The kernels of four-channel ports, on two or four hardware channels.
// Each family converts one frame in frame(); its bulk kernel runs frame()
// over count frames and its wrap kernel runs it once on the frame that
// straddles the end of the ring, so the two agree bit for bit.
#include <string.h>

#include <bit>
#include <type_traits>

#include "xfers.h"

namespace al::xfer {
namespace {

// Caller channels 0 and 2 fold into word 0, 1 and 3 into word 1: the sum,
// then shift or scale, then saturation.
template <klayout L>
struct Write4ChanTo2Chan {
    using rule = layout<L>;
    using T = typename rule::sample;
    using G = typename rule::out_factor;

    AL_XFER_INLINE static void frame(const T *c, int32_t *w, G g)
    {
        w[0] = rule::fold(c[0], c[2], g);
        w[1] = rule::fold(c[1], c[3], g);
    }

    AL_XFER_INLINE static void run(const T *__restrict in, int32_t *__restrict out, int count, G g)
    {
        for (int i = 0; i < count; ++i)
            frame(in + 4 * i, out + 2 * i, g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(static_cast<const T *>(buffer), ring, count, rule::out_scale(floatmax));
    }

    // A two-word frame always has one word left: word 1 is at ring_start.
    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int, int32_t *ring_start,
                                    double floatmax)
    {
        int32_t w[2];
        frame(static_cast<const T *>(buffer), w, rule::out_scale(floatmax));
        ring[0] = w[0];
        ring_start[0] = w[1];
    }
};

// Caller channel k to word k; the integer layouts do not saturate.
template <klayout L>
struct Write4ChanTo4Chan {
    using rule = layout<L>;
    using T = typename rule::sample;
    using G = typename rule::out_factor;

    AL_XFER_INLINE static void frame(const T *c, int32_t *w, G g)
    {
        for (int k = 0; k < 4; ++k)
            w[k] = rule::out(c[k], g);
    }

    AL_XFER_INLINE static void run(const T *__restrict in, int32_t *__restrict out, int count, G g)
    {
        for (int i = 0; i < count; ++i)
            frame(in + 4 * i, out + 4 * i, g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(static_cast<const T *>(buffer), ring, count, rule::out_scale(floatmax));
    }

    // Any words left but 1, 2 or 3 is no straddling frame: touch nothing.
    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int words_left,
                                    int32_t *ring_start, double floatmax)
    {
        if (!valid_split(words_left))
            return;
        int32_t w[4];
        frame(static_cast<const T *>(buffer), w, rule::out_scale(floatmax));
        put_split(w, ring, words_left, ring_start);
    }
};

// Word 0 to channel 0, word 1 to channel 1; channels 2 and 3 get zero
// (0.0 with all bits clear for floats), whatever the ring holds.
template <klayout L>
struct Read4ChanFromStereo {
    using rule = layout<L>;
    using T = typename rule::sample;
    using G = typename rule::in_factor;

    // GCC does not vectorise a group of stores with constant members (it
    // stores the zeros one by one), so the 8- and 16-bit layouts store each
    // frame as one 32- or 64-bit unit; every sample is still written once.
    static constexpr bool packed = std::is_integral_v<T> && sizeof(T) < 4;
    using unit = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;

    AL_XFER_INLINE static void frame(const int32_t *w, T *c, G g)
    {
        const T c0 = rule::in(w[0], g);
        const T c1 = rule::in(w[1], g);
        if constexpr (packed) {
            // Channels 0 and 1 side by side, channels 2 and 3 (zero) beside
            // them, in the machine's byte order.
            constexpr int bits = 8 * sizeof(T);
            using U = std::make_unsigned_t<T>;
            const bool little = std::endian::native == std::endian::little;
            const uint32_t pair = little ? U(c0) | uint32_t(U(c1)) << bits
                                         : uint32_t(U(c0)) << bits | U(c1);
            const unit u = little ? unit(pair) : unit(pair) << (2 * bits);
            memcpy(c, &u, sizeof u);
        } else {
            c[0] = c0;
            c[1] = c1;
            c[2] = T(0);
            c[3] = T(0);
        }
    }

    AL_XFER_INLINE static void run(const int32_t *__restrict in, T *__restrict out, int count, G g)
    {
        for (int i = 0; i < count; ++i)
            frame(in + 2 * i, out + 4 * i, g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(ring, static_cast<T *>(buffer), count, rule::in_scale(floatmax));
    }

    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int, int32_t *ring_start,
                                    double floatmax)
    {
        const int32_t w[2] = {ring[0], ring_start[0]};
        frame(w, static_cast<T *>(buffer), rule::in_scale(floatmax));
    }
};

// Word k to caller channel k.
template <klayout L>
struct Read4ChanFrom4Chan {
    using rule = layout<L>;
    using T = typename rule::sample;
    using G = typename rule::in_factor;

    AL_XFER_INLINE static void frame(const int32_t *w, T *c, G g)
    {
        for (int k = 0; k < 4; ++k)
            c[k] = rule::in(w[k], g);
    }

    AL_XFER_INLINE static void run(const int32_t *__restrict in, T *__restrict out, int count, G g)
    {
        for (int i = 0; i < count; ++i)
            frame(in + 4 * i, out + 4 * i, g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(ring, static_cast<T *>(buffer), count, rule::in_scale(floatmax));
    }

    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int words_left,
                                    int32_t *ring_start, double floatmax)
    {
        if (!valid_split(words_left))
            return;
        int32_t w[4];
        get_split(w, ring, words_left, ring_start);
        frame(w, static_cast<T *>(buffer), rule::in_scale(floatmax));
    }
};

} // namespace
} // namespace al::xfer

AL_4CHAN_KERNELS(AL_DEFINE_KERNEL)
