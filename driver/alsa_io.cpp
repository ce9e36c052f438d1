// ALSA PCMs as the hardware's input and output.
//
// Each PCM has a thread of its own that reads or writes it through
// alsa-lib, one period at a time, and hands frames to the clock through a
// FrameFifo (fifo.h), so the clock never waits for the device.  The PCM is
// opened non-blocking: the thread waits in snd_pcm_wait with a timeout, so
// that it sees a request to stop within kWaitMs.
//
// Format: S32_LE interleaved (S16_LE where the PCM takes no S32_LE), two
// channels where the PCM takes them, else one; alsa-lib's plug (which
// "default" has in front of a card) converts to what the device has.  A
// word w (24 bits) goes out as the S32 sample w << 8 or the S16 sample
// w >> 8, and comes in as s >> 8 or s x 256, so a 16-bit sample passes
// through the driver unchanged.
//
// Rate: the PCM is opened at the hardware rate in force when it opens, or
// the nearest rate it has without alsa-lib's own rate conversion, and stays
// at that rate.  Where the hardware rate differs (then, or after a rate
// change through the parameters), the thread resamples with libsoxr
// (resample.h); a rate change takes effect at once, and no frame made at the
// old rate reaches the clock after it.
//
// The clock: the device paces its side (Source/Sink::device_frames).  The
// capture side gives the clock every frame the device has captured; the
// playback side asks for enough to keep kAheadMs of frames queued before the
// device.  A device that has failed, or has moved no frame for kStallMs,
// leaves its side to the software clock, so a port never stalls on it.
//
// Channels: hardware channel h takes PCM channel h mod c (one channel feeds
// all four, two feed 0 1 0 1); played frames are hardware channels 0 and 1
// (channel 0 alone into one channel).
//
// Device errors: an xrun (-EPIPE) or a suspend (-ESTRPIPE) is recovered
// (resumed or prepared) and counted, each recovery of a row with no frame
// moved between them after a wait twice as long as the last; any other
// error, and a ninth recovery in a row, fails the device: the thread's I/O
// stops with one line on the standard error stream, and the clock then gets
// silence (counted as starved frames) or its frames are dropped (counted).
// No wait of the thread, of a finish or of the end is without a bound: a
// sound server that has gone or stopped leaves a close waiting no longer
// than kGiveUp and the PCM's delay.
#include "alsa_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// alsa-lib's error.h declares snd_lib_error_set_local outside its
// extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

#include "fifo.h"
#include "io_poll.h"
#include "rate_marks.h"
#include "resample.h"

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

using Fifo = FrameFifo<kFrameWords>;

constexpr int kFifoLog2 = 15;                     // 32768 frames: 0.68 s at 48 kHz
constexpr snd_pcm_uframes_t kPeriod = 1024;       // frames asked for per period
constexpr unsigned kPeriods = 4;                  // periods asked for per buffer
constexpr int kWaitMs = 20;                       // the longest the thread waits at once
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr int kAheadMs = 20;                      // playback: frames kept queued for the device
constexpr int64_t kStallNs = 500000000;           // a device that moves nothing this long stalls
constexpr int kRecoveries = 8;                    // recoveries in a row with no frame moved: failed
constexpr int kBackOffMs = 64;                    // the longest wait before a recovery
// Playback at a finish or at the end: a device that takes no frame this long
// gets no more of them, and what it holds gets this long beyond its delay
// to play out.
constexpr auto kGiveUp = std::chrono::milliseconds(500);

// The PCM as the thread uses it.
struct Pcm {
    snd_pcm_t *pcm = nullptr;
    bool s32 = true;
    unsigned channels = 2;
    unsigned rate = 48000;        // the device's rate
    snd_pcm_uframes_t period = kPeriod;
    snd_pcm_uframes_t buffer = kPeriod * kPeriods;
};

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
    snd_pcm_uframes_t period = kPeriod, buffer = kPeriod * kPeriods;
    unsigned r = static_cast<unsigned>(rate);
    if (snd_pcm_hw_params_any(pcm, hw) < 0)
        step = "it has no configuration";
    else if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        step = "it refuses interleaved access";
    // The driver resamples (libsoxr), not alsa-lib: a PCM without the rate
    // asked for is opened at its nearest.
    else if (snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) < 0)
        step = "its rate cannot be fixed";
    if (!step && snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S32_LE) < 0) {
        s32 = false;
        if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0)
            step = "it refuses every format (S32_LE, S16_LE)";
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
    out->s32 = s32;
    out->channels = channels;
    out->rate = r;
    out->period = std::clamp<snd_pcm_uframes_t>(period, 16, 8192);
    out->buffer = buffer;
    return nullptr;
}

