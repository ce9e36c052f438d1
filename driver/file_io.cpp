// Audio files as the hardware's input and output: the device I/O of a
// threaded source and sink (threaded_io.h), which read and write the file
// through libsndfile on their thread, resample with libsoxr where the file's
// rate and the hardware's differ, and move frames through their FIFO, so
// that the clock never waits for the disk.
//
// Sample values.  A word is a signed 24-bit sample.  Integer files are read
// through libsndfile's int interface, whose 32-bit values hold the file's
// sample in their top bits (Sample::s32): a 16-bit sample s becomes s x 256
// exactly, a 24-bit one itself.  Float files (and the lossy formats, which
// decode to float) are read as floats (Sample::f32), scaled by 2^23 and
// clipped as the float kernels do (NaN 0, below -2^23 and above 2^23 - 1
// clipped, truncated toward zero).  Written, a word is a 16-bit sample
// w >> 8, a 24-bit one w (as the int w << 8) or a float w / 2^23.
#include "file_io.h"
#include "hdsp_control.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include <sndfile.h>

#include "threaded_io.h"

namespace hdsp {

namespace {

constexpr size_t kBlock = 1024;                 // frames a file thread moves at a time
// The file frames a source keeps from the file's start: at least this
// many, and at least half a second, since soxr gives its first frames only
// after up to 0.35 s of input (44.1 kHz to 3675 Hz, the lowest rate).
constexpr size_t kKeep = 8192;
// The rates of the files the source reads.
constexpr int kMinFileRate = 1000;
constexpr int kMaxFileRate = 768000;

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
// A request (threaded_io.h) takes the thread a wake-up, a seek, and where
// the rates differ a new resampler, which gives nothing until it has several
// thousand file frames (4096 from 44.1 to 8 kHz); a clock that starts at
// once would get silence meanwhile.  So the file's first frames (kKeep) are
// read when the source is made and kept, and a request that starts among
// them (the start of every session, a rate set before the first port opens)
// is served at once on the clock's side from memory, no file read (the
// head, FileHeads): resampled where the rates differ, without the driver's
// lock (threaded_io.h).  The thread's frames of that request follow the
// head's: at the file's rate it reads on after them; else its resampler,
// fed the same frames from the same start, makes the head's frames again
// first (soxr's output does not depend on how its input is cut into calls),
// and it drops that many.

// The file's first frames, read when the source is made, in the file's
// channels (four at most, as they are resampled), and the heads made of
// them.
class FileHeads : public HeadMaker {
public:
    // all: the kept frames are the whole of a file played once.
    FileHeads(const SF_INFO &info, bool loop, size_t channels, WordBuffer kept, bool all)
        : info_(info), loop_(loop), channels_(channels), kept_(std::move(kept)), kept_all_(all)
    {
    }

    // The head of a request from file frame r.from at r.rate, made of the
    // kept frames when r.from lies among them, else empty.  Memory and
    // arithmetic only, no file read; resampled, it stops once it holds a
    // tenth of a second, time enough for the thread.  all: the request has
    // no frames beyond the head: a request from the end of a file played
    // once (an empty file, a rate change at the end) has none, nor has one
    // whose resampler cannot be made (the thread's could not be either), so
    // that the silence the clock then reads is the end's, never counted as
    // starved.
    SourceHead head(const SourceRequest &r, WordBuffer &head) const override
    {
        stall_point(HDSP_STALL_SOURCE_CHANGE);
        const size_t c = channels_;
        const int64_t kept = static_cast<int64_t>(kept_.size() / c);
        SourceHead h{r.from, 0,
                     kept_all_ ? r.from >= kept : !loop_ && info_.frames > 0 && r.from >= info_.frames};
        if (r.from >= kept)
            return h;
        const int32_t *words = kept_.data() + r.from * static_cast<int64_t>(c);
        size_t left = static_cast<size_t>(kept - r.from);
        if (r.rate == info_.samplerate) {
            add_frames(head, words, left);
            h.from = r.from + static_cast<int64_t>(left);
            if (loop_ && info_.frames > 0)
                h.from %= info_.frames;
            h.all = kept_all_;
            return h;
        }
        Resampler resampler(info_.samplerate, r.rate, static_cast<int>(c));
        if (!resampler.ok())
            return SourceHead{r.from, 0, true};
        WordBuffer made;
        const size_t enough = static_cast<size_t>(r.rate / 10) * c;
        while (left > 0 && made.size() < enough) {
            const size_t n = std::min(left, kBlock);
            resampler.process(words, n, made);
            words += n * c;
            left -= n;
        }
        if (left == 0 && kept_all_)
            resampler.process(nullptr, 0, made);
        add_frames(head, made.data(), made.size() / c);
        h.skip = static_cast<int64_t>(made.size() / c);
        h.all = left == 0 && kept_all_;
        return h;
    }

private:
    // Frames of the kept channels as hardware frames.
    void add_frames(WordBuffer &to, const int32_t *words, size_t n) const
    {
        words_from(Sample::word, words, static_cast<int>(channels_), n,
                   to.room(n * kFrameWords), kFrameWords);
        to.add(n * kFrameWords);
    }

