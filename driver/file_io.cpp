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

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "fifo.h"
#include "io_poll.h"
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

// libsndfile on a descriptor of the driver's own, opened close-on-exec, so
// that no program the process runs inherits it (sf_open's descriptors are
// inherited); libsndfile closes it with the file, or when the open fails.
// Null on failure, with the reason.
SNDFILE *open_sound(const std::string &path, int flags, int mode, SF_INFO *info,
                    std::string *why)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *why = strerror(errno);
        return nullptr;
    }
    SNDFILE *file = sf_open_fd(fd, mode, info, SF_TRUE);
    if (!file)
        *why = sf_strerror(nullptr);
    return file;
}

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
        report();
    }

    bool let_go(int wait_ms) override
    {
        stop_.store(true, std::memory_order_release);
        waker_.tell();
        std::unique_lock<std::mutex> lock(exit_mu_);
        if (exit_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return exited_; }))
            return true;
        // The thread closes the file if its read ever returns; this object
        // is never destroyed.
        let_go_ = true;
        lock.unlock();
        thread_.detach();
        report();
        return false;
    }

    void restart() override
    {
        if (start_ != 0 || played_ != 0)
            request(0, rate_);
    }

    // A new rate asks the thread at once, so that its frames at the new
    // rate are on their way before the clock next reads.  Past the end of a
    // file played once there is nothing to ask for: the silence goes on at
    // the new rate, and no frame of the end is played again (the file frame
    // reckoned from the frames played may fall a frame short of the end).
    void rate_changed(int rate) override
    {
        if (rate == rate_ || rate <= 0)
            return;
        if (at_end_)
            rate_ = rate;
        else
            request(next_unplayed(), rate);
    }

    void read(int32_t *frames, size_t count, int rate) override
    {
        rate_changed(rate);
        catch_up();
        size_t n = std::min(count, head_.size() / kFrameWords - head_at_);
        std::copy_n(head_.data() + head_at_ * kFrameWords, n * kFrameWords, frames);
        head_at_ += n;
        bool ended = at_end_ || (head_at_ * kFrameWords == head_.size() && head_is_all_);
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
        else if (n < count)
            at_end_ = true;   // every frame of the request played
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
        at_end_ = false;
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
    // head_is_all_ says whether the request has frames beyond the head: a
    // request from the end of a file played once (an empty file, a rate
    // change at the end) has none, nor has one whose resampler cannot be
    // made (the thread's could not be either), so that the silence the
    // clock then reads is the end's, never counted as starved.
    int64_t fill_head(int64_t from, int rate)
    {
        head_.clear();
        head_at_ = 0;
        const int64_t kept = static_cast<int64_t>(kept_.size() / kFrameWords);
        head_is_all_ =
            kept_all_ ? from >= kept : !loop_ && info_.frames > 0 && from >= info_.frames;
        if (from >= kept)
            return 0;
        const int32_t *words = kept_.data() + from * kFrameWords;
        size_t left = static_cast<size_t>(kept - from);
        if (rate == info_.samplerate) {
            head_.append(words, left * kFrameWords);
        } else {
            Resampler resampler(info_.samplerate, rate, kFrameWords);
            if (!resampler.ok()) {
                head_is_all_ = true;
                return 0;
            }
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

    void report() const
    {
        if (starved_ > 0)
            fprintf(stderr, "hdsp: input file %s: %lld frames of silence while the file thread "
                    "fell behind\n", path_.c_str(), static_cast<long long>(starved_));
    }

    // The file thread.
    void run()
    {
        while (!stop_.load(std::memory_order_acquire))
            if (!step())
                waker_.sleep(kPoll, stop_);
        bool let_go;
        {
            std::lock_guard<std::mutex> lock(exit_mu_);
            exited_ = true;
            let_go = let_go_;
            exit_cv_.notify_all();
        }
        // Let go, the thread is the file's last user; else the destructor
        // closes it once it has joined the thread.
        if (let_go)
            sf_close(file_);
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
            t.resampler = std::make_unique<Resampler>(info_.samplerate, t.rate, kFrameWords);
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
            t.out.append(t.words.data(), n * kFrameWords);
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
    WordBuffer head_;             // the first frames of the current request
    size_t head_at_ = 0;          // head frames played
    bool head_is_all_ = false;    // the head holds every frame of the request
    bool at_end_ = false;         // every frame of the request played, the file played once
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
    std::mutex exit_mu_;                 // guards the two below
    std::condition_variable exit_cv_;
    bool exited_ = false;                // the thread has left its loop
    bool let_go_ = false;                // let_go gave up waiting for it

    // The file thread's (the constructor's, before the thread starts).
    struct Producer {
        uint32_t serving = 0;            // the request served
        int rate = 0;
        int64_t pos = 0;                 // the next file frame to read
        std::unique_ptr<Resampler> resampler;
        WordBuffer out;                  // frames made, not yet pushed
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
    std::string why;
    SNDFILE *file = open_sound(path, O_RDONLY, SFM_READ, &info, &why);
    if (!file) {
        *reason = "cannot read the file: " + why;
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
// in band (rate_marks.h); the thread writes them.
//
// When the file is made.  Not when the setting is read: a program that only
// opens the master device, or opens a write port and never plays, leaves a
// file of that name as it was.  The clock pushes nothing until a port's ring
// has supplied a frame (the silence of underruns before it is not written),
// and the thread makes the file as it takes that first frame, at the rate
// in force then: a program that opens its port before it sets the output
// rate gets a file at the rate it set, not at the one of the silence before
// it.  Frames at another rate, after a change, are resampled to the file's.
// A type that cannot hold the rate (Opus holds 8, 12, 16, 24 and 48 kHz
// only, MPEG 8 to 48 kHz) is made at the nearest rate at or above it that it
// holds (else below), and every frame resampled to that.
//
// Whose the file is.  The sink holds a lock on it (an open file description
// lock, F_OFD_SETLK, on a descriptor of its own), taken when the file is
// made and kept until the sink is destroyed, across sessions.  A second
// process aimed at the file is refused at its setting (make_file_sink) when
// the lock is held then; one that took the file after the setting was read,
// before the first frame, is found when the file is made.
//
// The end of a session (the last port closed) is a finish: the clock notes
// how many frames it had pushed and raises the finish number; the thread
// writes the frames up to that count, closes the file (which finalises its
// header) and reports the number done.  Frames after a finish reopen the
// file: formats libsndfile can open for update (WAV, AIFF, AU, CAF, RAW...)
// are appended to, the others (FLAC, Ogg...) are written anew.  Meanwhile
// the header is kept current as the file grows (libsndfile's automatic
// header update, after every write), so that a process that dies without
// closing its ports (killed, aborted, _exit) leaves a file whose header
// counts every frame written.
//
// A file that fails (it cannot be made, a write falls short on a full disk
// or at a file size limit, or another program holds it) is done with: what
// was written stays, its header finalised, one line says why, and every
// frame from then on is counted as dropped, for the life of the sink.

struct SinkShared {
    Fifo fifo{kFifoLog2};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> finish_req{0};
    std::atomic<uint32_t> finish_at{0};
    std::atomic<uint32_t> taken{0};   // the fifo's frames the thread has written or dropped
    std::atomic<int64_t> lost{0};     // frames the thread could not write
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

// A file that keeps nothing, for libsndfile to write a type into: whether it
// can be written at a rate shows only when it is opened (sf_format_check
// knows neither Opus's rates nor MPEG's).
struct NullFile {
    sf_count_t at = 0, length = 0;

    static sf_count_t get_length(void *self) { return static_cast<NullFile *>(self)->length; }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        NullFile &f = *static_cast<NullFile *>(self);
        const sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.length : 0;
        f.at = std::max<sf_count_t>(0, base + offset);
        return f.at;
    }
    static sf_count_t read(void *, sf_count_t, void *) { return 0; }
    static sf_count_t write(const void *, sf_count_t count, void *self)
    {
        NullFile &f = *static_cast<NullFile *>(self);
        f.at += count;
        f.length = std::max(f.length, f.at);
        return count;
    }
    static sf_count_t tell(void *self) { return static_cast<NullFile *>(self)->at; }
};

// Whether libsndfile writes the format with channels at rate; when not, and
// why is given, its reason.
bool writes_at(int format, int channels, int rate, std::string *why = nullptr)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    NullFile null;
    SF_VIRTUAL_IO io{NullFile::get_length, NullFile::seek, NullFile::read, NullFile::write,
                     NullFile::tell};
    SNDFILE *file = sf_format_check(&info) ? sf_open_virtual(&io, SFM_WRITE, &info, &null) : nullptr;
    if (!file) {
        if (why)
            *why = sf_strerror(nullptr);
        return false;
    }
    sf_close(file);
    return true;
}

// The rate a file of the format is made at for frames at rate: rate itself
// where the type holds it, else the nearest of the usual rates above it that
// the type holds, else the nearest below; 0 when it holds none.  Opus and
// MPEG are tried at the rates they hold only: libsndfile checks their rates
// only at the open, and a failed open of an MPEG encoder leaks it.
int held_rate(int format, int channels, int rate)
{
    static const int kUsual[] = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                                 44100, 48000, 88200, 96000, 176400, 192000};
    static const int kOpus[] = {8000, 12000, 16000, 24000, 48000};
    static const int kMpeg[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    std::span<const int> rates = kUsual;
    bool any = true;   // the type may hold rates beyond the list
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        rates = kOpus;
        any = false;
    } else if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III) {
        rates = kMpeg;
        any = false;
    }
    if ((any || std::find(rates.begin(), rates.end(), rate) != rates.end()) &&
        writes_at(format, channels, rate))
        return rate;
    for (int r : rates)
        if (r > rate && writes_at(format, channels, r))
            return r;
    for (auto r = rates.rbegin(); r != rates.rend(); ++r)
        if (*r < rate && writes_at(format, channels, *r))
            return *r;
    return 0;
}

// A write lock on the whole file, for fcntl's F_OFD_SETLK (take it, without
// waiting) or F_OFD_GETLK (whether another holds one that keeps it from us).
struct flock whole_file_lock()
{
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

class FileSink : public Sink {
public:
    FileSink(const SinkFormat &format, int rate, std::string path)
        : shared_(std::make_shared<SinkShared>()), format_(format), path_(std::move(path)),
          marks_(rate), in_rate_(rate)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~FileSink() override
    {
        shared_->stop.store(true, std::memory_order_release);
        shared_->waker.tell();
        thread_.join();
        if (lock_fd_ >= 0)
            ::close(lock_fd_);
        const long long behind = dropped_, lost = shared_->lost.load(std::memory_order_acquire);
        if (behind > 0 && lost > 0)
            fprintf(stderr, "hdsp: output file %s: %lld frames dropped: %lld while the file "
                    "thread fell behind, %lld that could not be written\n", path_.c_str(),
                    behind + lost, behind, lost);
        else if (behind > 0)
            fprintf(stderr, "hdsp: output file %s: %lld frames dropped while the file thread "
                    "fell behind\n", path_.c_str(), behind);
        else if (lost > 0)
            fprintf(stderr, "hdsp: output file %s: %lld frames dropped that could not be "
                    "written\n", path_.c_str(), lost);
    }

    void write(const int32_t *frames, const unsigned char *from_ring, size_t count,
               int rate) override
    {
        if (!program_wrote_) {
            const size_t first =
                from_ring ? static_cast<size_t>(std::find(from_ring, from_ring + count, 1) - from_ring)
                          : 0;
            if (first == count)
                return;
            program_wrote_ = true;
            frames += first * kFrameWords;
            count -= first;
        }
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
    IoCounts counts() const override
    {
        return IoCounts{0, dropped_ + shared_->lost.load(std::memory_order_acquire), frames_};
    }
    bool settled() override
    {
        return shared_->taken.load(std::memory_order_acquire) == shared_->fifo.pushed();
    }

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
                s.taken.store(s.fifo.popped(), std::memory_order_release);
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
            s.waker.sleep(kPoll, s.stop);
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
        if (!file_ && !failed_)
            open_file();
        if (!file_) {
            lose(n);
            return;
        }
        if (in_rate_ == file_rate_) {
            put(words, n, n);
            return;
        }
        if (!resampler_)
            resampler_ = std::make_unique<Resampler>(in_rate_, file_rate_, kFrameWords);
        if (!resampler_->ok()) {
            lose(n);
            return;
        }
        resampled_.clear();
        resampler_->process(words, n, resampled_);
        put(resampled_.data(), resampled_.size() / kFrameWords, n);
    }

    void flush_resampler()
    {
        if (resampler_ && resampler_->ok() && file_) {
            resampled_.clear();
            resampler_->process(nullptr, 0, resampled_);
            put(resampled_.data(), resampled_.size() / kFrameWords, 0);
        }
        resampler_.reset();
    }

    void lose(size_t frames) { shared_->lost.fetch_add(static_cast<int64_t>(frames), std::memory_order_release); }

    // The file for the frames at in_rate_: locked as the sink's first, then
    // appended to after a finish where it can be, else made anew.
    void open_file()
    {
        if (lock_fd_ < 0 && !lock())
            return;
        if (file_frames_ > 0 && append())
            return;
        const int rate = held_rate(format_.format, format_.channels, in_rate_);
        if (rate == 0) {
            std::string why;
            writes_at(format_.format, format_.channels, in_rate_, &why);
            fail("cannot write it at " + std::to_string(in_rate_) + " Hz: " + why);
            return;
        }
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = format_.channels;
        info.format = format_.format;
        std::string why;
        file_ = open_sound(path_, O_WRONLY | O_CREAT | O_TRUNC, SFM_WRITE, &info, &why);
        if (!file_) {
            fail("cannot write it: " + why);
            return;
        }
        file_rate_ = rate;
        file_frames_ = 0;
        keep_header_current();
    }

    // The sink's lock on the file, taken before the file is emptied, so that
    // a file another program holds is left as it is.  Where the file system
    // has no such locks the file is written unlocked.
    bool lock()
    {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            fail(std::string("cannot write it: ") + strerror(errno));
            return false;
        }
        struct flock lock = whole_file_lock();
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
            ::close(fd);
            fail("another program is writing it (it holds a lock on it)");
            return false;
        }
        lock_fd_ = fd;
        return true;
    }

    // A file closed by a finish, opened again to append to; false where the
    // type cannot be updated in place or the file is no longer the sink's.
    bool append()
    {
        SF_INFO info{};
        // A file with no header says nothing of itself: it is what this sink
        // wrote, and has to be told so.
        if ((format_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
            info.samplerate = file_rate_;
            info.channels = format_.channels;
            info.format = format_.format;
        }
        std::string why;
        SNDFILE *file = open_sound(path_, O_RDWR, SFM_RDWR, &info, &why);
        if (!file)
            return false;
        // libsndfile reads some types back with their endianness (RAW, PAF,
        // MAT, SF): a format written with the type's own endianness is
        // compared without it.
        const int mask = (format_.format & SF_FORMAT_ENDMASK) != 0 ? ~0 : ~SF_FORMAT_ENDMASK;
        if ((info.format & mask) != (format_.format & mask) || info.channels != format_.channels ||
            info.frames <= 0 || sf_seek(file, 0, SEEK_END) < 0) {
            sf_close(file);
            return false;
        }
        file_ = file;
        file_rate_ = info.samplerate;
        file_frames_ = info.frames;
        keep_header_current();
        return true;
    }

    // libsndfile rewrites the header after every write call: a few
    // microseconds a block of kBlock frames, measured (an update after each
    // block instead costs the same).
    void keep_header_current()
    {
        sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    }

    // The file is done with: one line, and no more frames go to it.
    void fail(const std::string &why)
    {
        fprintf(stderr, "hdsp: output file %s: %s; no more frames are written to it\n",
                path_.c_str(), why.c_str());
        failed_ = true;
        resampler_.reset();
        if (file_)
            sf_close(file_);
        file_ = nullptr;
    }

    void close_file()
    {
        flush_resampler();
        if (!file_)
            return;
        const int err = sf_close(file_);
        file_ = nullptr;
        if (err != 0)
            fail(std::string("cannot complete it: ") + sf_error_number(err));
    }

    // Hardware frames into the file: channels 0 and 1, or all four; n frames
    // that stand for given frames the clock handed over (as many, unless
    // resampled), which are counted as lost in proportion to the frames a
    // write that falls short leaves out.
    void put(const int32_t *words, size_t n, size_t given)
    {
        if (n == 0)
            return;
        const int c = format_.channels;
        const size_t samples = n * static_cast<size_t>(c);
        sf_count_t got = 0;
        errno = 0;
        switch (format_.words) {
        case FileOptions::pcm16:
            shorts_.resize(samples);
            for (size_t f = 0; f < n; ++f)
                for (int h = 0; h < c; ++h)
                    shorts_[f * c + h] = static_cast<short>(words[f * kFrameWords + h] >> 8);
            got = sf_writef_short(file_, shorts_.data(), static_cast<sf_count_t>(n));
            break;
        case FileOptions::pcm24:
            ints_.resize(samples);
            for (size_t f = 0; f < n; ++f)
                for (int h = 0; h < c; ++h)
                    ints_[f * c + h] = static_cast<int>(static_cast<uint32_t>(words[f * kFrameWords + h]) << 8);
            got = sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(n));
            break;
        case FileOptions::float32:
            floats_.resize(samples);
            for (size_t f = 0; f < n; ++f)
                for (int h = 0; h < c; ++h)
                    floats_[f * c + h] = static_cast<float>(words[f * kFrameWords + h] / kFullScale);
            got = sf_writef_float(file_, floats_.data(), static_cast<sf_count_t>(n));
            break;
        }
        const int err = errno;
        got = std::clamp<sf_count_t>(got, 0, static_cast<sf_count_t>(n));
        file_frames_ += got;
        if (got == static_cast<sf_count_t>(n))
            return;
        lose(given - static_cast<size_t>(static_cast<double>(given) * static_cast<double>(got) /
                                         static_cast<double>(n)));
        // The part of a frame a short write may leave is cut off, so that
        // the file ends with its last whole frame.
        sf_count_t whole = file_frames_;
        sf_command(file_, SFC_FILE_TRUNCATE, &whole, sizeof whole);
        fail(std::string("cannot write it: ") + (err != 0 ? strerror(err) : sf_strerror(file_)));
    }

    const std::shared_ptr<SinkShared> shared_;
    const SinkFormat format_;
    const std::string path_;

    // The clock's side, under the driver's lock.
    RateMarks marks_;
    bool program_wrote_ = false;   // a port's ring has supplied a frame
    uint32_t finishes_ = 0;
    int64_t dropped_ = 0, frames_ = 0;

    // The file thread's (the lock's descriptor closed by the destructor,
    // once the thread has ended).
    int lock_fd_ = -1;
    SNDFILE *file_ = nullptr;
    bool failed_ = false;
    int file_rate_ = 0;
    int64_t file_frames_ = 0;
    int in_rate_;
    std::unique_ptr<Resampler> resampler_;
    WordBuffer resampled_;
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

// What keeps the file at path from being written, found without touching
// it: a folder that is not there or cannot be written, a file that is a
// folder or cannot be written, or one another program holds a lock on.
// Empty when nothing does.
std::string unwritable(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return std::string("cannot write the file: ") + strerror(errno);
        const size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            return std::string("cannot write the file: ") + strerror(errno);
        return {};
    }
    if (S_ISDIR(st.st_mode))
        return std::string("cannot write the file: ") + strerror(EISDIR);
    if (access(path.c_str(), W_OK) != 0)
        return std::string("cannot write the file: ") + strerror(errno);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        struct flock lock = whole_file_lock();
        const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::close(fd);
        if (held)
            return "another program is writing the file (it holds a lock on it)";
    }
    return {};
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
    if (held_rate(major | sub, options.channels, rate) == 0) {
        std::string why;
        writes_at(major | sub, options.channels, rate, &why);
        *reason = "this file type cannot be written with " + std::to_string(options.channels) +
                  " channels: " + why;
        return nullptr;
    }
    *reason = unwritable(path);
    if (!reason->empty())
        return nullptr;
    return std::make_unique<FileSink>(SinkFormat{major | sub, options.channels, options.format},
                                      rate, path);
}

} // namespace hdsp