// The device as the clock of its side, as the clock sees it: n, the frames
// the device offers or asks for now, unless it has failed or has moved no
// frame for kStallNs of the clock's time, when its side falls back to the
// software clock (-1) until the device moves again.
class Pace {
public:
    void reset() { quiet_since_ = -1; }
    int64_t device_frames(int64_t n, uint32_t moved_count, int64_t t, bool failed)
    {
        if (failed)
            return -1;
        if (moved_count != moved_ || quiet_since_ < 0) {
            moved_ = moved_count;
            quiet_since_ = t;
        }
        return t - quiet_since_ > kStallNs ? -1 : n;
    }

private:
    int64_t quiet_since_ = -1;   // when the device last moved a frame, as the clock saw it
    uint32_t moved_ = 0;
};

// What both directions share: the PCM, the thread's wake-up and the counts
// it keeps.
class AlsaThread {
public:
    AlsaThread(const Pcm &pcm, std::string name)
        : pcm_(pcm), name_(std::move(name)),
          bytes_(pcm.channels * (pcm.s32 ? 4u : 2u)),
          raw_(pcm.period * bytes_)
    {
    }

protected:
    // Sleeps until told, stopped, or kPoll has passed.
    void sleep() { waker_.sleep(kPoll, stop_); }
    void tell() { waker_.tell(); }
    void join(std::thread &thread)
    {
        stop_.store(true, std::memory_order_release);
        tell();
        thread.join();
    }
    // The line at the end of service, when a count is not zero.
    void report(const char *side, int64_t lost, const char *what) const
    {
        const long long xruns = xruns_.load(std::memory_order_relaxed);
        if (lost > 0 || xruns > 0)
            fprintf(stderr, "hdsp: %s ALSA PCM %s: %lld %s while the device thread fell "
                    "behind, %lld xruns recovered\n", side, name_.c_str(),
                    static_cast<long long>(lost), what, xruns);
    }

    // Handles a negative result of snd_pcm_readi or writei: true when the
    // thread may go on.  An xrun or a suspend is recovered here rather than
    // by snd_pcm_recover, which waits for a suspended device to resume
    // without a bound.  A device whose recoveries all succeed while no frame
    // moves (a sound server that has gone away: every prepare succeeds, the
    // next call is an xrun again, tens of thousands of times a second) has
    // failed after kRecoveries in a row; each recovery of a row waits twice
    // as long as the last before it, so that a device that will come back
    // has the time to.
    bool recover(snd_pcm_sframes_t err)
    {
        if (err == -EAGAIN) {
            // A server that has gone says so here too.
            const int waited = snd_pcm_wait(pcm_.pcm, kWaitMs);
            return waited >= 0 || waited == -EAGAIN || recover(waited);
        }
        char why[64] = "";
        if (err == -EPIPE || err == -ESTRPIPE) {
            if (futile_ == kRecoveries) {
                snprintf(why, sizeof why, " after %d recoveries in a row with no frame moved",
                         kRecoveries);
            } else {
                if (futile_ > 0)
                    back_off(std::min(kBackOffMs, 1 << (futile_ - 1)));
                ++futile_;
                xruns_.fetch_add(1, std::memory_order_relaxed);
                // A device still resuming (-EAGAIN) is tried again at the
                // next call, as a recovery of the row.
                int done = err == -ESTRPIPE ? snd_pcm_resume(pcm_.pcm) : -EPIPE;
                if (done < 0 && done != -EAGAIN)
                    done = snd_pcm_prepare(pcm_.pcm);
                if (done == 0 || done == -EAGAIN)
                    return true;
            }
        }
        fprintf(stderr, "hdsp: ALSA PCM %s: %s%s; no more frames move through it\n",
                name_.c_str(), snd_strerror(static_cast<int>(err)), why);
        return false;
    }
    // A read or write has moved frames: the device works.
    void moved() { futile_ = 0; }
    // Waits ms milliseconds, or until the thread is to stop.
    void back_off(int ms)
    {
        waker_.pause(std::chrono::milliseconds(ms), stop_);
    }

