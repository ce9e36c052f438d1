// ALSA PCMs as the hardware's input and output: the device I/O of a
// threaded source and sink (threaded_io.h), whose thread reads or writes
// the PCM through alsa-lib one period at a time and moves the frames
// between it and the rings (or, on the manual clock, hands them to the
// clock through its FIFO), so no clock waits for the device.  The PCM
// is opened non-blocking: the thread waits in snd_pcm_wait with a timeout,
// so that it sees a request to stop within kWaitMs, or two periods where
// they are longer (a wait normally ends as the device has a period).
//
// Format: S32 interleaved (S16 where the PCM takes no S32), in the host's
// order (S32_LE, S16_LE here), two channels where the PCM takes them, else
// one; alsa-lib's plug (which "default" has in front of a card) converts to
// what the device has.  A word w (24 bits) goes out as the S32 sample w << 8
// or the S16 sample w >> 8, and comes in as s >> 8 or s x 256, so a 16-bit
// sample passes through the driver unchanged.
//
// Rate: the PCM is opened at the hardware rate in force when it opens, or
// the nearest rate it has without alsa-lib's own rate conversion, and stays
// at that rate.  Where the hardware rate differs (then, or after a rate
// change through the parameters), the thread resamples with libsoxr; a rate
// change takes effect at once, and no frame made at the old rate reaches the
// clock after it.
//
// The clock: the device paces its side (ThreadOptions::paced), from its own
// thread while the clock runs at a speed: the capture thread delivers each
// period it reads into the rings, the playback thread mixes a period each
// time the PCM has room for one (threaded_io.h).  On the manual clock the
// capture side gives the clock every frame the device has captured and the
// playback side asks for enough to keep 20 ms of frames queued before the
// device.  A device that has failed, or has moved no frame for half a
// second, leaves its side to the software clock, so a port never stalls on
// it.  Its period and buffer follow the ports' queues (sizes_for).
//
// Capture is a device that stops between sessions: at the end of a session
// the PCM is dropped (so it neither overruns nor keeps stale audio), at the
// next start prepared afresh.  While the buffer has no room for a period the
// thread does not read, and a real device then overruns (counted as an xrun).
//
// Device errors: an xrun (-EPIPE) or a suspend (-ESTRPIPE) is recovered
// (resumed or prepared) and counted, each recovery of a row with no frame
// moved between them after a wait twice as long as the last; any other
// error, and a ninth recovery in a row, fails the device: the thread's I/O
// stops with one line on the standard error stream, and the clock then gets
// silence (counted as starved frames) or its frames are dropped (counted).
// No wait of the thread, of a finish or of the end is without a bound: a
// sound server that has gone or stopped leaves a close waiting no longer
// than half a second and the PCM's delay.
#include "alsa_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// alsa-lib's error.h declares snd_lib_error_set_local outside its
// extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

#include "threaded_io.h"

#include "hdsp_control.h"

namespace {

// Faults a test injects (hdsp_ctl_alsa_fault), per stream (0 capture, 1
// playback): the next fault_left reads or writes of the device threads
// return -fault_err and move nothing.  The error is stored before the count
// is published, so a call that takes a fault sees its error.
std::atomic<int> fault_err[2];
std::atomic<int> fault_left[2];

snd_pcm_sframes_t take_fault(int stream)
{
    int left = fault_left[stream].load(std::memory_order_acquire);
    while (left > 0 && !fault_left[stream].compare_exchange_weak(left, left - 1,
                                                                 std::memory_order_acquire))
        ;
    return left > 0 ? -fault_err[stream].load(std::memory_order_relaxed) : 0;
}
snd_pcm_sframes_t pcm_readi(snd_pcm_t *pcm, void *buf, snd_pcm_uframes_t n)
{
    const snd_pcm_sframes_t fault = take_fault(0);
    return fault ? fault : snd_pcm_readi(pcm, buf, n);
}
snd_pcm_sframes_t pcm_writei(snd_pcm_t *pcm, const void *buf, snd_pcm_uframes_t n)
{
    const snd_pcm_sframes_t fault = take_fault(1);
    return fault ? fault : snd_pcm_writei(pcm, buf, n);
}

} // namespace

extern "C" int hdsp_ctl_alsa_fault(int stream, int err, int count)
{
    if (stream < 0 || stream > 1 || err < 1 || count < 0) {
        errno = EINVAL;
        return -1;
    }
    fault_err[stream].store(err, std::memory_order_relaxed);
    fault_left[stream].store(count, std::memory_order_release);
    return 0;
}

