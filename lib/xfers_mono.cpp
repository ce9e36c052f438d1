// The kernels of mono ports: one caller sample per two-word hardware frame.
#include "xfers.h"

namespace al::xfer {
namespace {

// Each caller sample is stored into both words of its frame.
struct WriteMonoToStereo : shape<1, 2, scale::out> {
    template <class R>
    AL_XFER_INLINE static void frame(const typename R::sample *c, int32_t *w,
                                     typename R::out_factor g)
    {
        const int32_t v = R::out(c[0], g);
        w[0] = v;
        w[1] = v;
    }

    // The wrap kernel converts by out_mono_wrap, not by frame().  It is only
    // ever called with one word left: the frame's first word is the ring's
    // last, its second the first of the ring data.
    template <class R>
    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int, int32_t *ring_start,
                                    double floatmax)
    {
        const auto *c = static_cast<const typename R::sample *>(buffer);
        const int32_t v = R::out_mono_wrap(c[0], floatmax);
        ring[0] = v;
        ring_start[0] = v;
    }
};

// The two words of each frame are averaged into one caller sample.
struct ReadMonoFromStereo : shape<1, 2, scale::in2> {
    template <class R>
    AL_XFER_INLINE static void frame(const int32_t *w, typename R::sample *c,
                                     typename R::in_factor g)
    {
        c[0] = R::in2(w[0], w[1], g);
    }
};

} // namespace
} // namespace al::xfer

AL_MONO_KERNELS(AL_DEFINE_KERNEL)
