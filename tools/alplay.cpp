// alplay: plays a sound file (anything libsndfile reads) through a write
// port at the file's own rate, resampled with libsoxr when the hardware has
// no such rate, and waits for the hardware to play the last frame.
#include <errno.h>
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <vector>

#include "devices.h"
#include "tool.h"
#include "driver_setting.h"

static const char program[] = "alplay";
static const char usage_text[] =
    "usage: alplay [-D DEVICE] FILE...\n"
    "       alplay -l\n"
    "Plays each FILE in turn (WAV, AIFF, FLAC, Ogg, MP3, ... whatever libsndfile reads)\n"
    "to the audio output at the file's rate; a rate the hardware lacks is resampled to\n"
    "the nearest one it has.  FILE - reads standard input (a pipe of any type libsndfile\n"
    "reads).  Mono, stereo and 4-channel files play as they are; other channel counts\n"
    "are folded to stereo (even channels left, odd channels right, averaged).\n"
    "  -D, --device DEVICE  play to DEVICE (as HDSP_OUTPUT takes it: alsa,\n"
    "                       alsa:PCM, file:PATH, none; without it,\n"
    "                       HDSP_OUTPUT or the driver's default)\n"
    "  -l, --list           list the devices -D takes\n"
    "  -h, --help           this text\n"
    "      --version        the version\n"
    "Exit status: 0 played, 1 failure (a file that cannot be read is skipped),\n"
    "2 bad usage, 130 stopped by Ctrl-C.\n";

namespace {

// Integer files of at most 16 bits play through a 16-bit port unchanged;
// every other file (24 and 32 bits, float, compressed) through a float port.
bool plays_as_16bit(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM: case SF_FORMAT_GSM610:
        return true;
    }
    return false;
}

// Frames of the file, as the port takes them: read, folded to stereo where
// the file has neither 1, 2 nor 4 channels, resampled where its rate is not
// the hardware's.  Reading stops at the end of the file; the resampler's
// tail comes after it.
struct Feed {
    SNDFILE *file = nullptr;
    int file_channels = 0, channels = 0;
    bool fold = false;
    soxr_t resampler = nullptr;
    bool at_end = false, drained = false;
    std::vector<float> in, out;

    // The next frames into out (float): at most frames read from the file,
    // and what the resampler makes of them; the count, 0 at the end.
    int next_float(int frames)
    {
        if (!resampler)
            return read_float(frames, out);
        std::vector<float> block;
        while (!drained) {
            const int n = at_end ? 0 : read_float(frames, block);
            at_end = at_end || n == 0;
            // Every frame read goes in; the output grows until it has room
            // for all that the resampler gives back.
            size_t used_total = 0, made = 0;
            out.resize(size_t(2 * frames + 64) * channels);
            for (;;) {
                size_t used = 0, produced = 0;
                const float *src = n ? block.data() + used_total * channels : nullptr;
                soxr_process(resampler, src, n - used_total, &used, out.data() + made * channels,
                             out.size() / channels - made, &produced);
                used_total += used;
                made += produced;
                if (at_end ? produced == 0 : used_total == size_t(n) && made * channels < out.size())
                    break;
                if (made * channels == out.size())
                    out.resize(2 * out.size());
            }
            if (at_end && made == 0)
                drained = true;
            if (made)
                return static_cast<int>(made);
        }
        return 0;
    }

    int read_float(int frames, std::vector<float> &dst)
    {
        in.resize(size_t(frames) * file_channels);
        const int n = static_cast<int>(sf_readf_float(file, in.data(), frames));
        dst.resize(size_t(frames) * channels);
        if (!fold) {
            std::copy(in.begin(), in.begin() + size_t(n) * channels, dst.begin());
            return n;
        }
        const int left = (file_channels + 1) / 2, right = file_channels / 2;
        for (int k = 0; k < n; ++k) {
            double sum[2] = {0, 0};
            for (int c = 0; c < file_channels; ++c)
                sum[c & 1] += in[size_t(k) * file_channels + c];
            dst[2 * size_t(k)] = static_cast<float>(sum[0] / left);
            dst[2 * size_t(k) + 1] = static_cast<float>(sum[1] / right);
        }
        return n;
    }
};

