// alrecord: records from the audio hardware's input through a read port into
// a sound file (libsndfile; the type from the file name's extension).
#include <getopt.h>
#include <sndfile.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "tool.h"

static const char program[] = "alrecord";
static const char usage_text[] =
    "usage: alrecord [-d SECONDS] [-r RATE] [-c 1|2|4] [-f 8|16|24|float|double] FILE\n"
    "Records from the audio input into FILE, whose extension names its type\n"
    "(.wav .aiff .flac .ogg .au ...), until SECONDS have passed or Ctrl-C.\n"
    "  -d SECONDS  how long to record (default: until Ctrl-C)\n"
    "  -r RATE     the input rate in Hz (default 48000; the nearest hardware rate is used)\n"
    "  -c N        channels: 1, 2 or 4 (default 2)\n"
    "  -f FORMAT   sample format: 8, 16, 24 (bits), float or double (default 16)\n"
    "  --help      this text\n"
    "Exit status: 0 recorded (Ctrl-C included), 1 failure, 2 bad usage.\n";

namespace {

// A caller sample layout of the port and the file's subtype that holds it.
struct Format {
    const char *name;
    int sampfmt, width; // port configuration
    int subtype;        // the file's sample format
    int bytes;          // bytes per caller sample
    double full_scale;  // magnitude of full scale in caller units
};

const Format formats[] = {
    {"8", AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_8, SF_FORMAT_PCM_S8, 1, 128.0},
    {"16", AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, SF_FORMAT_PCM_16, 2, 32768.0},
    {"24", AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_24, SF_FORMAT_PCM_24, 4, 8388608.0},
    {"float", AL_SAMPFMT_FLOAT, 0, SF_FORMAT_FLOAT, 4, 1.0},
    {"double", AL_SAMPFMT_DOUBLE, 0, SF_FORMAT_DOUBLE, 8, 1.0},
};

// Calls found on libsndfile's formats of one list (the major types or the
// subtypes) in its order, until found returns true.
template <class Found> void each_format(int count_command, int get_command, Found found)
{
    int count = 0;
    sf_command(nullptr, count_command, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info = {};
        info.format = i;
        sf_command(nullptr, get_command, &info, sizeof info);
        if (found(info))
            return;
    }
}

// The major format whose extension the file name ends with, or 0.
int major_for(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (!dot || strchr(dot, '/'))
        return 0;
    const char *ext = dot + 1;
    // Common spellings libsndfile's own list does not give.
    static const struct { const char *ext; int major; } extra[] = {
        {"aif", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG}, {"opus", SF_FORMAT_OGG},
    };
    for (const auto &e : extra)
        if (strcasecmp(ext, e.ext) == 0)
            return e.major;
    int major = 0;
    each_format(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, [&](const SF_FORMAT_INFO &info) {
        if (info.extension && strcasecmp(ext, info.extension) == 0)
            major = info.format;
        return major != 0;
    });
    return major;
}

// The file's format for the major type and the wanted subtype: that subtype
// when the type takes it (8-bit WAV is unsigned: PCM_U8 for 8 bits), else,
// with a note, the nearest the type takes: 24-bit PCM, then 16-bit (16, then
// 24, for requests of at most 16 bits), else the first subtype it takes.
int file_format(int major, const Format &f, int rate, int channels, const char *path)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    const int opus = strcasecmp(strrchr(path, '.') + 1, "opus") == 0 ? SF_FORMAT_OPUS : 0;
    const int wanted[] = {opus ? opus : f.subtype, f.subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : 0};
    for (int sub : wanted) {
        info.format = major | sub;
        if (sub && sf_format_check(&info))
            return info.format;
    }
    const bool wide = f.bytes > 2;
    const int near[] = {wide ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16,
                        wide ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24};
    SF_FORMAT_INFO chosen = {};
    int rank = 3; // 0, 1: near[rank]; 2: the first taken
    each_format(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE, [&](const SF_FORMAT_INFO &sub) {
        info.format = major | sub.format;
        if (!sf_format_check(&info))
            return false;
        const int r = sub.format == near[0] ? 0 : sub.format == near[1] ? 1 : 2;
        if (r < rank)
            rank = r, chosen = sub;
        return rank == 0;
    });
    if (rank == 3)
        return 0;
    fprintf(stderr, "%s: %s cannot hold %s samples: writing %s\n", program, path, f.name, chosen.name);
    return major | chosen.format;
}

