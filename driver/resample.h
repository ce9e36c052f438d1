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

// Samples made and not yet used: a buffer that grows at its end without
// writing what it adds (room gives the elements to fill, add counts them
// in), and keeps its storage when cleared, so that a thread that reuses one
// allocates only while its blocks grow.
template <class T>
class Buffer {
public:
    T *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // At least n elements to fill after the last one.
    T *room(size_t n)
    {
        if (size_ + n > capacity_) {
            const size_t capacity = std::max(size_ + n, 2 * capacity_);
            std::unique_ptr<T[]> data(new T[capacity]);
            std::copy_n(data_.get(), size_, data.get());
            data_ = std::move(data);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void add(size_t n) { size_ += n; }
    void append(const T *from, size_t n)
    {
        std::copy_n(from, n, room(n));
        add(n);
    }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0, capacity_ = 0;
};
using WordBuffer = Buffer<int32_t>;

// A stream resampler for one pair of rates and a number of channels.
class Resampler {
public:
    Resampler(int from, int to, int channels);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;
    bool ok() const { return soxr_ != nullptr; }
    int channels() const { return channels_; }
    // The output frames it holds for the input given so far.
    double delay() const;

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
