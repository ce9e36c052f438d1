// Rate conversion through libsoxr, shared by the file and ALSA backends.
// soxr takes and gives the driver's own words (interleaved int32: a signed
// 24-bit sample in each), so nothing is converted on the way in; on the way
// out the words are clipped to the 24-bit range, since a filter rings past
// full scale.  Only the device's own channels go through it (a stereo PCM
// is resampled as two channels, not as the four of a hardware frame).
#ifndef HDSP_RESAMPLE_H
#define HDSP_RESAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>

#include "io.h"

typedef struct soxr *soxr_t;

namespace hdsp {

constexpr double kFullScale = 8388608.0;   // 2^23: a float of 1.0

// A word from a sample scaled to full scale 2^23: NaN is 0, the rest is
// clipped to the 24-bit range and truncated toward zero.
int32_t word_of_scaled(double scaled);

// Words made and not yet used: a buffer that grows at its end without
// writing what it adds (room gives the words to fill, add counts them in),
// and keeps its storage when cleared, so that a thread that reuses one
// allocates only while its blocks grow.
class WordBuffer {
public:
    int32_t *data() { return words_.get(); }
    const int32_t *data() const { return words_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // At least n words to fill after the last one.
    int32_t *room(size_t n);
    void add(size_t n) { size_ += n; }
    void append(const int32_t *words, size_t n)
    {
        std::copy_n(words, n, room(n));
        add(n);
    }
    // Drops the first n words.
    void drop_front(size_t n);

private:
    std::unique_ptr<int32_t[]> words_;
    size_t size_ = 0, capacity_ = 0;
};

// A stream resampler for one pair of rates and a number of channels.
class Resampler {
public:
    Resampler(int from, int to, int channels);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;
    bool ok() const { return soxr_ != nullptr; }
    int channels() const { return channels_; }

    // Resamples count frames of channels() words (null: the end of the
    // input, what the filter holds comes out) and appends the result to out.
    void process(const int32_t *words, size_t count, WordBuffer &out);

private:
    soxr_t soxr_ = nullptr;
    int channels_;
    double ratio_ = 1.0;
};

} // namespace hdsp

#endif
