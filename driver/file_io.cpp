// Audio files as the hardware's input and output.
//
// Each file has a thread of its own that reads or writes it through
// libsndfile and resamples with libsoxr where the file's rate and the
// hardware's differ; the clock only moves frames through a FrameFifo
// (fifo.h), so it never waits for the disk.
//
// Sample values.  A word is a signed 24-bit sample.  Integer files are read
// through libsndfile's int interface, whose 32-bit values hold the file's
// sample in their top bits, shifted right by 8: a 16-bit sample s becomes
// s x 256 exactly, a 24-bit one itself.  Float files (and the lossy formats,
// which decode to float) are read as floats, scaled by 2^23 and clipped as
// the float kernels do (NaN 0, below -2^23 and above 2^23 - 1 clipped,
// truncated toward zero).  Resampled frames go through soxr as floats (word
// / 2^23) and back the same way, so no sample leaves the 24-bit range.
#include "file_io.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "fifo.h"
#include "rate_marks.h"
#include "resample.h"

namespace hdsp {

namespace {

using Fifo = FrameFifo<kFrameWords>;

constexpr size_t kBlock = 1024;                 // frames a file thread moves at a time
constexpr int kFifoLog2 = 15;                   // 32768 frames: 0.68 s at 48 kHz
// The file frames a source keeps from the file's start: at least this
// many, and at least half a second, since soxr gives its first frames only
// after up to 0.35 s of input (44.1 kHz to 3675 Hz, the lowest rate).
constexpr size_t kKeep = 8192;
// The rates of the files the source reads.
constexpr int kMinFileRate = 1000;
constexpr int kMaxFileRate = 768000;
// A file thread with nothing to do looks again after this: a tenth of what
// the buffer holds at 48 kHz, and few enough wake-ups to cost little.
constexpr auto kPoll = std::chrono::milliseconds(10);
bool reads_as_float(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// The wake-up of a file thread: it sleeps at most kPoll (or the interval
// the test control chose), and wakes at once when told.  Being told is
// remembered until the thread next sleeps, so that a tell that comes while
// it is busy ends its next sleep at once: a thread that waited on its stop
// request alone slept out every tell, which made each last close with a file
// output wait out a poll, and left the first frames of a restart or a rate
// change beyond the kept head to the next poll.  Telling takes the lock only
// for the store, so it never blocks the clock beyond that and a futex wake.
struct Waker {
    std::mutex mu;
    std::condition_variable cv;
    bool told = false;   // under mu
    void sleep(const std::atomic<bool> &stop)
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, poll_interval(kPoll),
                    [&] { return told || stop.load(std::memory_order_acquire); });
        told = false;
    }
    void tell()
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            told = true;
        }
        cv.notify_one();
    }
};

// ---- the file source ----
//
// A rate change or a restart is a request: the clock gives the rate and the
// file frame to go on from (the first it has not played), and raises the
// request number.  Until the thread acknowledges that number, the clock
// drops whatever the buffer holds, all of it frames of an older request;
// the thread, seeing the request, records how many frames it had pushed so
// far, then raises the acknowledged number; the clock then drops exactly the
// frames pushed before that.
//
// Serving a request takes the thread a wake-up, a seek, and where the rates
// differ a new resampler, which gives nothing until it has several thousand
// file frames (4096 from 44.1 to 8 kHz); a clock that starts at once would
// get silence meanwhile.  So the file's first frames (kKeep) are read when
// the source is made and kept, and a request that starts among them (the
// start of every session, a rate set before the first port opens) is
// served at once on the clock's side from memory, no file read: resampled
// where the rates differ, into the head, which the clock plays before the
// buffer.  The thread's frames of that request follow the head's: at the
// file's rate it reads on after them; else its resampler, fed the same
// frames from the same start, makes the head's frames again first (soxr's
// output does not depend on how its input is cut into calls), and it drops
// that many.
class FileSource : public Source {
public:
    FileSource(SNDFILE *file, const SF_INFO &info, const FileOptions &options, int rate,
               std::string path)
        : file_(file), info_(info), loop_(options.loop), path_(std::move(path)),
          rate_(rate > 0 ? rate : info.samplerate), fifo_(kFifoLog2)
    {
        const size_t keep = std::max<size_t>(kKeep, static_cast<size_t>(info.samplerate) / 2);
        int64_t pos = 0;
        while (kept_.size() < keep * kFrameWords) {
            const size_t at = kept_.size();
            kept_.resize(at + kBlock * kFrameWords);
            const size_t n = read_block(kept_.data() + at, &pos);
            kept_.resize(at + n * kFrameWords);
            if (n == 0) {
                kept_all_ = !loop_;
                break;
            }
        }
        request(0, rate_);
        thread_ = std::thread([this] { run(); });
    }
    ~FileSource() override
    {
        stop_.store(true, std::memory_order_release);
        waker_.tell();
        thread_.join();
        sf_close(file_);
        if (starved_ > 0)
            fprintf(stderr, "hdsp: input file %s: %lld frames of silence while the file thread "
                    "fell behind\n", path_.c_str(), static_cast<long long>(starved_));
    }

