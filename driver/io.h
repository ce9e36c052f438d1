// Sources and sinks: where the hardware's input frames come from and where
// its output frames go.  A frame is HDSP_HW_CHANNELS words, each a signed
// 24-bit sample in a 32-bit word.  The clock calls these with the driver's
// lock held, so none of them may block: a source or sink that talks to a file
// or a sound device does its I/O on a thread of its own and hands frames over
// through a buffer.
#ifndef HDSP_IO_H
#define HDSP_IO_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "hdsp_control.h"

namespace hdsp {

constexpr int kFrameWords = HDSP_HW_CHANNELS;
// A frame word holds a signed 24-bit sample: full scale is kSampleMin .. kSampleMax.
constexpr int32_t kSampleMax = 8388607;
constexpr int32_t kSampleMin = -kSampleMax - 1;

class Source {
public:
    virtual ~Source() = default;
    // The clock starts: the next frame is frame 0 again.
    virtual void restart() {}
    // The next count frames at rate frames per second.
    virtual void read(int32_t *frames, size_t count, int rate) = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    // count frames played at rate frames per second; from_ring[i] is 1 when a
    // port's ring supplied frame i, 0 when it is silence filling an underrun.
    virtual void write(const int32_t *frames, const unsigned char *from_ring, size_t count,
                       int rate) = 0;
};

// An input setting as HDSP_INPUT spells it.
struct InputSetting {
    enum Kind { tone, silence, ramp } kind = tone;
    int hz = 440;
};

// Parses "tone", "tone:HZ" (1 to 24000), "silence" or "ramp"; false if bad.
bool parse_input(const char *text, InputSetting *out);
// Parses a positive clock speed (a decimal number up to 10000); false if bad.
bool parse_speed(const char *text, double *out);

std::unique_ptr<Source> make_source(const InputSetting &setting);

int32_t ramp_word(uint64_t frame, int channel);

// The capture buffer the tests read.
class CaptureSink : public Sink {
public:
    explicit CaptureSink(size_t max_frames) : max_(max_frames) {}
    void write(const int32_t *frames, const unsigned char *from_ring, size_t count,
               int rate) override;
    size_t count() const { return flags_.size(); }
    size_t read(int32_t *frames, unsigned char *from_ring, size_t first, size_t count) const;

private:
    size_t max_;
    std::vector<int32_t> words_;
    std::vector<unsigned char> flags_;
};

} // namespace hdsp

#endif
