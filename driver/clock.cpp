// The hardware: the clock that moves frames between the source, the rings
// and the sink, and the readiness of the port descriptors.
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "driver.h"
#include "ring.h"
#include "wire.h"

namespace hdsp {

namespace {

int32_t saturating_add(int32_t count, int64_t more)
{
    return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, count + more));
}

// The library's index, or -1 when it lies outside the ring (the driver then
// neither fills nor drains the ring).
int32_t other_index(const Port &p)
{
    const int32_t i =
        ring::load_acquire(p.ring + (p.direction == 0 ? ring::read_index : ring::write_index));
    return i >= 0 && i < p.n ? i : -1;
}

// The queued words, given the library's index.
int32_t queued_words(const Port &p, int32_t other)
{
    return p.direction == 0 ? ring::queued(other, p.own, p.n) : ring::queued(p.own, other, p.n);
}

// After the driver has put frames of the count offered into a read ring, or
// taken them from a write ring, and is done with their words: publishes index
// as its own index, then counts the frames into F, the count into offered and
// the rest (dropped, or played as silence) into lost.
void moved(Port &p, int32_t index, int64_t frames, int64_t count, int32_t &lost, int64_t t)
{
    p.own = index;
    ring::store_release(p.ring + (p.direction == 0 ? ring::write_index : ring::read_index), index);
    p.frames += frames;
    p.offered += count;
    lost = saturating_add(lost, count - frames);
    p.stamp_ns = t;
}

void deliver(Port &p, const int32_t *in, int64_t count, int64_t t)
{
    const int32_t r = other_index(p);
    const int64_t room = r < 0 ? 0 : ring::room(r, p.own, p.n) / p.channels;
    const int64_t put = std::min(count, room);
    int32_t *const data = p.ring + ring::data;
    int32_t w = p.own;
    for (int64_t f = 0; f < put; ++f) {
        for (int c = 0; c < p.channels; ++c) {
            data[w] = in[f * kFrameWords + c];
            if (++w == p.n)
                w = 0;
        }
    }
    moved(p, w, put, count, p.overruns, t);
}

void take(Port &p, int64_t *mix, unsigned char *from_ring, int64_t count, int64_t t)
{
    const int32_t w = other_index(p);
    const int64_t avail = w < 0 ? 0 : queued_words(p, w) / p.channels;
    const int64_t taken = std::min(count, avail);
    const int32_t *const data = p.ring + ring::data;
    int32_t r = p.own;
    for (int64_t f = 0; f < taken; ++f) {
        for (int c = 0; c < p.channels; ++c) {
            mix[f * kFrameWords + c] += data[r];
            if (++r == p.n)
                r = 0;
        }
        from_ring[f] = 1;
    }
    moved(p, r, taken, count, p.underruns, t);
}

int32_t clamp24(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, kSampleMin, kSampleMax));
}

// An attenuation multiplier of DRV_ATTEN_UNITY passes the sample unchanged, 0
// mutes.
int32_t attenuate(int32_t v, int32_t multiplier)
{
    if (multiplier == DRV_ATTEN_UNITY)
        return v;
    return static_cast<int32_t>(static_cast<int64_t>(v) * multiplier / DRV_ATTEN_UNITY);
}

// A level (an input attenuation, or a gain read backwards) as a multiplier,
// on the curve of the output attenuations' indices: level 0 passes the
// sample, level k scales it by (255 - k) x 32767 / DRV_ATTEN_UNITY, about
// (255 - k) / 256, and 255 mutes.  Linear in amplitude, in equal steps.
constexpr int32_t kLevelStep = 32767;

int32_t level_multiplier(int32_t atten)
{
    return atten <= 0 ? DRV_ATTEN_UNITY : (DRV_LEVEL_MAX - atten) * kLevelStep;
}

// Two multipliers one after the other, as one (rounded toward zero), so that
// the mix is scaled once; unity leaves the other exactly as it is.
int32_t combine(int32_t a, int32_t b)
{
    if (a == DRV_ATTEN_UNITY)
        return b;
    if (b == DRV_ATTEN_UNITY)
        return a;
    return static_cast<int32_t>(static_cast<int64_t>(a) * b / DRV_ATTEN_UNITY);
}