    void restart() override
    {
        if (start_ != 0 || played_ != 0)
            request(0, rate_);
    }

    // A new rate asks the thread at once, so that its frames at the new
    // rate are on their way before the clock next reads.
    void rate_changed(int rate) override
    {
        if (rate != rate_ && rate > 0)
            request(next_unplayed(), rate);
    }

    void read(int32_t *frames, size_t count, int rate) override
    {
        rate_changed(rate);
        catch_up();
        size_t n = std::min(count, head_.size() / kFrameWords - head_at_);
        std::copy_n(head_.data() + head_at_ * kFrameWords, n * kFrameWords, frames);
        head_at_ += n;
        bool ended = head_at_ * kFrameWords == head_.size() && head_is_all_;
        if (n < count && !pending_ && !ended) {
            // Loaded before the pop: when the thread said it had pushed its
            // last frame, the pop sees every frame.
            ended = ended_.load(std::memory_order_acquire);
            n += fifo_.pop(frames + n * kFrameWords, count - n);
        }
        std::fill(frames + n * kFrameWords, frames + count * kFrameWords, 0);
        played_ += static_cast<int64_t>(n);
        frames_ += static_cast<int64_t>(n);
        if (!ended)
            starved_ += static_cast<int64_t>(count - n);
    }

    bool threaded() const override { return true; }
    IoCounts counts() const override { return IoCounts{starved_, 0, frames_}; }
    bool settled() override
    {
        catch_up();
        return !pending_ &&
               (ended_.load(std::memory_order_acquire) || fifo_.queued() == fifo_.capacity());
    }

private:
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
        fifo_.discard_to(boundary_.load(std::memory_order_relaxed));
        pending_ = false;
        waker_.tell();   // the room it may be waiting for
    }

    // The file frame the next unplayed frame stands for.
    int64_t next_unplayed() const
    {
        const int64_t at =
            start_ + llround(static_cast<double>(played_) * info_.samplerate / rate_);
        if (info_.frames <= 0)
            return 0;
        return loop_ ? at % info_.frames : std::min<int64_t>(at, info_.frames);
    }

    void request(int64_t from, int rate)
    {
        rate_ = rate;
        start_ = from;
        played_ = 0;
        const int64_t skip = fill_head(from, rate);
        int64_t thread_from = from;
        if (rate == info_.samplerate) {
            thread_from += skip;
            if (loop_ && info_.frames > 0)
                thread_from %= info_.frames;
        }
        req_rate_.store(rate, std::memory_order_relaxed);
        req_from_.store(thread_from, std::memory_order_relaxed);
        req_skip_.store(rate == info_.samplerate ? 0 : skip, std::memory_order_relaxed);
        req_.store(++asked_, std::memory_order_release);
        pending_ = true;
        waker_.tell();
    }

    // The head of a request from file frame from at rate, made of the kept
    // frames when from lies among them, else empty; returns its frames.
    // Memory and arithmetic only, no file read; resampled, it stops once it
    // holds a tenth of a second, time enough for the thread, so that the
    // work under the driver's lock stays bounded (0.2 to 1 ms here).
    int64_t fill_head(int64_t from, int rate)
    {
        head_.clear();
        head_at_ = 0;
        head_is_all_ = false;
        const int64_t kept = static_cast<int64_t>(kept_.size() / kFrameWords);
        if (from >= kept)
            return 0;
        const int32_t *words = kept_.data() + from * kFrameWords;
        size_t left = static_cast<size_t>(kept - from);
        if (rate == info_.samplerate) {
            head_.assign(words, words + left * kFrameWords);
        } else {
            Resampler resampler(info_.samplerate, rate);
            if (!resampler.ok())
                return 0;
            const size_t enough = static_cast<size_t>(rate / 10) * kFrameWords;
            while (left > 0 && head_.size() < enough) {
                const size_t n = std::min(left, kBlock);
                resampler.process(words, n, head_);
                words += n * kFrameWords;
                left -= n;
            }
            if (left > 0)
                return static_cast<int64_t>(head_.size() / kFrameWords);
            if (kept_all_)
                resampler.process(nullptr, 0, head_);
        }
        head_is_all_ = kept_all_;
        return static_cast<int64_t>(head_.size() / kFrameWords);
    }

    // The file thread.
    void run()
    {
        while (!stop_.load(std::memory_order_acquire))
            if (!step())
                waker_.sleep(stop_);
    }

    // One step of the file thread: serves a new request, pushes what it
    // has made, or reads and makes more.  False when it must wait (the
    // buffer full, or the whole input pushed).
    bool step()
    {
        Producer &t = producer_;
        const uint32_t asked = req_.load(std::memory_order_acquire);
        if (asked != t.serving) {
            t.serving = asked;
            t.rate = req_rate_.load(std::memory_order_relaxed);
            t.pos = req_from_.load(std::memory_order_relaxed);
            t.skip = static_cast<size_t>(req_skip_.load(std::memory_order_relaxed));
            sf_seek(file_, t.pos, SEEK_SET);
            t.resampler.reset();
            t.out.clear();
            t.out_at = 0;
            t.input_done = false;
            ended_.store(false, std::memory_order_relaxed);
            boundary_.store(fifo_.pushed(), std::memory_order_relaxed);
            ack_.store(asked, std::memory_order_release);
        }
        if (t.rate != info_.samplerate && !t.resampler)
            t.resampler = std::make_unique<Resampler>(info_.samplerate, t.rate);
        if (t.out_at * kFrameWords < t.out.size()) {
            t.out_at += fifo_.push(t.out.data() + t.out_at * kFrameWords,
                                   t.out.size() / kFrameWords - t.out_at);
            if (t.out_at * kFrameWords < t.out.size())
                return false;
        }
        t.out.clear();
        t.out_at = 0;
        if (t.input_done) {
            ended_.store(true, std::memory_order_release);
            return false;
        }
        const size_t n = read_block(t.words.data(), &t.pos);
        if (n == 0) {
            if (t.resampler && t.resampler->ok())
                t.resampler->process(nullptr, 0, t.out);
            t.input_done = true;
        } else if (!t.resampler) {
            t.out.assign(t.words.begin(), t.words.begin() + static_cast<ptrdiff_t>(n * kFrameWords));
        } else if (t.resampler->ok()) {
            t.resampler->process(t.words.data(), n, t.out);
        }
        // The head's frames, made again.
        t.out_at = std::min(t.skip, t.out.size() / kFrameWords);
        t.skip -= t.out_at;
        return true;
    }

    // Reads up to kBlock file frames from pos as hardware frames; 0 at the
    // end of a file played once.
    size_t read_block(int32_t *words, int64_t *pos)
    {
        if (loop_ && info_.frames > 0 && *pos >= info_.frames) {
            sf_seek(file_, 0, SEEK_SET);
            *pos = 0;
        }
        const int c = info_.channels;
        raw_.resize(kBlock * static_cast<size_t>(c));
        sf_count_t got;
        if (reads_as_float(info_.format)) {
            rawf_.resize(raw_.size());
            got = sf_readf_float(file_, rawf_.data(), kBlock);
            for (sf_count_t i = 0; i < got * c; ++i)
                raw_[static_cast<size_t>(i)] = word_of_scaled(static_cast<double>(rawf_[static_cast<size_t>(i)]) * kFullScale);
        } else {
            got = sf_readf_int(file_, raw_.data(), kBlock);
            for (sf_count_t i = 0; i < got * c; ++i)
                raw_[static_cast<size_t>(i)] >>= 8;
        }
        if (got <= 0) {
            if (loop_ && *pos > 0) {   // a file whose length was not known
                sf_seek(file_, 0, SEEK_SET);
                *pos = 0;
                return read_block(words, pos);
            }
            return 0;
        }
        // Hardware channel h takes file channel h mod c (1: every channel,
        // 2: 0 1 0 1, 3: 0 1 2 0); from 4 channels up, h takes h and the
        // file's channels from 4 on are dropped.
        for (sf_count_t f = 0; f < got; ++f)
            for (int h = 0; h < kFrameWords; ++h)
                words[f * kFrameWords + h] = raw_[static_cast<size_t>(f * c + (c < kFrameWords ? h % c : h))];
        *pos += got;
        return static_cast<size_t>(got);
    }

    SNDFILE *const file_;
    const SF_INFO info_;
    const bool loop_;
    const std::string path_;

    // The file's first frames, read when the source is made; kept_all_:
    // they are the whole of a file played once.
    std::vector<int32_t> kept_;
    bool kept_all_ = false;

    // The clock's side, under the driver's lock.
    int rate_;
    int64_t start_ = 0;    // the file frame the frames of the current request start at
    int64_t played_ = 0;   // frames played since (head frames included)
    std::vector<int32_t> head_;   // the first frames of the current request
    size_t head_at_ = 0;          // head frames played
    bool head_is_all_ = false;    // the head holds every frame of the request
    uint32_t asked_ = 0;   // the last request number raised
    bool pending_ = false;
    int64_t starved_ = 0, frames_ = 0;

    // Shared with the file thread.
    Fifo fifo_;
    std::atomic<uint32_t> req_{0};
    std::atomic<int> req_rate_{0};
    std::atomic<int64_t> req_from_{0};
    std::atomic<int64_t> req_skip_{0};   // frames the thread drops at the start
    std::atomic<uint32_t> ack_{0};
    std::atomic<uint32_t> boundary_{0};
    std::atomic<bool> ended_{false};     // the file thread has pushed its last frame
    std::atomic<bool> stop_{false};
    Waker waker_;

    // The file thread's (the constructor's, before the thread starts).
    struct Producer {
        uint32_t serving = 0;            // the request served
        int rate = 0;
        int64_t pos = 0;                 // the next file frame to read
        std::unique_ptr<Resampler> resampler;
        std::vector<int32_t> out;        // frames made, not yet pushed
        size_t out_at = 0;               // frames of out already pushed (or dropped)
        size_t skip = 0;                 // frames still to drop: the head's
        bool input_done = false;
        std::vector<int32_t> words = std::vector<int32_t>(kBlock * kFrameWords);
    } producer_;
    std::vector<int32_t> raw_;
    std::vector<float> rawf_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<Source> make_file_source(const std::string &path, const FileOptions &options,
                                         int rate, std::string *reason)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *reason = std::string("cannot read the file: ") + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        *reason = "the file has no channels or no rate";
        return nullptr;
    }
    // The source keeps the file's head in memory, at least half a second of
    // it and at least kKeep frames, resampled to the hardware's rate.  A rate
    // from a damaged header makes that gigabytes: hundreds of MHz (read over
    // and over from a short file that loops), or a few Hz (kKeep frames of
    // those are minutes at the hardware's rate).
    if (info.samplerate < kMinFileRate || info.samplerate > kMaxFileRate) {
        sf_close(file);
        *reason = "the file's rate is outside " + std::to_string(kMinFileRate) + " .. " +
                  std::to_string(kMaxFileRate) + " Hz";
        return nullptr;
    }
    return std::make_unique<FileSource>(file, info, options, rate, path);
}

