// alrecord: records from the audio hardware's input through a read port into
// a sound file (libsndfile; the type from the file name's extension).
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <sndfile.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "devices.h"
#include "tool.h"
#include "driver_setting.h"

static const char program[] = "alrecord";
static const char usage_text[] =
    "usage: alrecord [-D DEVICE] [-d SECONDS] [-r RATE] [-c 1|2|4]\n"
    "                [-f 8|16|24|float|double] FILE\n"
    "       alrecord -l\n"
    "Records from the audio input into FILE, whose extension names its type\n"
    "(.wav .aiff .flac .ogg .opus .mp3 .au .caf ...), until SECONDS have passed or\n"
    "Ctrl-C.  FILE - writes WAV to standard output (every message then goes to\n"
    "standard error).\n"
    "  -D, --device DEVICE     record from DEVICE (as HDSP_INPUT takes it: alsa,\n"
    "                          alsa:PCM, file:PATH, tone, tone:HZ, ...; without\n"
    "                          it, HDSP_INPUT or the driver's default)\n"
    "  -l, --list              list the devices -D takes\n"
    "  -d, --duration SECONDS  how long to record (default: until Ctrl-C)\n"
    "  -r, --rate RATE         the input rate in Hz (default 48000; the nearest\n"
    "                          hardware rate is used)\n"
    "  -c, --channels N        channels: 1, 2 or 4 (default 2)\n"
    "  -f, --format FORMAT     sample format: 8, 16, 24 (bits), float or double\n"
    "                          (default 16)\n"
    "  -h, --help              this text\n"
    "      --version           the version\n"
    "Exit status: 0 recorded (Ctrl-C included), 1 failure, 2 bad usage.\n";