// What scales one side of the output: its attenuation, then its gain, which
// scales as the level DRV_LEVEL_MAX - gain does (255 unity, 0 silence);
// mute silences both sides.
int32_t output_multiplier(const Driver &d, int32_t atten, int32_t gain)
{
    if (d.mute == DRV_MUTE_ON)
        return 0;
    return combine(atten, level_multiplier(DRV_LEVEL_MAX - gain));
}

// Scales the input's frames by the input attenuations, left (even) and right
// (odd) channels, before any port or the monitor sees them.
void attenuate_input(const Driver &d, int32_t *in, int64_t frames)
{
    const int32_t left = level_multiplier(d.input_atten_left);
    const int32_t right = level_multiplier(d.input_atten_right);
    if (left == DRV_ATTEN_UNITY && right == DRV_ATTEN_UNITY)
        return;
    for (int64_t i = 0; i < frames * kFrameWords; ++i)
        in[i] = attenuate(in[i], i % 2 == 0 ? left : right);
}

// The monitor mixes the input into the output frame for frame, so it is
// heard only where both sides run at one rate, and only while a write port
// is attached (the output side moves no frames without one).  An input
// whose setting is not valid is none: the source left in service is not it.
bool monitor_heard(const Driver &d)
{
    return d.monitor == DRV_MONITOR_ON && !d.input_setting.bad && input_hz(d) == output_hz(d) &&
           std::any_of(std::begin(d.ports), std::end(d.ports),
                       [](const Port &p) { return p.attached && p.direction == 1; });
}

// Keeps the input's frames for the output; when the monitor holds
// kMonitorFrames already, the oldest are dropped for them.
void monitor_keep(Driver &d, const int32_t *in, int64_t frames)
{
    int32_t *const kept = d.monitor_frames.data();
    for (int64_t f = 0; f < frames; ++f) {
        if (d.monitor_count == kMonitorFrames) {
            d.monitor_head = (d.monitor_head + 1) % kMonitorFrames;
            --d.monitor_count;
        }
        const size_t slot = (d.monitor_head + d.monitor_count) % kMonitorFrames;
        std::copy_n(in + f * kFrameWords, kFrameWords, kept + slot * kFrameWords);
        ++d.monitor_count;
    }
}

// Adds the oldest kept input frames into the mix, one to each output frame,
// as far as the monitor has them.
void monitor_mix(Driver &d, int64_t *mix, int64_t frames)
{
    const int32_t *const kept = d.monitor_frames.data();
    const int64_t n = std::min<int64_t>(frames, static_cast<int64_t>(d.monitor_count));
    for (int64_t f = 0; f < n; ++f) {
        for (int c = 0; c < kFrameWords; ++c)
            mix[f * kFrameWords + c] += kept[d.monitor_head * kFrameWords + c];
        d.monitor_head = (d.monitor_head + 1) % kMonitorFrames;
    }
    d.monitor_count -= static_cast<size_t>(n);
}

// A side whose device's own thread moves its frames: while the clock runs at
// a speed and a session is on (the clock thread exists, awake or asleep).
// On the manual clock every side is the clock's, and a device's thread
// hands its frames over through its buffer.
bool input_paced_by_device(const Driver &d)
{
    return d.speed != 0.0 && d.thread_running && d.source && d.source->paces_itself();
}

bool output_paced_by_device(const Driver &d)
{
    return d.speed != 0.0 && d.thread_running && d.sink && d.sink->paces_itself();
}

int64_t due(const SideClock &side, int rate, double speed, int64_t t)
{
    const double elapsed = static_cast<double>(t - side.base_ns);
    const double frames = floor(elapsed * (rate * speed) / 1e9);
    return side.base_frames + std::max<int64_t>(0, static_cast<int64_t>(frames));
}

