// alplay: plays a sound file (anything libsndfile reads) through a write
// port at the file's own rate, resampled with libsoxr when the hardware has
// no such rate, and waits for the hardware to play the last frame.
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <vector>

#include "tool.h"

static const char program[] = "alplay";
static const char usage_text[] =
    "usage: alplay FILE\n"
    "Plays FILE (WAV, AIFF, FLAC, Ogg, ... whatever libsndfile reads) to the audio output\n"
    "at the file's rate; a rate the hardware lacks is resampled to the nearest one it has.\n"
    "Mono, stereo and 4-channel files play as they are; other channel counts are folded\n"
    "to stereo (even channels left, odd channels right, averaged).\n"
    "  --help  this text\n"
    "Exit status: 0 played, 1 failure, 2 bad usage, 130 stopped by Ctrl-C.\n";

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

void show_progress(double seconds, double total)
{
    fprintf(stderr, "\r%s / %s", tool::clock_text(seconds).c_str(), tool::clock_text(total).c_str());
    fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    tool::handle_help(argc, argv, usage_text);
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--") == 0)
        first = 2;
    if (argc - first != 1)
        tool::usage_error(program, usage_text, "%s", argc - first ? "one FILE only" : "no FILE given");
    if (first == 1 && argv[1][0] == '-' && argv[1][1])
        tool::usage_error(program, usage_text, "unknown option %s", argv[1]);
    const char *path = argv[first];

    SF_INFO info = {};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (!file) {
        fprintf(stderr, "%s: %s: %s\n", program, path, sf_strerror(nullptr));
        return tool::failure;
    }
    tool::catch_stop_signals();

    Feed feed;
    feed.file = file;
    feed.file_channels = feed.channels = info.channels;
    if (info.channels != 1 && info.channels != 2 && info.channels != 4) {
        feed.channels = 2;
        feed.fold = true;
        fprintf(stderr, "%s: %s has %d channels: folded to 2 (even channels left, odd right)\n",
                program, path, info.channels);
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
    if (!config) {
        sf_close(file);
        return tool::failure;
    }
    const bool set = ALsetchannels(config, feed.channels) == 0 &&
                     ALsetqueuesize(config, std::min(hw_rate, 262139 / 4) * feed.channels) == 0 &&
                     (as16 ? ALsetwidth(config, AL_SAMPLE_16) == 0
                           : ALsetsampfmt(config, AL_SAMPFMT_FLOAT) == 0 && ALsetfloatmax(config, 1.0) == 0);
    ALport port = set ? ALopenport(program, "w", config) : nullptr;
    ALfreeconfig(config);
    if (!port) {
        if (feed.resampler)
            soxr_delete(feed.resampler);
        sf_close(file);
        return tool::failure;
    }

    const bool terminal = tool::on_terminal();
    const double total = double(info.frames) / info.samplerate;
    std::vector<short> shorts(size_t(block_frames) * feed.channels);
    int64_t played = 0;
    int status = tool::ok;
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
        if (n == 0)
            break;
        played += n;
        if (terminal) {
            const int queued = ALgetfilled(port) / feed.channels;
            show_progress(double(std::max<int64_t>(0, played - queued)) / hw_rate, total);
        }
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
            show_progress(double(played - filled / feed.channels) / hw_rate, total);
        usleep(10000);
    }
    if (terminal) {
        show_progress(double(played) / hw_rate, total);
        fputc('\n', stderr);
    }
    ALcloseport(port);
    if (feed.resampler)
        soxr_delete(feed.resampler);
    sf_close(file);
    if (tool::stop)
        return tool::interrupted;
    if (status == tool::ok)
        printf("%s: %lld frames played at %d Hz (%.2f s), %d channel%s\n", path,
               static_cast<long long>(played), hw_rate, double(played) / hw_rate, feed.channels,
               feed.channels == 1 ? "" : "s");
    return status;
}
