#include "threaded_io.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "fifo.h"
#include "rate_marks.h"

namespace hdsp {

// ---- samples ----

size_t DeviceFormat::frame_bytes() const
{
    return static_cast<size_t>(channels) * (sample == Sample::s16 ? 2 : 4);
}

namespace {

// The map of words_from: the sample channel each of w words takes.
struct ChannelMap {
    int of[kFrameWords];
    ChannelMap(int c, int w)
    {
        for (int h = 0; h < w; ++h)
            of[h] = c < w ? h % c : h;
    }
};

template <class T, class Word>
void from(const void *samples, int c, size_t n, int32_t *words, int w, Word word)
{
    const T *in = static_cast<const T *>(samples);
    const ChannelMap map(c, w);
    for (size_t f = 0; f < n; ++f, in += c, words += w)
        for (int h = 0; h < w; ++h)
            words[h] = word(in[map.of[h]]);
}

template <class T, class Out>
void to(const int32_t *words, int w, size_t n, void *samples, int c, Out out)
{
    T *o = static_cast<T *>(samples);
    for (size_t f = 0; f < n; ++f, o += c, words += w)
        for (int ch = 0; ch < c; ++ch)
            o[ch] = out(words[ch]);
}

} // namespace

void words_from(Sample s, const void *samples, int c, size_t n, int32_t *words, int w)
{
    switch (s) {
    case Sample::s16:
        return from<int16_t>(samples, c, n, words, w, [](int16_t v) { return int32_t{v} * 256; });
    case Sample::s32:
        return from<int32_t>(samples, c, n, words, w, [](int32_t v) { return v >> 8; });
    case Sample::f32:
        return from<float>(samples, c, n, words, w, [](float v) {
            return word_of_scaled(static_cast<double>(v) * kFullScale);
        });
    case Sample::word:
        return from<int32_t>(samples, c, n, words, w, [](int32_t v) { return v; });
    }
}

void words_to(Sample s, const int32_t *words, int w, size_t n, void *samples, int c)
{
    switch (s) {
    case Sample::s16:
        return to<int16_t>(words, w, n, samples, c,
                           [](int32_t v) { return static_cast<int16_t>(v >> 8); });
    case Sample::s32:
        return to<int32_t>(words, w, n, samples, c, [](int32_t v) {
            return static_cast<int32_t>(static_cast<uint32_t>(v) << 8);
        });
    case Sample::f32:
        return to<float>(words, w, n, samples, c,
                         [](int32_t v) { return static_cast<float>(v / kFullScale); });
    case Sample::word:
        return to<int32_t>(words, w, n, samples, c, [](int32_t v) { return v; });
    }
}

// ---- the thread ----

IoThread::~IoThread()
{
    if (thread_.joinable())
        stop_and_join();
}

void IoThread::stop_and_join()
{
    stop_.store(true, std::memory_order_release);
    tell();
    if (thread_.joinable())
        thread_.join();
}

bool IoThread::stop_and_wait(int wait_ms)
{
    stop_.store(true, std::memory_order_release);
    tell();
    std::unique_lock<std::mutex> lock(mu_);
    if (exit_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return exited_; }))
        return true;
    let_go_ = true;
    lock.unlock();
    thread_.detach();
    return false;
}

bool IoThread::exit()
{
    std::lock_guard<std::mutex> lock(mu_);
    exited_ = true;
    exit_cv_.notify_all();
    return let_go_;
}

namespace {

using Fifo = FrameFifo<kFrameWords>;

constexpr int kFifoLog2 = 15;   // 32768 frames: 0.68 s at 48 kHz
// How long a device thread with nothing to do until it is told sleeps at
// most: a capture stopped between sessions, a playback in a session with no
// write port or with no session at all.
constexpr std::chrono::milliseconds kIdlePoll{1000};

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
    static constexpr int64_t kStallNs = 500000000;
    int64_t quiet_since_ = -1;   // when the device last moved a frame, as the clock saw it
    uint32_t moved_ = 0;
};

// The line at the end of service, when a count is not zero: the input's
// silence, the output's frames dropped (those its buffer had no room for,
// behind, and those the device could not take, lost) and the xruns.
void report(const char *side, const ThreadOptions &o, int64_t starved, int64_t behind,
            int64_t lost, int64_t xruns)
{
    std::string line;
    auto part = [&](const std::string &text) { line += (line.empty() ? "" : ", ") + text; };
    const std::string fell = std::string(" while the ") + o.thread + " thread fell behind";
    if (starved > 0)
        part(std::to_string(starved) + " frames of silence" + fell);
    if (behind > 0 && lost > 0)
        part(std::to_string(behind + lost) + " frames dropped: " + std::to_string(behind) + fell +
             ", " + std::to_string(lost) + " that could not be written");
    else if (behind > 0)
        part(std::to_string(behind) + " frames dropped" + fell);
    else if (lost > 0)
        part(std::to_string(lost) + " frames dropped that could not be written");
    if (xruns > 0)
        part(std::to_string(xruns) + " xruns recovered");
    if (!line.empty())
        fprintf(stderr, "hdsp: %s %s: %s\n", side, o.what.c_str(), line.c_str());
}