// 10 ms at real time: short enough for a few ms of latency to matter little
// at audio rates, long enough that an idle clock costs well under 1 % of a
// core (each wake-up costs tens of microseconds on a virtual machine).
std::chrono::nanoseconds period(double speed)
{
    const double ns = std::clamp(1e7 / speed, 5e5, 1e7);
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

bool playing(const Driver &d)
{
    return std::any_of(std::begin(d.ports), std::end(d.ports),
                       [](const Port &p) { return p.attached && p.direction == 1; });
}

// Whether the clock thread has a side to pace: one whose source or sink is
// not a device pacing it, the output only while a write port is attached
// (without one it moves nothing).
bool clock_needed(const Driver &d)
{
    return !input_paced_by_device(d) || (!output_paced_by_device(d) && playing(d));
}

void clock_main(Driver *d, uint64_t generation)
{
    (void)pthread_setname_np(pthread_self(), "hdsp-clock");
    std::unique_lock<std::mutex> lock(d->mu);
    bool slept = false;
    while (d->generation == generation) {
        const auto t = std::chrono::steady_clock::now();
        const int64_t now = now_ns();
        if (slept) {
            // The time asleep passed with nothing to pace: the sides the
            // software clock paces now go on from here, with no backlog.
            for (SideClock *side : {&d->in, &d->out}) {
                side->base_ns = now;
                side->base_frames = side->done;
            }
        }
        clock_period(*d, now, d->speed);
        ++d->clock_periods;
        const uint64_t kicks = d->clock_kicks;
        slept = !clock_needed(*d);
        if (slept)
            d->wake.wait(lock, [&] { return d->generation != generation || d->clock_kicks != kicks; });
        else
            d->wake.wait_until(lock, t + period(d->speed),
                               [&] { return d->generation != generation; });
    }
}

} // namespace

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int attached_count(const Driver &d)
{
    return static_cast<int>(std::count_if(std::begin(d.ports), std::end(d.ports),
                                          [](const Port &p) { return p.attached; }));
}

namespace {

// r's descriptor's counter as want, r.mu held.
void set_counter(Readiness &r, Counter want)
{
    if (r.counter == want)
        return;
    const int fd = r.fd.load(std::memory_order_relaxed);
    uint64_t v;
    if (r.counter != Counter::zero)
        (void)!read(fd, &v, sizeof v);
    if (want != Counter::zero) {
        v = want == Counter::one ? 1 : UINT64_C(0xfffffffffffffffe);
        (void)!write(fd, &v, sizeof v);
    }
    r.counter = want;
}

// The index in a header word of r's ring, or -1 when it lies outside the
// ring.  Acquire for the driver's own index too: this may run on a thread
// other than the one that stored it.
int32_t index_in(const Readiness &r, int word)
{
    const int32_t i = ring::load_acquire(r.ring + word);
    return i >= 0 && i < r.n ? i : -1;
}

} // namespace

Readiness &readiness_of(Driver &d, const Port &p)
{
    return d.ready[&p - d.ports];
}

void update_readiness(Readiness &r, int fd)
{
    std::lock_guard<std::mutex> lock(r.mu);
    if (!r.ring || r.fd.load(std::memory_order_relaxed) != fd)
        return;
    const bool reading = r.direction == 0;
    const int32_t read = index_in(r, ring::read_index);
    const int32_t write = index_in(r, ring::write_index);
    // A library index outside the ring leaves a read ring as if full and a
    // write ring as if empty: both ready, so the caller looks again.
    const int64_t queued =
        read >= 0 && write >= 0 ? ring::queued(read, write, r.n) : (reading ? r.n - 1 : 0);
    // Relaxed suffices for the fill word: it only says when to wake (ring.h).
    const int32_t fill = ring::load_relaxed(r.ring + ring::fill);
    // The threshold is clamped to one hardware frame .. N - 1 so that a full
    // read ring or an empty write ring is always ready and no wait can spin
    // on a part of a frame.
    const int64_t threshold = std::clamp<int64_t>(int64_t{r.n} - fill, r.channels, r.n - 1);
    const bool ready = reading ? queued >= threshold : r.n - 1 - queued >= threshold;
    const Counter want = reading ? (ready ? Counter::one : Counter::zero)
                                 : (ready ? Counter::zero : Counter::max);
    // ready_ns: the moment the descriptor turns ready and a waiting caller is
    // released, taken just before the counter changes.
    if (ready && r.counter != want)
        r.ready_ns = now_ns();
    set_counter(r, want);
}

