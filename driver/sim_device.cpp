// A simulated sound device for tests: a capture and a playback side that
// run on a crystal of their own, ratio times the hardware rate of the
// clock's time t, each with a bounded buffer as a sound card has.  It does
// no I/O and has no thread: its state is computed from t, under the
// driver's lock, when the clock asks it for its frames.
//
// Its row (sim) is one that no setting names: the control interface
// chooses it (hdsp_ctl_sim_device), through the registry like any other
// row, with the device's options as the argument.
#include "backend.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>

namespace hdsp {

namespace {

struct SimOptions {
    double ratio = 1.0;        // the device's rate over the side's rate
    int64_t buffer = 0;        // frames its buffer holds
    bool clock = true;         // false: the software clock paces it (device_frames gives -1)
};

// The device's crystal: the frames it has clocked since it started, at
// ratio x rate of the time t.  A rate change takes effect from the last tick
// on, so that the count never jumps.
class Crystal {
public:
    Crystal(double ratio, int rate) : ratio_(ratio), rate_(rate) {}
    bool running() const { return running_; }
    void start(int64_t t)
    {
        running_ = true;
        t0_ = last_t_ = t;
        base_ = last_ = 0;
    }
    void stop() { running_ = false; }
    void set_rate(int rate)
    {
        if (rate == rate_)
            return;
        rate_ = rate;
        base_ = last_;
        t0_ = last_t_;
    }
    // The frames clocked since the last tick.
    int64_t tick(int64_t t)
    {
        if (!running_ || t <= last_t_)
            return 0;
        const double elapsed = static_cast<double>(t - t0_);
        const int64_t total = base_ + static_cast<int64_t>(floor(elapsed * rate_ * ratio_ / 1e9));
        const int64_t n = std::max<int64_t>(0, total - last_);
        last_ += n;
        last_t_ = t;
        return n;
    }

private:
    double ratio_;
    int rate_;
    bool running_ = false;
    int64_t t0_ = 0, last_t_ = 0;
    int64_t base_ = 0, last_ = 0;   // frames clocked at t0_, and up to last_t_
};

class SimSource : public Source {
public:
    SimSource(const SimOptions &o, int rate) : options_(o), crystal_(o.ratio, rate) {}
    void restart() override
    {
        crystal_.stop();
        pending_ = true;
        buffered_ = 0;
        next_ = 0;
    }
    void rate_changed(int rate) override { crystal_.set_rate(rate); }
    void stop() override
    {
        crystal_.stop();
        pending_ = false;
        buffered_ = 0;
    }
    int64_t device_frames(int64_t t) override
    {
        if (pending_) {
            crystal_.start(t);
            pending_ = false;
        }
        const int64_t made = crystal_.tick(t);
        const int64_t room = options_.buffer - buffered_;
        if (made > room)
            ++counts_.xruns;   // an overrun: the newest frames are lost
        buffered_ += std::min(made, room);
        return options_.clock ? buffered_ : -1;
    }
    void read(int32_t *frames, size_t count, int) override
    {
        const int64_t n = static_cast<int64_t>(count);
        const int64_t taken = std::min(n, buffered_);
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < kFrameWords; ++c)
                frames[f * kFrameWords + c] =
                    f < taken ? ramp_word(static_cast<uint64_t>(next_ + f), c) : 0;
        next_ += taken;
        buffered_ -= taken;
        counts_.frames += n;
        counts_.starved += n - taken;
    }
    IoCounts counts() const override { return counts_; }

private:
    SimOptions options_;
    Crystal crystal_;
    bool pending_ = true;    // starts at the next time the clock asks
    int64_t buffered_ = 0;
    int64_t next_ = 0;       // the ramp frame the clock takes next
    IoCounts counts_;
};

class SimSink : public Sink {
public:
    SimSink(const SimOptions &o, int rate) : options_(o), crystal_(o.ratio, rate) {}
    int64_t device_frames(int64_t t) override
    {
        if (crystal_.running()) {
            const int64_t played = crystal_.tick(t);
            if (played > buffered_)
                ++counts_.xruns;   // an underrun: the device played silence
            buffered_ -= std::min(played, buffered_);
        } else {
            start_t_ = t;
        }
        return options_.clock ? options_.buffer - buffered_ : -1;
    }
    void write(const int32_t *, const unsigned char *, size_t count, int rate) override
    {
        crystal_.set_rate(rate);
        const int64_t n = static_cast<int64_t>(count);
        if (!crystal_.running() && n > 0)
            crystal_.start(start_t_);
        const int64_t put = std::min(n, options_.buffer - buffered_);
        buffered_ += put;
        counts_.frames += n;
        counts_.dropped += n - put;
    }
    std::function<void()> finish() override
    {
        crystal_.stop();
        buffered_ = 0;
        return {};
    }
    IoCounts counts() const override { return counts_; }

private:
    SimOptions options_;
    Crystal crystal_;
    int64_t start_t_ = 0;    // the clock's time when it last asked while stopped
    int64_t buffered_ = 0;
    IoCounts counts_;
};

// The options as the control interface writes them: "RATIO BUFFER CLOCK",
// the ratio as printf's %a writes it (exactly, and read back in the same
// locale), the buffer in frames, the clock 1 or 0.  False for any other text or a value out of range.
bool read_options(const std::string &arg, SimOptions *o)
{
    const char *p = arg.c_str();
    char *end;
    o->ratio = strtod(p, &end);
    if (end == p || *end != ' ' || !(o->ratio > 0.0) || o->ratio > 10.0)
        return false;
    p = end + 1;
    o->buffer = strtoll(p, &end, 10);
    if (end == p || *end != ' ' || o->buffer < 1)
        return false;
    p = end + 1;
    if ((p[0] != '0' && p[0] != '1') || p[1] != '\0')
        return false;
    o->clock = p[0] == '1';
    return true;
}

const char *sim_argument(const char *arg)
{
    SimOptions o;
    return arg && read_options(arg, &o) ? nullptr : "sim: expected RATIO BUFFER CLOCK";
}

// Capture: makes frames at its rate from the first time the clock asks after
// a restart, and loses those that find its buffer full (one xrun for each
// period that loses some).  Its frames are the ramp (ramp_word), counted
// from the restart in the order the clock takes them.  The frames the clock
// takes beyond what the buffer holds are silence, counted as starved.
std::unique_ptr<Source> sim_source(const std::string &arg, int rate, std::string *reason)
{
    SimOptions o;
    if (!read_options(arg, &o)) {
        *reason = sim_argument(nullptr);
        return nullptr;
    }
    return std::make_unique<SimSource>(o, rate);
}

// Playback: starts consuming at its rate with the first frames handed to it,
// counts an xrun for each period in which its buffer runs dry, and drops
// (and counts) the frames handed to it beyond its room.  It stops at the end
// of a session (the last port closed) and starts again with the next frames.
std::unique_ptr<Sink> sim_sink(const std::string &arg, int rate, std::string *reason)
{
    SimOptions o;
    if (!read_options(arg, &o)) {
        *reason = sim_argument(nullptr);
        return nullptr;
    }
    return std::make_unique<SimSink>(o, rate);
}

} // namespace

extern const Backend sim_backend = {
    "sim", 0, {}, sim_argument, sim_source, sim_sink, nullptr, nullptr, {}, nullptr};

} // namespace hdsp