// Names the calling I/O thread "hdsp-file-in", "hdsp-device-out" and so on,
// so that top, perf and /proc tell the driver's threads apart.  A name that
// does not fit (15 characters) is left unset: the thread keeps the process's.
void name_thread(const ThreadOptions &o, const char *side)
{
    const std::string name = std::string("hdsp-") + o.thread + "-" + side;
    (void)pthread_setname_np(pthread_self(), name.c_str());
}

// ---- the threaded source ----

class ThreadedSource : public Source {
public:
    ThreadedSource(std::unique_ptr<InputDevice> device, const ThreadOptions &o, int rate)
        : device_(std::move(device)), options_(o), format_(device_->format),
          heads_(device_->heads), thread_(o.poll), rate_(rate > 0 ? rate : format_.rate),
          fifo_(kFifoLog2), samples_(o.block * format_.frame_bytes())
    {
        // The thread serves this at its start: no tell, which it would
        // take for another request and sleep once more than it has to.
        // Made at once, its head: the source is made without the lock.
        request(0, !o.stops, rate_, false);
        if (change_) {
            change_->make();
            change_->install_in(*this, false);
            change_.reset();
        }
        thread_.start([this] { name_thread(options_, "in"); run(); }, [this] { device_.reset(); });
    }
    ~ThreadedSource() override
    {
        thread_.stop_and_join();
        device_.reset();
        report("input", options_, starved_, 0, 0, xruns_.load(std::memory_order_relaxed));
    }

    bool let_go(int wait_ms) override
    {
        if (thread_.stop_and_wait(wait_ms))
            return true;
        // The thread closes the device if its read ever returns; this object
        // is never destroyed.
        report("input", options_, starved_, 0, 0, xruns_.load(std::memory_order_relaxed));
        return false;
    }

    void restart() override
    {
        ++sessions_;
        if (!run_ || from_ != 0 || played_ != 0)
            request(0, true, rate_);
    }
    void stop() override
    {
        if (options_.stops)
            request(0, false, rate_);
    }
    // A new rate asks the thread at once, so that its frames at the new rate
    // are on their way before the clock next reads.  Past the end of an
    // input played once there is nothing to ask for: the silence goes on at
    // the new rate, and no frame of the end is played again (the position
    // reckoned from the frames played may fall a frame short of the end);
    // nor is there for a device stopped until the next session.
    void rate_changed(int rate) override { change_rate(rate, true); }

    std::unique_ptr<SourceChange> take_change() override { return std::move(change_); }
    bool changing() const override { return changing_; }

    void pull(size_t count, int rate, int32_t *scratch, FrameRuns take) override
    {
        // The driver tells of a new rate before it reads at it; a rate it
        // has not told of is asked for here, without a head, as no change
        // made of it would be taken.
        change_rate(rate, false);
        catch_up();
        const size_t head = head_.size() / kFrameWords;
        size_t n = std::min(count, head - head_at_);
        if (n > 0)
            take(head_.data() + head_at_ * kFrameWords, n);
        head_at_ += n;
        bool ended = at_end_ || (head_at_ == head && head_is_all_);
        if (n < count && !pending_ && !ended) {
            // Loaded before the regions: when the thread said it had pushed
            // its last frame, they hold every frame.
            ended = ended_.load(std::memory_order_acquire);
            const FrameRegions r = fifo_.read_regions(count - n);
            if (r.first_frames > 0)
                take(r.first, r.first_frames);
            if (r.second_frames > 0)
                take(r.second, r.second_frames);
            fifo_.release(r.frames());
            n += r.frames();
        }
        if (n < count) {
            int32_t *const silence = scratch + n * kFrameWords;
            std::fill(silence, silence + (count - n) * kFrameWords, 0);
            take(silence, count - n);
        }
        played_ += static_cast<int64_t>(n);
        frames_ += static_cast<int64_t>(n);
        if (!ended)
            starved_ += static_cast<int64_t>(count - n);
        else if (n < count)
            at_end_ = true;   // every frame of the request played
    }