namespace {

// A caller sample layout of the port and the file's subtype that holds it.
struct Format {
    const char *name;
    const char *label;  // in messages: "16-bit", "float"
    int sampfmt, width; // port configuration
    int subtype;        // the file's sample format
    int bytes;          // bytes per caller sample
    double full_scale;  // magnitude of full scale in caller units
};

const Format formats[] = {
    {"8", "8-bit", AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_8, SF_FORMAT_PCM_S8, 1, 128.0},
    {"16", "16-bit", AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, SF_FORMAT_PCM_16, 2, 32768.0},
    {"24", "24-bit", AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_24, SF_FORMAT_PCM_24, 4, 8388608.0},
    {"float", "float", AL_SAMPFMT_FLOAT, 0, SF_FORMAT_FLOAT, 4, 1.0},
    {"double", "double", AL_SAMPFMT_DOUBLE, 0, SF_FORMAT_DOUBLE, 8, 1.0},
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
    // Common spellings libsndfile's own list does not give (it names one
    // extension a type, and "wav" for NIST Sphere too).
    static const struct { const char *ext; int major; } extra[] = {
        {"aif", SF_FORMAT_AIFF}, {"ogg", SF_FORMAT_OGG}, {"opus", SF_FORMAT_OGG},
        {"mp3", SF_FORMAT_MPEG}, {"sph", SF_FORMAT_NIST},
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
// An .opus file is Opus, and MPEG audio is layer III, the one layer
// libsndfile writes (its check takes the others too).
int file_format(int major, const Format &f, int rate, int channels, const char *path)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    const char *dot = strrchr(path, '.');
    const int codec = dot && strcasecmp(dot + 1, "opus") == 0 ? SF_FORMAT_OPUS
                      : major == SF_FORMAT_MPEG               ? SF_FORMAT_MPEG_LAYER_III
                                                              : 0;
    const int wanted[] = {codec ? codec : f.subtype, f.subtype == SF_FORMAT_PCM_S8 ? SF_FORMAT_PCM_U8 : 0};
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
    fprintf(stderr, "%s: %s cannot hold %s samples: writing %s\n", program, path, f.label, chosen.name);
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
    // For the meter: each channel's highest peak of the last hold_frames
    // frames (audio time, so that a run at any clock speed shows the same),
    // and the frames since a sample at full scale (-1: none).
    int64_t hold_frames;
    std::vector<double> held;
    std::vector<int64_t> held_age, clip_age;
    // The largest magnitude of a sample, over full scale: the positive
    // limit of the caller's integers, the hardware's 24-bit one in floats.
    double clip_level;

    Recorder(const Format &f, int ch, int frames, int rate)
        : format(f), channels(ch), block(size_t(frames) * ch * f.bytes),
          block_peak(ch), peak(ch), hold_frames(2 * int64_t(rate)), held(ch), held_age(ch),
          clip_age(ch, -1),
          clip_level(f.width ? (f.full_scale - 1) / f.full_scale : 8388607 / 8388608.0) {}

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
        for (int c = 0; c < channels; ++c) {
            peak[c] = std::max(peak[c], block_peak[c]);
            held_age[c] += frames;
            if (block_peak[c] >= held[c] || held_age[c] > hold_frames)
                held[c] = block_peak[c], held_age[c] = 0;
            if (clip_age[c] >= 0)
                clip_age[c] = clip_age[c] + frames > hold_frames ? -1 : clip_age[c] + frames;
            if (block_peak[c] >= clip_level)
                clip_age[c] = 0;
        }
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

// The cells of a bar of width cells a peak fills, -60 dBFS none, 0 dBFS all.
int cells_for(double peak, int width)
{
    const double db = peak > 0 ? 20 * log10(peak) : -120;
    const long cells = lround((db + 60) / 60 * width);
    return static_cast<int>(cells < 0 ? 0 : cells > width ? width : cells);
}

// A level in dBFS in at most five characters.
std::string level_text(double peak)
{
    char buf[16];
    const double db = peak > 0 ? 20 * log10(peak) : 0;
    if (peak <= 0)
        snprintf(buf, sizeof buf, "-inf");
    else
        snprintf(buf, sizeof buf, db > -99.95 ? "%.1f" : "%.0f", db);
    return buf;
}

// The meter in fewer than columns characters, so that it never reaches the
// last column (where a terminal may wrap): the time, then each channel's
// name (L R for stereo, else 1 to 4), a bar from -60 to 0 dBFS of the last
// block's peak with '|' at the peak held, '!' after it while a sample at
// full scale is held, and the block's peak in dBFS where there is room.
std::string meter_line(const Recorder &r, double seconds, int columns)
{
    const int time_width = 7, fixed = 5, level = 6;
    const int each = (columns - 1 - time_width) / r.channels;
    const bool levels = each - fixed - level >= 6;
    const int bar = std::max(1, each - fixed - (levels ? level : 0));
    std::string line = tool::clock_text(seconds);
    line.resize(std::max<size_t>(line.size(), time_width), ' ');
    for (int c = 0; c < r.channels; ++c) {
        const int cells = cells_for(r.block_peak[c], bar), hold = cells_for(r.held[c], bar);
        std::string cellstext = std::string(cells, '#') + std::string(bar - cells, '-');
        if (hold > cells)
            cellstext[hold - 1] = '|';
        line += ' ';
        line += r.channels == 2 ? "LR"[c] : static_cast<char>('1' + c);
        line += '[' + cellstext + ']' + (r.clip_age[c] >= 0 ? '!' : ' ');
        if (levels) {
            char text[16];
            snprintf(text, sizeof text, " %5s", level_text(r.block_peak[c]).c_str());
            line += text;
        }
    }
    line.resize(std::min<size_t>(line.size(), columns > 1 ? columns - 1 : 0));
    return line;
}

// Redraws the meter in place: a carriage return and the line, as wide as
// the widest drawn before at this width, so that nothing of it is left.
struct Meter {
    int columns = 0;
    size_t drawn = 0;

    void show(const Recorder &r, double seconds)
    {
        if (tool::resized || columns == 0) {
            tool::resized = 0;
            columns = tool::terminal_width();
            drawn = 0;
        }
        std::string line = meter_line(r, seconds, columns);
        if (line.size() < drawn)
            line.resize(drawn, ' ');
        drawn = line.size();
        fputc('\r', stderr);
        fputs(line.c_str(), stderr);
        fflush(stderr);
    }
};

// The WAV header of a stream of unknown length, for standard output when it
// is a pipe (libsndfile writes WAV only where it can go back to finish the
// header): both lengths the largest there is, as readers of such streams
// take them.  The samples follow as headerless little-endian ones.
bool write_stream_header(int fd, int subtype, int rate, int channels)
{
    const bool real = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    const int bits = subtype == SF_FORMAT_PCM_U8 ? 8 : subtype == SF_FORMAT_PCM_16 ? 16
                     : subtype == SF_FORMAT_PCM_24 ? 24 : subtype == SF_FORMAT_FLOAT ? 32 : 64;
    const int align = channels * bits / 8;
    std::vector<unsigned char> h;
    auto text = [&](const char *t) { h.insert(h.end(), t, t + 4); };
    auto word = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    text("RIFF");
    word(0xffffffff, 4);
    text("WAVE");
    text("fmt ");
    word(real ? 18 : 16, 4);
    word(real ? 3 : 1, 2); // IEEE float or integer PCM
    word(channels, 2);
    word(rate, 4);
    word(uint32_t(rate) * align, 4);
    word(align, 2);
    word(bits, 2);
    if (real)
        word(0, 2);
    text("data");
    word(0xffffffff, 4);
    for (size_t done = 0; done < h.size();) {
        const ssize_t n = ::write(fd, h.data() + done, h.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Where the recording goes: a file named on the command line, opened (and
// made) before the port so that a path that cannot be written is said
// before anything is recorded, or standard output.
struct Output {
    const char *path = nullptr;
    bool stdout_pipe = false, made = false;
    int fd = -1;
    const char *name() const { return fd == STDOUT_FILENO ? "standard output" : path; }

    bool open(const char *p)
    {
        path = p;
        if (strcmp(p, "-") == 0) {
            fd = STDOUT_FILENO;
            stdout_pipe = lseek(fd, 0, SEEK_CUR) < 0;
            return true;
        }
        fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(p, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "%s: cannot write %s: %s\n", program, p, strerror(errno));
            return false;
        }
        return true;
    }

    // When recording fails before it starts: a file made for it goes again.
    void abandon()
    {
        if (fd >= 0 && fd != STDOUT_FILENO)
            close(fd);
        if (made)
            unlink(path);
        fd = -1;
    }

    SNDFILE *start(SF_INFO *info)
    {
        SNDFILE *file = nullptr;
        if (stdout_pipe) {
            if (!write_stream_header(fd, info->format & SF_FORMAT_SUBMASK, info->samplerate,
                                     info->channels)) {
                fprintf(stderr, "%s: cannot write to standard output: %s\n", program, strerror(errno));
                return nullptr;
            }
            SF_INFO raw = *info;
            raw.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (info->format & SF_FORMAT_SUBMASK);
            file = sf_open_fd(fd, SFM_WRITE, &raw, 0);
        } else if (fd == STDOUT_FILENO) {
            file = sf_open_fd(fd, SFM_WRITE, info, 0);
        } else {
            // By name, which some types need (SD2 writes a second file
            // beside it); an existing file is emptied only now that there
            // is something to record into it.
            close(fd);
            fd = -1;
            file = sf_open(path, SFM_WRITE, info);
        }
        if (!file) {
            SF_FORMAT_INFO type = {};
            type.format = info->format & SF_FORMAT_TYPEMASK;
            sf_command(nullptr, SFC_GET_FORMAT_INFO, &type, sizeof type);
            fprintf(stderr, "%s: cannot write %s as %s: %s\n", program, name(),
                    type.name ? type.name : "this type", sf_strerror(nullptr));
        } else {
            made = false;
        }
        return file;
    }
};

} // namespace

int main(int argc, char **argv)
{
    double seconds = -1;
    long rate = 48000, channels = 2;
    const Format *format = &formats[1];
    static const option long_options[] = {
        {"duration", required_argument, nullptr, 'd'}, {"rate", required_argument, nullptr, 'r'},
        {"channels", required_argument, nullptr, 'c'}, {"format", required_argument, nullptr, 'f'},
        {"device", required_argument, nullptr, 'D'},   {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, tool::version_option},
        {nullptr, 0, nullptr, 0},
    };
    const char *device = nullptr;
    bool list = false;
    int opt;
    opterr = 0;
    while ((opt = getopt_long(argc, argv, ":hD:ld:r:c:f:", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            tool::show_help(usage_text);
        case tool::version_option:
            tool::show_version(program);
        case 'D':
            device = optarg;
            break;
        case 'l':
            list = true;
            break;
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
            tool::bad_option(program, usage_text, opt, argv, long_options);
        }
    }
    tool::list_or_choose(program, usage_text, tool::input_side, list, device, optind, argc, argv);
    if (argc - optind != 1)
        tool::usage_error(program, usage_text, "%s", argc - optind ? "one FILE only" : "no FILE given");
    const char *path = argv[optind];
    const bool to_stdout = strcmp(path, "-") == 0;
    const int major = to_stdout ? SF_FORMAT_WAV : major_for(path);
    if (!major)
        tool::usage_error(program, usage_text, "%s: the extension names no file type libsndfile writes", path);
    // With the recording on standard output, what is said goes to stderr.
    FILE *report = to_stdout ? stderr : stdout;

    Output output;
    if (!output.open(path))
        return tool::failure;
    tool::catch_stop_signals();

    // The rate first: the port's frames come at the rate the hardware took.
    const int hw_rate = tool::set_rate(AL_INPUT_RATE, static_cast<int>(rate));
    if (hw_rate <= 0) {
        output.abandon();
        return tool::failure;
    }
    if (hw_rate != rate)
        fprintf(stderr, "%s: %ld Hz is no hardware rate: recording at %d Hz\n", program, rate, hw_rate);

    SF_INFO info = {};
    info.samplerate = hw_rate;
    info.channels = static_cast<int>(channels);
    info.format = file_format(major, *format, hw_rate, info.channels, path);
    if (!info.format) {
        fprintf(stderr, "%s: %s: no sample format of this type takes %ld channels at %d Hz\n",
                program, path, channels, hw_rate);
        output.abandon();
        return tool::failure;
    }

    // A queue of a second, in whole frames; blocks of a tenth of one.
    const int block_frames = std::max(1, hw_rate / 10);
    ALconfig config = ALnewconfig();
    const bool set = config && ALsetchannels(config, info.channels) == 0 &&
                     ALsetqueuesize(config, std::min(hw_rate, 262139 / 4) * info.channels) == 0 &&
                     ALsetsampfmt(config, format->sampfmt) == 0 &&
                     (format->width == 0 || ALsetwidth(config, format->width) == 0) &&
                     (format->width != 0 || ALsetfloatmax(config, 1.0) == 0);
    ALport port = set ? ALopenport(program, "r", config) : nullptr;
    if (config)
        ALfreeconfig(config);
    if (!port) {
        output.abandon();
        return tool::failure;
    }

    SNDFILE *file = output.start(&info);
    if (!file) {
        ALcloseport(port);
        output.abandon();
        return tool::failure;
    }

    const int64_t total = seconds < 0 ? -1 : llround(seconds * hw_rate);
    const bool terminal = tool::on_terminal();
    if (terminal) {
        SF_FORMAT_INFO sub = {};
        sub.format = info.format & SF_FORMAT_SUBMASK;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub);
        tool::say_in_lines(program, {"recording " + tool::driver_setting(DRV_SETTING_INPUT),
                                     std::to_string(hw_rate) + " Hz",
                                     std::to_string(channels) + (channels == 1 ? " channel" : " channels"),
                                     format->label,
                                     std::string("into ") + output.name() + " as " + (sub.name ? sub.name : "?")});
        tool::catch_resize();
    }
    Recorder rec(*format, info.channels, block_frames, hw_rate);
    Meter meter;
    int64_t done = 0;
    int status = tool::ok;
    while (!tool::stop && (total < 0 || done < total)) {
        const int n = static_cast<int>(total < 0 ? block_frames : std::min<int64_t>(block_frames, total - done));
        if (ALreadsamps(port, rec.block.data(), n * info.channels) < 0) {
            status = tool::failure;
            break;
        }
        if (rec.write(file, n) != n) {
            fprintf(stderr, "%s: cannot write %s: %s\n", program, output.name(), sf_strerror(file));
            status = tool::failure;
            break;
        }
        done += n;
        rec.measure(n);
        if (terminal)
            meter.show(rec, double(done) / hw_rate);
    }
    ALcloseport(port);
    if (sf_close(file) != 0 && status == tool::ok) {
        fprintf(stderr, "%s: %s: could not finish the file\n", program, output.name());
        status = tool::failure;
    }
    if (terminal)
        fputc('\n', stderr);

    std::string peaks;
    for (int c = 0; c < info.channels; ++c)
        peaks.append(" ").append(tool::dbfs_text(rec.peak[c]));
    fprintf(report, "%s: %lld frames at %d Hz (%.2f s), %ld channel%s, peak%s dBFS%s\n", output.name(),
            static_cast<long long>(done), hw_rate, double(done) / hw_rate, channels,
            channels == 1 ? "" : "s", peaks.c_str(), tool::stop ? " (stopped)" : "");
    return status;
}