namespace {

// ---- the file sink ----
//
// The clock pushes the frames it plays, a change of the output rate marked
// in band (rate_marks.h).  The file keeps the rate of the first frame written to it: frames at
// another rate are resampled to it.
//
// The end of a session (the last port closed) is a finish: the clock notes
// how many frames it had pushed and raises the finish number; the thread
// writes the frames up to that count, closes the file (which finalises its
// header) and reports the number done.  Frames after a finish reopen the
// file: formats libsndfile can open for update (WAV, AIFF, AU, CAF...) are
// appended to, the others (FLAC, Ogg...) are written anew.

struct SinkShared {
    Fifo fifo{kFifoLog2};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> finish_req{0};
    std::atomic<uint32_t> finish_at{0};
    Waker waker;
    std::mutex mu;                  // guards the two below
    std::condition_variable done;
    uint32_t finish_done = 0;
    bool exited = false;
};

struct SinkFormat {
    int format;   // SF_FORMAT_* major and subtype
    int channels;
    FileOptions::Format words;
};

class FileSink : public Sink {
public:
    FileSink(SNDFILE *file, const SinkFormat &format, int rate, std::string path)
        : shared_(std::make_shared<SinkShared>()), format_(format), path_(std::move(path)),
          marks_(rate), file_(file), file_rate_(rate), in_rate_(rate)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~FileSink() override
    {
        shared_->stop.store(true, std::memory_order_release);
        shared_->waker.tell();
        thread_.join();
        if (dropped_ > 0)
            fprintf(stderr, "hdsp: output file %s: %lld frames dropped while the file thread "
                    "fell behind\n", path_.c_str(), static_cast<long long>(dropped_));
    }

