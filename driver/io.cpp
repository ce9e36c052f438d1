// The sources and sinks of this host: tone, silence and ramp in; nothing or
// a capture buffer out.
#include "io.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace hdsp {

namespace {

// A sine in every channel at a quarter of full scale (about -12 dBFS).  Each
// block of frames starts from the exact phase and turns a phasor from there,
// which costs a multiply-add per frame instead of a sine.
class Tone : public Source {
public:
    explicit Tone(int hz) : hz_(hz) {}
    void restart() override { phase_ = 0.0; }
    void read(int32_t *frames, size_t count, int rate) override
    {
        const double step = static_cast<double>(hz_) / rate;
        const double turn_c = cos(2.0 * M_PI * step), turn_s = sin(2.0 * M_PI * step);
        double c = cos(2.0 * M_PI * phase_), s = sin(2.0 * M_PI * phase_);
        for (size_t f = 0; f < count; ++f) {
            const int32_t v = static_cast<int32_t>(lrint(kAmplitude * s));
            for (int ch = 0; ch < kFrameWords; ++ch)
                frames[f * kFrameWords + ch] = v;
            const double next_c = c * turn_c - s * turn_s;
            s = s * turn_c + c * turn_s;
            c = next_c;
        }
        phase_ += step * static_cast<double>(count);
        phase_ -= floor(phase_);
    }

private:
    static constexpr double kAmplitude = kSampleMax / 4.0;
    int hz_;
    double phase_ = 0.0;
};

class Silence : public Source {
public:
    void read(int32_t *frames, size_t count, int) override
    {
        memset(frames, 0, count * kFrameWords * sizeof *frames);
    }
};

class Ramp : public Source {
public:
    void restart() override { next_ = 0; }
    void read(int32_t *frames, size_t count, int) override
    {
        for (size_t f = 0; f < count; ++f, ++next_)
            for (int c = 0; c < kFrameWords; ++c)
                frames[f * kFrameWords + c] = ramp_word(next_, c);
    }

private:
    uint64_t next_ = 0;
};

} // namespace

int32_t ramp_word(uint64_t frame, int channel)
{
    // Every sample of the stream differs from its neighbours in the top 8
    // bits as well as the low ones, so that a lost or repeated frame shows in
    // every caller layout, 8-bit included.
    const uint32_t v = static_cast<uint32_t>((4 * frame + static_cast<uint64_t>(channel)) * 0x10101u) & 0xffffff;
    return static_cast<int32_t>(v << 8) >> 8;
}

bool parse_input(const char *text, InputSetting *out)
{
    InputSetting s;
    if (strcmp(text, "silence") == 0) {
        s.kind = InputSetting::silence;
    } else if (strcmp(text, "ramp") == 0) {
        s.kind = InputSetting::ramp;
    } else if (strncmp(text, "tone", 4) == 0 && (text[4] == '\0' || text[4] == ':')) {
        s.kind = InputSetting::tone;
        if (text[4] == ':') {
            const char *digits = text + 5;
            if (*digits < '0' || *digits > '9')
                return false;
            char *end;
            const long hz = strtol(digits, &end, 10);
            if (*end != '\0' || hz < 1 || hz > 24000)
                return false;
            s.hz = static_cast<int>(hz);
        }
    } else {
        return false;
    }
    *out = s;
    return true;
}

bool parse_speed(const char *text, double *out)
{
    if (!((*text >= '0' && *text <= '9') || *text == '.'))
        return false;
    char *end;
    const double v = strtod(text, &end);
    if (*end != '\0' || !(v > 0.0) || v > 10000.0)
        return false;
    *out = v;
    return true;
}

std::unique_ptr<Source> make_source(const InputSetting &setting)
{
    switch (setting.kind) {
    case InputSetting::silence:
        return std::make_unique<Silence>();
    case InputSetting::ramp:
        return std::make_unique<Ramp>();
    case InputSetting::tone:
        break;
    }
    return std::make_unique<Tone>(setting.hz);
}

void CaptureSink::write(const int32_t *frames, const unsigned char *from_ring, size_t count, int)
{
    const size_t keep = std::min(count, max_ - flags_.size());
    words_.insert(words_.end(), frames, frames + keep * kFrameWords);
    flags_.insert(flags_.end(), from_ring, from_ring + keep);
}

size_t CaptureSink::read(int32_t *frames, unsigned char *from_ring, size_t first,
                         size_t count) const
{
    if (first >= flags_.size())
        return 0;
    const size_t n = std::min(count, flags_.size() - first);
    std::copy_n(words_.begin() + static_cast<ptrdiff_t>(first * kFrameWords), n * kFrameWords,
                frames);
    if (from_ring)
        std::copy_n(flags_.begin() + static_cast<ptrdiff_t>(first), n, from_ring);
    return n;
}

} // namespace hdsp