// Standard input when it is no file (a pipe): libsndfile reads from a pipe
// only the types it can parse without going back (not FLAC, for one), so it
// is given a stream that goes back over what it has read.  Every byte is
// kept until the file is open; after that, what lies more than a megabyte
// behind the position is let go, so that a long stream does not pile up.
// Its length is unknown: the largest there is.
struct StdinStream {
    // The most kept before the file is open: no header of a type libsndfile
    // reads is anywhere near it, and a header that claims to be (a chunk of
    // gigabytes to skip) does not make the tool keep it all.
    static constexpr size_t kHeaderMost = size_t(16) << 20;

    std::vector<unsigned char> kept; // the bytes from base on
    sf_count_t base = 0, pos = 0;
    bool ended = false, opened = false, too_long = false;

    // Reads until the bytes up to end are kept or the input ends.
    void fill(sf_count_t end)
    {
        while (!ended && base + sf_count_t(kept.size()) < end) {
            if (!opened && kept.size() >= kHeaderMost) {
                too_long = ended = true;
                break;
            }
            unsigned char buf[65536];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR && !tool::stop)
                continue;
            if (n <= 0) {
                ended = true;
                break;
            }
            kept.insert(kept.end(), buf, buf + n);
        }
    }

    // Reads and lets go until base is at to or the input ends.
    void skip_to(sf_count_t to)
    {
        unsigned char buf[65536];
        while (!ended && base < to) {
            const ssize_t n = ::read(STDIN_FILENO, buf, size_t(std::min<sf_count_t>(sizeof buf, to - base)));
            if (n < 0 && errno == EINTR && !tool::stop)
                continue;
            if (n <= 0) {
                ended = true;
                break;
            }
            base += n;
        }
    }

    static StdinStream &of(void *user) { return *static_cast<StdinStream *>(user); }
    static sf_count_t length(void *) { return SF_COUNT_MAX; }
    static sf_count_t tell(void *user) { return of(user).pos; }
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }

    static sf_count_t seek(sf_count_t offset, int whence, void *user)
    {
        StdinStream &s = of(user);
        const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.pos + offset : -1;
        if (to < s.base)
            return -1;
        // Once the file is open, what a seek skips is read and let go.
        if (s.opened && to > s.base + sf_count_t(s.kept.size())) {
            s.base += sf_count_t(s.kept.size());
            s.kept.clear();
            s.skip_to(to);
        }
        s.fill(to);
        s.pos = std::min(to, s.base + sf_count_t(s.kept.size()));
        return s.pos;
    }

    static sf_count_t read(void *ptr, sf_count_t count, void *user)
    {
        StdinStream &s = of(user);
        s.fill(s.pos + count);
        const sf_count_t at = s.pos - s.base;
        const sf_count_t n = std::max<sf_count_t>(0, std::min<sf_count_t>(count, sf_count_t(s.kept.size()) - at));
        memcpy(ptr, s.kept.data() + at, size_t(n));
        s.pos += n;
        const sf_count_t behind = s.pos - s.base - (sf_count_t(1) << 20);
        if (s.opened && behind > (sf_count_t(1) << 20)) {
            s.kept.erase(s.kept.begin(), s.kept.begin() + behind);
            s.base += behind;
        }
        return n;
    }
};

// A file to play, open: its frames and whether its length is known (a
// stream's is not).
struct Source {
    const char *name = nullptr;
    SNDFILE *file = nullptr;
    SF_INFO info = {};
    bool length_known = true;
};

