// Rate conversion of hardware frames through libsoxr, shared by the file
// and ALSA backends.  Frames go through soxr as floats (word / 2^23) and
// come back scaled and clipped as the float kernels do, so no sample leaves
// the 24-bit range.
#ifndef HDSP_RESAMPLE_H
#define HDSP_RESAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "io.h"

typedef struct soxr *soxr_t;

namespace hdsp {

constexpr double kFullScale = 8388608.0;   // 2^23: a float of 1.0

// A word from a sample scaled to full scale 2^23: NaN is 0, the rest is
// clipped to the 24-bit range and truncated toward zero.
int32_t word_of_scaled(double scaled);

// A 4-channel stream resampler, made for one pair of rates.
class Resampler {
public:
    Resampler(int from, int to);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;
    bool ok() const { return soxr_ != nullptr; }

    // Resamples count frames of words (null: the end of the input, what the
    // filter holds comes out) and appends the result to out as words.
    void process(const int32_t *words, size_t count, std::vector<int32_t> &out);

private:
    soxr_t soxr_ = nullptr;
    double ratio_ = 1.0;
    std::vector<float> in_, res_;
};

} // namespace hdsp

#endif