    const SF_INFO info_;
    const bool loop_;
    const size_t channels_;
    const WordBuffer kept_;
    const bool kept_all_;
};

class FileInput : public InputDevice {
public:
    FileInput(SNDFILE *file, const SF_INFO &info, bool loop) : file_(file), info_(info), loop_(loop)
    {
        format.sample = reads_as_float(info.format) ? Sample::f32 : Sample::s32;
        format.channels = info.channels;
        format.rate = info.samplerate;
        const size_t channels = static_cast<size_t>(std::min(info.channels, kFrameWords));
        const size_t keep = std::max<size_t>(kKeep, static_cast<size_t>(info.samplerate) / 2);
        std::vector<unsigned char> samples(kBlock * format.frame_bytes());
        WordBuffer kept;
        bool all = false;
        while (kept.size() < keep * channels) {
            const long n = read(samples.data(), kBlock);
            if (n <= 0) {
                all = !loop_;
                break;
            }
            const size_t words = static_cast<size_t>(n) * channels;
            words_from(format.sample, samples.data(), format.channels, static_cast<size_t>(n),
                       kept.room(words), static_cast<int>(channels));
            kept.add(words);
        }
        heads = std::make_shared<const FileHeads>(info, loop, channels, std::move(kept), all);
    }
    ~FileInput() override { sf_close(file_); }

    void start(const SourceRequest &r) override
    {
        sf_seek(file_, r.from, SEEK_SET);
        pos_ = r.from;
    }

    // Up to n file frames from pos_; 0 at the end of a file played once.
    long read(void *samples, size_t n) override
    {
        if (loop_ && info_.frames > 0 && pos_ >= info_.frames) {
            sf_seek(file_, 0, SEEK_SET);
            pos_ = 0;
        }
        const sf_count_t got = format.sample == Sample::f32
                                   ? sf_readf_float(file_, static_cast<float *>(samples), static_cast<sf_count_t>(n))
                                   : sf_readf_int(file_, static_cast<int *>(samples), static_cast<sf_count_t>(n));
        if (got <= 0) {
            if (loop_ && pos_ > 0) {   // a file whose length was not known
                sf_seek(file_, 0, SEEK_SET);
                pos_ = 0;
                return read(samples, n);
            }
            return 0;
        }
        pos_ += got;
        return static_cast<long>(got);
    }