namespace hdsp {

namespace {

constexpr snd_pcm_uframes_t kPeriod = 1024;       // frames asked for per period
constexpr unsigned kPeriods = 4;                  // periods asked for per buffer
constexpr int kWaitMs = 20;                       // the longest the thread waits at once
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr int kRecoveries = 8;                    // recoveries in a row with no frame moved: failed
constexpr int kBackOffMs = 64;                    // the longest wait before a recovery
// What the PCM holds at a finish or at the end gets this long beyond its
// delay to play out (as long as a device that takes nothing is waited for).
constexpr auto kGiveUp = std::chrono::milliseconds(500);

// The samples of the host's order.
constexpr snd_pcm_format_t kS32 = SND_PCM_FORMAT_S32;
constexpr snd_pcm_format_t kS16 = SND_PCM_FORMAT_S16;

// The PCM as the thread uses it.
struct Pcm {
    snd_pcm_t *pcm = nullptr;
    snd_pcm_stream_t stream = SND_PCM_STREAM_CAPTURE;
    bool s32 = true;
    unsigned channels = 2;
    unsigned rate = 48000;        // the device's rate
    snd_pcm_uframes_t period = kPeriod;
    snd_pcm_uframes_t buffer = kPeriod * kPeriods;
    int latency_ms = 0;           // HDSP_LATENCY, 0 when unset
};

// The period and buffer asked of the device.  The ports' smallest queue
// (frames), or HDSP_LATENCY where it is set, is what the device may hold:
// a period of a quarter of it, between kMinPeriod and kMaxPeriod frames,
// four to the buffer (the queue in all).  Playback is handed a period each
// time the device has room for one, so it holds three to four periods: a
// buffer of two, tried first, left the sound server's graph without
// frames whenever the thread was kept off its core for more than a period.  No queue known (the PCM's
// first open, the manual clock) and no setting: 1024-frame periods, four to
// the buffer.
struct Sizes {
    snd_pcm_uframes_t period, buffer;
    bool operator==(const Sizes &o) const { return period == o.period && buffer == o.buffer; }
};
constexpr snd_pcm_uframes_t kMinPeriod = 32, kMaxPeriod = 2048;

Sizes sizes_for(int64_t queue, const Pcm &p)
{
    if (p.latency_ms > 0)
        queue = int64_t{p.rate} * p.latency_ms / 1000;
    if (queue <= 0)
        return Sizes{kPeriod, kPeriod * kPeriods};
    const snd_pcm_uframes_t period =
        std::clamp<snd_pcm_uframes_t>(static_cast<snd_pcm_uframes_t>(queue / 4), kMinPeriod, kMaxPeriod);
    return Sizes{period, period * kPeriods};
}

// HDSP_LATENCY in milliseconds, 0 when unset (alsa_backend.cpp checks it).
int latency_setting()
{
    const char *v = getenv("HDSP_LATENCY");
    return v && *v ? atoi(v) : 0;
}

// The sizes of s asked of the PCM, its format, channels and rate as p has
// them; p's period and buffer are then what the device took.  False when
// the PCM refuses them.
bool set_sizes(Pcm &p, Sizes s)
{
    snd_pcm_t *const pcm = p.pcm;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, p.s32 ? kS32 : kS16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, p.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, p.rate, 0) < 0)
        return false;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &s.period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &s.buffer);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return false;
    snd_pcm_hw_params_get_period_size(hw, &s.period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &s.buffer);
    p.period = std::clamp<snd_pcm_uframes_t>(std::min(s.period, s.buffer), 16, kMaxPeriod);
    p.buffer = s.buffer;
    if (p.stream != SND_PCM_STREAM_PLAYBACK)
        return true;
    // Playback starts once half the buffer is filled.
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    return snd_pcm_sw_params_current(pcm, sw) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(pcm, sw, s.buffer / 2) >= 0 &&
           snd_pcm_sw_params(pcm, sw) >= 0;
}

// alsa-lib's own messages on this thread, while it lives, go nowhere: a
// PCM that will not open is one line of the driver's, naming the setting.
struct QuietAlsa {
    static void quiet(const char *, int, const char *, int, const char *, va_list) {}
    snd_local_error_handler_t previous = snd_lib_error_set_local(&quiet);
    ~QuietAlsa() { snd_lib_error_set_local(previous); }
};

