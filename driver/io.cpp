// The sources and sinks of this host: tone, silence and ramp in, nothing
// out, and their rows (backend.h).
#include "io.h"
#include "backend.h"
#include "hdsp_control.h"
#include "io_poll.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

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

namespace {

// The interval a test has set, in milliseconds (0: each thread's own), read
// by the threads at every sleep; and the sleeps they have begun since the
// driver was loaded.
std::atomic<long> poll_ms{0};
std::atomic<long> io_sleeps{0};

} // namespace

std::chrono::milliseconds io_poll(std::chrono::milliseconds normal)
{
    const long ms = poll_ms.load(std::memory_order_relaxed);
    return ms > 0 ? std::chrono::milliseconds(ms) : normal;
}

void set_io_poll(long ms)
{
    poll_ms.store(ms, std::memory_order_relaxed);
}

void count_io_sleep()
{
    io_sleeps.fetch_add(1, std::memory_order_release);
}

long io_sleep_count()
{
    return io_sleeps.load(std::memory_order_acquire);
}

namespace {

// Whether each stall point is armed and how many threads have reached it
// since it was, under a lock of their own (a thread may reach one with any
// other lock held).  Never destroyed: a thread may wait at one at the exit.
struct Stalls {
    static constexpr int kPoints = HDSP_STALL_SOURCE_CHANGE + 1;
    std::mutex mu;
    std::condition_variable cv;
    bool armed[kPoints] = {};
    int reached[kPoints] = {};
};

Stalls &stalls()
{
    static Stalls *const s = new Stalls;
    return *s;
}

bool stall_known(int point)
{
    return point >= HDSP_STALL_BUILD && point < Stalls::kPoints;
}

} // namespace

void stall_point(int point)
{
    Stalls &s = stalls();
    std::unique_lock<std::mutex> lock(s.mu);
    ++s.reached[point];
    s.cv.notify_all();
    s.cv.wait(lock, [&] { return !s.armed[point]; });
}

bool set_stall(int point, bool armed)
{
    if (!stall_known(point))
        return false;
    Stalls &s = stalls();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.armed[point] = armed;
        if (armed)
            s.reached[point] = 0;
    }
    s.cv.notify_all();
    return true;
}

bool wait_stall(int point, int count, int timeout_ms)
{
    Stalls &s = stalls();
    std::unique_lock<std::mutex> lock(s.mu);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return s.reached[point] >= count; });
}

int stall_count(int point)
{
    if (!stall_known(point))
        return -1;
    Stalls &s = stalls();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.reached[point];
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

namespace {

// ---- the rows of the sources made here ----

const char *no_argument(const char *arg)
{
    return arg ? "" : nullptr;
}

// tone:HZ, HZ a decimal number from 1 to 24000 (tone alone: 440 Hz).
const char *tone_argument(const char *arg)
{
    if (!arg)
        return nullptr;
    if (*arg < '0' || *arg > '9')
        return "";
    char *end;
    const long hz = strtol(arg, &end, 10);
    return *end != '\0' || hz < 1 || hz > 24000 ? "" : nullptr;
}

std::unique_ptr<Source> tone_source(const std::string &arg, int, std::string *)
{
    return std::make_unique<Tone>(arg.empty() ? 440 : atoi(arg.c_str()));
}

std::unique_ptr<Source> silence_source(const std::string &, int, std::string *)
{
    return std::make_unique<Silence>();
}

std::unique_ptr<Source> ramp_source(const std::string &, int, std::string *)
{
    return std::make_unique<Ramp>();
}

} // namespace

extern const Backend tone_backend = {
    "tone", kInput, {"tone", "tone:HZ (HZ 1 to 24000)"}, tone_argument, tone_source, nullptr,
    nullptr, nullptr, {}, nullptr};
extern const Backend silence_backend = {
    "silence", kInput, {"silence"}, no_argument, silence_source, nullptr, nullptr, nullptr, {}, nullptr};
extern const Backend ramp_backend = {
    "ramp", kInput, {"ramp"}, no_argument, ramp_source, nullptr, nullptr, nullptr, {}, nullptr};
// No sink at all: the output frames go nowhere.
extern const Backend none_backend = {
    "none", kOutput, {"none"}, no_argument, nullptr, nullptr, nullptr, nullptr, {}, nullptr};

} // namespace hdsp