    void write(const int32_t *frames, const unsigned char *, size_t count, int rate) override
    {
        marks_.push(shared_->fifo, frames, count, rate, &frames_, &dropped_);
    }

    std::function<void()> finish() override
    {
        shared_->finish_at.store(shared_->fifo.pushed(), std::memory_order_relaxed);
        shared_->finish_req.store(++finishes_, std::memory_order_release);
        shared_->waker.tell();
        return [s = shared_, n = finishes_] {
            std::unique_lock<std::mutex> lock(s->mu);
            s->done.wait(lock, [&] { return s->finish_done >= n || s->exited; });
        };
    }

    bool threaded() const override { return true; }
    IoCounts counts() const override { return IoCounts{0, dropped_, frames_}; }
    bool settled() override { return shared_->fifo.queued() == 0; }

private:
    void run()
    {
        SinkShared &s = *shared_;
        std::vector<int32_t> block(kBlock * kFrameWords);
        uint32_t done = 0;
        for (;;) {
            const bool stopping = s.stop.load(std::memory_order_acquire);
            const uint32_t asked = s.finish_req.load(std::memory_order_acquire);
            size_t avail = s.fifo.queued();
            if (asked != done)
                avail = std::min<size_t>(avail, s.finish_at.load(std::memory_order_relaxed) - s.fifo.popped());
            const size_t n = s.fifo.pop(block.data(), std::min(avail, kBlock));
            if (n > 0) {
                take(block.data(), n);
                continue;
            }
            if (asked != done && s.fifo.popped() == s.finish_at.load(std::memory_order_relaxed)) {
                close_file();
                done = asked;
                std::lock_guard<std::mutex> lock(s.mu);
                s.finish_done = done;
                s.done.notify_all();
                continue;
            }
            if (stopping && s.fifo.queued() == 0)
                break;
            s.waker.sleep(s.stop);
        }
        close_file();
        std::lock_guard<std::mutex> lock(s.mu);
        s.exited = true;
        s.done.notify_all();
    }