// The descriptors open now, in order.
std::vector<int> open_descriptors()
{
    std::vector<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d))
                fds.push_back(atoi(e->d_name));
        closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

void close_on_exec(int fd)
{
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Marks close-on-exec what opening pcm opened: its poll descriptors, and
// every descriptor open now that was not among before (a plugin's files,
// sockets and event descriptors, which no call of alsa-lib names).
// alsa-lib's own plugins open theirs without O_CLOEXEC (null and file do),
// and a program's exec'd children must not hold the device, nor keep its
// files open once the driver has closed it.  All of them are open by the end
// of the PCM's parameters.
void keep_from_children(snd_pcm_t *pcm, const std::vector<int> &before)
{
    const int n = snd_pcm_poll_descriptors_count(pcm);
    if (n > 0) {
        std::vector<pollfd> polls(static_cast<size_t>(n));
        const int got = snd_pcm_poll_descriptors(pcm, polls.data(), static_cast<unsigned>(n));
        for (int i = 0; i < got; ++i)
            close_on_exec(polls[static_cast<size_t>(i)].fd);
    }
    for (const int fd : open_descriptors())
        if (!std::binary_search(before.begin(), before.end(), fd))
            close_on_exec(fd);
}

} // namespace

const char *probe_alsa_default(bool capture)
{
    QuietAlsa quiet;
    snd_pcm_t *pcm = nullptr;
    const int err = snd_pcm_open(&pcm, "default",
                                 capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                                 SND_PCM_NONBLOCK);
    if (err < 0)
        return snd_strerror(err);
    snd_pcm_close(pcm);
    return nullptr;
}

namespace {

// Opens name for stream at rate; null with the reason when it cannot.
const char *open_pcm(const std::string &name, snd_pcm_stream_t stream, int rate, Pcm *out,
                     std::string *reason)
{
    QuietAlsa quiet;
    const std::string pcm_name = name.empty() ? "default" : name;
    const std::vector<int> before = open_descriptors();
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, pcm_name.c_str(), stream, SND_PCM_NONBLOCK);
    if (err < 0) {
        *reason = std::string("cannot open the PCM: ") + snd_strerror(err);
        return "open";
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    const char *step = nullptr;
    bool s32 = true;
    unsigned channels = 2;
    unsigned r = static_cast<unsigned>(rate);
    Pcm setting;
    setting.stream = stream;
    setting.rate = r;
    setting.latency_ms = latency_setting();
    Sizes sizes = sizes_for(0, setting);
    snd_pcm_uframes_t period = sizes.period, buffer = sizes.buffer;
    if (snd_pcm_hw_params_any(pcm, hw) < 0)
        step = "it has no configuration";
    else if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        step = "it refuses interleaved access";
    // The driver resamples (libsoxr), not alsa-lib: a PCM without the rate
    // asked for is opened at its nearest.
    else if (snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) < 0)
        step = "its rate cannot be fixed";
    const std::string every_format = std::string("it refuses every format (") +
                                     snd_pcm_format_name(kS32) + ", " +
                                     snd_pcm_format_name(kS16) + ")";
    if (!step && snd_pcm_hw_params_set_format(pcm, hw, kS32) < 0) {
        s32 = false;
        if (snd_pcm_hw_params_set_format(pcm, hw, kS16) < 0)
            step = every_format.c_str();
    }
    if (!step && snd_pcm_hw_params_set_channels(pcm, hw, 2) < 0) {
        channels = 1;
        if (snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0)
            step = "it refuses 1 and 2 channels";
    }
    if (!step && snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr) < 0)
        step = "it has no rate";
    if (!step) {
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
        if ((err = snd_pcm_hw_params(pcm, hw)) < 0) {
            step = "its parameters cannot be set";
        } else {
            snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
            snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        }
    }
    // Playback starts once half the buffer is filled, so that the clock's
    // 10 ms handovers and the thread's wake-ups do not underrun it at once.
    if (!step && stream == SND_PCM_STREAM_PLAYBACK) {
        snd_pcm_sw_params_t *sw;
        snd_pcm_sw_params_alloca(&sw);
        if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
            snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer / 2) < 0 ||
            snd_pcm_sw_params(pcm, sw) < 0)
            step = "its software parameters cannot be set";
    }
    if (step) {
        snd_pcm_close(pcm);
        *reason = std::string("the PCM cannot be used: ") + step + " (" + std::to_string(rate) + " Hz)";
        return "params";
    }
    keep_from_children(pcm, before);
    out->pcm = pcm;
    out->stream = stream;
    out->s32 = s32;
    out->channels = channels;
    out->rate = r;
    out->period = std::clamp<snd_pcm_uframes_t>(std::min(period, buffer), 16, kMaxPeriod);
    out->buffer = buffer;
    out->latency_ms = setting.latency_ms;
    return nullptr;
}

