// The kernels of mono ports: one caller sample per two-word hardware frame.
#include "xfers.h"

namespace al::xfer {
namespace {

// Each caller sample is stored into both words of its frame.
template <klayout L>
struct WriteMonoToStereo {
    using rule = layout<L>;
    using T = typename rule::sample;

    AL_XFER_INLINE static void run(const T *__restrict in, int32_t *__restrict out, int count,
                                   typename rule::out_factor g)
    {
        for (int i = 0; i < count; ++i) {
            const int32_t w = rule::out(in[i], g);
            out[2 * i] = w;
            out[2 * i + 1] = w;
        }
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(static_cast<const T *>(buffer), ring, count, rule::out_scale(floatmax));
    }

    // Only ever called with one word left: the frame's first word is the
    // ring's last, its second the first of the ring data.
    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int, int32_t *ring_start,
                                    double floatmax)
    {
        const int32_t w = rule::out_mono_wrap(*static_cast<const T *>(buffer), floatmax);
        ring[0] = w;
        ring_start[0] = w;
    }
};

// The two words of each frame are averaged into one caller sample.
template <klayout L>
struct ReadMonoFromStereo {
    using rule = layout<L>;
    using T = typename rule::sample;

    AL_XFER_INLINE static void run(const int32_t *__restrict in, T *__restrict out, int count,
                                   typename rule::in_factor g)
    {
        for (int i = 0; i < count; ++i)
            out[i] = rule::in2(in[2 * i], in[2 * i + 1], g);
    }

    AL_XFER_INLINE static void bulk(void *buffer, int32_t *ring, int count, double floatmax)
    {
        run(ring, static_cast<T *>(buffer), count, rule::in2_scale(floatmax));
    }

    AL_XFER_INLINE static void wrap(void *buffer, int32_t *ring, int, int32_t *ring_start,
                                    double floatmax)
    {
        *static_cast<T *>(buffer) = rule::in2(ring[0], ring_start[0], rule::in2_scale(floatmax));
    }
};

} // namespace
} // namespace al::xfer

AL_MONO_KERNELS(AL_DEFINE_KERNEL)