void update_readiness(Driver &d, const Port &p)
{
    if (p.attached)
        update_readiness(readiness_of(d, p), p.fd);
}

void publish_readiness(Driver &d, const Port &p)
{
    Readiness &r = readiness_of(d, p);
    std::lock_guard<std::mutex> lock(r.mu);
    r.ring = p.ring;
    r.n = p.n;
    r.channels = p.channels;
    r.direction = p.direction;
    r.counter = Counter::zero;   // as a detach leaves it, or the open made it
    r.fd.store(p.fd, std::memory_order_release);
}

void withdraw_readiness(Driver &d, const Port &p)
{
    Readiness &r = readiness_of(d, p);
    std::lock_guard<std::mutex> lock(r.mu);
    if (!r.ring)
        return;
    set_counter(r, Counter::zero);
    r.ring = nullptr;
    r.fd.store(-1, std::memory_order_release);
}

namespace {

// After the period at t has moved a side's due frames: the base goes to the
// moment the last whole frame of them fell due, so that the part of a frame
// due since counts on at the next rate instead of being lost at each change.
void rebase_side(SideClock &side, int rate, double speed, int64_t t)
{
    const double per_ns = rate * speed / 1e9;
    if (!(per_ns > 0.0)) {
        // A stopped side: its time passes with no frames.
        side.base_ns = t;
        return;
    }
    const int64_t whole = due(side, rate, speed, t) - side.base_frames;
    const int64_t at = static_cast<int64_t>(ceil(static_cast<double>(whole) / per_ns));
    side.base_ns += std::min(at, t - side.base_ns);
    side.base_frames += whole;
}

} // namespace

void rebase_clocks(Driver &d, int64_t t)
{
    double speed = d.speed;
    if (!d.thread_running) {
        // On the manual clock the software clock runs on the time line of
        // hdsp_ctl_run only, at speed 1; a rate changes at its present.
        if (d.speed != 0.0 || !d.on_line)
            return;
        t = d.virtual_ns;
        speed = 1.0;
    }
    // The frames due up to the change move now, at the rates in force until
    // now: counted here and left to the next period, they would be moved at
    // the new rate, and a storm of changes would stretch or squeeze the
    // output file by as much as they stand for.
    clock_period(d, t, speed);
    // A side its device paces has its base set at each of its periods.
    if (!input_paced_by_device(d))
        rebase_side(d.in, input_hz(d), speed, t);
    if (!output_paced_by_device(d))
        rebase_side(d.out, output_hz(d), speed, t);
}