    // Frames from the buffer, rate marks among them.
    void take(const int32_t *words, size_t n)
    {
        split_at_marks(
            words, n, [this](const int32_t *w, size_t k) { emit(w, k); },
            [this](int rate) {
                flush_resampler();
                in_rate_ = rate;
            });
    }

    void emit(const int32_t *words, size_t n)
    {
        if (n == 0)
            return;
        if (!file_ || (file_frames_ == 0 && file_rate_ != in_rate_))
            reopen();
        if (!file_)
            return;
        if (in_rate_ == file_rate_) {
            put(words, n);
            return;
        }
        if (!resampler_)
            resampler_ = std::make_unique<Resampler>(in_rate_, file_rate_);
        if (!resampler_->ok())
            return;
        resampled_.clear();
        resampler_->process(words, n, resampled_);
        put(resampled_.data(), resampled_.size() / kFrameWords);
    }

    void flush_resampler()
    {
        if (!resampler_)
            return;
        if (resampler_->ok()) {
            resampled_.clear();
            resampler_->process(nullptr, 0, resampled_);
            put(resampled_.data(), resampled_.size() / kFrameWords);
        }
        resampler_.reset();
    }

    // A file closed by a finish is appended to where libsndfile can update
    // it in place; else, and for a file with no frame yet, it is written anew
    // at the rate of the frames coming.
    void reopen()
    {
        if (file_ && file_frames_ == 0) {
            sf_close(file_);
            file_ = nullptr;
        } else if (!file_) {
            SF_INFO info{};
            file_ = sf_open(path_.c_str(), SFM_RDWR, &info);
            if (file_ && info.format == format_.format && info.channels == format_.channels &&
                info.frames > 0 && sf_seek(file_, 0, SEEK_END) >= 0) {
                file_rate_ = info.samplerate;
                file_frames_ = info.frames;
                return;
            }
            if (file_)
                sf_close(file_);
            file_ = nullptr;
        }
        SF_INFO info{};
        info.samplerate = in_rate_;
        info.channels = format_.channels;
        info.format = format_.format;
        file_ = sf_open(path_.c_str(), SFM_WRITE, &info);
        file_rate_ = in_rate_;
        file_frames_ = 0;
        if (!file_)
            fprintf(stderr, "hdsp: output file %s: cannot write it again: %s\n", path_.c_str(),
                    sf_strerror(nullptr));
    }