    // A hardware frame's words from the PCM's samples and back.
    void to_words(const unsigned char *raw, size_t n, int32_t *words) const
    {
        const unsigned c = pcm_.channels;
        for (size_t f = 0; f < n; ++f)
            for (int h = 0; h < kFrameWords; ++h) {
                const size_t i = f * c + static_cast<unsigned>(h) % c;
                int32_t v;
                if (pcm_.s32) {
                    const unsigned char *p = raw + i * 4;
                    v = static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 |
                                             uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) >> 8;
                } else {
                    const unsigned char *p = raw + i * 2;
                    v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)) * 256;
                }
                words[f * kFrameWords + h] = v;
            }
    }
    void to_samples(const int32_t *words, size_t n, unsigned char *raw) const
    {
        const unsigned c = pcm_.channels;
        for (size_t f = 0; f < n; ++f)
            for (unsigned ch = 0; ch < c; ++ch) {
                const int32_t w = words[f * kFrameWords + ch];
                const size_t i = f * c + ch;
                if (pcm_.s32) {
                    const uint32_t u = static_cast<uint32_t>(w) << 8;
                    for (int b = 0; b < 4; ++b)
                        raw[i * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
                } else {
                    const uint16_t u = static_cast<uint16_t>(w >> 8);
                    raw[i * 2] = static_cast<unsigned char>(u);
                    raw[i * 2 + 1] = static_cast<unsigned char>(u >> 8);
                }
            }
    }

    const Pcm pcm_;
    const std::string name_;
    const size_t bytes_;                 // bytes of one PCM frame
    std::vector<unsigned char> raw_;     // one period of PCM frames
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> xruns_{0};
    int futile_ = 0;                     // the thread's recoveries since a frame last moved
    Waker waker_;
};

// ---- capture ----
//
// The clock's restart, stop and rate changes are requests: the clock gives
// whether to capture and at which rate, and raises the request number.
// Until the thread acknowledges that number, the clock gets nothing from the
// buffer; the thread, seeing the request, starts or stops the PCM (a stop
// drops what the device holds, a start begins afresh), makes the resampler
// for the new rate, records how many frames it had pushed so far and raises
// the acknowledged number; the clock then drops exactly the frames pushed
// before that.  So the first frame of a session is the device's first after
// the start, and no frame of an old rate follows a rate change.  While the
// buffer is full the thread does not read, and a real device then overruns
// (counted as an xrun).
class AlsaSource : public Source, AlsaThread {
public:
    AlsaSource(const Pcm &pcm, std::string name, int rate)
        : AlsaThread(pcm, std::move(name)), fifo_(kFifoLog2), rate_(rate > 0 ? rate : int(pcm.rate))
    {
        req_rate_.store(rate_, std::memory_order_relaxed);
        thread_ = std::thread([this] { run(); });
    }
    ~AlsaSource() override
    {
        join(thread_);
        snd_pcm_close(pcm_.pcm);
        report("input", starved_, "frames of silence");
    }

    void restart() override { request(true); }
    void stop() override { request(false); }
    void rate_changed(int rate) override
    {
        if (rate > 0 && rate != rate_) {
            rate_ = rate;
            request(capturing_);
        }
    }

    void read(int32_t *frames, size_t count, int rate) override
    {
        rate_changed(rate);
        catch_up();
        const size_t n = pending_ ? 0 : fifo_.pop(frames, count);
        std::fill(frames + n * kFrameWords, frames + count * kFrameWords, 0);
        frames_ += static_cast<int64_t>(n);
        starved_ += static_cast<int64_t>(count - n);
    }

    int64_t device_frames(int64_t t) override
    {
        catch_up();
        const int64_t n = pending_ ? 0 : static_cast<int64_t>(fifo_.queued());
        return pace_.device_frames(n, fifo_.pushed(), t, failed_.load(std::memory_order_acquire));
    }

    bool threaded() const override { return true; }
    IoCounts counts() const override
    {
        return IoCounts{starved_, 0, frames_, xruns_.load(std::memory_order_relaxed)};
    }
    // Caught up: not capturing, the device failed, or the buffer has no room
    // for another period.
    bool settled() override
    {
        catch_up();
        return !pending_ && (!capturing_ || failed_.load(std::memory_order_acquire) ||
                             fifo_.capacity() - fifo_.queued() < pcm_.period);
    }

private:
    void request(bool capture)
    {
        capturing_ = capture;
        req_rate_.store(rate_, std::memory_order_relaxed);
        req_run_.store(capture, std::memory_order_relaxed);
        req_.store(++asked_, std::memory_order_release);
        pending_ = true;
        pace_.reset();
        tell();
    }