    void read(int32_t *frames, size_t count, int rate) override
    {
        size_t at = 0;
        auto copy = [&](int32_t *words, size_t n) {
            if (words != frames + at * kFrameWords)
                std::copy_n(words, n * kFrameWords, frames + at * kFrameWords);
            at += n;
        };
        pull(count, rate, frames, FrameRuns(copy));
    }

    int64_t device_frames(int64_t t) override
    {
        if (!options_.paced)
            return -1;
        catch_up();
        const int64_t n = pending_ ? 0 : static_cast<int64_t>(fifo_.queued());
        return pace_.device_frames(n, fifo_.pushed(), t, failed_.load(std::memory_order_acquire));
    }
    bool paces_itself() const override { return options_.paced; }
    void size_for(int64_t queue) override { queue_ = queue; }
    bool buffering(int64_t *period, int64_t *buffer) const override
    {
        return device_->buffering(period, buffer);
    }

    bool threaded() const override { return true; }
    IoCounts counts() const override
    {
        return IoCounts{starved_, 0, frames_, xruns_.load(std::memory_order_relaxed)};
    }
    // Caught up: the last request served, and the thread waiting for the
    // clock (its buffer has no room for a block), or with nothing to read
    // (the whole input pushed, a device stopped or failed).
    bool settled() override
    {
        catch_up();
        return !pending_ && (!run_ || failed_.load(std::memory_order_acquire) ||
                             ended_.load(std::memory_order_acquire) ||
                             fifo_.capacity() - fifo_.queued() <
                                 block_.load(std::memory_order_relaxed));
    }

private:
    // A request's head, made from the device's heads without the driver's
    // lock, and installed under it (threaded_io.h).
    class HeadChange : public SourceChange {
    public:
        HeadChange(std::shared_ptr<const HeadMaker> heads, const SourceRequest &r, uint32_t number)
            : heads_(std::move(heads)), request_(r), number_(number), head_{r.from, 0, false}
        {
        }
        void make() override
        {
            try {
                head_ = heads_->head(request_, words_);
            } catch (const std::bad_alloc &) {
                // No head: the thread serves the request from its start.
                words_.clear();
                head_ = SourceHead{request_.from, 0, false};
            }
        }
        void install(Source &source) override
        {
            install_in(static_cast<ThreadedSource &>(source), true);
        }
        void install_in(ThreadedSource &source, bool tell)
        {
            source.install(number_, std::move(words_), head_, tell);
        }

    private:
        const std::shared_ptr<const HeadMaker> heads_;
        const SourceRequest request_;
        const uint32_t number_;
        WordBuffer words_;
        SourceHead head_;
    };

    void change_rate(int rate, bool with_head)
    {
        if (rate == rate_ || rate <= 0)
            return;
        if (at_end_ || !run_)
            rate_ = rate;
        else
            request(device_->position(SourceRequest{from_, run_, rate_}, played_), true, rate, true,
                    with_head);
    }

    // Raises a request, the clock's side set for it.  One with a head
    // leaves its change to make (change_), and the thread learns of it
    // when the head is installed; else the thread is asked at once.  The
    // change is made first: a failure to allocate it changes nothing.
    void request(int64_t from, bool run, int rate, bool tell = true, bool with_head = true)
    {
        std::unique_ptr<HeadChange> change;
        if (run && with_head && heads_)
            change = std::make_unique<HeadChange>(heads_, SourceRequest{from, run, rate},
                                                  asked_ + 1);
        rate_ = rate;
        from_ = from;
        run_ = run;
        played_ = 0;
        at_end_ = false;
        head_.clear();
        head_at_ = 0;
        head_is_all_ = false;
        ++asked_;
        pending_ = true;
        // Every frame queued now was made before the request.
        fifo_.discard_all();
        pace_.reset();
        changing_ = change != nullptr;
        change_ = std::move(change);
        if (!changing_)
            ask(SourceHead{from, 0, false}, tell);
    }

    // The head of request number, made: played from now on, and the thread
    // asked for the frames after it.  Nothing when a later request has
    // overtaken it.
    void install(uint32_t number, WordBuffer words, const SourceHead &head, bool tell)
    {
        if (number != asked_)
            return;
        head_ = std::move(words);
        head_at_ = 0;
        head_is_all_ = head.all;
        changing_ = false;
        ask(head, tell);
    }

    // Hands the last request to the thread, from where the head leaves it.
    void ask(const SourceHead &head, bool tell)
    {
        {
            std::lock_guard<std::mutex> lock(req_mu_);
            asked_request_ =
                Asked{asked_, SourceRequest{head.from, run_, rate_, queue_, sessions_}, head.skip};
        }
        req_.store(asked_, std::memory_order_release);
        if (tell)
            thread_.tell();
    }

