// The kernels of stereo ports: caller samples and ring words one to one, in
// the caller's interleaved order.  The count is in samples and may be odd;
// there is no wrap kernel, the transfer loop splits at the end of the ring.
#include "xfers.h"

namespace al::xfer {
namespace {

template <klayout L>
struct WriteStereoToStereo {
    using rule = layout<L>;
    using T = typename rule::sample;

    AL_XFER_INLINE static void run(const T *__restrict in, int32_t *__restrict out, int count,
                                   typename rule::out_factor g)
    {
        for (int i = 0; i < count; ++i)
            out[i] = rule::out(in[i], g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(static_cast<const T *>(buffer), ring, count, rule::out_scale(floatmax));
    }
};

template <klayout L>
struct ReadStereoFromStereo {
    using rule = layout<L>;
    using T = typename rule::sample;

    AL_XFER_INLINE static void run(const int32_t *__restrict in, T *__restrict out, int count,
                                   typename rule::in_factor g)
    {
        for (int i = 0; i < count; ++i)
            out[i] = rule::in(in[i], g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(ring, static_cast<T *>(buffer), count, rule::in_scale(floatmax));
    }
};

} // namespace
} // namespace al::xfer

AL_STEREO_KERNELS(AL_DEFINE_KERNEL)
