// The kernels of stereo ports: caller samples and ring words one to one, in
// the caller's interleaved order.  The count is in samples and may be odd;
// there is no wrap kernel, the transfer loop splits at the end of the ring.
#include "xfers.h"

namespace al::xfer {
namespace {

struct WriteStereoToStereo : shape<1, 1, scale::out> {
    static constexpr int chunks(klayout l) { return l == klayout::f; }

    template <class R>
    AL_XFER_INLINE static void frame(const typename R::sample *c, int32_t *w,
                                     typename R::out_factor g)
    {
        w[0] = R::out(c[0], g);
    }
};

struct ReadStereoFromStereo : shape<1, 1, scale::in> {
    static constexpr int chunks(klayout l) { return l == klayout::f; }

    template <class R>
    AL_XFER_INLINE static void frame(const int32_t *w, typename R::sample *c,
                                     typename R::in_factor g)
    {
        c[0] = R::in(w[0], g);
    }
};

} // namespace
} // namespace al::xfer

AL_STEREO_KERNELS(AL_DEFINE_KERNEL)