// What both directions share: the PCM, its name, and its recovery.
class AlsaPcm {
public:
    AlsaPcm(const Pcm &pcm, std::string name)
        : pcm_(pcm), name_(std::move(name)), sized_(sizes_for(0, pcm))
    {
        show_sizes();
    }
    ~AlsaPcm() { snd_pcm_close(pcm_.pcm); }
    AlsaPcm(const AlsaPcm &) = delete;
    AlsaPcm &operator=(const AlsaPcm &) = delete;

    const Pcm &pcm() const { return pcm_; }
    bool failed() const { return failed_; }
    DeviceFormat format() const
    {
        return DeviceFormat{pcm_.s32 ? Sample::s32 : Sample::s16, static_cast<int>(pcm_.channels),
                            static_cast<int>(pcm_.rate)};
    }
    ThreadOptions options() const
    {
        ThreadOptions o;
        o.what = "ALSA PCM " + name_;
        o.thread = "device";
        o.block = pcm_.period;
        o.poll = kPoll;
        o.paced = true;
        o.give_up = kGiveUp;
        return o;
    }
    // Sizes the device's period and buffer for ports whose smallest queue
    // is queue (sizes_for), the PCM stopped and made ready again where they
    // change: only while it holds nothing to keep (at the start of a
    // session, after a finish).  Sizes it refuses leave the last ones.
    // True when it was made ready again.
    bool resize(int64_t queue)
    {
        const Sizes want = sizes_for(queue, pcm_);
        if (failed_ || want == sized_)
            return false;
        snd_pcm_drop(pcm_.pcm);
        const Pcm before = pcm_;
        if (set_sizes(pcm_, want))
            sized_ = want;
        else if (!set_sizes(pcm_, sized_))
            pcm_ = before;
        snd_pcm_prepare(pcm_.pcm);
        show_sizes();
        return true;
    }
    // Capture: the sizes' period is what the thread reads and waits for at
    // a time (the PCM's minimum to wake for, a software parameter), within
    // the buffer as the PCM was opened: setting its hardware parameters
    // again would make a sound server's client anew, which the server must
    // link again before it gives a frame.
    void read_in_periods(int64_t queue)
    {
        const snd_pcm_uframes_t block =
            std::min(sizes_for(queue, pcm_).period, std::max<snd_pcm_uframes_t>(pcm_.buffer / 2, 16));
        snd_pcm_sw_params_t *sw;
        snd_pcm_sw_params_alloca(&sw);
        if (failed_ || snd_pcm_sw_params_current(pcm_.pcm, sw) < 0 ||
            snd_pcm_sw_params_set_avail_min(pcm_.pcm, sw, block) < 0 || snd_pcm_sw_params(pcm_.pcm, sw) < 0)
            return;
        pcm_.period = block;
        show_sizes();
    }

    // The period and buffer as the device took them, for any thread.
    bool buffering(int64_t *period, int64_t *buffer) const
    {
        *period = shown_period_.load(std::memory_order_relaxed);
        *buffer = shown_buffer_.load(std::memory_order_relaxed);
        return true;
    }

    // The result of a read or write: frames moved show that the device
    // works; none is an EAGAIN (the PCM is non-blocking).
    long moved(snd_pcm_sframes_t n)
    {
        if (n > 0)
            futile_ = 0;
        return n == 0 ? -EAGAIN : static_cast<long>(n);
    }