namespace {

void run_input(Driver &d, int64_t frames, int64_t t)
{
    const int rate = input_hz(d);
    // The source's frames where they are (a threaded source's buffer), run
    // by run, straight into the rings.
    auto take = [&](int32_t *in, size_t n) {
        const int64_t k = static_cast<int64_t>(n);
        attenuate_input(d, in, k);
        for (Port &p : d.ports)
            if (p.attached && p.direction == 0)
                deliver(p, in, k, t);
        if (!d.monitor_frames.empty())
            monitor_keep(d, in, k);
    };
    while (frames > 0) {
        const int64_t k = std::min<int64_t>(frames, kChunk);
        // No source only once the exit has taken it out of service.
        if (d.source) {
            d.source->pull(static_cast<size_t>(k), rate, d.in_frames.data(), FrameRuns(take));
        } else {
            std::fill_n(d.in_frames.data(), k * kFrameWords, 0);
            take(d.in_frames.data(), static_cast<size_t>(k));
        }
        frames -= k;
    }
}

void run_output(Driver &d, int64_t frames, int64_t t)
{
    if (!playing(d))
        return;
    const int rate = output_hz(d);
    int64_t *const mix = d.mix.data();
    int32_t *const out = d.out_frames.data();
    unsigned char *const from_ring = d.from_ring.data();
    const int32_t left = output_multiplier(d, d.atten_left, d.gain_left);
    const int32_t right = output_multiplier(d, d.atten_right, d.gain_right);
    const bool unity = left == DRV_ATTEN_UNITY && right == DRV_ATTEN_UNITY;
    while (frames > 0) {
        const int64_t k = std::min<int64_t>(frames, kChunk);
        std::fill_n(mix, k * kFrameWords, 0);
        std::fill_n(from_ring, k, 0);
        for (Port &p : d.ports)
            if (p.attached && p.direction == 1)
                take(p, mix, from_ring, k, t);
        if (!d.monitor_frames.empty())
            monitor_mix(d, mix, k);
        // The mix (the monitor's input included) saturates at full scale
        // before it is scaled: even channels are the left ones, odd
        // channels the right.
        if (unity) {
            for (int64_t i = 0; i < k * kFrameWords; ++i)
                out[i] = clamp24(mix[i]);
        } else {
            for (int64_t i = 0; i < k * kFrameWords; ++i)
                out[i] = attenuate(clamp24(mix[i]), i % 2 == 0 ? left : right);
        }
        if (d.sink)
            d.sink->write(out, from_ring, static_cast<size_t>(k), rate);
        frames -= k;
    }
}

} // namespace

void move_frames(Driver &d, int64_t in_frames, int64_t out_frames, int64_t t)
{
    if (!monitor_heard(d)) {
        // Nothing kept is heard later: the monitor starts afresh.
        d.monitor_frames.clear();
        d.monitor_head = d.monitor_count = 0;
        if (in_frames > 0)
            run_input(d, in_frames, t);
        if (out_frames > 0)
            run_output(d, out_frames, t);
    } else {
        // The two sides in step, a chunk at a time, so that an input frame
        // is heard in the output frame of its own moment however many
        // frames the period moves; the monitor keeps only what one side
        // moves beyond the other.
        d.monitor_frames.resize(kMonitorFrames * kFrameWords);
        while (in_frames > 0 || out_frames > 0) {
            const int64_t ki = std::min<int64_t>(in_frames, kChunk);
            const int64_t ko = std::min<int64_t>(out_frames, kChunk);
            if (ki > 0)
                run_input(d, ki, t);
            if (ko > 0)
                run_output(d, ko, t);
            in_frames -= ki;
            out_frames -= ko;
        }
    }
    for (const Port &p : d.ports)
        update_readiness(d, p);
}

namespace {

// The frames of one side due in the period at time t: all that its device
// gives or takes when it has one that is the clock of the side (device >=
// 0), else those the software clock has made due since the last period.
// The software clock's base follows a device, so that a side that the
// software clock paces again goes on from the frames moved, with no jump
// and nothing moved twice.
int64_t side_frames(SideClock &side, int64_t device, int rate, double speed, int64_t t)
{
    if (device >= 0) {
        side.done += device;
        side.base_ns = t;
        side.base_frames = side.done;
        return device;
    }
    const int64_t now_due = due(side, rate, speed, t);
    const int64_t frames = now_due - side.done;
    side.done = std::max(side.done, now_due);
    return frames;
}

} // namespace

namespace {

int64_t input_frames(Driver &d, double speed, int64_t t)
{
    const int64_t device = d.source ? d.source->device_frames(t) : -1;
    // A source whose change is being made gives nothing yet: its frames stay
    // due (Source::changing).
    const bool held = device < 0 && d.source && d.source->changing();
    return held ? 0 : side_frames(d.in, device, input_hz(d), speed, t);
}

int64_t output_frames(Driver &d, double speed, int64_t t)
{
    return side_frames(d.out, d.sink ? d.sink->device_frames(t) : -1, output_hz(d), speed, t);
}

} // namespace