// Opens path ("-": standard input) for reading; false, said, when it cannot.
bool open_source(const char *path, StdinStream &stdin_stream, Source *src)
{
    src->name = path;
    if (strcmp(path, "-") == 0) {
        src->name = "standard input";
        if (lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
            src->file = sf_open_fd(STDIN_FILENO, SFM_READ, &src->info, 0);
        } else {
            static SF_VIRTUAL_IO io = {StdinStream::length, StdinStream::seek, StdinStream::read,
                                       StdinStream::write, StdinStream::tell};
            src->file = sf_open_virtual(&io, SFM_READ, &src->info, &stdin_stream);
            stdin_stream.opened = true;
            src->length_known = false;
        }
    } else {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "%s: cannot open %s: %s\n", program, path, strerror(errno));
            return false;
        }
        src->file = sf_open_fd(fd, SFM_READ, &src->info, 1);
        if (!src->file)
            close(fd);
    }
    if (!src->file && stdin_stream.too_long) {
        fprintf(stderr, "%s: standard input: no sound file's header is over %zu MiB; not read further\n",
                program, StdinStream::kHeaderMost >> 20);
        return false;
    }
    if (!src->file) {
        fprintf(stderr, "%s: %s is no sound file libsndfile reads: %s\n", program, src->name,
                sf_strerror(nullptr));
        return false;
    }
    return true;
}

// The time played, and the file's length where it is known, in place.
void show_progress(double seconds, double total)
{
    if (total >= 0)
        fprintf(stderr, "\r%s / %s", tool::clock_text(seconds).c_str(), tool::clock_text(total).c_str());
    else
        fprintf(stderr, "\r%s", tool::clock_text(seconds).c_str());
    fflush(stderr);
}