    // Drops the frames of older requests: once the thread has acknowledged
    // the last one, those it pushed before; until then, all it has pushed.
    void catch_up()
    {
        if (!pending_)
            return;
        // Taken before the acknowledgement is loaded: a frame pushed after
        // the acknowledgement would make that load see it.
        const uint32_t pushed = fifo_.popped() + static_cast<uint32_t>(fifo_.queued());
        if (ack_.load(std::memory_order_acquire) != asked_) {
            fifo_.discard_to(pushed);
            return;
        }
        const uint32_t before = fifo_.popped();
        fifo_.discard_to(boundary_.load(std::memory_order_relaxed));
        pending_ = false;
        // The room it may be waiting for.  Only where old frames were
        // dropped: a tell with nothing to do would show as a sleep of the
        // thread before it sees the next request.
        if (fifo_.popped() != before)
            thread_.tell();
    }

    // The thread.  A device that paces its side runs the side's period
    // after each step: for the frames just read, or, after a wait for the
    // device or once it has failed, for what the software clock makes due
    // while it moves nothing.
    void run()
    {
        while (!thread_.stopping()) {
            const bool more = step();
            if (options_.paced)
                device_period(*this);
            // A device stopped between sessions has nothing to do until
            // the next request, which tells it.
            if (!more)
                running_ ? thread_.sleep() : thread_.sleep(kIdlePoll);
        }
    }

