// alrecord, alplay and alinfo end to end: the built programs run as child
// processes with the driver's settings in their environment, and what they
// write is read back with libsndfile.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hdsp_control.h"

extern char **environ;

namespace {

using Env = std::map<std::string, std::string>;

struct Result {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder of the test's own.
class ToolsTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tools_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // A program's command line and environment: this process's without any
    // HDSP_ setting, plus env, and the tone and no output where env names
    // no input or output (never the host's sound device).
    struct Command {
        std::vector<std::string> args, envs;
        std::vector<char *> argv, envp;

        Command(const char *program, const std::vector<std::string> &arguments, const Env &env)
            : args(arguments)
        {
            for (char **e = environ; *e; ++e)
                if (strncmp(*e, "HDSP_", 5) != 0)
                    envs.emplace_back(*e);
            for (const auto &[k, v] : env)
                envs.push_back(k + "=" + v);
            for (const auto &[k, v] : Env{{"HDSP_INPUT", "tone"}, {"HDSP_OUTPUT", "none"}})
                if (!env.count(k))
                    envs.push_back(k + "=" + v);
            argv.push_back(const_cast<char *>(program));
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto &e : envs)
                envp.push_back(e.data());
            envp.push_back(nullptr);
        }
        [[noreturn]] void exec() { execve(argv[0], argv.data(), envp.data()); _exit(127); }
    };

    // Starts program with args and env (Command).  stdout and stderr go to
    // files, stdin is in (a descriptor the child is given, -1 for the
    // test's own), and stdout is out instead where that is given.
    pid_t spawn(const char *program, const std::vector<std::string> &args, const Env &env,
                int in = -1, int out_fd = -1)
    {
        Command command(program, args, env);
        const std::string out = path("stdout"), err = path("stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = out_fd >= 0 ? out_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in >= 0)
                dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            command.exec();
        }
        return pid;
    }

    static int exit_status(pid_t pid)
    {
        int ws = 0;
        if (waitpid(pid, &ws, 0) != pid)
            return -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }

    Result wait_for(pid_t pid)
    {
        Result r;
        r.status = exit_status(pid);
        r.out = slurp(path("stdout"));
        r.err = slurp(path("stderr"));
        return r;
    }

    Result run(const char *program, const std::vector<std::string> &args, const Env &env = {})
    {
        return wait_for(spawn(program, args, env));
    }

    // A 16-bit WAV file of frames frames, channels channels at rate, sample
    // c of frame k sample(k, c).
    using Sample = std::function<short(int k, int c)>;
    static short wobble(int k, int) { return static_cast<short>(8000 * std::sin(0.3 * k)); }
    std::string write_wav(const std::string &name, int rate, int channels, int frames,
                          const Sample &sample = wobble, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
    {
        SF_INFO info = {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE *f = sf_open(path(name).c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<short> s(size_t(frames) * channels);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = sample(int(i / channels), int(i % channels));
        EXPECT_EQ(sf_writef_short(f, s.data(), frames), frames);
        sf_close(f);
        return path(name);
    }
};

// The frames of a sound file as libsndfile reads them in doubles (16-bit
// samples over 32768, float samples as they are).
struct Sound {
    SF_INFO info = {};
    std::vector<double> samples;
};

bool read_sound(const std::string &path, Sound *s)
{
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &s->info);
    if (!f)
        return false;
    s->samples.resize(size_t(s->info.frames) * s->info.channels);
    const sf_count_t n = sf_readf_double(f, s->samples.data(), s->info.frames);
    sf_close(f);
    return n == s->info.frames;
}

// What a recorded sample of the ramp is: frame k, channel c, as the port's
// layout makes it and the file holds it.
using Expect = std::function<double(uint64_t k, int c)>;

double ramp16(uint64_t k, int c) { return (hdsp_ramp_word(k, c) >> 8) / 32768.0; }
double ramp16_mono(uint64_t k, int)
{
    const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(hdsp_ramp_word(k, 0)) +
                                             static_cast<uint32_t>(hdsp_ramp_word(k, 1)));
    return (sum >> 9) / 32768.0;
}
double ramp8(uint64_t k, int c) { return (hdsp_ramp_word(k, c) >> 16) / 128.0; }
double ramp24(uint64_t k, int c) { return hdsp_ramp_word(k, c) / 8388608.0; }
double ramp_float(uint64_t k, int c) { return static_cast<float>(hdsp_ramp_word(k, c)) / 8388608.0f; }

// The file holds consecutive ramp frames: the first frame that matches the
// first four recorded frames, then every frame after it.
::testing::AssertionResult holds_ramp(const Sound &s, const Expect &expect)
{
    const int ch = s.info.channels;
    const sf_count_t frames = s.info.frames;
    if (frames < 4)
        return ::testing::AssertionFailure() << "only " << frames << " frames";
    auto matches = [&](uint64_t k0, sf_count_t i) {
        for (int c = 0; c < ch; ++c)
            if (s.samples[size_t(i) * ch + c] != expect(k0 + i, c))
                return false;
        return true;
    };
    // The ramp repeats after 2^22 frames.
    uint64_t k0 = 0;
    for (; k0 < (uint64_t(1) << 22); ++k0)
        if (matches(k0, 0) && matches(k0, 1) && matches(k0, 2) && matches(k0, 3))
            break;
    if (k0 == uint64_t(1) << 22)
        return ::testing::AssertionFailure() << "the first frames are no frames of the ramp";
    for (sf_count_t i = 4; i < frames; ++i)
        if (!matches(k0, i))
            return ::testing::AssertionFailure()
                   << "frame " << i << " is not ramp frame " << k0 + i << " (first " << k0 << ")";
    return ::testing::AssertionSuccess();
}

const Env fast_ramp = {{"HDSP_INPUT", "ramp"}, {"HDSP_CLOCK_SPEED", "50"}};

TEST_F(ToolsTest, RecordsTheRamp)
{
    const struct {
        const char *channels, *format;
        int subtype;
        Expect expect;
    } cases[] = {
        {"2", "16", SF_FORMAT_PCM_16, ramp16},
        {"1", "16", SF_FORMAT_PCM_16, ramp16_mono},
        {"4", "16", SF_FORMAT_PCM_16, ramp16},
        {"2", "float", SF_FORMAT_FLOAT, ramp_float},
        {"2", "24", SF_FORMAT_PCM_24, ramp24},
        {"2", "8", SF_FORMAT_PCM_U8, ramp8}, // 8-bit WAV is unsigned
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("-c ") + c.channels + " -f " + c.format);
        const std::string file = path("out.wav");
        const Result r = run(ALRECORD, {"-d", "1", "-r", "8000", "-c", c.channels, "-f", c.format, file},
                             fast_ramp);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("frames at 8000 Hz"), std::string::npos) << r.out;
        Sound s;
        ASSERT_TRUE(read_sound(file, &s)) << sf_strerror(nullptr);
        EXPECT_EQ(s.info.samplerate, 8000);
        EXPECT_EQ(s.info.channels, atoi(c.channels));
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_NEAR(double(s.info.frames), 8000.0, 4.0);
        EXPECT_TRUE(holds_ramp(s, c.expect));
    }
}