void clock_period(Driver &d, int64_t t, double speed)
{
    // Both devices are asked every period, so that each follows the time
    // whether or not its side has ports; a side whose device paces it from
    // its own thread is that thread's (device_period).
    const int64_t in_frames = input_paced_by_device(d) ? 0 : input_frames(d, speed, t);
    const int64_t out_frames = output_paced_by_device(d) ? 0 : output_frames(d, speed, t);
    // The ports' stamps are t itself, the moment up to which the frames are
    // due: F and its time then agree exactly with the rate.
    move_frames(d, in_frames, out_frames, t);
    // A side the clock paces has no converter's frame (command 19 gives F);
    // one a device paces keeps its last between the device's measurements.
    for (Port &p : d.ports)
        if (p.direction == 0 ? !input_paced_by_device(d) : !output_paced_by_device(d))
            p.dac = false;
}

// A device's thread runs its own side's part of a period: the same code as
// the clock's period for that side alone, stamped with the time now.
namespace {

Pacing not_paced(const Driver &d, bool in_service)
{
    return in_service && d.speed == 0.0 ? Pacing::by_the_clock : Pacing::idle;
}

} // namespace

Pacing device_period(const Source &source)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.source.get() != &source || !input_paced_by_device(d))
        return not_paced(d, d.source.get() == &source);
    const int64_t t = now_ns();
    move_frames(d, input_frames(d, d.speed, t), 0, t);
    // The frames the ADC has taken beyond those in the rings, as they stand
    // after the period.
    int64_t ahead = 0, at = 0;
    if (source.ahead(&ahead, &at)) {
        for (Port &p : d.ports) {
            if (!p.attached || p.direction != 0)
                continue;
            p.dac_frames = std::max(p.dac_frames, p.frames + ahead);
            p.dac_ns = std::max(p.dac_ns, at);
            p.dac = true;
        }
    }
    return Pacing::paced;
}

Pacing device_period(const Sink &sink)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.sink.get() != &sink || !output_paced_by_device(d))
        return not_paced(d, d.sink.get() == &sink);
    const int64_t t = now_ns();
    int64_t below = 0, at = 0;
    const bool known = sink.below(&below, &at);
    // The ports' counts before the period are those the device's delay was
    // measured against: the frames it had not played are the last taken.
    int64_t before[kPorts];
    for (int i = 0; i < kPorts; ++i)
        before[i] = d.ports[i].frames;
    move_frames(d, 0, output_frames(d, d.speed, t), t);
    // Until the device has told its delay, a port's converter frame is
    // the one of its attach (frame 0 then), not F: F is ahead of it.
    for (int i = 0; i < kPorts; ++i) {
        Port &p = d.ports[i];
        if (!p.attached || p.direction != 1)
            continue;
        p.dac = true;
        if (!known)
            continue;
        const int64_t played = std::max<int64_t>(0, before[i] - below);
        p.dac_frames = std::min(before[i], std::max(p.dac_frames, played));
        p.dac_ns = std::max(p.dac_ns, at);
    }
    return Pacing::paced;
}

void retire_thread(Section &s)
{
    Driver &d = s.d;
    if (!d.thread_running)
        return;
    ++d.generation;
    d.thread_running = false;
    d.wake.notify_all();
    // Not yet there when the section that reserved it has not made it.
    if (d.thread.joinable())
        s.retire(std::move(d.thread));
}

void start_thread_if_needed(Section &s)
{
    Driver &d = s.d;
    if (d.thread_running || d.speed == 0.0 || attached_count(d) == 0)
        return;
    const int64_t t = now_ns();
    d.in.base_ns = d.out.base_ns = t;
    d.in.base_frames = d.in.done;
    d.out.base_frames = d.out.done;
    ++d.generation;
    d.thread_running = true;
    s.start_clock(d.generation);
}