    // One step of the thread: serves a new request, pushes what it has
    // made, or reads and makes more.  False when it must wait (no room for
    // a block, the whole input pushed, nothing to read).
    bool step()
    {
        if (req_.load(std::memory_order_acquire) != serving_)
            serve();
        if (made_at_ < made_.size() / channels_) {
            push_made();
            if (made_at_ < made_.size() / channels_)
                return false;
        }
        made_.clear();   // every frame of it pushed, or dropped as the head's
        made_at_ = 0;
        if (input_done_) {
            ended_.store(true, std::memory_order_release);
            return false;
        }
        const size_t block = block_.load(std::memory_order_relaxed);
        if (!running_ || failed_.load(std::memory_order_relaxed) || fifo_.room() < block)
            return false;
        const long got = device_->read(samples_.data(), block);
        if (got < 0) {
            const Recovery r = device_->recover(got, thread_);
            if (r == Recovery::failed)
                failed_.store(true, std::memory_order_release);
            else if (r == Recovery::xrun)
                xruns_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        size_t n = static_cast<size_t>(got);
        if (n == 0) {
            if (resampler_ && resampler_->ok()) {
                resampler_->process(nullptr, 0, made_);
                skip_made();
            }
            input_done_ = true;
            return true;
        }
        const unsigned char *samples = samples_.data();
        if (!resampler_) {
            // Straight into the FIFO, which has room for a block.
            const size_t drop = std::min(skip_, n);
            skip_ -= drop;
            samples += drop * format_.frame_bytes();
            n -= drop;
            const FrameRegions r = fifo_.write_regions(n);
            words_from(format_.sample, samples, format_.channels, r.first_frames, r.first,
                       kFrameWords);
            words_from(format_.sample, samples + r.first_frames * format_.frame_bytes(),
                       format_.channels, r.second_frames, r.second, kFrameWords);
            fifo_.commit(r.frames());
        } else if (resampler_->ok()) {
            // The device's channels (four at most) resampled, then mapped.
            in_.clear();
            words_from(format_.sample, samples, format_.channels, n, in_.room(n * channels_),
                       static_cast<int>(channels_));
            in_.add(n * channels_);
            resampler_->process(in_.data(), n, made_);
            skip_made();
        }
        return true;
    }

    // The request is copied whole, its number with it: one read field by
    // field could take a newer request's fields for an older number, serve
    // them, push frames, and see them dropped as made before the newer one
    // (a session's first period lost).
    void serve()
    {
        Asked a;
        {
            std::lock_guard<std::mutex> lock(req_mu_);
            a = asked_request_;
        }
        serving_ = a.number;
        const SourceRequest &r = a.request;
        device_->start(r);
        running_ = r.run;
        const size_t period = device_->period();
        block_.store(std::min(period ? period : options_.block, fifo_.capacity()),
                     std::memory_order_relaxed);
        samples_.resize(block_.load(std::memory_order_relaxed) * format_.frame_bytes());
        skip_ = static_cast<size_t>(a.skip);
        resampler_.reset();
        if (r.run && r.rate != format_.rate)
            resampler_ = std::make_unique<Resampler>(format_.rate, r.rate, static_cast<int>(channels_));
        made_.clear();
        made_at_ = 0;
        input_done_ = false;
        ended_.store(false, std::memory_order_relaxed);
        boundary_.store(fifo_.pushed(), std::memory_order_relaxed);
        ack_.store(a.number, std::memory_order_release);
    }

    // The frames made that the head gave already are not pushed.
    void skip_made()
    {
        made_at_ = std::min(skip_, made_.size() / channels_);
        skip_ -= made_at_;
    }

    // The resampled frames, mapped to the hardware's channels, into the
    // FIFO as far as it has room.
    void push_made()
    {
        const size_t left = made_.size() / channels_ - made_at_;
        const FrameRegions r = fifo_.write_regions(left);
        const int32_t *words = made_.data() + made_at_ * channels_;
        const int c = static_cast<int>(channels_);
        words_from(Sample::word, words, c, r.first_frames, r.first, kFrameWords);
        words_from(Sample::word, words + r.first_frames * channels_, c, r.second_frames, r.second,
                   kFrameWords);
        fifo_.commit(r.frames());
        made_at_ += r.frames();
    }

    std::unique_ptr<InputDevice> device_;
    const ThreadOptions options_;
    const DeviceFormat format_;
    const std::shared_ptr<const HeadMaker> heads_;   // or null
    // The channels resampled: the device's, four at most.
    const size_t channels_ = static_cast<size_t>(std::min(format_.channels, kFrameWords));
    IoThread thread_;

    // The clock's side, under the driver's lock.
    int rate_;
    int64_t from_ = 0;      // the device's position the current request starts at
    bool run_ = true;
    int64_t played_ = 0;    // frames played since (head frames included)
    WordBuffer head_;       // the first frames of the current request
    size_t head_at_ = 0;    // head frames played
    bool head_is_all_ = false;
    bool at_end_ = false;   // every frame of the request played, the input played once
    uint32_t asked_ = 0;    // the last request number raised
    bool pending_ = false;
    bool changing_ = false;                // the last request's head not yet installed
    std::unique_ptr<HeadChange> change_;   // its head to make, until the driver takes it
    Pace pace_;
    int64_t starved_ = 0, frames_ = 0;
    int64_t queue_ = 0;     // the ports' smallest queue, for the next request
    uint32_t sessions_ = 0; // restarts so far

    // Shared with the thread.
    Fifo fifo_;
    // The frames the thread reads at a time (the device's period), which it
    // waits for room for.
    std::atomic<size_t> block_{options_.block};
    struct Asked {
        uint32_t number = 0;
        SourceRequest request;
        int64_t skip = 0;    // frames of the thread's output that the head gave
    };
    std::mutex req_mu_;      // guards the one below, for a copy at a time
    Asked asked_request_;
    std::atomic<uint32_t> req_{0};   // its number, for the thread to look at
    std::atomic<uint32_t> ack_{0};
    std::atomic<uint32_t> boundary_{0};
    std::atomic<bool> ended_{false};    // the thread has pushed its last frame
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> xruns_{0};

    // The thread's.
    uint32_t serving_ = 0;   // the request served
    bool running_ = false;
    bool input_done_ = false;
    size_t skip_ = 0;        // frames still to drop: the head's
    std::unique_ptr<Resampler> resampler_;
    std::vector<unsigned char> samples_;   // a block of the device's samples
    WordBuffer in_;                        // the same as words, to resample
    WordBuffer made_;                      // resampled, not yet pushed from made_at_ on
    size_t made_at_ = 0;
};

// ---- the threaded sink ----

// The finish requests and their completion, shared with the function that
// waits for one (which may outlive the sink).
struct Finishes {
    std::mutex mu;                  // guards the two below
    std::condition_variable done_cv;
    uint32_t done = 0;
    bool exited = false;
    void report(uint32_t n, bool exit)
    {
        std::lock_guard<std::mutex> lock(mu);
        done = n;
        exited = exited || exit;
        done_cv.notify_all();
    }
};

class ThreadedSink : public Sink {
public:
    ThreadedSink(std::unique_ptr<OutputDevice> device, const ThreadOptions &o, int rate)
        : device_(std::move(device)), options_(o), format_(device_->format),
          finishes_(std::make_shared<Finishes>()), thread_(o.poll), fifo_(kFifoLog2),
          marks_(rate > 0 ? rate : format_.rate), in_rate_(marks_.rate())
    {
        thread_.start([this] { name_thread(options_, "out"); run(); }, [] {});
    }
    ~ThreadedSink() override
    {
        // The thread completes what it wrote before it ends.
        thread_.stop_and_join();
        device_.reset();
        report("output", options_, 0, dropped_, lost_.load(std::memory_order_acquire),
               xruns_.load(std::memory_order_relaxed));
    }

