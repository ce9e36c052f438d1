// alrecord, alplay and alinfo end to end: the built programs run as child
// processes with the driver's settings in their environment, and what they
// write is read back with libsndfile.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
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

    // Starts program with args; the environment is this process's without
    // any HDSP_ setting, plus env.  stdout and stderr go to files.
    pid_t spawn(const char *program, const std::vector<std::string> &args, const Env &env)
    {
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "HDSP_", 5) != 0)
                envs.emplace_back(*e);
        for (const auto &[k, v] : env)
            envs.push_back(k + "=" + v);
        std::vector<char *> argv{const_cast<char *>(program)}, envp;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (auto &e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = path("stdout"), err = path("stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            execve(program, argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    }

    Result wait_for(pid_t pid)
    {
        Result r;
        int ws = 0;
        if (waitpid(pid, &ws, 0) == pid)
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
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
                          const Sample &sample = wobble)
    {
        SF_INFO info = {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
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
        {ALRECORD, {}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-c", "3", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-f", "12", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-d", "x", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {"-q", out}, {}, 2, false, "usage: alrecord"},
        {ALRECORD, {path("x.nosuchtype")}, {}, 2, false, "usage: alrecord"},
        {ALPLAY, {}, {}, 2, false, "usage: alplay"},
        {ALPLAY, {wav, wav}, {}, 2, false, "usage: alplay"},
        {ALINFO, {"extra"}, {}, 2, false, "usage: alinfo"},
        {ALRECORD, {"-d", "1", out}, bogus, 1, false, "_ALerror: code=4 "},
        {ALPLAY, {wav}, bogus, 1, false, "_ALerror: code=4 "},
        {ALINFO, {}, bogus, 1, false, "_ALerror: code=4 "},
        {ALPLAY, {path("missing.wav")}, {}, 1, false, "missing.wav"},
    };
    for (const auto &c : cases) {
        std::string line = c.program;
        for (const auto &a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        const Result r = run(c.program, c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.text), std::string::npos)
            << "stdout:\n" << r.out << "stderr:\n" << r.err;
    }
}

} // namespace