// Ctrl-C ends a recording with a complete file.
TEST_F(ToolsTest, InterruptedRecordingLeavesAValidFile)
{
    const std::string file = path("cut.wav");
    const pid_t pid = spawn(ALRECORD, {"-r", "8000", file}, {{"HDSP_INPUT", "ramp"}});
    // Until a fifth of a second of frames has reached the file.
    struct stat st = {};
    for (int i = 0; i < 3000 && (stat(file.c_str(), &st) != 0 || st.st_size < 44 + 6400); ++i)
        usleep(10000);
    ASSERT_GE(st.st_size, 44 + 6400) << "nothing recorded";
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const Result r = wait_for(pid);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(stopped)"), std::string::npos) << r.out;
    Sound s;
    ASSERT_TRUE(read_sound(file, &s)) << sf_strerror(nullptr);
    EXPECT_GE(s.info.frames, 1600);
    EXPECT_TRUE(holds_ramp(s, ramp16));
}

// The file plays to its end and the ring drains (the summary follows the
// drain); a rate without a hardware rate is resampled, a channel count
// without a port is folded.  What reaches the output is not looked at here.
TEST_F(ToolsTest, Plays)
{
    const struct {
        int rate, channels;
        const char *played, *note;
    } cases[] = {
        {8000, 2, "4000 frames played at 8000 Hz", ""},
        {8000, 1, "4000 frames played at 8000 Hz", ""},
        {8000, 4, "4000 frames played at 8000 Hz", ""},
        {8000, 3, "4000 frames played at 8000 Hz", "folded to 2"},
        {11000, 2, "frames played at 11025 Hz", "resampled to 11025 Hz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const std::string file = write_wav("in.wav", c.rate, c.channels, c.rate / 2);
        const Result r = run(ALPLAY, {file}, {{"HDSP_CLOCK_SPEED", "50"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.played), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
}

// A sample of every channel differing from the other channels' and from
// silence from the first frame on, so the played frames are found in the
// output file by their first frame.
short distinct(int k, int c) { return static_cast<short>((9000 - 3000 * c) * std::sin(0.3 * k + 0.7 + c)); }

// A 1000 Hz tone at 8000 / 32768 of full scale in every channel.
short tone_1000(int k, int, double rate)
{
    return static_cast<short>(std::lround(8000 * std::sin(2 * M_PI * 1000 * k / rate)));
}

// The output file holds the played file bit for bit: silence (the ring's
// underruns) before and after, and each output channel c the file's channel
// c mod its channels between.
::testing::AssertionResult holds_exactly(const Sound &out, int frames, int channels,
                                         const std::function<short(int, int)> &sample)
{
    const int ch = out.info.channels;
    auto at = [&](sf_count_t i, int c) { return out.samples[size_t(i) * ch + c]; };
    auto expect = [&](int k, int c) { return sample(k, c % channels) / 32768.0; };
    sf_count_t first = 0;
    while (first < out.info.frames && at(first, 0) == 0 && at(first, 1) == 0)
        ++first;
    if (out.info.frames - first < frames)
        return ::testing::AssertionFailure() << out.info.frames << " frames, the first not silent at "
                                             << first << ", " << frames << " played";
    for (sf_count_t i = 0; i < out.info.frames; ++i)
        for (int c = 0; c < ch; ++c) {
            const bool played = i >= first && i < first + frames;
            const double want = played ? expect(int(i - first), c) : 0.0;
            if (at(i, c) != want)
                return ::testing::AssertionFailure()
                       << "output frame " << i << " channel " << c << " is " << at(i, c) * 32768
                       << ", want " << want * 32768 << " (played frames from " << first << ")";
        }
    return ::testing::AssertionSuccess();
}

// A tone in every channel of the output file at hz: its frequency from the
// upward zero crossings, its level (RMS) and its length, the silence at
// either end left out.
::testing::AssertionResult holds_tone(const Sound &out, double hz, double seconds, double peak)
{
    const int ch = out.info.channels;
    const double rate = out.info.samplerate;
    for (int c = 0; c < ch; ++c) {
        auto at = [&](sf_count_t i) { return out.samples[size_t(i) * ch + c]; };
        sf_count_t first = 0, end = out.info.frames;
        while (first < end && std::fabs(at(first)) < 1e-3)
            ++first;
        while (end > first && std::fabs(at(end - 1)) < 1e-3)
            --end;
        const double length = double(end - first) / rate;
        if (std::fabs(length - seconds) > 0.03 * seconds)
            return ::testing::AssertionFailure() << "channel " << c << ": " << length << " s of tone, want "
                                                 << seconds;
        double sum = 0, first_up = -1, last_up = -1;
        int ups = 0;
        for (sf_count_t i = first; i < end; ++i) {
            sum += at(i) * at(i);
            if (i > first && at(i - 1) < 0 && at(i) >= 0) {
                const double t = double(i - 1) + at(i - 1) / (at(i - 1) - at(i));
                if (ups++ == 0)
                    first_up = t;
                last_up = t;
            }
        }
        const double found = ups > 1 ? (ups - 1) * rate / (last_up - first_up) : 0;
        if (std::fabs(found - hz) > 3)
            return ::testing::AssertionFailure() << "channel " << c << ": " << found << " Hz, want " << hz;
        const double db = 10 * std::log10(sum / double(end - first)), want_db = 20 * std::log10(peak / std::sqrt(2.0));
        if (std::fabs(db - want_db) > 1)
            return ::testing::AssertionFailure() << "channel " << c << ": " << db << " dBFS RMS, want " << want_db;
    }
    return ::testing::AssertionSuccess();
}

// What alplay plays reaches the output: at a rate of the hardware's the
// file's frames bit for bit (a mono file in both channels), at another the
// file's tone, resampled to the rate the hardware took, which the output
// file then has.
TEST_F(ToolsTest, PlaysIntoTheOutputFile)
{
    const struct {
        int rate, channels, frames, file_rate;
        Sample sample;
        bool exact;
    } cases[] = {
        {48000, 2, 24000, 48000, distinct, true},
        {48000, 1, 24000, 48000, distinct, true},
        {8000, 2, 4000, 8000, distinct, true},
        {11000, 2, 11000, 11025, [](int k, int c) { return tone_1000(k, c, 11000); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const std::string file = write_wav("in.wav", c.rate, c.channels, c.frames, c.sample);
        const std::string played = path("played.wav");
        // At 4 times real time alplay's queue of a second stays 250 ms of
        // the machine's time ahead of the output, which a loaded machine or
        // a sanitizer's build keeps up with; at 20 times its 50 ms were not
        // always enough, and an underrun's silence landed in the file.
        const Result r = run(ALPLAY, {file}, {{"HDSP_OUTPUT", "file:" + played}, {"HDSP_CLOCK_SPEED", "4"}});
        ASSERT_EQ(r.status, 0) << r.err;
        Sound s;
        ASSERT_TRUE(read_sound(played, &s)) << sf_strerror(nullptr);
        EXPECT_EQ(s.info.samplerate, c.file_rate);
        EXPECT_EQ(s.info.channels, 2);
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        if (c.exact)
            EXPECT_TRUE(holds_exactly(s, c.frames, c.channels, c.sample));
        else
            EXPECT_TRUE(holds_tone(s, 1000, double(c.frames) / c.rate, 8000 / 32768.0));
    }
}

TEST_F(ToolsTest, ListsTheParameters)
{
    const Result r = run(ALINFO, {});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *row : {"    3  input rate ", "    4  output rate ", "   13  left output attenuation ",
                            "   14  right output attenuation ", "   20  hardware input rate ",
                            "  100  left speaker gain         level ",
                            "  107  input ports in use        count, read-only "})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << " in\n" << r.out;
    EXPECT_NE(r.out.find("48000 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("input   tone"), std::string::npos) << r.out;
    // The kinds each setting may name, after the settings (the tools are
    // built only where the driver has files).
#if AUDIOCAPT_ALSA
    const std::string alsa = "alsa, alsa:PCM";
#else
    const std::string alsa = "alsa, alsa:PCM (not built in: ALSA is not built into this driver)";
#endif
    const std::string kinds =
        "  kinds of HDSP_INPUT:  tone, tone:HZ (HZ 1 to 24000), silence, ramp, file:PATH, " + alsa +
        "\n  kinds of HDSP_OUTPUT: none, file:PATH, " + alsa + "\n";
    const size_t at = r.out.find("the driver's settings");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kinds, at), std::string::npos) << "want\n" << kinds << "in\n" << r.out;
}

// Each line of text with its runs of spaces made one: what a table says,
// whatever its columns' widths.
std::string squeezed(const std::string &text)
{
    std::string out;
    for (char ch : text)
        if (ch != ' ' || out.empty() || out.back() != ' ')
            out += ch;
    return out;
}

// alinfo's table in the units a user reads: rates in Hz (the range the
// lowest and highest rate the hardware runs at), output attenuation as an
// index and in dB (the default the index of full scale, 0), gains 0-255,
// choices by name.  The values sit under their headings.
TEST_F(ToolsTest, ListsTheParametersInTheirUnits)
{
    const Result r = run(ALINFO, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = squeezed(r.out);
    for (const char *row : {
             "\n 3 input rate rate 3675 Hz 48000 Hz 48000 Hz 48000 Hz\n",
             "\n 4 output rate rate 3675 Hz 48000 Hz 48000 Hz 48000 Hz\n",
             "\n 13 left output attenuation attenuation 0 (0.0 dB) 255 (mute) 0 (0.0 dB) 0 (0.0 dB)\n",
             "\n 14 right output attenuation attenuation 0 (0.0 dB) 255 (mute) 0 (0.0 dB) 0 (0.0 dB)\n",
             "\n 20 hardware input rate rate, read-only 3675 Hz 48000 Hz 48000 Hz 48000 Hz\n",
             "\n 100 left speaker gain level 0 255 255 255\n",
             "\n 103 right input attenuation level 0 255 0 0\n",
             "\n 104 speaker mute choice off (0) on (1) off (0) off (0)\n",
             "\n 105 monitor choice off (0) on (1) off (0) off (0)\n",
             "\n 106 input source choice mic (0) digital (2) mic (0) mic (0)\n",
             "\n 108 output ports in use count, read-only 0 8 0 0 in use\n",
         })
        EXPECT_NE(table.find(row), std::string::npos) << row << "in\n" << r.out;
    // No multiplier in the rows; the note under them says how an index
    // maps to one.
    const size_t note = r.out.find("\nRates in Hz:");
    ASSERT_NE(note, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, note).find("8388607"), std::string::npos) << r.out;
    EXPECT_NE(table.find("index k scales the output by (255 - k) x 32767\n/ 8388607"), std::string::npos)
        << r.out;
    // Each row's values end under their headings' ends, the current value
    // starts under its heading.
    std::istringstream lines(r.out);
    std::string header, line;
    ASSERT_TRUE(std::getline(lines, header));
    const size_t current = header.find("current");
    ASSERT_NE(current, std::string::npos) << header;
    int rows = 0;
    while (std::getline(lines, line) && line.size() > 5 && isdigit(static_cast<unsigned char>(line[4]))) {
        ++rows;
        EXPECT_EQ(line.substr(current - 2, 2), "  ") << line;
        EXPECT_NE(line[current], ' ') << line;
        for (const char *heading : {"minimum", "maximum", "default"}) {
            const size_t end = header.find(heading) + strlen(heading);
            EXPECT_NE(line[end - 1], ' ') << heading << ": " << line;
            EXPECT_EQ(line[end], ' ') << heading << ": " << line;
        }
    }
    EXPECT_EQ(rows, 14) << r.out;
}

// -D chooses the program's own side, over the setting in its environment:
// alrecord's input, alplay's output, each as the setting takes it.
TEST_F(ToolsTest, ChoosesTheDevice)
{
    const Env env = {{"HDSP_INPUT", "ramp"}, {"HDSP_OUTPUT", "none"}, {"HDSP_CLOCK_SPEED", "4"}};
    // A tone of the pitch given, a quarter of full scale.
    const std::string tone = path("tone.wav");
    Result r = run(ALRECORD, {"-D", "tone:1000", "-d", "1", "-r", "8000", tone}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    Sound s;
    ASSERT_TRUE(read_sound(tone, &s)) << sf_strerror(nullptr);
    EXPECT_TRUE(holds_tone(s, 1000, 1.0, 0.25));

    // A file, recorded frame for frame, then the silence after its end.
    const std::string in = write_wav("in.wav", 8000, 2, 4000, distinct);
    const std::string copy = path("copy.wav");
    r = run(ALRECORD, {"--device=file:" + in, "-d", "1", "-r", "8000", copy}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_sound(copy, &s)) << sf_strerror(nullptr);
    EXPECT_EQ(s.info.frames, 8000);
    EXPECT_TRUE(holds_exactly(s, 4000, 2, distinct));

    // Played into a file.
    const std::string played = path("played.wav");
    r = run(ALPLAY, {"-D", "file:" + played, in}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(read_sound(played, &s)) << sf_strerror(nullptr);
    EXPECT_EQ(s.info.samplerate, 8000);
    EXPECT_TRUE(holds_exactly(s, 4000, 2, distinct));

    // A value the setting does not take fails as the setting would, before
    // anything is recorded or played; none at all is bad usage.
    const std::string out = path("out.wav");
    const struct {
        const char *program;
        std::vector<std::string> args;
        int status;
        const char *text;
    } bad[] = {
        {ALRECORD, {"-D", "bogus", "-d", "1", out}, 1, "hdsp: HDSP_INPUT=\"bogus\" is not valid: expected tone,"},
        {ALRECORD, {"--device=tone:99999", "-d", "1", out}, 1, "HDSP_INPUT=\"tone:99999\" is not valid"},
        {ALRECORD, {"-D", "none", "-d", "1", out}, 1, "HDSP_INPUT=\"none\" is not valid"},
        {ALPLAY, {"-D", "tone", in}, 1, "hdsp: HDSP_OUTPUT=\"tone\" is not valid: expected none,"},
        {ALPLAY, {"--device", "file:" + path("no/x.wav"), in}, 1, "HDSP_OUTPUT"},
        {ALRECORD, {"-D", "", out}, 2, "alrecord: -D: no device given\nusage: alrecord"},
        {ALPLAY, {in, "-D"}, 2, "alplay: -D needs a value\nusage: alplay"},
    };
    for (const auto &c : bad) {
        std::string line = c.program;
        for (const auto &a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        r = run(c.program, c.args, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("frames"), std::string::npos) << r.out;
        struct stat st;
        EXPECT_NE(stat(out.c_str(), &st), 0) << out;
    }
}

// The devices -D takes, as -l lists them through the ALSA rig's
// configuration: the host's PCMs of the program's direction with their
// descriptions, default first, then the driver's kinds; alinfo both.
TEST_F(ToolsTest, ListsTheDevices)
{
    const Env rig = {{"ALSA_CONFIG_PATH", ALSA_RIG_CONFIG}};
    using Lines = std::vector<std::pair<std::string, std::string>>;
#if AUDIOCAPT_ALSA
    const Lines host_in = {
        {"alsa:default", "The rig: rig_playback for playback, rig_capture for capture"},
        {"alsa:rig_mulaw", "The rig: mu-law samples only, into and out of nothing"},
        {"alsa:rig_capture", "The rig: capture from the file AUDIOCAPT_ALSA_IN names"},
    };
    const Lines host_out = {
        host_in[0], host_in[1],
        {"alsa:rig_playback", "The rig: playback into the WAV file AUDIOCAPT_ALSA_OUT names"},
    };
    const std::string absent = "";
#else
    const Lines host_in, host_out;
    const std::string absent = " (not built in: ALSA is not built into this driver)";
#endif
    const std::vector<std::string> kinds_in = {"tone", "tone:HZ", "silence", "ramp", "file:PATH", "alsa", "alsa:PCM"},
                                   kinds_out = {"none", "file:PATH", "alsa", "alsa:PCM"};
    // The heading, then a line a device: its name, two spaces or more, its
    // description, the descriptions in one column.
    auto check = [&](const std::string &text, const char *heading, const Lines &host,
                     const std::vector<std::string> &kinds) {
        std::istringstream lines(text);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, heading);
        size_t column = 0;
        for (size_t i = 0; i < host.size() + kinds.size(); ++i) {
            ASSERT_TRUE(std::getline(lines, line)) << "device " << i << " of\n" << text;
            const std::string name = i < host.size() ? host[i].first : kinds[i - host.size()];
            ASSERT_EQ(line.rfind("  " + name + "  ", 0), 0u) << name << " at line " << i << " of\n" << text;
            const size_t at = line.find_first_not_of(' ', name.size() + 2);
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_EQ(column ? column : (column = at), at) << line;
            const std::string description = line.substr(at);
            if (i < host.size())
                EXPECT_EQ(description, host[i].second);
            else if (name.rfind("alsa", 0) == 0 && !absent.empty())
                EXPECT_NE(description.find(absent), std::string::npos) << line;
            else
                EXPECT_EQ(description.find("not built in"), std::string::npos) << line;
        }
        EXPECT_FALSE(std::getline(lines, line)) << line;
    };
    const Result record = run(ALRECORD, {"-l"}, rig), play = run(ALPLAY, {"--list"}, rig),
                 info = run(ALINFO, {"-l"}, rig);
    for (const Result *r : {&record, &play, &info}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->err, "");
    }
    check(record.out, "input (alrecord -D DEVICE, or HDSP_INPUT=DEVICE):", host_in, kinds_in);
    check(play.out, "output (alplay -D DEVICE, or HDSP_OUTPUT=DEVICE):", host_out, kinds_out);
    EXPECT_EQ(info.out, record.out + "\n" + play.out);
    // Where the driver does not open (a bad setting of its own, not of a
    // side), the list says it lacks its kinds.
    const Result refused =
        run(ALRECORD, {"-l"}, {{"ALSA_CONFIG_PATH", ALSA_RIG_CONFIG}, {"HDSP_CLOCK_SPEED", "bogus"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("alrecord: the driver did not open, and its kinds of input are not listed\n"),
              std::string::npos) << refused.err;
}

// A bad setting of one side fails only what needs that side: alplay plays
// with a bad input setting and alrecord records with a bad output setting,
// neither saying a word of it; the tool that needs the side fails with the
// driver's line naming the setting; alinfo lists everything, each bad
// setting said as such in its settings lines.
TEST_F(ToolsTest, OneSidesBadSettingLeavesTheOtherWorking)
{
    const std::string wav = write_wav("in.wav", 8000, 2, 800);
    const std::string played = path("played.wav"), recorded = path("recorded.wav");
    const std::string bad_out = "file:" + path("no/such/folder.wav");
    const std::string in_line = "hdsp: HDSP_INPUT=\"bogus\" is not valid: expected tone";
    const std::string out_line = "hdsp: HDSP_OUTPUT=\"" + bad_out + "\" is not valid: cannot write the file";

    Result r = run(ALPLAY, {wav}, {{"HDSP_INPUT", "bogus"}, {"HDSP_OUTPUT", "file:" + played}, {"HDSP_CLOCK_SPEED", "4"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Sound s;
    EXPECT_NE(r.out.find("800 frames played"), std::string::npos) << r.out;
    ASSERT_TRUE(read_sound(played, &s)) << sf_strerror(nullptr);
    EXPECT_GE(s.info.frames, 800);
    double peak = 0;
    for (double v : s.samples)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 8000 / 32768.0, 0.02) << "the file's sound in the output";

    r = run(ALRECORD, {"-d", "0.5", "-r", "8000", recorded}, {{"HDSP_INPUT", "ramp"}, {"HDSP_OUTPUT", bad_out}, {"HDSP_CLOCK_SPEED", "10"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(read_sound(recorded, &s)) << sf_strerror(nullptr);
    EXPECT_NEAR(double(s.info.frames), 4000.0, 4.0);

    // The side that is needed: its line, once, and the library's report.
    r = run(ALRECORD, {"-d", "0.5", path("x.wav")}, {{"HDSP_INPUT", "bogus"}, {"HDSP_OUTPUT", bad_out}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(in_line, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("HDSP_OUTPUT"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("_ALerror: code=4 "), std::string::npos) << r.err;
    r = run(ALPLAY, {wav}, {{"HDSP_INPUT", "bogus"}, {"HDSP_OUTPUT", bad_out}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(out_line, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("HDSP_INPUT"), std::string::npos) << r.err;

    r = run(ALINFO, {}, {{"HDSP_INPUT", "bogus"}, {"HDSP_OUTPUT", bad_out}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string &line :
         {std::string("    3  input rate "), std::string("    4  output rate "),
          std::string("\n  input   bogus (HDSP_INPUT) is not valid: expected tone, "),
          "\n  output  " + bad_out + " (HDSP_OUTPUT) is not valid: cannot write the file",
          std::string("\n  kinds of HDSP_INPUT:  tone, ")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

// With no input or output setting where no sound device opens (alsa-lib's
// "default" a card that no machine has), alrecord records the tone and
// alinfo says why in its settings lines.
const Env no_device = {{"HDSP_INPUT", ""}, {"HDSP_OUTPUT", ""},
                       {"ALSA_CONFIG_PATH", AL_TESTS_SOURCE_DIR "/support/alsa/no_device.conf"}};

TEST_F(ToolsTest, WithNoSoundDeviceTheDefaultsAreTheToneAndNoOutput)
{
    Env env = no_device;
    env["HDSP_CLOCK_SPEED"] = "10";
    const std::string file = path("tone.wav");
    Result r = run(ALRECORD, {"-d", "1", "-r", "8000", "-c", "1", file}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Sound s;
    ASSERT_TRUE(read_sound(file, &s)) << sf_strerror(nullptr);
    EXPECT_TRUE(holds_tone(s, 440, 1.0, 0.25));   // the tone, at -12 dBFS

    r = run(ALINFO, {}, no_device);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
#if AUDIOCAPT_ALSA
    const std::string why = "no sound device: ";   // then alsa-lib's reason
#else
    const std::string why = "no sound device: ALSA is not built into this driver)\n";
#endif
    for (const std::string &line : {"\n  input   tone (default: " + why, "\n  output  none (default: " + why})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

// Help, bad usage and failures: the exit status and what is said where.
TEST_F(ToolsTest, ExitStatuses)
{
    const std::string wav = write_wav("in.wav", 8000, 2, 800);
    const std::string out = path("x.wav");
    const Env bogus = {{"HDSP_INPUT", "bogus"}};
    const struct {
        const char *program;
        std::vector<std::string> args;
        Env env;
        int status;
        bool on_stdout;
        const char *text;
    } cases[] = {
        {ALRECORD, {"--help"}, {}, 0, true, "usage: alrecord"},
        {ALPLAY, {"--help"}, {}, 0, true, "usage: alplay"},
        {ALINFO, {"--help"}, {}, 0, true, "usage: alinfo"},
        {ALRECORD, {"-h"}, {}, 0, true, "usage: alrecord"},
        {ALPLAY, {"-h"}, {}, 0, true, "usage: alplay"},
        {ALINFO, {"-h"}, {}, 0, true, "usage: alinfo"},
        {ALRECORD, {"--version"}, {}, 0, true, "alrecord (AudioCapt) " AUDIOCAPT_VERSION "\n"},
        {ALPLAY, {"--version"}, {}, 0, true, "alplay (AudioCapt) " AUDIOCAPT_VERSION "\n"},
        {ALINFO, {"--version"}, {}, 0, true, "alinfo (AudioCapt) " AUDIOCAPT_VERSION "\n"},
        {ALRECORD, {out, "--rate"}, {}, 2, false, "alrecord: --rate needs a value\nusage: alrecord"},
        {ALRECORD, {"--channels=3", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"--verbose", out}, {}, 2, false, "alrecord: unknown option --verbose\n"},
        {ALPLAY, {"--loud", wav}, {}, 2, false, "alplay: unknown option --loud\n"},
        {ALPLAY, {"-", wav, "-"}, {}, 2, false, "usage: alplay"},
        {ALRECORD, {}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-c", "3", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-f", "12", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-d", "x", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-q", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {path("x.nosuchtype")}, {}, 2, false, "usage: alrecord"},
        {ALPLAY, {}, {}, 2, false, "usage: alplay"},
        {ALINFO, {"extra"}, {}, 2, false, "usage: alinfo"},
        {ALRECORD, {"-d", "1", out}, bogus, 1, false, "_ALerror: code=4 "},
        {ALPLAY, {path("missing.wav")}, {}, 1, false, "missing.wav"},
        // In the tools' words, libsndfile's after them where it has any.
        {ALPLAY, {path("missing.wav")}, {}, 1, false,
         "alplay: cannot open @/missing.wav: No such file or directory\n"},
        {ALPLAY, {path("notes.txt")}, {}, 1, false, "@/notes.txt is no sound file libsndfile reads: "},
        {ALRECORD, {"-d", "0.1", path("no/x.wav")}, {}, 1, false,
         "alrecord: cannot write @/no/x.wav: No such file or directory\n"},
        {ALRECORD, {"-d", "0.1", path("dir.wav")}, {}, 1, false, "@/dir.wav: Is a directory\n"},
        // The path before the driver: nothing recorded into nowhere.
        {ALRECORD, {"-d", "1", path("no/x.wav")}, bogus, 1, false, "cannot write @/no/x.wav"},
        {ALRECORD, {"-d", "0.1", "-f", "16", path("x.ogg")}, {}, 0, false,
         "x.ogg cannot hold 16-bit samples: writing Vorbis\n"},
    };
    ASSERT_EQ(mkdir(path("dir.wav").c_str(), 0755), 0);
    std::ofstream(path("notes.txt")) << "no sound in here\n";
    for (const auto &c : cases) {
        std::string line = c.program;
        for (const auto &a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        const Result r = run(c.program, c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        // '@' is the test's folder.
        std::string text = c.text;
        if (const size_t folder = text.find('@'); folder != std::string::npos)
            text.replace(folder, 1, dir);
        const size_t at = (c.on_stdout ? r.out : r.err).find(text);
        EXPECT_NE(at, std::string::npos) << "stdout:\n" << r.out << "stderr:\n" << r.err;
        // Nothing of the driver's when the tool refused first, and no
        // libsndfile message on a line of its own.
        if (c.env.empty() || c.status == 2 || text.find("cannot write") != std::string::npos) {
            EXPECT_EQ(r.err.find("_ALerror"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("\nSystem error"), std::string::npos) << r.err;
        EXPECT_NE(r.err.rfind("System error", 0), 0u) << r.err;
    }
    // The file opened before the driver refused its setting is not left.
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << out;
}

// Long options do what their letters do, with the value after a space or
// an '='.
TEST_F(ToolsTest, LongOptions)
{
    const struct {
        std::vector<std::string> args;
        int channels, subtype;
        Expect expect;
    } cases[] = {
        {{"--duration", "1", "--rate", "8000", "--channels", "4", "--format", "float"}, 4, SF_FORMAT_FLOAT,
         ramp_float},
        {{"--duration=1", "--rate=8000", "--channels=2", "--format=24"}, 2, SF_FORMAT_PCM_24, ramp24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string file = path("out.wav");
        std::vector<std::string> args = c.args;
        args.push_back(file);
        const Result r = run(ALRECORD, args, fast_ramp);
        ASSERT_EQ(r.status, 0) << r.err;
        // Off a terminal: no header line, no meter.
        EXPECT_EQ(r.err, "");
        Sound s;
        ASSERT_TRUE(read_sound(file, &s)) << sf_strerror(nullptr);
        EXPECT_EQ(s.info.samplerate, 8000);
        EXPECT_EQ(s.info.channels, c.channels);
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_NEAR(double(s.info.frames), 8000.0, 4.0);
        EXPECT_TRUE(holds_ramp(s, c.expect));
    }
}

// The output file holds the parts one after the other, each bit for bit as
// holds_exactly has it, with silence before, between and after them.
struct Part {
    int frames, channels;
    std::function<short(int, int)> sample;
};

::testing::AssertionResult holds_in_turn(const Sound &out, const std::vector<Part> &parts)
{
    const int ch = out.info.channels;
    auto at = [&](sf_count_t i, int c) { return out.samples[size_t(i) * ch + c]; };
    auto silent = [&](sf_count_t i) { return at(i, 0) == 0 && at(i, 1) == 0; };
    sf_count_t i = 0;
    for (size_t p = 0; p < parts.size(); ++p) {
        while (i < out.info.frames && silent(i))
            ++i;
        const Part &part = parts[p];
        if (out.info.frames - i < part.frames)
            return ::testing::AssertionFailure() << "part " << p << " from frame " << i << ": only "
                                                 << out.info.frames - i << " frames left";
        for (int k = 0; k < part.frames; ++k, ++i)
            for (int c = 0; c < ch; ++c)
                if (at(i, c) != part.sample(k, c % part.channels) / 32768.0)
                    return ::testing::AssertionFailure() << "part " << p << " frame " << k << " channel "
                                                         << c << " is " << at(i, c) * 32768;
    }
    for (; i < out.info.frames; ++i)
        if (!silent(i))
            return ::testing::AssertionFailure() << "frame " << i << " after the parts is not silent";
    return ::testing::AssertionSuccess();
}

short distinct_later(int k, int c) { return distinct(k + 5, c); }

// Several files play one after the other, each to its end, in the order
// given, each at its own channel count.
TEST_F(ToolsTest, PlaysSeveralFilesInOrder)
{
    const std::string a = write_wav("a.wav", 8000, 2, 4000, distinct);
    const std::string b = write_wav("b.wav", 8000, 1, 2000, distinct_later);
    const std::string played = path("played.wav");
    // At 4 times real time, as PlaysIntoTheOutputFile: alplay keeps ahead of
    // the output under load, so no underrun's silence lands in the file.
    const Result r = run(ALPLAY, {a, b}, {{"HDSP_OUTPUT", "file:" + played}, {"HDSP_CLOCK_SPEED", "4"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // off a terminal, no progress
    const size_t first = r.out.find("a.wav: 4000 frames played at 8000 Hz");
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b.wav: 2000 frames played at 8000 Hz", first), std::string::npos) << r.out;
    Sound s;
    ASSERT_TRUE(read_sound(played, &s)) << sf_strerror(nullptr);
    EXPECT_TRUE(holds_in_turn(s, {{4000, 2, distinct}, {2000, 1, distinct_later}}));
}

// alplay - reads standard input: a pipe of WAV, and of FLAC, which
// libsndfile reads from a pipe only through a stream that can go back.
TEST_F(ToolsTest, PlaysStandardInput)
{
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        const std::string bytes = slurp(write_wav("in.snd", 8000, 2, 4000, distinct, format));
        const std::string played = path("played.wav");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const pid_t pid = spawn(ALPLAY, {"-"}, {{"HDSP_OUTPUT", "file:" + played}, {"HDSP_CLOCK_SPEED", "4"}},
                                fds[0]);
        close(fds[0]);
        // alplay gone early would end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        close(fds[1]);
        const Result r = wait_for(pid);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("standard input: 4000 frames played at 8000 Hz"), std::string::npos) << r.out;
        Sound s;
        ASSERT_TRUE(read_sound(played, &s)) << sf_strerror(nullptr);
        EXPECT_TRUE(holds_exactly(s, 4000, 2, distinct));
    }
}

// A file that a damage ends before the frames its header counts (a FLAC
// file with a run of its bytes overwritten) fails: alplay says how far it
// got, instead of calling what it read the whole file played.
TEST_F(ToolsTest, ADamagedFileIsNotTakenAsPlayedToItsEnd)
{
    std::string bytes = slurp(write_wav("whole.flac", 48000, 2, 192000, wobble, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    ASSERT_GT(bytes.size(), 20000u);
    bytes.replace(bytes.size() / 3, 4000, 4000, '\0');
    const std::string damaged = path("damaged.flac");
    FILE *f = fopen(damaged.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    const Result r = run(ALPLAY, {damaged}, {{"HDSP_OUTPUT", "none"}, {"HDSP_CLOCK_SPEED", "50"}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("alplay: " + damaged + " ends after "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of its 192000 frames"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("frames played"), std::string::npos) << r.out;
}

// alplay - on a pipe keeps what it reads until the file is open, so that
// libsndfile can go back over the header: a header that claims a chunk of
// gigabytes to skip is given up at 16 MiB, not kept as it comes.  The tool
// stops reading there, so a writer of more than that finds the pipe closed.
TEST_F(ToolsTest, StandardInputsHeaderIsNotKeptPastItsLimit)
{
    std::string header = "RIFF";
    const auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    word(0xfffffff0u);
    header += "WAVE";
    header += "junk";
    word(0x60000000u);   // 1.5 GiB to skip
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = spawn(ALPLAY, {"-"}, {{"HDSP_OUTPUT", "none"}}, fds[0]);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    const std::string zeros(1 << 20, '\0');
    size_t written = 0;
    bool closed = write(fds[1], header.data(), header.size()) != ssize_t(header.size());
    for (int mib = 0; mib < 64 && !closed; ++mib)
        for (size_t done = 0; done < zeros.size();) {
            const ssize_t n = write(fds[1], zeros.data() + done, zeros.size() - done);
            if (n <= 0) {
                closed = true;
                break;
            }
            done += size_t(n);
            written += size_t(n);
        }
    close(fds[1]);
    const Result r = wait_for(pid);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("alplay: standard input: no sound file's header is over 16 MiB"), std::string::npos)
        << r.err;
    EXPECT_TRUE(closed) << written << " bytes taken";
    EXPECT_LT(written, size_t(32) << 20);
}

// alrecord - writes WAV to standard output, and what it says to stderr:
// into a pipe a stream whose header holds no length (libsndfile takes the
// data to the end), into a file a finished WAV file.
TEST_F(ToolsTest, RecordsToStandardOutput)
{
    for (const bool into_pipe : {true, false}) {
        SCOPED_TRACE(into_pipe ? "pipe" : "file");
        const std::string file = path("rec.wav");
        std::string bytes;
        Result r;
        if (into_pipe) {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            const pid_t pid = spawn(ALRECORD, {"-d", "1", "-r", "8000", "-"}, fast_ramp, -1, fds[1]);
            close(fds[1]);
            char buf[65536];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
                bytes.append(buf, size_t(n));
            close(fds[0]);
            r = wait_for(pid);
            std::ofstream(file, std::ios::binary) << bytes;
        } else {
            const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            r = wait_for(spawn(ALRECORD, {"-d", "1", "-r", "8000", "-"}, fast_ramp, -1, fd));
            close(fd);
            bytes = slurp(file);
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("standard output: 8000 frames at 8000 Hz"), std::string::npos) << r.err;
        // Nothing but the file on stdout.
        EXPECT_EQ(bytes.size(), 44u + 8000 * 4);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        Sound s;
        ASSERT_TRUE(read_sound(file, &s)) << sf_strerror(nullptr);
        EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(s.info.frames, 8000);
        EXPECT_TRUE(holds_ramp(s, ramp16));
    }
}

// Every type libsndfile writes is taken by its extension (the first type of
// libsndfile's list to name it), and a few common spellings more; the file
// is of that type.
TEST_F(ToolsTest, RecordsEveryTypeLibsndfileWrites)
{
    struct Type {
        std::string ext;
        int format; // the type, and the samples where a spelling names them
    };
    std::vector<Type> types;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info = {};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        bool named = false;
        for (const Type &t : types)
            named = named || t.ext == info.extension;
        if (!named)
            types.push_back({info.extension, info.format});
    }
    types.push_back({"aif", SF_FORMAT_AIFF});
    types.push_back({"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS});
    types.push_back({"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS});
    types.push_back({"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III});
    types.push_back({"sph", SF_FORMAT_NIST});

    int subtypes = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
    int recorded = 0;
    for (const Type &t : types) {
        SCOPED_TRACE("." + t.ext);
        // Two channels where the type holds them, else one.
        int channels = 0;
        for (int ch : {2, 1})
            for (int i = 0; i < subtypes && !channels; ++i) {
                SF_FORMAT_INFO sub = {};
                sub.format = i;
                sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &sub, sizeof sub);
                SF_INFO info = {};
                info.samplerate = 8000;
                info.channels = ch;
                info.format = (t.format & SF_FORMAT_TYPEMASK) | sub.format;
                if (sf_format_check(&info))
                    channels = ch;
            }
        if (!channels)
            continue; // a type libsndfile does not write at 8000 Hz
        const std::string file = path("out." + t.ext);
        const Result r = run(ALRECORD, {"-d", "0.2", "-r", "8000", "-c", std::to_string(channels), file}, fast_ramp);
        ASSERT_EQ(r.status, 0) << r.err;
        ++recorded;
        if ((t.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
            // No header to read back: the 16-bit samples alone.
            EXPECT_EQ(slurp(file).size(), size_t(1600) * channels * 2);
            continue;
        }
        Sound s;
        ASSERT_TRUE(read_sound(file, &s)) << sf_strerror(nullptr);
        EXPECT_EQ(s.info.format & SF_FORMAT_TYPEMASK, t.format & SF_FORMAT_TYPEMASK);
        if (t.format & SF_FORMAT_SUBMASK) {
            EXPECT_EQ(s.info.format & SF_FORMAT_SUBMASK, t.format & SF_FORMAT_SUBMASK);
        }
        EXPECT_EQ(s.info.channels, channels);
        EXPECT_GT(s.info.frames, 0);
    }
    EXPECT_GE(recorded, 20);
}

// A terminal of the test's own (a pseudo-terminal), columns wide and 24
// rows: the program runs with it as its terminal, and everything it writes
// there is read; watch sees what has come so far, and may resize the
// terminal (through master) or signal the program.
struct Terminal {
    int status = -1;
    std::string out;
};
using Watch = std::function<void(const std::string &out, pid_t pid, int master)>;

// What a terminal shows, line by line, each line the drawings of it that
// carriage returns part (a line drawn once is one drawing).  The terminal
// ends its lines with "\r\n".
std::vector<std::vector<std::string>> drawings(const std::string &out)
{
    std::vector<std::vector<std::string>> lines;
    std::string text;
    for (size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            text += out[i];
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> drawn;
        std::istringstream parts(line);
        for (std::string d; std::getline(parts, d, '\r');)
            if (!d.empty())
                drawn.push_back(d);
        lines.push_back(drawn);
    }
    return lines;
}

// What a tool says before its meter or progress: the lines drawn once
// before the first drawn more than once, each as drawn, and joined.
struct Said {
    std::vector<std::string> lines;
    std::string text;
};
Said said_first(const std::string &out)
{
    Said said;
    for (const auto &l : drawings(out)) {
        if (l.size() != 1)
            break;
        said.lines.push_back(l[0]);
        said.text += (said.text.empty() ? "" : " ") + l[0];
    }
    return said;
}

// The lines drawn more than once: a meter or a progress line.
std::vector<std::vector<std::string>> redrawn(const std::string &out)
{
    std::vector<std::vector<std::string>> lines;
    for (const auto &l : drawings(out))
        if (l.size() > 1)
            lines.push_back(l);
    return lines;
}

// The drawings begun so far (a carriage return and a digit, the time).
int drawings_begun(const std::string &out)
{
    int n = 0;
    for (size_t i = 0; i + 1 < out.size(); ++i)
        n += out[i] == '\r' && isdigit(static_cast<unsigned char>(out[i + 1]));
    return n;
}

// The last drawing complete: between the last two carriage returns.
std::string last_drawing(const std::string &out)
{
    const size_t end = out.rfind('\r');
    if (end == std::string::npos || end == 0)
        return "";
    const size_t begin = out.rfind('\r', end - 1);
    return begin == std::string::npos ? "" : out.substr(begin + 1, end - begin - 1);
}

class ToolsTerminalTest : public ToolsTest {
protected:
    Terminal run_in_terminal(const char *program, const std::vector<std::string> &args, const Env &env,
                             int columns, const Watch &watch = {})
    {
        Command command(program, args, env);
        struct winsize ws = {};
        ws.ws_row = 24;
        ws.ws_col = static_cast<unsigned short>(columns);
        int master = -1;
        Terminal t;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0)
            command.exec();
        if (pid < 0)
            return t;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // EIO: the program has gone, and the terminal with it
            t.out.append(buf, size_t(n));
            if (watch)
                watch(t.out, pid, master);
        }
        close(master);
        t.status = exit_status(pid);
        return t;
    }
};

// A channel's name on the meter and the bracket its bar starts with.
std::string channel_bar(int channels, int c)
{
    std::string text = " ";
    text += channels == 2 ? "LR"[c] : static_cast<char>('1' + c);
    text += '[';
    return text;
}

// The meter is one line of the terminal, narrower than it at every width
// from 40 columns and every channel count, redrawn in place (carriage
// returns, no new lines) once a tenth of a second of audio, each channel
// named; the line before it says what is recorded and into what.
TEST_F(ToolsTerminalTest, MeterFitsTheTerminal)
{
    for (int columns : {40, 80})
        for (int channels : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(columns) + " columns, " + std::to_string(channels) + " channels");
            const Terminal t = run_in_terminal(ALRECORD, {"-d", "0.5", "-r", "8000", "-c", std::to_string(channels),
                                                          "-f", "24", path("m.wav")},
                                               {{"HDSP_INPUT", "ramp"}, {"HDSP_CLOCK_SPEED", "10"}}, columns);
            ASSERT_EQ(t.status, 0) << t.out;
            const auto lines = drawings(t.out);
            const auto meters = redrawn(t.out);
            ASSERT_EQ(meters.size(), 1u) << t.out;
            EXPECT_EQ(meters[0].size(), 5u) << t.out;
            for (const std::string &d : meters[0]) {
                EXPECT_LT(d.size(), size_t(columns)) << d;
                EXPECT_EQ(d.find('\033'), std::string::npos) << d;
                for (int c = 0; c < channels; ++c)
                    EXPECT_NE(d.find(channel_bar(channels, c)), std::string::npos) << d;
            }
            ASSERT_GE(lines.size(), 3u) << t.out;
            // The first lines, each narrower than the terminal where its
            // pieces are (at 40 columns the path is not).
            const Said first = said_first(t.out);
            ASSERT_FALSE(first.lines.empty()) << t.out;
            if (columns == 80) {
                for (const std::string &line : first.lines)
                    EXPECT_LT(line.size(), size_t(columns)) << line;
            }
            for (const std::string &said : {std::string("ramp (HDSP_INPUT)"), std::string("8000 Hz"),
                                            std::to_string(channels) + " channel", std::string("24-bit"),
                                            path("m.wav")})
                EXPECT_NE(first.text.find(said), std::string::npos) << said << " in " << first.text;
        }
}

// A sample at full scale marks its channel ('!' after the bar), and a peak
// is held ('|' in the bar) after the level has fallen, each for two seconds
// of audio; a channel that never comes near full scale has neither.
TEST_F(ToolsTerminalTest, MeterMarksClipsAndHoldsPeaks)
{
    // Left: a tenth of a second at full scale, then -30 dBFS; right: -30
    // dBFS throughout.
    const std::string in = write_wav("loud.wav", 8000, 2, 3 * 8000, [](int k, int c) {
        const bool loud = c == 0 && k < 800;
        return static_cast<short>(k % 2 ? (loud ? 32767 : 1000) : (loud ? -32768 : -1000));
    });
    const Terminal t = run_in_terminal(ALRECORD, {"-d", "3", "-r", "8000", path("m.wav")},
                                       {{"HDSP_INPUT", "file:" + in}, {"HDSP_CLOCK_SPEED", "5"}}, 80);
    ASSERT_EQ(t.status, 0) << t.out;
    const auto meters = redrawn(t.out);
    ASSERT_EQ(meters.size(), 1u) << t.out;
    ASSERT_EQ(meters[0].size(), 30u) << t.out;
    // A tenth of a second of silence, where the driver's file thread fell
    // behind (on a machine under load), is a fall that the held peak shows
    // in both channels: only then is a mark in them no fault.
    const bool gaps = t.out.find("while the file thread fell behind") != std::string::npos;
    for (size_t i = 0; i < meters[0].size(); ++i) {
        const std::string &d = meters[0][i];
        SCOPED_TRACE(d);
        const size_t l = d.find(" L["), r = d.find(" R[");
        ASSERT_NE(l, std::string::npos);
        ASSERT_NE(r, std::string::npos);
        const std::string left = d.substr(l, r - l), right = d.substr(r);
        const size_t end_l = left.find(']'), end_r = right.find(']');
        ASSERT_NE(end_l, std::string::npos);
        ASSERT_NE(end_r, std::string::npos);
        EXPECT_EQ(right[end_r + 1], ' ');
        if (!gaps) {
            EXPECT_EQ(right.find('|'), std::string::npos);
        }
        if (i < 20) {
            EXPECT_EQ(left[end_l + 1], '!');
            // The bar full at the first, the peak held at its end after.
            EXPECT_EQ(left[end_l - 1], i == 0 ? '#' : '|');
        }
        if (i >= 22) {
            EXPECT_EQ(left[end_l + 1], ' ');
            if (!gaps) {
                EXPECT_EQ(left.find('|'), std::string::npos);
            }
        }
        // Past the first, both at -30 dBFS: the same bar, but for the mark.
        if (i > 0) {
            EXPECT_EQ(left.substr(2, end_l - 3), right.substr(2, end_r - 3));
        }
    }
}

// A resized terminal: the next drawings of the meter take its width.
TEST_F(ToolsTerminalTest, MeterFollowsAResize)
{
    int resized_at = -1;
    bool stopped = false;
    const Terminal t = run_in_terminal(
        ALRECORD, {"-r", "8000", "-c", "4", path("m.wav")}, {{"HDSP_INPUT", "ramp"}, {"HDSP_CLOCK_SPEED", "10"}}, 80,
        [&](const std::string &out, pid_t pid, int master) {
            const int begun = drawings_begun(out);
            if (resized_at < 0 && begun >= 3) {
                struct winsize ws = {};
                ws.ws_row = 24;
                ws.ws_col = 40;
                ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
                resized_at = begun;
            }
            // Until a narrow drawing, or long enough to know there is none.
            if (resized_at >= 0 && !stopped &&
                (last_drawing(out).size() < 40 || begun > resized_at + 100)) {
                kill(pid, SIGINT);
                stopped = true;
            }
        });
    ASSERT_EQ(t.status, 0) << t.out;
    const auto meters = redrawn(t.out);
    ASSERT_EQ(meters.size(), 1u) << t.out;
    const auto &d = meters[0];
    ASSERT_GE(d.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LT(d[i].size(), 80u) << d[i];
        EXPECT_GE(d[i].size(), 40u) << d[i];
    }
    EXPECT_LT(d.back().size(), 40u) << d.back();
}

// On a terminal, the first line of each tool names the driver's side it
// uses, in the driver's words: where the setting came from, and for a
// default why.
TEST_F(ToolsTerminalTest, TheFirstLineNamesTheDevice)
{
    const std::string wav = write_wav("in.wav", 8000, 2, 800);
    Env fast = no_device;
    fast["HDSP_CLOCK_SPEED"] = "10";
    const struct {
        const char *program;
        std::vector<std::string> args;
        Env env;
        std::string said;
    } cases[] = {
        {ALRECORD, {"-d", "0.2", "-r", "8000", path("r.wav")}, fast, "alrecord: recording tone (default: no sound device: "},
        {ALRECORD, {"-d", "0.2", "-r", "8000", path("r.wav")}, {{"HDSP_INPUT", "ramp"}, {"HDSP_CLOCK_SPEED", "10"}},
         "alrecord: recording ramp (HDSP_INPUT), 8000 Hz"},
        {ALPLAY, {wav}, fast, "alplay: playing " + wav + ", 8000 Hz, 2 channels, to none (default: no sound device: "},
        {ALPLAY, {wav}, {{"HDSP_OUTPUT", "file:" + path("p.wav")}, {"HDSP_CLOCK_SPEED", "10"}},
         "alplay: playing " + wav + ", 8000 Hz, 2 channels, to file:" + path("p.wav") + " (HDSP_OUTPUT) at 8000 Hz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        const Terminal t = run_in_terminal(c.program, c.args, c.env, 200);
        ASSERT_EQ(t.status, 0) << t.out;
        const auto lines = drawings(t.out);
        ASSERT_FALSE(lines.empty() || lines[0].empty()) << t.out;
        EXPECT_EQ(lines[0][0].rfind(c.said, 0), 0u) << lines[0][0];
    }
}

// Ctrl-C stops the playing at once: the last progress drawn and the summary
// count what the hardware played, no more (what the port's queue held is
// dropped, not played), and the output file has at least that much of the
// file, bit for bit.
TEST_F(ToolsTerminalTest, InterruptedPlayingCountsWhatWasPlayed)
{
    const std::string file = write_wav("long.wav", 8000, 2, 8000 * 10, distinct);
    const std::string played = path("played.wav");
    bool stopped = false;
    const Terminal t = run_in_terminal(
        ALPLAY, {file}, {{"HDSP_OUTPUT", "file:" + played}, {"HDSP_CLOCK_SPEED", "2"}}, 80,
        [&](const std::string &out, pid_t pid, int) {
            // From half a second played on.
            const std::string d = last_drawing(out);
            if (!stopped && d.size() > 6 && d.compare(0, 6, "0:00.5") >= 0 && d[0] == '0') {
                kill(pid, SIGINT);
                stopped = true;
            }
        });
    EXPECT_EQ(t.status, 130) << t.out;
    const auto progress = redrawn(t.out);
    ASSERT_EQ(progress.size(), 1u) << t.out;
    const size_t at = t.out.find("long.wav: ");
    ASSERT_NE(at, std::string::npos) << t.out;
    long long frames = -1;
    char stopped_text[16] = {};
    ASSERT_EQ(sscanf(t.out.c_str() + at + 10, "%lld frames played at 8000 Hz (%*f s), 2 channels %15s", &frames,
                     stopped_text),
              2)
        << t.out.substr(at);
    EXPECT_STREQ(stopped_text, "(stopped)");
    char shown[64];
    const long tenths = std::lround(frames / 800.0);
    snprintf(shown, sizeof shown, "%ld:%02ld.%ld / 0:10.0", tenths / 600, tenths / 10 % 60, tenths % 10);
    EXPECT_EQ(progress[0].back(), shown);
    Sound s;
    ASSERT_TRUE(read_sound(played, &s)) << sf_strerror(nullptr);
    EXPECT_GE(frames, 4000);
    // The file's frames played: silence before them, then at least as many
    // of them as were counted.
    sf_count_t first = 0;
    while (first < s.info.frames && s.samples[2 * first] == 0 && s.samples[2 * first + 1] == 0)
        ++first;
    ASSERT_GE(s.info.frames - first, frames);
    for (sf_count_t k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(s.samples[2 * (first + k) + c], distinct(int(k), c) / 32768.0) << "frame " << k;
}

// The manual pages: each names every long option its tool's --help gives,
// and groff formats it without a warning.
TEST_F(ToolsTest, ManualPages)
{
    for (const auto &[program, name] : {std::pair{ALRECORD, "alrecord"}, {ALPLAY, "alplay"}, {ALINFO, "alinfo"}}) {
        SCOPED_TRACE(name);
        const std::string page = std::string(TOOLS_MAN_DIR) + "/" + name + ".1";
        const std::string text = slurp(page);
        ASSERT_FALSE(text.empty()) << page;
        std::string title = name;
        for (char &ch : title)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(text.find(".TH " + title + " 1 \"\" \"AudioCapt " AUDIOCAPT_VERSION "\""), std::string::npos)
            << text.substr(0, 80);
        const std::string help = run(program, {"--help"}).out;
        int options = 0;
        for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
            const size_t end = std::min(help.size(), help.find_first_not_of("abcdefghijklmnopqrstuvwxyz", at + 2));
            const std::string option = help.substr(at + 2, end - at - 2);
            ++options;
            EXPECT_NE(text.find("\\-\\-" + option), std::string::npos) << "--" << option;
        }
        EXPECT_GE(options, 2);
#ifdef GROFF
        const Result r = run(GROFF, {"-man", "-Tutf8", "-ww", "-z", page});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
#endif
    }
}

} // namespace