    void catch_up()
    {
        if (pending_ && ack_.load(std::memory_order_acquire) == asked_) {
            fifo_.discard_to(boundary_.load(std::memory_order_relaxed));
            pending_ = false;
        }
    }

    void run()
    {
        std::vector<int32_t> words(pcm_.period * kFrameWords);
        WordBuffer out;                 // frames made, not yet pushed from out_at on
        size_t out_at = 0;
        std::unique_ptr<Resampler> resampler;
        uint32_t serving = 0;
        bool running = false, prepared = true;
        while (!stop_.load(std::memory_order_acquire)) {
            const uint32_t asked = req_.load(std::memory_order_acquire);
            if (asked != serving) {
                serving = asked;
                const bool run = req_run_.load(std::memory_order_relaxed);
                const int rate = req_rate_.load(std::memory_order_relaxed);
                if (running && !run && !failed_.load(std::memory_order_relaxed)) {
                    snd_pcm_drop(pcm_.pcm);
                    prepared = false;
                }
                if (run && !prepared && !failed_.load(std::memory_order_relaxed)) {
                    snd_pcm_prepare(pcm_.pcm);
                    prepared = true;
                }
                running = run;
                resampler.reset();
                if (rate != static_cast<int>(pcm_.rate))
                    resampler = std::make_unique<Resampler>(static_cast<int>(pcm_.rate), rate, kFrameWords);
                out.clear();
                out_at = 0;
                boundary_.store(fifo_.pushed(), std::memory_order_relaxed);
                ack_.store(asked, std::memory_order_release);
            }
            if (out_at * kFrameWords < out.size()) {
                out_at += fifo_.push(out.data() + out_at * kFrameWords,
                                     out.size() / kFrameWords - out_at);
                if (out_at * kFrameWords < out.size())
                    sleep();
                continue;
            }
            if (!running || failed_.load(std::memory_order_relaxed)) {
                sleep();
                continue;
            }
            const snd_pcm_sframes_t got = pcm_readi(pcm_.pcm, raw_.data(), pcm_.period);
            if (got < 0) {
                if (!recover(got))
                    failed_.store(true, std::memory_order_release);
                continue;
            }
            const size_t n = static_cast<size_t>(got);
            if (n > 0)
                moved();
            to_words(raw_.data(), n, words.data());
            out.clear();
            out_at = 0;
            if (!resampler)
                out.append(words.data(), n * kFrameWords);
            else if (resampler->ok())
                resampler->process(words.data(), n, out);
        }
    }

    Fifo fifo_;
    std::atomic<uint32_t> req_{0}, ack_{0}, boundary_{0};
    std::atomic<int> req_rate_{0};
    std::atomic<bool> req_run_{false};
    std::atomic<bool> failed_{false};

    // The clock's side, under the driver's lock.
    int rate_;
    bool capturing_ = false;
    uint32_t asked_ = 0;
    bool pending_ = false;
    Pace pace_;
    int64_t starved_ = 0, frames_ = 0;

    std::thread thread_;
};

// ---- playback ----
//
// The clock pushes the frames it plays (dropped, and counted, when the
// buffer is full), with a mark before the first frame at a new rate; the
// thread resamples them to the device's rate where the two differ and
// writes them a period at most at a time.  When the buffer runs dry a real
// device underruns (counted as an xrun).  The end of a session (the last
// port closed) is a finish, as for a file: the thread writes the frames
// handed over up to it, lets the PCM play them out and prepares it again,
// then reports the finish done.  Every wait of a finish and of the end of
// the thread is bounded (kGiveUp), so that a close returns whatever the
// device does.
struct SinkShared {
    std::atomic<uint32_t> finish_req{0};
    std::atomic<uint32_t> finish_at{0};
    std::mutex mu;                  // guards the two below
    std::condition_variable done;
    uint32_t finish_done = 0;
    bool exited = false;
};

