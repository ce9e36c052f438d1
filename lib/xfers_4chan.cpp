// The kernels of four-channel ports, on two or four hardware channels.
// Each family converts one frame in frame(); kernel<> runs it over count
// frames for the bulk kernel and once on the frame that straddles the end
// of the ring for the wrap kernel.
#include <string.h>

#include <bit>
#include <type_traits>

#include "xfers.h"

namespace al::xfer {
namespace {

// Caller channels 0 and 2 fold into word 0, 1 and 3 into word 1: the sum,
// then shift or scale, then saturation.
struct Write4ChanTo2Chan : shape<4, 2, scale::out> {
    static constexpr int chunks(klayout l) { return l == klayout::i8 || l == klayout::i16; }

    template <class R>
    AL_XFER_INLINE static void frame(const typename R::sample *c, int32_t *w,
                                     typename R::out_factor g)
    {
        w[0] = R::fold(c[0], c[2], g);
        w[1] = R::fold(c[1], c[3], g);
    }
};

// Caller channel k to word k; the integer layouts do not saturate.
struct Write4ChanTo4Chan : shape<4, 4, scale::out> {
    static constexpr int chunks(klayout l) { return l == klayout::f; }

    template <class R>
    AL_XFER_INLINE static void frame(const typename R::sample *c, int32_t *w,
                                     typename R::out_factor g)
    {
        for (int k = 0; k < 4; ++k)
            w[k] = R::out(c[k], g);
    }
};

// Word 0 to channel 0, word 1 to channel 1; channels 2 and 3 get zero
// (0.0 with all bits clear for floats), whatever the ring holds.
struct Read4ChanFromStereo : shape<4, 2, scale::in> {
    template <class R>
    AL_XFER_INLINE static void frame(const int32_t *w, typename R::sample *c,
                                     typename R::in_factor g)
    {
        using T = typename R::sample;
        const T c0 = R::in(w[0], g);
        const T c1 = R::in(w[1], g);
        // GCC does not vectorise a group of stores with constant members (it
        // stores the zeros one by one), so the 8- and 16-bit layouts store
        // each frame as one 32- or 64-bit unit; every sample is still
        // written once.
        if constexpr (std::is_integral_v<T> && sizeof(T) < 4) {
            // Channels 0 and 1 side by side, channels 2 and 3 (zero) beside
            // them, in the machine's byte order.
            using unit = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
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
};

// Word k to caller channel k.
struct Read4ChanFrom4Chan : shape<4, 4, scale::in> {
    static constexpr int chunks(klayout l) { return l == klayout::f; }

    template <class R>
    AL_XFER_INLINE static void frame(const int32_t *w, typename R::sample *c,
                                     typename R::in_factor g)
    {
        for (int k = 0; k < 4; ++k)
            c[k] = R::in(w[k], g);
    }
};

} // namespace
} // namespace al::xfer

AL_4CHAN_KERNELS(AL_DEFINE_KERNEL)
