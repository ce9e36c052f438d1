// The rate of played frames, carried in band in a sink's buffer: before the
// first frame at a new rate stands a mark, a frame whose word 0 is kRateMark
// (outside the 24-bit range, so no sample is ever that word) and whose word
// 1 is the new rate.  The sink's thread so sees a change exactly between the
// frames at the old rate and those at the new one.
#ifndef HDSP_RATE_MARKS_H
#define HDSP_RATE_MARKS_H

#include <stddef.h>
#include <stdint.h>

#include "fifo.h"
#include "io.h"

namespace hdsp {

constexpr int32_t kRateMark = INT32_MIN;

// The clock's side: the rate of the frames pushed last.
class RateMarks {
public:
    explicit RateMarks(int rate) : rate_(rate) {}
    int rate() const { return rate_; }

    // Pushes count frames played at rate, after a mark when the rate has
    // changed; adds the frames pushed to *pushed and those the buffer had no
    // room for to *dropped.
    void push(FrameFifo<kFrameWords> &fifo, const int32_t *frames, size_t count, int rate,
              int64_t *pushed, int64_t *dropped)
    {
        if (rate > 0 && rate != rate_) {
            rate_ = rate;
            mark_pending_ = true;
        }
        if (mark_pending_) {
            const int32_t mark[kFrameWords] = {kRateMark, rate_, 0, 0};
            if (fifo.push(mark, 1) == 0) {
                *dropped += static_cast<int64_t>(count);
                return;
            }
            mark_pending_ = false;
        }
        const size_t n = fifo.push(frames, count);
        *pushed += static_cast<int64_t>(n);
        *dropped += static_cast<int64_t>(count - n);
    }

private:
    int rate_;
    bool mark_pending_ = false;
};

// The thread's side: n frames popped from the buffer, handed to frames(words,
// count) run by run, with rate(new_rate) called at each mark between them.
template <class Frames, class Rate>
void split_at_marks(const int32_t *words, size_t n, Frames frames, Rate rate)
{
    size_t from = 0;
    for (size_t f = 0; f < n; ++f) {
        if (words[f * kFrameWords] != kRateMark)
            continue;
        frames(words + from * kFrameWords, f - from);
        rate(words[f * kFrameWords + 1]);
        from = f + 1;
    }
    frames(words + from * kFrameWords, n - from);
}

} // namespace hdsp

#endif