    void close_file()
    {
        flush_resampler();
        if (file_)
            sf_close(file_);
        file_ = nullptr;
    }

    // Hardware frames into the file: channels 0 and 1, or all four.
    void put(const int32_t *words, size_t n)
    {
        const int c = format_.channels;
        const size_t samples = n * static_cast<size_t>(c);
        switch (format_.words) {
        case FileOptions::pcm16:
            shorts_.resize(samples);
            for (size_t f = 0; f < n; ++f)
                for (int h = 0; h < c; ++h)
                    shorts_[f * c + h] = static_cast<short>(words[f * kFrameWords + h] >> 8);
            sf_writef_short(file_, shorts_.data(), static_cast<sf_count_t>(n));
            break;
        case FileOptions::pcm24:
            ints_.resize(samples);
            for (size_t f = 0; f < n; ++f)
                for (int h = 0; h < c; ++h)
                    ints_[f * c + h] = static_cast<int>(static_cast<uint32_t>(words[f * kFrameWords + h]) << 8);
            sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(n));
            break;
        case FileOptions::float32:
            floats_.resize(samples);
            for (size_t f = 0; f < n; ++f)
                for (int h = 0; h < c; ++h)
                    floats_[f * c + h] = static_cast<float>(words[f * kFrameWords + h] / kFullScale);
            sf_writef_float(file_, floats_.data(), static_cast<sf_count_t>(n));
            break;
        }
        file_frames_ += static_cast<int64_t>(n);
    }

    const std::shared_ptr<SinkShared> shared_;
    const SinkFormat format_;
    const std::string path_;

    // The clock's side, under the driver's lock.
    RateMarks marks_;
    uint32_t finishes_ = 0;
    int64_t dropped_ = 0, frames_ = 0;

    // The file thread's.
    SNDFILE *file_;
    int file_rate_;
    int64_t file_frames_ = 0;
    int in_rate_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<int32_t> resampled_;
    std::vector<short> shorts_;
    std::vector<int> ints_;
    std::vector<float> floats_;
    std::thread thread_;
};

// The major type the file name's extension names; WAV when none does.
int major_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return SF_FORMAT_WAV;
    const char *ext = path.c_str() + dot + 1;
    if (strcasecmp(ext, "aif") == 0)
        return SF_FORMAT_AIFF;
    if (strcasecmp(ext, "oga") == 0 || strcasecmp(ext, "opus") == 0)
        return SF_FORMAT_OGG;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (info.extension && strcasecmp(info.extension, ext) == 0)
            return info.format;
    }
    return SF_FORMAT_WAV;
}

const char *format_name(FileOptions::Format f)
{
    return f == FileOptions::pcm16 ? "16-bit" : f == FileOptions::pcm24 ? "24-bit" : "float";
}

} // namespace

std::unique_ptr<Sink> make_file_sink(const std::string &path, const FileOptions &options,
                                     int rate, std::string *reason)
{
    const int major = major_of(path);
    int sub = options.format == FileOptions::pcm16   ? SF_FORMAT_PCM_16
              : options.format == FileOptions::pcm24 ? SF_FORMAT_PCM_24
                                                     : SF_FORMAT_FLOAT;
    if (major == SF_FORMAT_OGG) {
        const size_t dot = path.rfind('.');
        sub = strcasecmp(path.c_str() + dot + 1, "opus") == 0 ? SF_FORMAT_OPUS : SF_FORMAT_VORBIS;
    } else if (major == SF_FORMAT_MPEG) {
        sub = SF_FORMAT_MPEG_LAYER_III;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = options.channels;
    info.format = major | sub;
    if (!sf_format_check(&info)) {
        *reason = std::string("this file type holds no ") + format_name(options.format) +
                  " samples (see HDSP_OUTPUT_FORMAT)";
        return nullptr;
    }
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *reason = std::string("cannot write the file: ") + sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<FileSink>(file, SinkFormat{major | sub, options.channels, options.format},
                                      rate, path);
}

} // namespace hdsp