// The recording's state: the port's samples go to the file and the meter.
struct Recorder {
    const Format &format;
    int channels;
    std::vector<unsigned char> block;
    std::vector<short> shorts;
    std::vector<int> ints;
    std::vector<double> block_peak, peak;

    Recorder(const Format &f, int ch, int frames)
        : format(f), channels(ch), block(size_t(frames) * ch * f.bytes),
          block_peak(ch), peak(ch) {}

    double sample(int i) const
    {
        const unsigned char *p = block.data() + size_t(i) * format.bytes;
        switch (format.bytes) {
        case 1: return *reinterpret_cast<const signed char *>(p);
        case 2: return *reinterpret_cast<const short *>(p);
        case 8: return *reinterpret_cast<const double *>(p);
        }
        return format.sampfmt == AL_SAMPFMT_FLOAT ? *reinterpret_cast<const float *>(p)
                                                  : *reinterpret_cast<const int *>(p);
    }

    void measure(int frames)
    {
        std::fill(block_peak.begin(), block_peak.end(), 0.0);
        for (int k = 0; k < frames; ++k)
            for (int c = 0; c < channels; ++c) {
                const double v = fabs(sample(k * channels + c)) / format.full_scale;
                block_peak[c] = std::max(block_peak[c], v);
            }
        for (int c = 0; c < channels; ++c)
            peak[c] = std::max(peak[c], block_peak[c]);
    }

    // The block's frames into the file, through the call of its width:
    // 8-bit samples as the top byte of a short, 24-bit as the top three
    // bytes of an int, so that libsndfile stores them unchanged.
    sf_count_t write(SNDFILE *file, int frames)
    {
        const size_t n = size_t(frames) * channels;
        if (format.sampfmt == AL_SAMPFMT_FLOAT)
            return sf_writef_float(file, reinterpret_cast<const float *>(block.data()), frames);
        if (format.sampfmt == AL_SAMPFMT_DOUBLE)
            return sf_writef_double(file, reinterpret_cast<const double *>(block.data()), frames);
        if (format.bytes == 2)
            return sf_writef_short(file, reinterpret_cast<const short *>(block.data()), frames);
        if (format.bytes == 1) {
            shorts.resize(n);
            for (size_t i = 0; i < n; ++i)
                shorts[i] = static_cast<short>(reinterpret_cast<const signed char *>(block.data())[i] * 256);
            return sf_writef_short(file, shorts.data(), frames);
        }
        ints.resize(n);
        for (size_t i = 0; i < n; ++i)
            ints[i] = static_cast<int>(static_cast<unsigned>(reinterpret_cast<const int *>(block.data())[i]) << 8);
        return sf_writef_int(file, ints.data(), frames);
    }
};