    // A negative result of snd_pcm_readi or writei.  An xrun or a suspend is
    // recovered here rather than by snd_pcm_recover, which waits for a
    // suspended device to resume without a bound.  A device whose
    // recoveries all succeed while no frame moves (a sound server that has
    // gone away: every prepare succeeds, the next call is an xrun again,
    // tens of thousands of times a second) has failed after kRecoveries in a
    // row; each recovery of a row waits twice as long as the last before it,
    // so that a device that will come back has the time to.
    Recovery recover(long err, IoThread &thread)
    {
        if (err == -EAGAIN) {
            // A server that has gone says so here too.
            const int waited = snd_pcm_wait(
                pcm_.pcm, std::max<int>(kWaitMs, static_cast<int>(2000 * pcm_.period / pcm_.rate)));
            return waited >= 0 || waited == -EAGAIN ? Recovery::again : recover(waited, thread);
        }
        char why[64] = "";
        if (err == -EPIPE || err == -ESTRPIPE) {
            if (futile_ == kRecoveries) {
                snprintf(why, sizeof why, " after %d recoveries in a row with no frame moved",
                         kRecoveries);
            } else {
                if (futile_ > 0)
                    thread.pause(std::chrono::milliseconds(std::min(kBackOffMs, 1 << (futile_ - 1))));
                ++futile_;
                // A device still resuming (-EAGAIN) is tried again at the
                // next call, as a recovery of the row.
                int done = err == -ESTRPIPE ? snd_pcm_resume(pcm_.pcm) : -EPIPE;
                if (done < 0 && done != -EAGAIN)
                    done = snd_pcm_prepare(pcm_.pcm);
                if (done == 0 || done == -EAGAIN)
                    return Recovery::xrun;
            }
        }
        fprintf(stderr, "hdsp: ALSA PCM %s: %s%s; no more frames move through it\n",
                name_.c_str(), snd_strerror(static_cast<int>(err)), why);
        failed_ = true;
        return Recovery::failed;
    }

private:
    void show_sizes()
    {
        shown_period_.store(static_cast<int64_t>(pcm_.period), std::memory_order_relaxed);
        shown_buffer_.store(static_cast<int64_t>(pcm_.buffer), std::memory_order_relaxed);
    }

    Pcm pcm_;
    const std::string name_;
    Sizes sized_;          // the sizes last asked of the device
    std::atomic<int64_t> shown_period_{0}, shown_buffer_{0};
    int futile_ = 0;       // recoveries since a frame last moved
    bool failed_ = false;
};

// The frames between the PCM and its converter (written and not yet played,
// or taken and not yet read), and the monotonic time just after the count.
bool pcm_delay(snd_pcm_t *pcm, int64_t *frames, int64_t *ns)
{
    snd_pcm_sframes_t held = 0;
    if (snd_pcm_delay(pcm, &held) < 0)
        return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    *frames = std::max<snd_pcm_sframes_t>(0, held);
    return true;
}

// Capture, started afresh at a session's start and dropped at its end.
class AlsaCapture : public InputDevice {
public:
    explicit AlsaCapture(std::unique_ptr<AlsaPcm> pcm) : pcm_(std::move(pcm)) { format = pcm_->format(); }
    void start(const SourceRequest &r) override
    {
        snd_pcm_t *const pcm = pcm_->pcm().pcm;
        if (running_ && !r.run && !pcm_->failed()) {
            snd_pcm_drop(pcm);
            prepared_ = false;
        }
        // A session starts afresh, read in periods for its ports.
        const bool starts = r.run && r.session != session_;
        session_ = r.session;
        if (starts && !pcm_->failed()) {
            if (running_) {
                snd_pcm_drop(pcm);
                prepared_ = false;
            }
            pcm_->read_in_periods(r.queue);
        }
        if (r.run && !prepared_ && !pcm_->failed()) {
            snd_pcm_prepare(pcm);
            prepared_ = true;
        }
        running_ = r.run;
    }
    long read(void *samples, size_t n) override
    {
        return pcm_->moved(pcm_readi(pcm_->pcm().pcm, samples, n));
    }
    Recovery recover(long err, IoThread &thread) override { return pcm_->recover(err, thread); }
    size_t period() const override { return pcm_->pcm().period; }
    bool delay(int64_t *frames, int64_t *ns) override { return pcm_delay(pcm_->pcm().pcm, frames, ns); }
    bool buffering(int64_t *period, int64_t *buffer) const override
    {
        return pcm_->buffering(period, buffer);
    }

private:
    std::unique_ptr<AlsaPcm> pcm_;
    bool running_ = false, prepared_ = true;
    uint32_t session_ = 0;   // the session served last
};