void attached_changed(Section &s, bool started_one)
{
    Driver &d = s.d;
    const int attached = attached_count(d);
    if (started_one) {
        // On the manual clock no device paces its side, and each keeps its
        // default buffering.
        int64_t queue = d.speed == 0.0 ? 0 : INT64_MAX;
        for (const Port &p : d.ports)
            if (p.attached && queue > 0)
                queue = std::min<int64_t>(queue, (p.n - 1) / p.channels);
        if (d.source)
            d.source->size_for(queue);
        if (d.sink)
            d.sink->size_for(queue);
    }
    if (d.sink)
        d.sink->ports_changed();
    if (started_one && attached == 1 && d.source) {
        d.source->restart();
        s.adopt_change();
    }
    if (attached == 0) {
        retire_thread(s);
        if (d.source)
            d.source->stop();
        // The session ends: the sink completes its output once the lock is
        // released.
        if (d.sink)
            s.finish(d.sink->finish());
    }
    else
        start_thread_if_needed(s);
}

void detach(Section &s, Port &p)
{
    withdraw_readiness(s.d, p);
    p.attached = false;
    attached_changed(s, false);
}

void replace_source(Section &s, std::unique_ptr<Source> source)
{
    Driver &d = s.d;
    s.retire(std::move(d.source));
    d.source = std::move(source);
    ++d.source_serial;
    tell_input_rate(s);
}

void tell_input_rate(Section &s)
{
    if (!s.d.source)
        return;
    s.d.source->rate_changed(input_hz(s.d));
    s.adopt_change();
}

void Section::adopt_change()
{
    if (auto change = d.source ? d.source->take_change() : nullptr) {
        change_ = std::move(change);
        change_serial_ = d.source_serial;
    }
}

void Section::retire(std::thread thread)
{
    if (thread_.joinable())
        std::terminate();   // a section retires one clock thread at most
    thread_ = std::move(thread);
}

void Section::retire(std::unique_ptr<Source> source, int wait_ms)
{
    if (!source)
        return;
    for (int i = 0; i < 2; ++i) {
        if (!sources_[i]) {
            sources_[i] = std::move(source);
            source_wait_ms_[i] = wait_ms;
            return;
        }
    }
    std::terminate();
}

void Section::retire(std::unique_ptr<Sink> sink)
{
    if (!sink)
        return;
    for (auto &slot : sinks_) {
        if (!slot) {
            slot = std::move(sink);
            return;
        }
    }
    std::terminate();
}

void Section::finish(std::function<void()> complete)
{
    if (finish_)
        std::terminate();   // one session ends at most
    finish_ = std::move(complete);
}

void Section::start_clock(uint64_t generation)
{
    start_ = generation;
}

int Section::unlock()
{
    if (!lock_.owns_lock())
        return 0;
    const int saved = errno;
    // What the section changed (ports, a source or sink, the speed) may give
    // a clock asleep a side to pace.
    if (d.thread_running) {
        ++d.clock_kicks;
        d.wake.notify_all();
    }
    lock_.unlock();
    if (!said_.empty()) {
        fputs(said_.c_str(), stderr);
        said_.clear();
    }
    if (change_) {
        change_->make();
        std::lock_guard<std::mutex> lock(d.mu);
        if (d.source && d.source_serial == change_serial_)
            change_->install(*d.source);
    }
    change_.reset();
    int result = 0;
    if (start_) {
        std::thread thread;
        try {
            thread = std::thread(clock_main, &d, start_);
        } catch (const std::system_error &e) {
            result = e.code().value() ? e.code().value() : EAGAIN;
        }
        {
            std::lock_guard<std::mutex> lock(d.mu);
            if (d.generation != start_)
                result = 0;   // retired meanwhile: the failure no longer matters
            else if (thread.joinable())
                d.thread = std::move(thread);
            else
                d.thread_running = false;
        }
        // Retired before it was kept: it sees that at once.
        if (thread.joinable())
            thread.join();
    }
    if (thread_.joinable())
        thread_.join();
    if (finish_)
        finish_();
    for (int i = 0; i < 2; ++i)
        dispose(std::move(sources_[i]), source_wait_ms_[i]);
    for (auto &slot : sinks_)
        slot.reset();
    errno = saved;
    return result;
}

} // namespace hdsp