    void write(const int32_t *frames, const unsigned char *from_ring, size_t count,
               int rate) override
    {
        if (options_.from_program && !program_wrote_) {
            const size_t first =
                from_ring ? static_cast<size_t>(std::find(from_ring, from_ring + count, 1) - from_ring)
                          : 0;
            if (first == count)
                return;
            program_wrote_ = true;
            frames += first * kFrameWords;
            count -= first;
        }
        marks_.push(fifo_, frames, count, rate, &frames_, &dropped_);
    }

    std::function<void()> finish() override
    {
        pace_.reset();
        {
            std::lock_guard<std::mutex> lock(finish_mu_);
            finish_ = Finish{++asked_, fifo_.pushed()};
        }
        finish_req_.store(asked_, std::memory_order_release);
        thread_.tell();
        return [f = finishes_, n = asked_] {
            std::unique_lock<std::mutex> lock(f->mu);
            f->done_cv.wait(lock, [&] { return f->done >= n || f->exited; });
        };
    }

    // A device that is the clock of its side: from its own thread, the
    // period it has room for (asking_); on the manual clock's time line,
    // enough to keep ahead_ms of frames queued before it.
    int64_t device_frames(int64_t t) override
    {
        if (!options_.paced)
            return -1;
        const int64_t asking = asking_.load(std::memory_order_relaxed);
        if (asking >= 0) {
            // On the thread itself (its play_period): where the ports'
            // queues have changed since it looked, and nothing is written
            // yet, the device is sized for them before it takes a frame.
            // The queues change under this lock: a look without it may
            // come before a session's first port and its period after.
            resize_ = fresh_ && queue_.load(std::memory_order_relaxed) != sized_for_;
            return pace_.device_frames(resize_ ? 0 : asking, consumed_.load(std::memory_order_acquire),
                                       t, failed_.load(std::memory_order_acquire));
        }
        const int64_t ahead = std::max<int64_t>(1, int64_t{marks_.rate()} * options_.ahead_ms / 1000);
        const int64_t queued = static_cast<int64_t>(fifo_.capacity() - fifo_.room());
        return pace_.device_frames(std::max<int64_t>(0, ahead - queued),
                                   consumed_.load(std::memory_order_acquire), t,
                                   failed_.load(std::memory_order_acquire));
    }

    bool paces_itself() const override { return options_.paced; }
    void size_for(int64_t queue) override { queue_.store(queue, std::memory_order_relaxed); }
    bool buffering(int64_t *period, int64_t *buffer) const override
    {
        return device_->buffering(period, buffer);
    }
    void ports_changed() override
    {
        if (options_.paced)
            thread_.tell();
    }

    bool threaded() const override { return true; }
    // Dropped: those the buffer had no room for, and those the device could
    // not take (it failed, or took none for give_up at a finish).
    IoCounts counts() const override
    {
        return IoCounts{0, dropped_ + lost_.load(std::memory_order_acquire), frames_,
                        xruns_.load(std::memory_order_relaxed)};
    }
    // Every frame handed over has been written (or counted as lost).
    bool settled() override { return consumed_.load(std::memory_order_acquire) == fifo_.pushed(); }

private:
    void run()
    {
        uint32_t done = 0;
        // When the device last took frames or had none waiting, and whether
        // the frames up to the finish asked for (or, once the thread is to
        // stop, all of them) are thrown away: at a finish or at the end, a
        // device that has taken none for give_up (a sound server that is
        // stopped) gets no more, so that the close returns.
        auto taken = std::chrono::steady_clock::now();
        Finish asked;   // the last finish asked for, number and count taken together
        for (;;) {
            const bool stopping = thread_.stopping();
            if (finish_req_.load(std::memory_order_acquire) != asked.number) {
                std::lock_guard<std::mutex> lock(finish_mu_);
                asked = finish_;
            }
            const uint32_t finish_at = asked.at;
            if (at_ == out_frames()) {
                size_t avail = block_;
                if (asked.number != done)
                    avail = std::min<size_t>(avail, finish_at - fifo_.popped());
                out_.clear();
                at_ = 0;
                const FrameRegions r = fifo_.read_regions(avail);
                take(r.first, r.first_frames);
                take(r.second, r.second_frames);
                fifo_.release(r.frames());
                // At a finish, what the resampler holds is written too.
                if (r.frames() == 0 && asked.number != done && fifo_.popped() == finish_at)
                    flush_resampler();
                if (out_.empty()) {
                    taken = std::chrono::steady_clock::now();
                    if (r.frames() > 0)
                        consumed_.store(fifo_.popped(), std::memory_order_release);
                }
            }
            if (at_ < out_frames()) {
                // A device that takes nothing leaves its side to the
                // software clock after a while (Pace), as the port goes on.
                if (!write_out(stopping || asked.number != done, taken) && options_.paced)
                    (void)pace(0);
                continue;
            }
            if (asked.number != done && fifo_.popped() == finish_at) {
                if (!failed_.load(std::memory_order_relaxed))
                    device_->finish();
                fresh_ = true;
                abandon_ = false;
                taken = std::chrono::steady_clock::now();
                done = asked.number;
                finishes_->report(done, false);
                continue;
            }
            if (stopping && fifo_.queued() == 0) {
                // What the resampler holds is written before the end.
                if (resampler_) {
                    flush_resampler();
                    continue;
                }
                break;
            }
            if (options_.paced && !stopping && asked.number == done && fifo_.queued() == 0) {
                const Pacing p = play_period();
                if (p == Pacing::paced)
                    continue;
                if (p == Pacing::idle) {
                    // No session, or no write port: nothing to play until a
                    // port is attached, which tells the thread.
                    thread_.sleep(kIdlePoll);
                    continue;
                }
            }
            thread_.sleep();
        }
        if (!failed_.load(std::memory_order_relaxed))
            device_->finish();
        finishes_->report(done, true);
    }

