/*
 * Converts interleaved words block by block through one soxr stream, whose filter carries over
 * between calls, so blocks must come in order.
 */
#include "resample.h"

#include <math.h>

#include <algorithm>

#include <soxr.h>

namespace hdsp {

int32_t word_of_scaled(double p)
{
    // NaN alone differs from itself; clamp would let it through to a cast that is undefined for
    // it.
    double v = p == p ? p : 0.0;
    v = std::clamp(v, double{kSampleMin}, double{kSampleMax});
    return static_cast<int32_t>(v);
}

Resampler::Resampler(int from, int to, int channels) : channels_(channels)
{
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
    soxr_ = soxr_create(from, to, static_cast<unsigned>(channels), &err, &io, nullptr, nullptr);
    if (err)
        soxr_ = nullptr;
    ratio_ = static_cast<double>(to) / from;
}

Resampler::~Resampler() { soxr_delete(soxr_); }

double Resampler::delay() const { return soxr_ ? soxr_delay(soxr_) : 0.0; }

void Resampler::process(const int32_t *words, size_t count, WordBuffer &out)
{
    const size_t c = static_cast<size_t>(channels_);
    // Frames offered per call: 100 in at 48000 to 96000 give 200 + 64 = 264.
    const size_t room = static_cast<size_t>(ceil(static_cast<double>(count) * ratio_)) + 64;
    size_t used = 0;
    for (;;) {
        size_t idone = 0, odone = 0;
        // Fetched anew each round, as growing the buffer moves its storage.
        int32_t *const to = out.room(room * c);
        soxr_process(soxr_, words ? words + used * c : nullptr, words ? count - used : 0, &idone,
                     to, room, &odone);
        used += idone;
        // soxr clips at the int32 range only.
        for (size_t i = 0; i < odone * c; ++i)
            to[i] = std::clamp(to[i], kSampleMin, kSampleMax);
        out.add(odone * c);
        // With input, a filled room may mean more is waiting; when draining, only a call that
        // yields nothing ends it.
        if (words ? used >= count && odone < room : odone == 0)
            break;
    }
}

} // namespace hdsp
