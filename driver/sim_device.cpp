#include "sim_device.h"

#include <math.h>

#include <algorithm>
#include <functional>

namespace hdsp {

namespace {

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

} // namespace

std::unique_ptr<Source> make_sim_source(const SimOptions &options, int rate)
{
    return std::make_unique<SimSource>(options, rate);
}

std::unique_ptr<Sink> make_sim_sink(const SimOptions &options, int rate)
{
    return std::make_unique<SimSink>(options, rate);
}

} // namespace hdsp
