#include "resample.h"

#include <math.h>

#include <algorithm>

#include <soxr.h>

namespace hdsp {

int32_t word_of_scaled(double p)
{
    double v = p == p ? p : 0.0;
    v = std::clamp(v, double{kSampleMin}, double{kSampleMax});
    return static_cast<int32_t>(v);
}

Resampler::Resampler(int from, int to)
{
    soxr_error_t err = nullptr;
    soxr_ = soxr_create(from, to, kFrameWords, &err, nullptr, nullptr, nullptr);
    if (err)
        soxr_ = nullptr;
    ratio_ = static_cast<double>(to) / from;
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::process(const int32_t *words, size_t count, std::vector<int32_t> &out)
{
    in_.resize(count * kFrameWords);
    for (size_t i = 0; i < count * kFrameWords; ++i)
        in_[i] = static_cast<float>(words[i] / kFullScale);
    const size_t room = static_cast<size_t>(ceil(count * ratio_)) + 64;
    res_.resize(room * kFrameWords);
    size_t used = 0;
    for (;;) {
        size_t idone = 0, odone = 0;
        soxr_process(soxr_, words ? in_.data() + used * kFrameWords : nullptr,
                     words ? count - used : 0, &idone, res_.data(), room, &odone);
        used += idone;
        for (size_t i = 0; i < odone * kFrameWords; ++i)
            out.push_back(word_of_scaled(static_cast<double>(res_[i]) * kFullScale));
        if (words ? used >= count && odone < room : odone == 0)
            break;
    }
}

} // namespace hdsp