    // Runs the output side's period for n frames (0: none the device asked
    // for, so that the software clock takes over from a device that takes
    // nothing); the frames come through write, into the buffer.
    Pacing pace(int64_t n)
    {
        asking_.store(n, std::memory_order_relaxed);
        const Pacing p = device_period(*this);
        asking_.store(-1, std::memory_order_relaxed);
        return p;
    }

    // One period of a device that paces its side, with nothing waiting to
    // be written: sized first where nothing written waits in the device;
    // then, when it has room for a period, the side's mix of a period, or
    // else a wait for the device.  Paced: frames handed over, or the device
    // waited for; idle also with a session but nothing to play (no write
    // port).
    Pacing play_period()
    {
        const uint32_t before = fifo_.pushed();
        const bool working = !failed_.load(std::memory_order_relaxed) && !abandon_;
        if (working && fresh_) {
            const int64_t queue = queue_.load(std::memory_order_relaxed);
            if (queue != sized_for_) {
                sized_for_ = queue;
                const size_t period = device_->size_for(queue);
                block_ = std::min(period ? period : options_.block, fifo_.capacity());
            }
        }
        int64_t n = 0;
        if (working) {
            const long room = device_->room();
            if (room >= 0 && static_cast<size_t>(room) < block_) {
                const Recovery r = device_->recover(-EAGAIN, thread_);
                if (r == Recovery::failed)
                    failed_.store(true, std::memory_order_release);
                else if (r == Recovery::xrun)
                    xruns_.fetch_add(1, std::memory_order_relaxed);
                return pace(0);
            }
            n = static_cast<int64_t>(block_);
        }
        resize_ = false;
        const Pacing p = pace(n);
        if (p != Pacing::paced || fifo_.pushed() != before || resize_)
            return p;
        // A device that has failed: its side goes on by the time, looked at
        // every poll.
        return working ? Pacing::idle : Pacing::by_the_clock;
    }

    size_t out_frames() const { return out_.size() / format_.frame_bytes(); }

    // Writes what is converted; a device that fails loses the rest, one
    // that takes nothing for give_up at a finish or at the end too.
    // True when the device took frames.
    bool write_out(bool ending, std::chrono::steady_clock::time_point &taken)
    {
        const size_t have = out_frames();
        const long put = device_->write(out_.data() + at_ * format_.frame_bytes(), have - at_);
        Recovery r = Recovery::again;
        if (put > 0) {
            at_ += static_cast<size_t>(put);
            fresh_ = false;
            taken = std::chrono::steady_clock::now();
        } else if (put < 0) {
            r = device_->recover(put, thread_);
            if (r == Recovery::xrun)
                xruns_.fetch_add(1, std::memory_order_relaxed);
        }
        if (r == Recovery::failed) {
            lose_written(have - at_);
            at_ = have;
            failed_.store(true, std::memory_order_release);
        } else if (put <= 0 && ending && std::chrono::steady_clock::now() - taken > options_.give_up) {
            lose_written(have - at_);
            at_ = have;
            abandon_ = true;
        }
        if (at_ == have)
            consumed_.store(fifo_.popped(), std::memory_order_release);
        return put > 0;
    }

    // n frames from the buffer, rate marks among them, converted for the
    // device (or lost, once it has failed or is given up on).
    void take(const int32_t *words, size_t n)
    {
        split_at_marks(
            words, n, [this](const int32_t *w, size_t k) { convert(w, k); },
            [this](int rate) {
                flush_resampler();
                in_rate_ = rate;
            });
    }