class AlsaSink : public Sink, AlsaThread {
public:
    AlsaSink(const Pcm &pcm, std::string name, int rate)
        : AlsaThread(pcm, std::move(name)), shared_(std::make_shared<SinkShared>()),
          marks_(rate > 0 ? rate : int(pcm.rate)), in_rate_(marks_.rate()), fifo_(kFifoLog2)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~AlsaSink() override
    {
        // The thread plays out what it wrote before it ends (the close
        // alone would drop it).
        join(thread_);
        snd_pcm_close(pcm_.pcm);
        report("output", dropped_ + lost_.load(std::memory_order_relaxed), "frames dropped");
    }

    void write(const int32_t *frames, const unsigned char *, size_t count, int rate) override
    {
        marks_.push(fifo_, frames, count, rate, &frames_, &dropped_);
    }

    // Enough to keep kAheadMs of frames queued before the device.
    int64_t device_frames(int64_t t) override
    {
        const int64_t ahead = std::max<int64_t>(1, int64_t{marks_.rate()} * kAheadMs / 1000);
        const int64_t n = std::max<int64_t>(0, ahead - static_cast<int64_t>(fifo_.queued()));
        return pace_.device_frames(n, written_.load(std::memory_order_acquire), t,
                                   failed_.load(std::memory_order_acquire));
    }

    std::function<void()> finish() override
    {
        pace_.reset();
        shared_->finish_at.store(fifo_.pushed(), std::memory_order_relaxed);
        shared_->finish_req.store(++finishes_, std::memory_order_release);
        tell();
        return [s = shared_, n = finishes_] {
            std::unique_lock<std::mutex> lock(s->mu);
            s->done.wait(lock, [&] { return s->finish_done >= n || s->exited; });
        };
    }

    bool threaded() const override { return true; }
    // Dropped: those the buffer had no room for, and those the thread threw
    // away once the device had failed.
    IoCounts counts() const override
    {
        return IoCounts{0, dropped_ + lost_.load(std::memory_order_relaxed), frames_,
                        xruns_.load(std::memory_order_relaxed)};
    }
    // Every frame handed over has been written to the PCM (or, once the
    // device has failed, thrown away and counted).
    bool settled() override { return written_.load(std::memory_order_acquire) == fifo_.pushed(); }

private:
    void run()
    {
        SinkShared &s = *shared_;
        std::vector<int32_t> block(pcm_.period * kFrameWords);
        WordBuffer out;                            // device-rate frames to write
        std::vector<unsigned char> raw;
        size_t have = 0, at = 0;   // frames of out converted into raw, and written of them
        uint32_t done = 0;
        // When the device last took frames or had none waiting, and whether
        // the frames up to the finish asked for (or, once the thread is to
        // stop, all of them) are thrown away: at a finish or at the end, a
        // device that has taken none for kGiveUp (a sound server that is
        // stopped) gets no more, so that the close returns.
        auto taken = std::chrono::steady_clock::now();
        bool abandon = false;
        for (;;) {
            const bool stopping = stop_.load(std::memory_order_acquire);
            const uint32_t asked = s.finish_req.load(std::memory_order_acquire);
            if (at == have) {
                size_t avail = pcm_.period;
                if (asked != done)
                    avail = std::min<size_t>(avail, s.finish_at.load(std::memory_order_relaxed) -
                                                        fifo_.popped());
                const size_t n = fifo_.pop(block.data(), avail);
                out.clear();
                if (failed_.load(std::memory_order_relaxed) || abandon)
                    split_at_marks(
                        block.data(), n,
                        [this](const int32_t *, size_t k) {
                            lost_.fetch_add(static_cast<int64_t>(k), std::memory_order_relaxed);
                        },
                        [](int) {});
                else
                    take(block.data(), n, out);
                // At a finish, what the resampler holds is played too.
                if (n == 0 && asked != done &&
                    fifo_.popped() == s.finish_at.load(std::memory_order_relaxed))
                    flush_resampler(out);
                have = out.size() / kFrameWords;
                at = 0;
                raw.resize(have * bytes_);
                to_samples(out.data(), have, raw.data());
                if (have == 0) {
                    taken = std::chrono::steady_clock::now();
                    if (n > 0)
                        written_.store(fifo_.popped(), std::memory_order_release);
                }
            }
            if (at < have) {
                const snd_pcm_sframes_t put = pcm_writei(pcm_.pcm, raw.data() + at * bytes_, have - at);
                if (put > 0) {
                    at += static_cast<size_t>(put);
                    moved();
                    taken = std::chrono::steady_clock::now();
                } else if (put < 0 && !recover(put)) {
                    lose(have - at);
                    at = have;
                    failed_.store(true, std::memory_order_release);
                } else if ((stopping || asked != done) &&
                           std::chrono::steady_clock::now() - taken > kGiveUp) {
                    lose(have - at);
                    at = have;
                    abandon = true;
                }
                if (at == have)
                    written_.store(fifo_.popped(), std::memory_order_release);
                continue;
            }
            if (asked != done && fifo_.popped() == s.finish_at.load(std::memory_order_relaxed)) {
                if (!failed_.load(std::memory_order_relaxed))
                    play_out();
                abandon = false;
                taken = std::chrono::steady_clock::now();
                done = asked;
                std::lock_guard<std::mutex> lock(s.mu);
                s.finish_done = done;
                s.done.notify_all();
                continue;
            }
            if (stopping && fifo_.queued() == 0)
                break;
            sleep();
        }
        if (!failed_.load(std::memory_order_relaxed))
            play_out();
        std::lock_guard<std::mutex> lock(s.mu);
        s.exited = true;
        s.done.notify_all();
    }