// Plays an open file to its end (or Ctrl-C) and closes it; the exit status
// of the file.
int play(Source &src)
{
    const SF_INFO info = src.info;
    const char *name = src.name;
    SNDFILE *file = src.file;
    Feed feed;
    feed.file = file;
    feed.file_channels = feed.channels = info.channels;
    if (info.channels != 1 && info.channels != 2 && info.channels != 4) {
        feed.channels = 2;
        feed.fold = true;
        fprintf(stderr, "%s: %s has %d channels: folded to 2 (even channels left, odd right)\n",
                program, name, info.channels);
    }

    const int hw_rate = tool::set_rate(AL_OUTPUT_RATE, info.samplerate);
    if (hw_rate <= 0) {
        sf_close(file);
        return tool::failure;
    }
    if (hw_rate != info.samplerate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        feed.resampler = soxr_create(info.samplerate, hw_rate, feed.channels, &error, &io, &quality, nullptr);
        if (!feed.resampler) {
            fprintf(stderr, "%s: resampling %d Hz to %d Hz: %s\n", program, info.samplerate, hw_rate, error);
            sf_close(file);
            return tool::failure;
        }
        fprintf(stderr, "%s: %d Hz is no hardware rate: resampled to %d Hz\n", program,
                info.samplerate, hw_rate);
    }
    const bool as16 = plays_as_16bit(info.format) && !feed.fold && !feed.resampler;

    // A queue of a second, in whole frames; blocks of a tenth of one.
    const int block_frames = std::max(1, hw_rate / 10);
    ALconfig config = ALnewconfig();
    const bool set = config && ALsetchannels(config, feed.channels) == 0 &&
                     ALsetqueuesize(config, std::min(hw_rate, 262139 / 4) * feed.channels) == 0 &&
                     (as16 ? ALsetwidth(config, AL_SAMPLE_16) == 0
                           : ALsetsampfmt(config, AL_SAMPFMT_FLOAT) == 0 && ALsetfloatmax(config, 1.0) == 0);
    ALport port = set ? ALopenport(program, "w", config) : nullptr;
    if (config)
        ALfreeconfig(config);
    if (!port) {
        if (feed.resampler)
            soxr_delete(feed.resampler);
        sf_close(file);
        return tool::failure;
    }

    const bool terminal = tool::on_terminal();
    if (terminal)
        tool::say_in_lines(program, {std::string("playing ") + name, std::to_string(info.samplerate) + " Hz",
                                     std::to_string(feed.channels) + (feed.channels == 1 ? " channel" : " channels"),
                                     "to " + tool::driver_setting(DRV_SETTING_OUTPUT) + " at " +
                                         std::to_string(hw_rate) + " Hz"});
    const double total = src.length_known ? double(info.frames) / info.samplerate : -1;
    std::vector<short> shorts(size_t(block_frames) * feed.channels);
    // Frames written to the port; the hardware has played those of them
    // that its queue no longer holds.
    int64_t written = 0;
    int status = tool::ok;
    auto played = [&](int filled) { return std::max<int64_t>(0, written - filled / feed.channels); };
    while (!tool::stop) {
        int n;
        int rc;
        if (as16) {
            n = static_cast<int>(sf_readf_short(file, shorts.data(), block_frames));
            rc = n ? ALwritesamps(port, shorts.data(), n * feed.channels) : 0;
        } else {
            n = feed.next_float(block_frames);
            rc = n ? ALwritesamps(port, feed.out.data(), n * feed.channels) : 0;
        }
        if (rc < 0) {
            status = tool::failure;
            break;
        }
        if (n == 0) {
            // A damaged file can end before the frames its header counts,
            // with no error from the read: said, not taken for the end.
            const sf_count_t at = src.length_known ? sf_seek(file, 0, SEEK_CUR) : -1;
            if (at >= 0 && at < info.frames) {
                fprintf(stderr, "%s: %s ends after %lld of its %lld frames: %s\n", program, name,
                        static_cast<long long>(at), static_cast<long long>(info.frames),
                        sf_error(file) ? sf_strerror(file) : "the rest cannot be read");
                status = tool::failure;
            }
            break;
        }
        written += n;
        if (terminal)
            show_progress(double(played(ALgetfilled(port))) / hw_rate, total);
    }
    // The ring holds the last tenth of a second or so: it has played when it
    // is empty.
    while (status == tool::ok && !tool::stop) {
        const int filled = ALgetfilled(port);
        if (filled < 0)
            status = tool::failure;
        if (filled <= 0)
            break;
        if (terminal)
            show_progress(double(played(filled)) / hw_rate, total);
        usleep(10000);
    }
    // Stopped, what the queue still holds is not played: the close drops
    // it.  It is counted before the close, so that what is shown is never
    // more than what was played.
    int64_t done = written;
    if (tool::stop) {
        const int filled = ALgetfilled(port);
        done = filled < 0 ? 0 : played(filled);
    }
    if (terminal) {
        show_progress(double(done) / hw_rate, total);
        fputc('\n', stderr);
    }
    ALcloseport(port);
    if (feed.resampler)
        soxr_delete(feed.resampler);
    sf_close(file);
    if (status == tool::ok)
        printf("%s: %lld frames played at %d Hz (%.2f s), %d channel%s%s\n", name,
               static_cast<long long>(done), hw_rate, double(done) / hw_rate, feed.channels,
               feed.channels == 1 ? "" : "s", tool::stop ? " (stopped)" : "");
    return tool::stop ? tool::interrupted : status;
}

} // namespace

int main(int argc, char **argv)
{
    bool list = false;
    const char *device = nullptr;
    const int first = tool::parse_common_options(argc, argv, program, usage_text, &list, &device);
    tool::list_or_choose(program, usage_text, tool::output_side, list, device, first, argc, argv);
    if (first == argc)
        tool::usage_error(program, usage_text, "%s", "no FILE given");
    int stdin_uses = 0;
    for (int i = first; i < argc; ++i)
        stdin_uses += strcmp(argv[i], "-") == 0;
    if (stdin_uses > 1)
        tool::usage_error(program, usage_text, "%s", "- (standard input) given more than once");

    tool::catch_stop_signals();
    StdinStream stdin_stream;
    int status = tool::ok;
    for (int i = first; i < argc && !tool::stop; ++i) {
        Source src;
        if (!open_source(argv[i], stdin_stream, &src)) {
            status = tool::failure;
            continue;
        }
        const int played = play(src);
        if (played == tool::interrupted)
            return played;
        // The driver's failures would fail every file alike.
        if (played != tool::ok)
            return played;
    }
    return tool::stop ? tool::interrupted : status;
}