    // The file frame the frame played of r stands for.
    int64_t position(const SourceRequest &r, int64_t played) const override
    {
        const int64_t at = r.from + llround(static_cast<double>(played) * info_.samplerate / r.rate);
        if (info_.frames <= 0)
            return 0;
        return loop_ ? at % info_.frames : std::min<int64_t>(at, info_.frames);
    }

private:
    SNDFILE *const file_;
    const SF_INFO info_;
    const bool loop_;
    int64_t pos_ = 0;   // the next file frame to read (the thread's)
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
    ThreadOptions o;
    o.what = "file " + path;
    o.block = kBlock;
    return make_threaded_source(std::make_unique<FileInput>(file, info, options.loop), o, rate);
}

namespace {

// ---- the file sink ----
//
// When the file is made.  Not when the setting is read: a program that only
// opens the master device, or opens a write port and never plays, leaves a
// file of that name as it was.  The clock hands over nothing until a port's
// ring has supplied a frame (ThreadOptions::from_program: the silence of
// underruns before it is not written), and the thread makes the file as it
// takes that first frame (open_for), at the rate in force then: a program
// that opens its port before it sets the output rate gets a file at the
// rate it set, not at the one of the silence before it.  Frames at another
// rate, after a change, are resampled to the file's.  A type that cannot
// hold the rate (Opus holds 8, 12, 16, 24 and 48 kHz only, MPEG 8 to 48 kHz)
// is made at the nearest rate at or above it that it holds (else below), and
// every frame resampled to that.
//
// Whose the file is.  The sink holds a lock on it (an open file description
// lock, F_OFD_SETLK, on a descriptor of its own), taken when the file is
// made and kept until the sink is destroyed, across sessions.  A second
// process aimed at the file is refused at its setting (make_file_sink) when
// the lock is held then; one that took the file after the setting was read,
// before the first frame, is found when the file is made.
//
// The end of a session (the last port closed) is a finish (threaded_io.h):
// the file is closed, which finalises its header.  Frames after a finish
// reopen the file: formats libsndfile can open for update (WAV, AIFF, AU,
// CAF, RAW...) are appended to, the others (FLAC, Ogg...) are written anew.
// Meanwhile the header is kept current as the file grows (libsndfile's
// automatic header update, after every write), so that a process that dies
// without closing its ports (killed, aborted, _exit) leaves a file whose
// header counts every frame written.
//
// A file that fails (it cannot be made, a write falls short on a full disk
// or at a file size limit, or another program holds it) is done with: what
// was written stays, its header finalised, one line says why, and every
// frame from then on is counted as dropped, for the life of the sink.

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

class FileOutput : public OutputDevice {
public:
    FileOutput(const SinkFormat &format, std::string path) : format_(format), path_(std::move(path))
    {
        this->format.sample = format.words == FileOptions::pcm16   ? Sample::s16
                              : format.words == FileOptions::pcm24 ? Sample::s32
                                                                   : Sample::f32;
        this->format.channels = format.channels;
        this->format.rate = 0;
    }
    ~FileOutput() override
    {
        if (file_)
            sf_close(file_);
        if (lock_fd_ >= 0)
            ::close(lock_fd_);
    }

    int open_for(int rate) override
    {
        if (!file_ && !failed_)
            open_file(rate);
        return file_ ? file_rate_ : 0;
    }

    // A write that falls short fails the file, cut to its last whole frame;
    // the rest is refused with the next write.
    long write(const void *samples, size_t n) override
    {
        if (!file_)
            return -EIO;
        const sf_count_t frames = static_cast<sf_count_t>(n);
        errno = 0;
        sf_count_t got = 0;
        switch (format_.words) {
        case FileOptions::pcm16: got = sf_writef_short(file_, static_cast<const short *>(samples), frames); break;
        case FileOptions::pcm24: got = sf_writef_int(file_, static_cast<const int *>(samples), frames); break;
        case FileOptions::float32: got = sf_writef_float(file_, static_cast<const float *>(samples), frames); break;
        }
        const int err = errno;
        got = std::clamp<sf_count_t>(got, 0, frames);
        file_frames_ += got;
        if (got < frames) {
            sf_count_t whole = file_frames_;
            sf_command(file_, SFC_FILE_TRUNCATE, &whole, sizeof whole);
            fail(std::string("cannot write it: ") + (err != 0 ? strerror(err) : sf_strerror(file_)));
        }
        return static_cast<long>(got);
    }

    void finish() override
    {
        if (!file_)
            return;
        const int err = sf_close(file_);
        file_ = nullptr;
        if (err != 0)
            fail(std::string("cannot complete it: ") + sf_error_number(err));
    }

private:
    // The file for frames at rate: locked as the sink's first, then
    // appended to after a finish where it can be, else made anew.
    void open_file(int in_rate)
    {
        if (lock_fd_ < 0 && !lock())
            return;
        if (file_frames_ > 0 && append())
            return;
        const int rate = held_rate(format_.format, format_.channels, in_rate);
        if (rate == 0) {
            std::string why;
            writes_at(format_.format, format_.channels, in_rate, &why);
            fail("cannot write it at " + std::to_string(in_rate) + " Hz: " + why);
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
        if (file_)
            sf_close(file_);
        file_ = nullptr;
    }

    const SinkFormat format_;
    const std::string path_;
    int lock_fd_ = -1;
    SNDFILE *file_ = nullptr;
    bool failed_ = false;
    int file_rate_ = 0;
    int64_t file_frames_ = 0;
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
    ThreadOptions o;
    o.what = "file " + path;
    o.from_program = true;
    return make_threaded_sink(
        std::make_unique<FileOutput>(SinkFormat{major | sub, options.channels, options.format}, path),
        o, rate);
}

} // namespace hdsp