    // Device-rate frames that will not be written, counted as the frames at
    // the rate they were handed over at.
    void lose(size_t frames)
    {
        lost_.fetch_add(static_cast<int64_t>(
                            llround(static_cast<double>(frames) * in_rate_ / pcm_.rate)),
                        std::memory_order_relaxed);
    }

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
        snd_pcm_t *pcm = pcm_.pcm;
        // The frames written that the device has yet to play, or -1 once it
        // has stopped (an underrun at the end of what was written).
        auto left = [&]() -> int64_t {
            snd_pcm_sframes_t delay = 0;
            const snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
            if (avail < 0 || snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING)
                return -1;
            if (snd_pcm_delay(pcm, &delay) < 0)
                delay = 0;
            return std::max<int64_t>({0, int64_t(pcm_.buffer) - avail, delay});
        };
        auto frames_time = [&](int64_t frames) {
            return microseconds(frames * 1000000 / pcm_.rate);
        };
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED &&
            snd_pcm_avail(pcm) < static_cast<snd_pcm_sframes_t>(pcm_.buffer))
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

    // n frames from the buffer, rate marks among them, at the device's rate
    // appended to out.
    void take(const int32_t *words, size_t n, WordBuffer &out)
    {
        split_at_marks(
            words, n, [&](const int32_t *w, size_t k) { convert(w, k, out); },
            [&](int rate) {
                flush_resampler(out);
                in_rate_ = rate;
            });
    }

    void convert(const int32_t *words, size_t n, WordBuffer &out)
    {
        if (n == 0)
            return;
        if (in_rate_ == static_cast<int>(pcm_.rate)) {
            out.append(words, n * kFrameWords);
            return;
        }
        if (!resampler_)
            resampler_ = std::make_unique<Resampler>(in_rate_, static_cast<int>(pcm_.rate), kFrameWords);
        if (resampler_->ok())
            resampler_->process(words, n, out);
    }

    void flush_resampler(WordBuffer &out)
    {
        if (resampler_ && resampler_->ok())
            resampler_->process(nullptr, 0, out);
        resampler_.reset();
    }

    const std::shared_ptr<SinkShared> shared_;
    // The clock's side, under the driver's lock.
    uint32_t finishes_ = 0;
    int64_t dropped_ = 0, frames_ = 0;
    RateMarks marks_;
    Pace pace_;

    // The thread's side.
    int in_rate_;
    std::unique_ptr<Resampler> resampler_;

    Fifo fifo_;
    std::atomic<uint32_t> written_{0};   // the frames popped and written, as fifo_.popped()
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> lost_{0};
    std::thread thread_;
};

} // namespace

std::unique_ptr<Source> make_alsa_source(const std::string &pcm, int rate, std::string *reason)
{
    Pcm p;
    if (open_pcm(pcm, SND_PCM_STREAM_CAPTURE, rate, &p, reason))
        return nullptr;
    return std::make_unique<AlsaSource>(p, pcm.empty() ? "default" : pcm, rate);
}

std::unique_ptr<Sink> make_alsa_sink(const std::string &pcm, int rate, std::string *reason)
{
    Pcm p;
    if (open_pcm(pcm, SND_PCM_STREAM_PLAYBACK, rate, &p, reason))
        return nullptr;
    return std::make_unique<AlsaSink>(p, pcm.empty() ? "default" : pcm, rate);
}

} // namespace hdsp