// Playback.  When the clock's buffer runs dry a real device underruns
// (counted as an xrun).  A finish plays out what was written and prepares
// the PCM again.
class AlsaPlayback : public OutputDevice {
public:
    explicit AlsaPlayback(std::unique_ptr<AlsaPcm> pcm) : pcm_(std::move(pcm)) { format = pcm_->format(); }
    long write(const void *samples, size_t n) override
    {
        return pcm_->moved(pcm_writei(pcm_->pcm().pcm, samples, n));
    }
    Recovery recover(long err, IoThread &thread) override { return pcm_->recover(err, thread); }
    // An error (an xrun) says it has room: the next write finds the error.
    long room() override
    {
        const snd_pcm_sframes_t n = snd_pcm_avail_update(pcm_->pcm().pcm);
        return n < 0 ? -1 : static_cast<long>(n);
    }
    size_t size_for(int64_t queue) override
    {
        pcm_->resize(queue);
        return pcm_->pcm().period;
    }
    bool buffering(int64_t *period, int64_t *buffer) const override
    {
        return pcm_->buffering(period, buffer);
    }
    bool delay(int64_t *frames, int64_t *ns) override { return pcm_delay(pcm_->pcm().pcm, frames, ns); }
    void finish() override { play_out(); }

private:
    // Plays out what the PCM holds, then makes it ready for the next
    // session.  snd_pcm_drain, blocking or not, waits without a bound on a
    // sound server that has stopped (and after it goes on, at times), so
    // the thread waits itself until the PCM's buffer is empty and its delay
    // has run out, for at most the time those frames take at the device's
    // rate and kGiveUp, then drops what is left.  A PCM that has not
    // started (less than its start threshold written) is started, as a
    // drain would.
    void play_out()
    {
        using namespace std::chrono;
        const Pcm &p = pcm_->pcm();
        snd_pcm_t *pcm = p.pcm;
        // The frames written that the device has yet to play, or -1 once it
        // has stopped (an underrun at the end of what was written).
        auto left = [&]() -> int64_t {
            snd_pcm_sframes_t delay = 0;
            const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
            if (avail < 0 || snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING)
                return -1;
            if (snd_pcm_delay(pcm, &delay) < 0)
                delay = 0;
            return std::max<int64_t>({0, int64_t(p.buffer) - avail, delay});
        };
        auto frames_time = [&](int64_t frames) {
            return microseconds(frames * 1000000 / p.rate);
        };
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED &&
            snd_pcm_avail(pcm) < static_cast<snd_pcm_sframes_t>(p.buffer))
            snd_pcm_start(pcm);
        int64_t n = left();
        const auto until = steady_clock::now() + kGiveUp + frames_time(std::max<int64_t>(n, 0));
        while (n > 0 && steady_clock::now() < until) {
            const auto step = std::clamp(frames_time(n), microseconds(1000), microseconds(10000));
            std::this_thread::sleep_for(step);
            const int64_t next = left();
            if (next < 0) {
                // The buffer has run dry, and the device stopped: what it
                // took last (the delay then) is still on its way out.
                const auto rest = std::min<steady_clock::duration>(
                    frames_time(n) - step, until - steady_clock::now());
                if (rest > rest.zero())
                    std::this_thread::sleep_for(rest);
            }
            n = next;
        }
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
    }

    std::unique_ptr<AlsaPcm> pcm_;
};

} // namespace

std::unique_ptr<Source> make_alsa_source(const std::string &pcm, int rate, std::string *reason)
{
    Pcm p;
    if (open_pcm(pcm, SND_PCM_STREAM_CAPTURE, rate, &p, reason))
        return nullptr;
    auto device = std::make_unique<AlsaPcm>(p, pcm.empty() ? "default" : pcm);
    ThreadOptions o = device->options();
    o.stops = true;
    return make_threaded_source(std::make_unique<AlsaCapture>(std::move(device)), o, rate);
}

std::unique_ptr<Sink> make_alsa_sink(const std::string &pcm, int rate, std::string *reason)
{
    Pcm p;
    if (open_pcm(pcm, SND_PCM_STREAM_PLAYBACK, rate, &p, reason))
        return nullptr;
    auto device = std::make_unique<AlsaPcm>(p, pcm.empty() ? "default" : pcm);
    const ThreadOptions o = device->options();
    return make_threaded_sink(std::make_unique<AlsaPlayback>(std::move(device)), o, rate);
}

} // namespace hdsp