void show_meter(const Recorder &r, double seconds)
{
    const int width = r.channels == 4 ? 10 : r.channels == 2 ? 20 : 40;
    std::string line("\r");
    line.append(tool::clock_text(seconds));
    for (int c = 0; c < r.channels; ++c) {
        char level[48];
        snprintf(level, sizeof level, "  %d %6s dBFS [", c + 1, tool::dbfs_text(r.block_peak[c]).c_str());
        line.append(level).append(tool::meter_bar(r.block_peak[c], width)).append("]");
    }
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    tool::handle_help(argc, argv, usage_text);
    double seconds = -1;
    long rate = 48000, channels = 2;
    const Format *format = &formats[1];
    int opt;
    opterr = 0;
    // The argument getopt is looking at, for the message about a bad one.
    for (int at = optind; (opt = getopt(argc, argv, "+d:r:c:f:")) != -1; at = optind) {
        switch (opt) {
        case 'd':
            if (!tool::parse_double(optarg, 0, 86400 * 7, &seconds))
                tool::usage_error(program, usage_text, "-d: not a number of seconds from 0 to 604800: %s", optarg);
            break;
        case 'r':
            if (!tool::parse_long(optarg, 1, 1000000, &rate))
                tool::usage_error(program, usage_text, "-r: not a rate in Hz: %s", optarg);
            break;
        case 'c':
            if (!tool::parse_long(optarg, 1, 4, &channels) || channels == 3)
                tool::usage_error(program, usage_text, "-c: channels must be 1, 2 or 4: %s", optarg);
            break;
        case 'f':
            format = nullptr;
            for (const Format &f : formats)
                if (strcmp(optarg, f.name) == 0)
                    format = &f;
            if (!format)
                tool::usage_error(program, usage_text, "-f: format must be 8, 16, 24, float or double: %s", optarg);
            break;
        default:
            // optopt is the option letter getopt stopped at; a long option
            // such as --verbose stops it at its second '-'.
            if (optopt && strchr("drcf", optopt)) {
                const char o[2] = {static_cast<char>(optopt), 0};
                tool::usage_error(program, usage_text, "-%s needs a value", o);
            }
            tool::usage_error(program, usage_text, "unknown option %s", argv[at]);
        }
    }
    if (argc - optind != 1)
        tool::usage_error(program, usage_text, "%s", argc - optind ? "one FILE only" : "no FILE given");
    const char *path = argv[optind];
    const int major = major_for(path);
    if (!major)
        tool::usage_error(program, usage_text, "%s: the extension names no file type libsndfile writes", path);

    tool::catch_stop_signals();

    // The rate first: the port's frames come at the rate the hardware took.
    const int hw_rate = tool::set_rate(AL_INPUT_RATE, static_cast<int>(rate));
    if (hw_rate <= 0)
        return tool::failure;
    if (hw_rate != rate)
        fprintf(stderr, "%s: %ld Hz is no hardware rate: recording at %d Hz\n", program, rate, hw_rate);

    SF_INFO info = {};
    info.samplerate = hw_rate;
    info.channels = static_cast<int>(channels);
    info.format = file_format(major, *format, hw_rate, info.channels, path);
    if (!info.format) {
        fprintf(stderr, "%s: %s: no sample format of this type takes %ld channels at %d Hz\n",
                program, path, channels, hw_rate);
        return tool::failure;
    }

    // A queue of a second, in whole frames; blocks of a tenth of one.
    const int block_frames = std::max(1, hw_rate / 10);
    ALconfig config = ALnewconfig();
    if (!config)
        return tool::failure;
    const bool set = ALsetchannels(config, info.channels) == 0 &&
                     ALsetqueuesize(config, std::min(hw_rate, 262139 / 4) * info.channels) == 0 &&
                     ALsetsampfmt(config, format->sampfmt) == 0 &&
                     (format->width == 0 || ALsetwidth(config, format->width) == 0) &&
                     (format->width != 0 || ALsetfloatmax(config, 1.0) == 0);
    ALport port = set ? ALopenport(program, "r", config) : nullptr;
    ALfreeconfig(config);
    if (!port)
        return tool::failure;

    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        fprintf(stderr, "%s: %s: %s\n", program, path, sf_strerror(nullptr));
        ALcloseport(port);
        return tool::failure;
    }

    const int64_t total = seconds < 0 ? -1 : llround(seconds * hw_rate);
    const bool terminal = tool::on_terminal();
    Recorder rec(*format, info.channels, block_frames);
    int64_t done = 0;
    int status = tool::ok;
    while (!tool::stop && (total < 0 || done < total)) {
        const int n = static_cast<int>(total < 0 ? block_frames : std::min<int64_t>(block_frames, total - done));
        if (ALreadsamps(port, rec.block.data(), n * info.channels) < 0) {
            status = tool::failure;
            break;
        }
        if (rec.write(file, n) != n) {
            fprintf(stderr, "%s: %s: %s\n", program, path, sf_strerror(file));
            status = tool::failure;
            break;
        }
        done += n;
        rec.measure(n);
        if (terminal)
            show_meter(rec, double(done) / hw_rate);
    }
    ALcloseport(port);
    if (sf_close(file) != 0 && status == tool::ok) {
        fprintf(stderr, "%s: %s: could not finish the file\n", program, path);
        status = tool::failure;
    }
    if (terminal)
        fputc('\n', stderr);

    std::string peaks;
    for (int c = 0; c < info.channels; ++c)
        peaks.append(" ").append(tool::dbfs_text(rec.peak[c]));
    printf("%s: %lld frames at %d Hz (%.2f s), %ld channel%s, peak%s dBFS%s\n", path,
            static_cast<long long>(done), hw_rate, double(done) / hw_rate, channels,
            channels == 1 ? "" : "s", peaks.c_str(), tool::stop ? " (stopped)" : "");
    return status;
}