    void convert(const int32_t *words, size_t n)
    {
        if (n == 0)
            return;
        if (!failed_.load(std::memory_order_relaxed) && !abandon_) {
            device_rate_ = device_->open_for(in_rate_);
            if (device_rate_ == 0)
                failed_.store(true, std::memory_order_release);
        }
        if (failed_.load(std::memory_order_relaxed) || abandon_) {
            lose(static_cast<int64_t>(n));
            return;
        }
        const int c = format_.channels;
        if (in_rate_ == device_rate_) {
            words_to(format_.sample, words, kFrameWords, n, out_.room(n * format_.frame_bytes()), c);
            out_.add(n * format_.frame_bytes());
            return;
        }
        if (!resampler_)
            resampler_ = std::make_unique<Resampler>(in_rate_, device_rate_, c);
        if (!resampler_->ok()) {
            lose(static_cast<int64_t>(n));
            return;
        }
        // The device's channels resampled.
        in_.clear();
        words_to(Sample::word, words, kFrameWords, n, in_.room(n * static_cast<size_t>(c)), c);
        in_.add(n * static_cast<size_t>(c));
        made_.clear();
        resampler_->process(in_.data(), n, made_);
        put_made();
    }

    void flush_resampler()
    {
        if (resampler_ && resampler_->ok() && !failed_.load(std::memory_order_relaxed) && !abandon_) {
            made_.clear();
            resampler_->process(nullptr, 0, made_);
            put_made();
        }
        resampler_.reset();
    }

    void put_made()
    {
        const size_t m = made_.size() / static_cast<size_t>(format_.channels);
        words_to(format_.sample, made_.data(), format_.channels, m,
                 out_.room(m * format_.frame_bytes()), format_.channels);
        out_.add(m * format_.frame_bytes());
    }

    void lose(int64_t frames) { lost_.fetch_add(frames, std::memory_order_release); }
    // Device-rate frames that will not be written, counted as the frames at
    // the rate they were handed over at.
    void lose_written(size_t frames)
    {
        lose(device_rate_ > 0 ? llround(static_cast<double>(frames) * in_rate_ / device_rate_)
                              : static_cast<int64_t>(frames));
    }

    std::unique_ptr<OutputDevice> device_;
    const ThreadOptions options_;
    const DeviceFormat format_;
    const std::shared_ptr<Finishes> finishes_;
    IoThread thread_;

    // The clock's side, under the driver's lock.
    uint32_t asked_ = 0;           // the last finish number raised
    bool program_wrote_ = false;   // a port's ring has supplied a frame
    int64_t dropped_ = 0, frames_ = 0;
    Pace pace_;

    // Shared with the thread.
    Fifo fifo_;
    RateMarks marks_;   // the clock's
    struct Finish {
        uint32_t number = 0;
        uint32_t at = 0;   // the FIFO's pushed() when it was asked for
    };
    std::mutex finish_mu_;   // guards the one below, for a copy at a time
    Finish finish_;
    std::atomic<uint32_t> finish_req_{0};   // its number, for the thread to look at
    std::atomic<uint32_t> consumed_{0};   // the FIFO's frames written or lost, as popped()
    std::atomic<int64_t> lost_{0};
    std::atomic<int64_t> xruns_{0};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> queue_{0};    // the ports' smallest queue (size_for)
    // The period the thread asks the side for while it runs it
    // (device_period), -1 otherwise.
    std::atomic<int64_t> asking_{-1};

    // The thread's.
    size_t block_ = options_.block;    // frames it takes and writes at a time
    bool fresh_ = true;            // nothing written since the device started or finished
    bool resize_ = false;          // the last period found the queues changed
    int64_t sized_for_ = 0;        // the queue its buffering was last sized for
    int in_rate_;                  // the rate of the frames it takes now
    int device_rate_ = 0;          // the device's for them
    bool abandon_ = false;         // given up on at this finish or the end
    std::unique_ptr<Resampler> resampler_;
    WordBuffer in_, made_;         // the device's channels, and resampled
    Buffer<unsigned char> out_;    // the device's samples, written from frame at_ on
    size_t at_ = 0;
};

} // namespace

std::unique_ptr<Source> make_threaded_source(std::unique_ptr<InputDevice> device,
                                             const ThreadOptions &options, int rate)
{
    return std::make_unique<ThreadedSource>(std::move(device), options, rate);
}

std::unique_ptr<Sink> make_threaded_sink(std::unique_ptr<OutputDevice> device,
                                         const ThreadOptions &options, int rate)
{
    return std::make_unique<ThreadedSink>(std::move(device), options, rate);
}

} // namespace hdsp
