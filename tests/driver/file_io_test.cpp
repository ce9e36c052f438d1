// Audio files as the driver's input and output, through the library's ports
// on the manual clock: files this test writes with libsndfile into a
// temporary folder, read back with libsndfile.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio.h"
#include "bad_setting.h"
#include "driver_support.h"
#include "port_set.h"
#include "rng.h"
#include "support.h"

extern char **environ;

namespace {

constexpr int32_t kMax = 8388607, kMin = -8388608;

// The word the driver makes of a float file's sample, as the float kernels
// scale and clip: x 2^23, NaN 0, clipped, truncated toward zero.
int32_t word_of_float(float v)
{
    double p = v == v ? static_cast<double>(v) * 8388608.0 : 0.0;
    p = p < kMin ? kMin : p > kMax ? kMax : p;
    return static_cast<int32_t>(p);
}

sf_count_t write_frames(SNDFILE *f, const std::vector<short> &s, int c)
{
    return sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size()) / c);
}
sf_count_t write_frames(SNDFILE *f, const std::vector<int> &s, int c)
{
    return sf_writef_int(f, s.data(), static_cast<sf_count_t>(s.size()) / c);
}
sf_count_t write_frames(SNDFILE *f, const std::vector<float> &s, int c)
{
    return sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()) / c);
}

template <class T>
void write_sound(const std::string &path, int format, int rate, int channels,
                 const std::vector<T> &samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    EXPECT_EQ(write_frames(f, samples, channels),
              static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(f);
}

// A file's frames as libsndfile's doubles (full scale 1.0, so that every
// 16-bit, 24-bit and float sample is exact), with its layout.
struct Sound {
    SF_INFO info{};
    std::vector<double> samples;
};

Sound read_sound(const std::string &path)
{
    Sound s;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &s.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f)
        return s;
    s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
    EXPECT_EQ(sf_readf_double(f, s.samples.data(), s.info.frames), s.info.frames);
    sf_close(f);
    return s;
}

// ---- a second process ----
//
// Tests that need another process run this program again through
// posix_spawn, so that the child holds exactly what an exec'd program
// inherits, with FILE_IO_TEST_CHILD naming what it does; the child does that
// before GoogleTest starts, and ends.

constexpr size_t kChildFrames = 3000;

int16_t child_sample(size_t frame, int channel)
{
    return static_cast<int16_t>(1000 + 2 * frame + static_cast<size_t>(channel));
}

int child_code = 0;

void child_handler(int code, const char *, ...)
{
    child_code = code;
}

// Opens a write port as a player would; says whether it opened, or the
// code the library reported.
int child_open()
{
    ALseterrorhandler(child_handler);
    ALconfig c = ALnewconfig();
    ALport p = ALopenport("child", "w", c);
    ALfreeconfig(c);
    if (p)
        printf("opened\n");
    else
        printf("refused %d\n", child_code);
    fflush(stdout);
    return 0;
}

// What each descriptor of this process is open on.
std::vector<std::string> descriptor_targets()
{
    std::vector<std::string> targets;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return targets;
    const int own = dirfd(d);
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == own)
            continue;
        char target[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target,
                                   sizeof target - 1);
        if (n > 0)
            targets.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(d);
    return targets;
}

// Lists what each of its descriptors is open on, one a line.
int child_fds()
{
    for (const std::string &target : descriptor_targets())
        printf("%s\n", target.c_str());
    fflush(stdout);
    return 0;
}

// Plays kChildFrames frames into the file at path on the manual clock,
// waits until the driver has written them, then ends as how says, without
// closing anything: "exit" (_exit), "kill" (SIGKILL) or "abort".
int child_write(const std::string &how, const std::string &path)
{
    if (hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL) != 0 ||
        hdsp_ctl_set_output(("file:" + path).c_str()) != 0)
        return 3;
    ALconfig c = ALnewconfig();
    ALsetchannels(c, AL_STEREO);
    ALsetwidth(c, AL_SAMPLE_16);
    ALsetqueuesize(c, static_cast<int>(4 * kChildFrames));
    ALport p = ALopenport("child", "w", c);
    ALfreeconfig(c);
    std::vector<int16_t> buf(2 * kChildFrames);
    for (size_t f = 0; f < kChildFrames; ++f)
        for (int ch = 0; ch < 2; ++ch)
            buf[2 * f + ch] = child_sample(f, ch);
    if (!p || ALwritesamps(p, buf.data(), static_cast<int>(buf.size())) != 0 ||
        hdsp_ctl_advance(0, kChildFrames) != 0)
        return 4;
    if (hdsp_ctl_io_settle(60000) != 0)
        return 5;
    if (how == "exit")
        _exit(0);
    if (how == "kill")
        raise(SIGKILL);
    if (how == "abort")
        abort();
    return 6;
}

int child_main(const std::string &role)
{
    const size_t colon = role.find(':');
    if (role == "open")
        return child_open();
    if (role == "fds")
        return child_fds();
    const size_t second = role.find(':', colon + 1);
    if (colon != std::string::npos && second != std::string::npos &&
        role.compare(0, colon, "write") == 0)
        return child_write(role.substr(colon + 1, second - colon - 1), role.substr(second + 1));
    return 2;
}

[[maybe_unused]] const int child_ran = [] {
    const char *role = getenv("FILE_IO_TEST_CHILD");
    if (role)
        _exit(child_main(role));
    return 0;
}();

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ChildResult {
    int status = -1;
    std::string out, err;
};

// This program run again as a child doing role, its output and errors kept
// in dir, with none of the driver's settings of this environment but those
// given (NAME=VALUE).
ChildResult run_child(const std::string &dir, const std::string &role,
                      const std::vector<std::string> &settings = {})
{
    ChildResult r;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "HDSP_", 5) != 0 && strncmp(*e, "FILE_IO_TEST_CHILD=", 19) != 0)
            env.push_back(*e);
    env.push_back("FILE_IO_TEST_CHILD=" + role);
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    if (n <= 0)
        return r;
    self[n] = '\0';
    const std::string out = dir + "/child.out", err = dir + "/child.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char *argv[] = {self, nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << strerror(rc);
    if (rc != 0)
        return r;
    EXPECT_EQ(waitpid(pid, &r.status, 0), pid);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The frames a WAV or AIFF file's header says it holds, as a reader that
// trusts the header counts them (-1 when a size disagrees with the file's
// length or a chunk is missing): the WAV data chunk's size over the block
// size, the AIFF COMM chunk's frame count.
int64_t header_frames(const std::string &path)
{
    const std::string b = slurp(path);
    auto u32 = [&](size_t at, bool big) -> uint64_t {
        if (at + 4 > b.size())
            return UINT64_MAX;
        uint64_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint64_t>(static_cast<unsigned char>(b[at + (big ? 3 - i : i)])) << (8 * i);
        return v;
    };
    const bool wav = b.compare(0, 4, "RIFF") == 0, aiff = b.compare(0, 4, "FORM") == 0;
    if ((!wav && !aiff) || u32(4, aiff) != b.size() - 8)
        return -1;
    int64_t block = 0, frames = -1, data = -1;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint64_t size = u32(at + 4, aiff);
        if (wav && id == "fmt ")
            block = static_cast<int64_t>(u32(at + 8 + 12, false) & 0xffff);
        if (wav && id == "data")
            data = static_cast<int64_t>(size);
        if (aiff && id == "COMM") {
            frames = static_cast<int64_t>(u32(at + 8 + 2, true));
            block = static_cast<int64_t>((u32(at + 8 - 2, true) & 0xffff) *
                                         (((u32(at + 8 + 4, true) & 0xffff) + 7) / 8));
        }
        if (aiff && id == "SSND")
            data = static_cast<int64_t>(size);
        at += 8 + size + (size & 1);
    }
    if (wav)
        return block > 0 && data >= 0 ? data / block : -1;
    return data >= 8 && block > 0 && (data - 8) == frames * block ? frames : -1;
}

using test::tasks;
using test::tasks_after_join;

struct FileTest : test::DriverTest {
    std::string dir;
    test::PortSet ports;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test::DriverTest::SetUp());
        char name[] = "/tmp/hdsp-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        ports.close_all();
        test::DriverTest::TearDown();
        test::unset_settings();
        std::filesystem::remove_all(dir);
    }
    std::string path(const char *name) const { return dir + "/" + name; }

    // A 4-channel 24-bit port: its samples are the hardware words.
    ALport open(const char *direction, int channels = AL_4CHANNEL, int width = AL_SAMPLE_24)
    {
        return ports.open("file", direction, channels, width, 65536);
    }
    void close(ALport p) { ports.close(p); }

    // The next frames input frames through a read port, the file thread
    // given time to catch up first, a block at a time.
    std::vector<int32_t> record(ALport p, size_t frames)
    {
        std::vector<int32_t> words(frames * 4);
        for (size_t at = 0; at < frames;) {
            const size_t n = std::min<size_t>(frames - at, 8192);
            EXPECT_EQ(hdsp_ctl_io_settle(60000), 0);
            EXPECT_EQ(hdsp_ctl_advance(static_cast<long>(n), 0), 0);
            EXPECT_EQ(ALreadsamps(p, words.data() + at * 4, static_cast<int>(n * 4)), 0);
            at += n;
        }
        return words;
    }

    // A session of 1000 frames of the value 1000 x session through a stereo
    // 16-bit write port, closed at the end: the last port, so the file is
    // complete when this returns.
    void play_session(int session)
    {
        std::vector<int16_t> buf(2 * 1000, static_cast<int16_t>(1000 * session));
        ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(ALwritesamps(p, buf.data(), static_cast<int>(buf.size())), 0);
        ASSERT_EQ(hdsp_ctl_advance(0, 1000), 0);
        close(p);
    }

    void set_input_rate(int hz)
    {
        int pair[2] = {DRV_PARAM_INPUT_RATE, hz};
        ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
    }
};

// ---- the file source ----

// Bit-exact at the file's own rate, every channel count mapped to the four
// hardware channels: channel h takes file channel h mod c below four
// channels, h from four up (the rest dropped).
TEST_F(FileTest, AFileAtItsOwnRateReadsBitExactWithItsChannelsMapped)
{
    struct Case {
        const char *name;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"mono16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"stereo16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"three16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3},
        {"quad16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4},
        {"six16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 6},
        {"stereo24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
        {"stereofloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
        {"quadfloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 4},
    };
    constexpr size_t frames = 3000;
    test::Rng rng{11};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        const size_t n = frames * static_cast<size_t>(c.channels);
        std::vector<int32_t> expected(n);   // the word of each file sample
        const int sub = c.format & SF_FORMAT_SUBMASK;
        if (sub == SF_FORMAT_PCM_16) {
            std::vector<short> s(n);
            for (size_t i = 0; i < n; ++i) {
                s[i] = static_cast<short>(rng.range(-32768, 32767));
                expected[i] = s[i] * 256;
            }
            ASSERT_NO_FATAL_FAILURE(write_sound(path(c.name), c.format, 48000, c.channels, s));
        } else if (sub == SF_FORMAT_PCM_24) {
            std::vector<int> s(n);
            for (size_t i = 0; i < n; ++i) {
                expected[i] = rng.range(kMin, kMax);
                s[i] = static_cast<int>(static_cast<uint32_t>(expected[i]) << 8);
            }
            ASSERT_NO_FATAL_FAILURE(write_sound(path(c.name), c.format, 48000, c.channels, s));
        } else {
            // Beyond full scale both ways, and NaN, as well as plain values.
            std::vector<float> s(n);
            const float odd[] = {1.5f, -1.5f, 1.0f, -1.0f, NAN, -0.0f, 0.99999994f};
            for (size_t i = 0; i < n; ++i) {
                s[i] = i < 7 ? odd[i] : static_cast<float>(rng.unit() * 2.2 - 1.1);
                expected[i] = word_of_float(s[i]);
            }
            ASSERT_NO_FATAL_FAILURE(write_sound(path(c.name), c.format, 48000, c.channels, s));
        }
        ASSERT_EQ(hdsp_ctl_set_input(("file:" + path(c.name)).c_str()), 0);
        ALport p = open("r");
        ASSERT_NE(p, nullptr);
        // The file, then silence: played once, no frame missing.
        const std::vector<int32_t> got = record(p, frames + 500);
        for (size_t f = 0; f < frames + 500; ++f) {
            for (int h = 0; h < 4; ++h) {
                const int fc = c.channels < 4 ? h % c.channels : h;
                const int32_t want = f < frames ? expected[f * c.channels + fc] : 0;
                ASSERT_EQ(got[f * 4 + h], want) << "frame " << f << " channel " << h;
            }
        }
        hdsp_io_stats stats;
        ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
        EXPECT_EQ(stats.input_threaded, 1);
        EXPECT_EQ(stats.input_frames, static_cast<int64_t>(frames));
        EXPECT_EQ(stats.input_starved, 0) << "the silence after the end is not starvation";
        close(p);
    }
}

TEST_F(FileTest, ALoopedFilePlaysAgainFromItsStart)
{
    std::vector<short> s(100);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<short>(i * 300 - 15000);
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("loop.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, s));
    setenv("HDSP_INPUT_LOOP", "1", 1);
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("loop.wav")).c_str()), 0);
    ALport p = open("r");
    ASSERT_NE(p, nullptr);
    const std::vector<int32_t> got = record(p, 1050);
    for (size_t f = 0; f < 1050; ++f)
        ASSERT_EQ(got[f * 4 + 3], s[f % 100] * 256) << "frame " << f;
}

// A 1000 Hz tone at half scale in a 44.1 kHz file, read at 8000 Hz: the
// frequency within 2 Hz (zero crossings over 0.75 s), the peak level within
// 1 % (the RMS over the same frames), the length within 4 frames of 8000.
TEST_F(FileTest, AFileAtAnotherRateIsResampledToTheInputRate)
{
    constexpr int file_rate = 44100;
    std::vector<short> s(file_rate);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<short>(lrint(16384.0 * sin(2 * M_PI * 1000.0 * i / file_rate)));
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, file_rate, 1, s));
    ASSERT_NO_FATAL_FAILURE(set_input_rate(8000));
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("tone.wav")).c_str()), 0);
    ALport p = open("r");
    ASSERT_NE(p, nullptr);
    const std::vector<int32_t> got = record(p, 9000);
    size_t last = 0;
    for (size_t f = 0; f < 9000; ++f)
        if (got[f * 4] != 0)
            last = f;
    EXPECT_NEAR(static_cast<double>(last + 1), 8000.0, 4.0);
    int crossings = 0;
    double sum2 = 0;
    for (size_t f = 1000; f < 7000; ++f) {
        crossings += (got[f * 4] < 0) != (got[(f + 1) * 4] < 0);
        sum2 += static_cast<double>(got[f * 4]) * got[f * 4];
    }
    EXPECT_NEAR(crossings / 2.0 / (6000.0 / 8000.0), 1000.0, 2.0);
    EXPECT_NEAR(sqrt(sum2 / 6000.0) * sqrt(2.0), 16384.0 * 256.0, 16384.0 * 256.0 * 0.01);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], got[i - i % 4]) << "a mono file feeds every channel alike";
}

// A capture begins with the file's first frames and no silence before them,
// as the capture method opens it: the source made at the driver's 48000 Hz,
// the input rate set to 8000 Hz (or 3675 Hz, the lowest, where soxr needs
// the most input before its first frames), then a port opened and the
// clock's first period (10 ms) moved at once, with no time given to the file
// thread; and again in a second session (the last port closed, a port opened
// again), which starts from the file's start.  The file is a 200 Hz sine at
// half scale: resampled, every frame within 0.1 % of full scale of the sine
// at its time, the first five within 2.5 % (the resampler's filter rings at
// the file's onset: 1.8 % at most, measured), where a frame lost or repeated
// is off by 7.8 % or more; at the file's own rate bit-exact.
TEST_F(FileTest, ACaptureStartsWithTheFilesFirstFramesAndNoSilence)
{
    struct Case {
        int file_rate, rate;
        double tolerance;   // in words
    };
    const Case cases[] = {
        {44100, 8000, 8388608 * 0.001},
        {8000, 8000, 0},
        {44100, 3675, 8388608 * 0.001},   // the lowest rate: soxr's longest start
    };
    const double amplitude = 16384.0 * 256.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.file_rate) + " Hz at " + std::to_string(c.rate) + " Hz");
        // 1.5 s, the file's length, and the clock's first period.
        const size_t frames = static_cast<size_t>(c.rate) * 3 / 2, first = c.rate / 100;
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        std::vector<short> s(static_cast<size_t>(c.file_rate) * 3 / 2);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<short>(lrint(16384.0 * sin(2 * M_PI * 200.0 * i / c.file_rate)));
        ASSERT_NO_FATAL_FAILURE(
            write_sound(path("sine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.file_rate, 1, s));
        ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("sine.wav")).c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(set_input_rate(c.rate));
        for (int session = 1; session <= 2; ++session) {
            SCOPED_TRACE(session);
            ALport p = open("r");
            ASSERT_NE(p, nullptr);
            std::vector<int32_t> got(frames * 4);
            ASSERT_EQ(hdsp_ctl_advance(first, 0), 0);
            ASSERT_EQ(ALreadsamps(p, got.data(), static_cast<int>(first * 4)), 0);
            const std::vector<int32_t> rest = record(p, frames - first);
            std::copy(rest.begin(), rest.end(), got.begin() + first * 4);
            hdsp_io_stats stats;
            ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
            EXPECT_EQ(stats.input_starved, 0);
            // The resampler's filter rings where the file ends: the last
            // 50 frames are left out.
            for (size_t f = 0; f < frames - 50; ++f) {
                const double want = c.tolerance == 0
                                        ? s[f] * 256.0
                                        : amplitude * sin(2 * M_PI * 200.0 * f / c.rate);
                ASSERT_NEAR(got[f * 4], want, f < 5 ? 25 * c.tolerance : c.tolerance)
                    << "frame " << f;
            }
            close(p);
        }
    }
}

// A rate change through ALsetparams takes effect at once: from the file
// frame after the last one played, resampled, nothing of the old rate
// played again; back at the file's rate, bit-exact again.  The file is a
// ramp, so that each word says which file frame it stands for.
TEST_F(FileTest, ARateChangeGoesOnFromTheNextUnplayedFrame)
{
    constexpr size_t frames = 20000, a = 3000, b = 2000;
    std::vector<int> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<int>(static_cast<uint32_t>(i * 64) << 8);
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("ramp.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, s));
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("ramp.wav")).c_str()), 0);
    ALport p = open("r");
    ASSERT_NE(p, nullptr);
    std::vector<int32_t> got = record(p, a);
    for (size_t f = 0; f < a; ++f)
        ASSERT_EQ(got[f * 4], static_cast<int32_t>(f * 64)) << "frame " << f;
    // At 24000 Hz each frame stands for two file frames: frame j of the
    // second part is near file frame a + 2j.
    ASSERT_NO_FATAL_FAILURE(set_input_rate(24000));
    got = record(p, b);
    for (size_t j = 0; j < b; ++j) {
        ASSERT_GE(got[j * 4], kMin);
        ASSERT_LE(got[j * 4], kMax);
    }
    for (size_t j = 100; j < b - 100; ++j)
        ASSERT_NEAR(got[j * 4], 64.0 * static_cast<double>(a + 2 * j), 64.0 * 2) << "frame " << j;
    ASSERT_NO_FATAL_FAILURE(set_input_rate(48000));
    got = record(p, 1000);
    for (size_t f = 0; f < 1000; ++f)
        ASSERT_EQ(got[f * 4], static_cast<int32_t>((a + 2 * b + f) * 64)) << "frame " << f;
}

// The silence after the end of a file played once, or of an empty file, is
// not starvation, whatever follows the end: nothing, a rate change (which
// asks for the file from the end on, at the new rate) or a restart (a new
// session, the file again from its start).  Until the end every block is
// read once the file thread has caught up, so any frame of silence counted
// is one the end made; after the end the clock reads at once, as a program
// does, before the file thread has seen the change.  The frames played are
// the file's, resampled where the rates differ (within two frames of its
// length at the input rate), none played again after a rate change, all of
// them again after a restart.
TEST_F(FileTest, SilenceAfterTheEndOfAFilePlayedOnceIsNotStarvation)
{
    enum After { nothing, rate_change, restart };
    struct Case {
        const char *label;
        size_t frames;   // the file's
        int file_rate, rate;
        After after;
        int then_rate;   // after a rate change
    };
    const Case cases[] = {
        {"an empty file", 0, 48000, 48000, nothing, 0},
        {"an empty file, a rate change", 0, 48000, 48000, rate_change, 8000},
        {"an empty file, a restart", 0, 44100, 48000, restart, 0},
        {"a short file at its own rate", 3000, 48000, 48000, nothing, 0},
        {"a short file at another rate", 3000, 44100, 8000, nothing, 0},
        {"a file longer than a resampled head", 20000, 44100, 48000, nothing, 0},
        {"a file longer than the source keeps", 60000, 48000, 48000, nothing, 0},
        {"a short file, a rate change after the end", 3000, 48000, 48000, rate_change, 8000},
        {"a resampled file, a rate change after the end", 3000, 44100, 8000, rate_change, 48000},
        {"a long file, a rate change after the end", 60000, 48000, 48000, rate_change, 22050},
        {"a short file, a restart after the end", 3000, 48000, 48000, restart, 0},
        {"a resampled file, a restart after the end", 3000, 44100, 8000, restart, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        std::vector<short> s(c.frames);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<short>(1000 + i % 20000);
        ASSERT_NO_FATAL_FAILURE(
            write_sound(path("once.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.file_rate, 1, s));
        ASSERT_NO_FATAL_FAILURE(set_input_rate(c.rate));
        ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("once.wav")).c_str()), 0);
        ALport p = open("r");
        ASSERT_NE(p, nullptr);
        const double length = static_cast<double>(c.frames) * c.rate / c.file_rate;
        record(p, static_cast<size_t>(length) + 3000);
        hdsp_io_stats stats;
        ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
        EXPECT_EQ(stats.input_starved, 0) << "at the end";
        EXPECT_NEAR(static_cast<double>(stats.input_frames), length, 2.0);
        const int64_t played = stats.input_frames;
        std::vector<int32_t> words(4 * 4000);
        if (c.after == rate_change) {
            ASSERT_NO_FATAL_FAILURE(set_input_rate(c.then_rate));
            ASSERT_EQ(hdsp_ctl_advance(4000, 0), 0);
            EXPECT_EQ(ALreadsamps(p, words.data(), static_cast<int>(words.size())), 0);
            ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
            EXPECT_EQ(stats.input_starved, 0) << "after the rate change";
            EXPECT_EQ(stats.input_frames, played) << "nothing played again";
            EXPECT_EQ(std::count(words.begin(), words.end(), 0), 4 * 4000);
        } else if (c.after == restart) {
            close(p);
            p = open("r");
            ASSERT_NE(p, nullptr);
            // The file's head is all of it: the clock needs no file thread.
            ASSERT_EQ(hdsp_ctl_advance(4000, 0), 0);
            EXPECT_EQ(ALreadsamps(p, words.data(), static_cast<int>(words.size())), 0);
            ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
            EXPECT_EQ(stats.input_starved, 0) << "after the restart";
            EXPECT_EQ(stats.input_frames, 2 * played) << "the file once more";
        }
        close(p);
    }
}

// Full-scale square waves ring when resampled; the words are clipped after
// resampling, so none leaves the 24-bit range, and the clip is reached.
TEST_F(FileTest, ResampledFramesStayInRange)
{
    std::vector<short> s(44100);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (i / 20) % 2 ? 32767 : -32768;
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("square.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, s));
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("square.wav")).c_str()), 0);
    ALport p = open("r");
    ASSERT_NE(p, nullptr);
    const std::vector<int32_t> got = record(p, 20000);
    int32_t lo = 0, hi = 0;
    for (int32_t w : got) {
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    EXPECT_EQ(hi, kMax);
    EXPECT_EQ(lo, kMin);
}

// ---- the file sink ----

// A write port into a file sink, read back with libsndfile: the words a
// 16-bit port wrote, each file's sample format and channel count.
TEST_F(FileTest, AWritePortIntoAFileReadsBackAsWritten)
{
    struct Case {
        const char *name;
        const char *format;     // HDSP_OUTPUT_FORMAT
        const char *channels;   // HDSP_OUTPUT_CHANNELS
        int port_channels;
        int major;
    };
    const Case cases[] = {
        {"out16.wav", nullptr, nullptr, AL_STEREO, SF_FORMAT_WAV},
        {"out16.aiff", "16", "2", AL_STEREO, SF_FORMAT_AIFF},
        {"out16.flac", "16", "4", AL_4CHANNEL, SF_FORMAT_FLAC},
        {"out24.wav", "24", "4", AL_4CHANNEL, SF_FORMAT_WAV},
        {"outfloat.wav", "float", "2", AL_STEREO, SF_FORMAT_WAV},
        {"out16", nullptr, nullptr, AL_STEREO, SF_FORMAT_WAV},
    };
    constexpr size_t frames = 5000;
    test::Rng rng{12};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        c.format ? setenv("HDSP_OUTPUT_FORMAT", c.format, 1) : unsetenv("HDSP_OUTPUT_FORMAT");
        c.channels ? setenv("HDSP_OUTPUT_CHANNELS", c.channels, 1)
                   : unsetenv("HDSP_OUTPUT_CHANNELS");
        ASSERT_EQ(hdsp_ctl_set_output(("file:" + path(c.name)).c_str()), 0);
        ALport p = open("w", c.port_channels, AL_SAMPLE_16);
        ASSERT_NE(p, nullptr);
        const size_t n = frames * static_cast<size_t>(c.port_channels);
        std::vector<int16_t> written(n);
        for (int16_t &v : written)
            v = static_cast<int16_t>(rng.range(-32768, 32767));
        ASSERT_EQ(ALwritesamps(p, written.data(), static_cast<int>(n)), 0);
        ASSERT_EQ(hdsp_ctl_advance(0, frames), 0);
        close(p);   // the last port: the file is complete when this returns
        const Sound got = read_sound(path(c.name));
        const int file_channels = c.channels ? atoi(c.channels) : 2;
        EXPECT_EQ(got.info.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ(got.info.channels, file_channels);
        EXPECT_EQ(got.info.samplerate, 48000);
        ASSERT_EQ(got.info.frames, static_cast<sf_count_t>(frames));
        for (size_t f = 0; f < frames; ++f) {
            for (int h = 0; h < file_channels; ++h) {
                // A stereo port feeds hardware channels 0 and 1 only.
                const int32_t want = h < c.port_channels ? written[f * c.port_channels + h] : 0;
                ASSERT_EQ(got.samples[f * file_channels + h] * 32768.0, want)
                    << "frame " << f << " channel " << h;
            }
        }
        hdsp_io_stats stats;
        ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
        EXPECT_EQ(stats.output_frames, static_cast<int64_t>(frames));
        EXPECT_EQ(stats.output_dropped, 0);
    }
}

// A file whose ports were never closed is complete when the process exits
// (a child process, forked while no file thread runs).
TEST_F(FileTest, TheOutputFileIsCompleteAtExit)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not run threads started after a fork";
#endif
    std::vector<int16_t> buf(2 * 1000, 1234);
    const std::string at_exit = path("exit.wav");
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (hdsp_ctl_set_output(("file:" + at_exit).c_str()) != 0)
            _exit(3);
        ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
        if (!p || ALwritesamps(p, buf.data(), static_cast<int>(buf.size())) != 0 ||
            hdsp_ctl_advance(0, 1000) != 0)
            _exit(4);
        exit(0);   // the port still open
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const Sound got = read_sound(at_exit);
    ASSERT_EQ(got.info.frames, 1000);
    EXPECT_EQ(got.samples[1999] * 32768.0, 1234);
}

// A later session appends to a WAV file, complete after each.
TEST_F(FileTest, TheOutputFileIsCompleteAfterEachSession)
{
    std::vector<int16_t> buf(2 * 1000);
    const std::string out = path("sessions.wav");
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    for (int session = 1; session <= 2; ++session) {
        std::fill(buf.begin(), buf.end(), static_cast<int16_t>(1000 * session));
        ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(ALwritesamps(p, buf.data(), static_cast<int>(buf.size())), 0);
        ASSERT_EQ(hdsp_ctl_advance(0, 1000), 0);
        close(p);
        const Sound got = read_sound(out);
        ASSERT_EQ(got.info.frames, 1000 * session);
        EXPECT_EQ(got.samples.front() * 32768.0, 1000);
        EXPECT_EQ(got.samples.back() * 32768.0, 1000 * session);
    }
}

// On the thread clock, faster than real time, the file thread keeps ahead
// of the clock: a file shorter than its buffer arrives whole and exact.
TEST_F(FileTest, AFileReadsBitExactOnTheThreadClock)
{
    constexpr size_t frames = 24000;
    std::vector<short> s(frames * 2);
    test::Rng rng{13};
    for (short &v : s)
        v = static_cast<short>(rng.range(-32768, 32767));
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("clock.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s));
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("clock.wav")).c_str()), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(8.0), 0);
    ALport p = open("r", AL_STEREO, AL_SAMPLE_16);
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> got(frames * 2);
    ASSERT_EQ(ALreadsamps(p, got.data(), static_cast<int>(got.size())), 0);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], s[i]) << "sample " << i;
    close(p);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_starved, 0);
}

// The file keeps the output rate of its first frame: after a change of the
// output rate, the frames are resampled to it (1000 frames at 24000 Hz
// become 2000 at 48000 Hz, within a few frames), their level kept.
TEST_F(FileTest, AfterAnOutputRateChangeTheFileKeepsItsRate)
{
    const std::string out = path("rates.wav");
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> buf(2 * 1000, 4000);
    ASSERT_EQ(ALwritesamps(p, buf.data(), static_cast<int>(buf.size())), 0);
    ASSERT_EQ(hdsp_ctl_advance(0, 1000), 0);
    int pair[2] = {DRV_PARAM_OUTPUT_RATE, 24000};
    ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
    ASSERT_EQ(ALwritesamps(p, buf.data(), static_cast<int>(buf.size())), 0);
    ASSERT_EQ(hdsp_ctl_advance(0, 1000), 0);
    close(p);
    const Sound got = read_sound(out);
    EXPECT_EQ(got.info.samplerate, 48000);
    EXPECT_NEAR(static_cast<double>(got.info.frames), 3000.0, 4.0);
    ASSERT_GT(got.samples.size(), 2u * 2900);
    for (size_t f = 0; f < 1000; ++f)
        ASSERT_EQ(got.samples[2 * f] * 32768.0, 4000) << "frame " << f;
    for (size_t f = 1100; f < 2900; ++f)
        ASSERT_NEAR(got.samples[2 * f] * 32768.0, 4000, 40) << "frame " << f;
}

// ---- an input that stalls ----

// A named pipe that plays a WAV stream and stalls: the header of a mono
// 16-bit 48000 Hz file of ten seconds, then only its first frames frames
// (more than the source keeps from a file's start, so that opening it
// returns and the file thread's read is the one that waits).  The test holds
// the pipe open for writing and writes no more until release(), which ends
// the stream.
struct StalledPipe {
    std::string path;
    int fd = -1;

    void open(const std::string &at, size_t frames)
    {
        path = at;
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << strerror(errno);
        // Read and write: the open does not wait for a reader, and the pipe
        // has a writer for as long as the test holds it.
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        std::vector<unsigned char> bytes;
        auto word = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        auto tag = [&](const char *t) { bytes.insert(bytes.end(), t, t + 4); };
        const uint32_t data = 2 * 480000;
        tag("RIFF"), word(36 + data, 4), tag("WAVE");
        tag("fmt "), word(16, 4), word(1, 2), word(1, 2), word(48000, 4), word(96000, 4);
        word(2, 2), word(16, 2);
        tag("data"), word(data, 4);
        for (size_t f = 0; f < frames; ++f)
            word(static_cast<uint32_t>(1000 + f % 20000), 2);
        // Room for all of it, so that the write never waits for the reader.
        ASSERT_GE(fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes.size())), static_cast<int>(bytes.size()))
            << strerror(errno);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~StalledPipe()
    {
        release();
        if (!path.empty())
            unlink(path.c_str());
    }
};

// The descriptors of this process open on path.
int open_on(const std::string &path)
{
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == path)
            ++n;
    }
    return n;
}

// alrecord records a second from a pipe that stalls after 30000 frames and
// exits: the file written, the silence after the stall reported, and the
// exit not held up by the file thread's read, which never returns.  A child
// still running after a minute has hung, and is killed.
TEST_F(FileTest, AnInputStalledInAReadDoesNotHoldUpTheExit)
{
#ifndef ALRECORD
    GTEST_SKIP() << "alrecord is not built here";
#else
    StalledPipe pipe;
    ASSERT_NO_FATAL_FAILURE(pipe.open(path("stall.wav"), 30000));
    const std::string out = path("out.wav"), err = path("stderr");
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "HDSP_", 5) != 0)
            env.emplace_back(*e);
    env.push_back("HDSP_INPUT=file:" + pipe.path);
    env.push_back("HDSP_CLOCK_SPEED=50");
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char *argv[] = {ALRECORD, "-d", "1", "-c", "1", out.c_str(), nullptr};
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int o = ::open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        execve(ALRECORD, const_cast<char **>(argv), envp.data());
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 6000 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            usleep(10000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "alrecord did not exit";
    }
    ASSERT_EQ(done, child);
    const std::string said = slurp(err);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("frames of silence while the file thread fell behind"), std::string::npos)
        << said;
    const Sound got = read_sound(out);
    EXPECT_NEAR(static_cast<double>(got.info.frames), 48000.0, 4.0);
    ASSERT_GT(got.samples.size(), 100u);
    EXPECT_EQ(got.samples[100] * 32768.0, 1100);
#endif
}

// A reset, or a new input in place of one whose file thread waits in a read
// of a stalled pipe, returns: the thread is waited for a second, then let go
// (a call still waiting after a minute has hung).  When the pipe ends, the
// thread's read returns and it closes the file.
TEST_F(FileTest, AResetOrANewInputDoesNotWaitForAStalledReadForEver)
{
    struct Case {
        const char *label;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"a reset", [] { hdsp_ctl_reset(); }},
        {"a new input", [] { EXPECT_EQ(hdsp_ctl_set_input("silence"), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        StalledPipe pipe;
        ASSERT_NO_FATAL_FAILURE(pipe.open(path("stall.wav"), 30000));
        ASSERT_EQ(hdsp_ctl_set_input(("file:" + pipe.path).c_str()), 0);
        ALport p = open("r");
        ASSERT_NE(p, nullptr);
        // From the file's head, kept in memory: the file thread need not
        // catch up (it never does: the pipe stalls).
        std::vector<int32_t> words(4 * 1000);
        ASSERT_EQ(hdsp_ctl_advance(1000, 0), 0);
        ASSERT_EQ(ALreadsamps(p, words.data(), static_cast<int>(words.size())), 0);
        EXPECT_EQ(words[4 * 999], (1000 + 999) * 256);
        close(p);
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            c.call();
            returned = true;
        });
        for (int i = 0; i < 6000 && !returned; ++i)
            usleep(10000);
        EXPECT_TRUE(returned) << "still waiting for the file thread";
        // Ends the stream: a thread still in the read returns from it.
        pipe.release();
        caller.join();
        int left = open_on(pipe.path);
        for (int i = 0; i < 6000 && left > 0; ++i) {
            usleep(10000);
            left = open_on(pipe.path);
        }
        EXPECT_EQ(left, 0) << "the file left open";
    }
}

// ---- output files: when they are made, what they hold, who writes them ----

// Stereo frames through a 16-bit stereo write port into the output, a block
// at a time on the manual clock, the file thread given time to write each
// block.
void play(ALport p, const std::vector<int16_t> &samples)
{
    const size_t frames = samples.size() / 2;
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min<size_t>(frames - at, 4096);
        EXPECT_EQ(ALwritesamps(p, samples.data() + 2 * at, static_cast<int>(2 * n)), 0);
        EXPECT_EQ(hdsp_ctl_advance(0, static_cast<long>(n)), 0);
        EXPECT_EQ(hdsp_ctl_io_settle(60000), 0);
        at += n;
    }
}

// Random frames played so; what the port wrote.
std::vector<int16_t> play_into(ALport p, size_t frames, uint64_t seed)
{
    std::vector<int16_t> written(2 * frames);
    test::Rng rng{seed};
    for (int16_t &v : written)
        v = static_cast<int16_t>(rng.range(-32768, 32767));
    play(p, written);
    return written;
}

// An output file that cannot grow: the frames played into it until then are
// in it, whole, its header finalised; every frame after is counted as
// dropped; one line names the file and the system's error when the write
// fails, and the count is in the line printed as the output is taken out
// of service.
void fills_up(FileTest &t, const std::string &out, size_t frames, const std::string &error)
{
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    ALport p = t.open("w", AL_STEREO, AL_SAMPLE_16);
    ASSERT_NE(p, nullptr);
    testing::internal::CaptureStderr();
    const std::vector<int16_t> written = play_into(p, frames, 21);
    t.close(p);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    ASSERT_EQ(hdsp_ctl_set_output("none"), 0);   // out of service: the count is printed
    const std::vector<std::string> said = lines_of(testing::internal::GetCapturedStderr());
    const Sound got = read_sound(out);
    ASSERT_GT(got.info.frames, 0);
    ASSERT_LT(got.info.frames, static_cast<sf_count_t>(frames));
    EXPECT_EQ(header_frames(out), got.info.frames) << "the header counts the frames in the file";
    for (size_t i = 0; i < static_cast<size_t>(got.info.frames) * 2; ++i)
        ASSERT_EQ(got.samples[i] * 32768.0, written[i]) << "sample " << i;
    EXPECT_EQ(stats.output_frames, static_cast<int64_t>(frames));
    const int64_t dropped = static_cast<int64_t>(frames) - got.info.frames;
    EXPECT_EQ(stats.output_dropped, dropped) << "every frame not in the file is dropped";
    ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind("hdsp: output file " + out + ": cannot write it: " + error, 0), 0u)
        << said[0];
    EXPECT_EQ(said[1].rfind("hdsp: output file " + out + ": " + std::to_string(dropped) +
                                " frames dropped",
                            0),
              0u)
        << said[1];
}

// The file size limit of the process (SIGXFSZ ignored, so that a write
// beyond it fails with EFBIG) stands for a full disk, in every tree.
TEST_F(FileTest, AFileThatCannotGrowKeepsWhatWasWrittenAndCountsTheRestAsDropped)
{
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024 + 2;   // not a whole number of frames
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    fills_up(*this, path("limited.wav"), 40000, strerror(EFBIG));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
}

// A full disk itself: a 256 KiB tmpfs, which only root can mount.
TEST_F(FileTest, AFullDiskKeepsWhatWasWrittenAndCountsTheRestAsDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a 256 KiB tmpfs needs root; the file size limit case stands in";
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a 256 KiB tmpfs does not mount here: " << strerror(errno);
    fills_up(*this, small + "/full.wav", 96000, strerror(ENOSPC));
    EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0);
}

// A type that cannot hold the output rate gets the nearest rate at or above
// it that it holds, and the frames resampled to it: Opus holds 8, 12, 16, 24
// and 48 kHz, MPEG 8 to 48 kHz.  No line is printed, nothing dropped; the
// file holds the second of tone played, at about its level.
TEST_F(FileTest, ATypeThatCannotHoldTheRateIsWrittenAtTheNearestRateItHolds)
{
    struct Case {
        const char *name;
        int rate, file_rate;
        double level;   // the RMS expected, within 10 %; 0: not silent
    };
    const Case cases[] = {
        {"a.opus", 44100, 48000, 0.5 / sqrt(2.0)}, {"b.opus", 11025, 12000, 0.5 / sqrt(2.0)},
        {"c.opus", 8000, 8000, 0.5 / sqrt(2.0)},   {"d.m1a", 4000, 8000, 0},
        {"e.m1a", 29400, 32000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        int pair[2] = {DRV_PARAM_OUTPUT_RATE, c.rate};
        ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
        const std::string out = path(c.name);
        ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
        ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
        ASSERT_NE(p, nullptr);
        std::vector<int16_t> tone(2 * static_cast<size_t>(c.rate));
        for (size_t f = 0; f < tone.size() / 2; ++f)
            tone[2 * f] = tone[2 * f + 1] =
                static_cast<int16_t>(lrint(16384.0 * sin(2 * M_PI * 440.0 * f / c.rate)));
        testing::internal::CaptureStderr();
        play(p, tone);
        close(p);
        hdsp_io_stats stats;
        ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(stats.output_dropped, 0);
        const Sound got = read_sound(out);
        EXPECT_EQ(got.info.samplerate, c.file_rate);
        EXPECT_NEAR(static_cast<double>(got.info.frames), c.file_rate, c.file_rate * 0.05);
        ASSERT_GT(got.info.frames, c.file_rate / 2);
        double sum2 = 0;
        const size_t from = static_cast<size_t>(c.file_rate) / 4, to = from * 3;
        for (size_t f = from; f < to; ++f)
            sum2 += got.samples[2 * f] * got.samples[2 * f];
        const double rms = sqrt(sum2 / static_cast<double>(to - from));
        if (c.level > 0)
            EXPECT_NEAR(rms, c.level, c.level * 0.1);
        else
            EXPECT_GT(rms, 0.1);
    }
}

// Every type libsndfile can open for update is appended to by a later
// session (the last port closed, one opened again), whether or not it reads
// back with an endianness of its own (RAW, PAF, MAT, SF) or, RAW, with no
// header at all.
TEST_F(FileTest, ALaterSessionAppendsToEveryTypeThatCanBeUpdated)
{
    const char *const names[] = {"a.wav", "a.aiff", "a.au", "a.caf", "a.raw", "a.paf", "a.mat",
                                 "a.sf",  "a.w64",  "a.rf64", "a.avr", "a.voc", "a.pvf", "a.mpc"};
    // Each type on its own, so that one that fails does not hide another.
    const auto appends = [&](const char *name) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        const std::string out = path(name);
        ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
        for (int session = 1; session <= 2; ++session) {
            SCOPED_TRACE(session);
            ASSERT_NO_FATAL_FAILURE(play_session(session));
            Sound got;
            const bool raw = strcmp(name, "a.raw") == 0;
            if (raw) {
                got.info.samplerate = 48000;
                got.info.channels = 2;
                got.info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16;
            }
            SNDFILE *f = sf_open(out.c_str(), SFM_READ, &got.info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            got.samples.resize(static_cast<size_t>(got.info.frames) * 2);
            EXPECT_EQ(sf_readf_double(f, got.samples.data(), got.info.frames), got.info.frames);
            sf_close(f);
            ASSERT_EQ(got.info.frames, 1000 * session);
            EXPECT_EQ(got.samples.front() * 32768.0, 1000) << "the first session's frames";
            EXPECT_EQ(got.samples.back() * 32768.0, 1000 * session);
        }
    };
    for (const char *name : names)
        appends(name);
}

// The output file is made when a program first writes a frame, not before:
// a program that only opens the master device (as alinfo does), or opens a
// write port and plays nothing into it (its underruns' silence moved), leaves
// a file of that name as it was, byte for byte, whatever its type.
TEST_F(FileTest, AnOutputFileIsNotTouchedBeforeAProgramWritesToIt)
{
    const std::string keep = path("keep.flac");
    std::vector<short> s(2 * 4000);
    test::Rng rng{31};
    for (short &v : s)
        v = static_cast<short>(rng.range(-32768, 32767));
    ASSERT_NO_FATAL_FAILURE(write_sound(keep, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, s));
    const std::string before = slurp(keep);
    ASSERT_FALSE(before.empty());
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "the master device only" : "a write port, nothing played");
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        setenv("HDSP_OUTPUT", ("file:" + keep).c_str(), 1);
        if (how == 0) {
            int pair[2] = {DRV_PARAM_OUTPUT_RATE, 0};
            ASSERT_EQ(ALgetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
        } else {
            ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(hdsp_ctl_advance(0, 4800), 0);
            ASSERT_EQ(hdsp_ctl_io_settle(60000), 0);
            close(p);
        }
        hdsp_ctl_reset();   // the output out of service, as at the program's exit
        test::choose_test_devices();
        EXPECT_TRUE(slurp(keep) == before) << "the file changed";
    }
}

// A player that opens its write port before it sets the output rate: the
// silence of its underruns at the old rate is not written, and the file is
// made at the rate in force when the program's first frame comes, holding
// exactly what it played.
TEST_F(FileTest, TheFileIsMadeAtTheRateOfTheFirstFrameAProgramWrote)
{
    const std::string out = path("late_rate.wav");
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(hdsp_ctl_advance(0, 4800), 0);   // underruns at 48000 Hz
    ASSERT_EQ(hdsp_ctl_io_settle(60000), 0);
    int pair[2] = {DRV_PARAM_OUTPUT_RATE, 44100};
    ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
    const std::vector<int16_t> written = play_into(p, 3000, 32);
    close(p);
    const Sound got = read_sound(out);
    EXPECT_EQ(got.info.samplerate, 44100);
    ASSERT_EQ(got.info.frames, 3000);
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(got.samples[i] * 32768.0, written[i]) << "sample " << i;
}

// A second process aimed at a file the driver is writing is refused at its
// first open, with one line and code 4, and the file is left to the first.
TEST_F(FileTest, ASecondProgramAimedAtTheFileIsRefused)
{
    const std::string out = path("shared.wav");
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
    ASSERT_NE(p, nullptr);
    const std::vector<int16_t> first = play_into(p, 2000, 33);
    const ChildResult child = run_child(dir, "open", {"HDSP_OUTPUT=file:" + out});
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_EQ(child.out, "refused " + std::to_string(ALE_DEVICE_ACCESS) + "\n");
    const std::vector<std::string> said = lines_of(child.err);
    ASSERT_EQ(said.size(), 1u) << child.err;
    EXPECT_EQ(said[0].rfind("hdsp: HDSP_OUTPUT=\"file:" + out + "\" is not valid: ", 0), 0u)
        << said[0];
    EXPECT_NE(said[0].find("another program is writing the file"), std::string::npos) << said[0];
    const std::vector<int16_t> second = play_into(p, 2000, 34);
    close(p);
    const Sound got = read_sound(out);
    ASSERT_EQ(got.info.frames, 4000);
    for (size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(got.samples[i] * 32768.0, first[i]) << "sample " << i;
        ASSERT_EQ(got.samples[first.size() + i] * 32768.0, second[i]) << "sample " << i;
    }
}

// Another program that takes the file after the setting was read, before
// the first frame: the driver finds the lock as it makes the file, says so
// in one line, leaves the file alone and counts the frames as dropped.
TEST_F(FileTest, AFileLockedWhenTheFirstFrameComesIsLeftAloneAndItsFramesDropped)
{
    const std::string out = path("taken.wav");
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << strerror(errno);
    ASSERT_EQ(write(fd, "the other program's", 19), 19);
    ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
    ASSERT_NE(p, nullptr);
    testing::internal::CaptureStderr();
    play_into(p, 3000, 35);
    close(p);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    ASSERT_EQ(hdsp_ctl_set_output("none"), 0);
    const std::vector<std::string> said = lines_of(testing::internal::GetCapturedStderr());
    ::close(fd);
    EXPECT_EQ(slurp(out), "the other program's");
    EXPECT_EQ(stats.output_dropped, 3000);
    ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind("hdsp: output file " + out + ": another program is writing it", 0), 0u)
        << said[0];
    EXPECT_EQ(said[1].rfind("hdsp: output file " + out + ": 3000 frames dropped", 0), 0u) << said[1];
}

// A program killed, aborted or ended by _exit without closing anything
// leaves a file whose header counts every frame the driver had written.
TEST_F(FileTest, AProgramThatDiesLeavesAFileWhoseHeaderCountsItsFrames)
{
    struct Case {
        const char *name, *how;
        int signal;   // that ended the child, or 0: it exited
    };
    const Case cases[] = {
        {"exit.wav", "exit", 0},
        {"kill.wav", "kill", SIGKILL},
        {"abort.aiff", "abort", SIGABRT},
        {"kill.caf", "kill", SIGKILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " by " + c.how);
        const std::string out = path(c.name);
        const ChildResult child = run_child(dir, std::string("write:") + c.how + ":" + out);
        if (c.signal) {
            ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == c.signal)
                << child.status << ": " << child.err;
        } else {
            ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
                << child.status << ": " << child.err;
        }
        if (strstr(c.name, ".caf") == nullptr) {
            EXPECT_EQ(header_frames(out), static_cast<int64_t>(kChildFrames));
        }
        const Sound got = read_sound(out);
        ASSERT_EQ(got.info.frames, static_cast<sf_count_t>(kChildFrames));
        for (size_t f = 0; f < kChildFrames; ++f)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(got.samples[2 * f + ch] * 32768.0, child_sample(f, ch))
                    << "frame " << f << " channel " << ch;
    }
}

// A program run by a program with ports open on a file input and a file
// output (through system() or posix_spawn) inherits none of the driver's
// descriptors: neither the ports' and the master's eventfds nor the files.
TEST_F(FileTest, AProgramItRunsInheritsNoDriverDescriptor)
{
    const std::string in = path("in.wav"), out = path("out.wav");
    std::vector<short> s(2 * 4000, 100);
    ASSERT_NO_FATAL_FAILURE(write_sound(in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s));
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + in).c_str()), 0);
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    ALport r = open("r");
    ALport w = open("w", AL_STEREO, AL_SAMPLE_16);
    ASSERT_TRUE(r && w);
    play_into(w, 1000, 36);   // the output file made
    const std::vector<std::string> own = descriptor_targets();
    const auto held = [](const std::vector<std::string> &targets, const std::string &what) {
        return std::count(targets.begin(), targets.end(), what);
    };
    ASSERT_GE(held(own, "anon_inode:[eventfd]"), 2) << "the two ports";
    ASSERT_GE(held(own, in), 1);
    ASSERT_GE(held(own, out), 1);
    const ChildResult child = run_child(dir, "fds");
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    const std::vector<std::string> inherited = lines_of(child.out);
    ASSERT_FALSE(inherited.empty());
    EXPECT_EQ(held(inherited, "anon_inode:[eventfd]"), 0) << child.out;
    EXPECT_EQ(held(inherited, in), 0) << child.out;
    EXPECT_EQ(held(inherited, out), 0) << child.out;
}

// ---- the file threads wake when told ----
//
// Their poll made far longer than the test runs: each step below is done
// only if telling the thread wakes it (before, the test waited for the
// poll, failing by its timeout).

// The source: a new session from the file's start and a rate change, both
// beyond the frames kept from the file's start.
TEST_F(FileTest, TheFileSourceThreadWakesWhenToldOfARestartOrARateChange)
{
    ASSERT_EQ(hdsp_ctl_set_poll_ms(3600 * 1000), 0);
    constexpr size_t frames = 30000;   // beyond the 24000 kept at 48 kHz
    std::vector<int> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<int>(static_cast<uint32_t>(i * 64) << 8);
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("ramp.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, s));
    ASSERT_EQ(hdsp_ctl_set_input(("file:" + path("ramp.wav")).c_str()), 0);
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ALport p = open("r");
        ASSERT_NE(p, nullptr);
        std::vector<int32_t> got = record(p, 27000);
        for (size_t f = 0; f < 27000; ++f)
            ASSERT_EQ(got[f * 4], static_cast<int32_t>(f * 64)) << "frame " << f;
        if (session == 2) {
            ASSERT_NO_FATAL_FAILURE(set_input_rate(24000));
            got = record(p, 1000);
            for (size_t j = 100; j < 900; ++j)
                ASSERT_NEAR(got[j * 4], 64.0 * static_cast<double>(27000 + 2 * j), 64.0 * 2)
                    << "frame " << j;
        }
        close(p);
    }
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_starved, 0);
}

// The sink: the last close, which waits until the file is complete, and
// another session after it.
TEST_F(FileTest, TheFileSinkThreadWakesWhenToldToFinish)
{
    ASSERT_EQ(hdsp_ctl_set_poll_ms(3600 * 1000), 0);
    const std::string out = path("finish.wav");
    ASSERT_EQ(hdsp_ctl_set_output(("file:" + out).c_str()), 0);
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_NO_FATAL_FAILURE(play_session(session));   // returns once the file is complete
        const Sound got = read_sound(out);
        ASSERT_EQ(got.info.frames, 1000 * session);
        EXPECT_EQ(got.samples.back() * 32768.0, 1000 * session);
    }
}

// ---- bad settings ----

// Each fails what needs its side (an option, the open of the master device)
// with one line naming the setting, its value and the reason; the library
// reports code 4 from ALopenport and from ALsetparams; the other side
// works; no thread is left; the next open, the setting gone, works.
TEST_F(FileTest, ABadFileSettingFailsItsSideWithItsReasonAndCodeFour)
{
    std::vector<short> s(10, 0);
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, s));
    FILE *text = fopen(path("text.wav").c_str(), "w");
    ASSERT_NE(text, nullptr);
    fputs("not a sound\n", text);
    fclose(text);
    const std::pair<std::string, std::string> good_input = {"HDSP_INPUT",
                                                            "file:" + path("ok.wav")};
    const test::BadSetting cases[] = {
        {"HDSP_INPUT", "file:" + path("missing.wav"), "cannot read the file"},
        {"HDSP_INPUT", "file:" + path("text.wav"), "cannot read the file"},
        {"HDSP_INPUT", "file:" + dir, "cannot read the file"},
        {"HDSP_OUTPUT", "file:" + path("no/such/folder.wav"), "cannot write the file",
         {good_input}},
        {"HDSP_OUTPUT", "file:" + path("out.flac"), "this file type holds no float samples",
         {{"HDSP_OUTPUT_FORMAT", "float"}, good_input}},
        // The input file is good, and in service while the output fails.
        {"HDSP_OUTPUT", "file:" + dir, "cannot write the file", {good_input}},
        {"HDSP_OUTPUT_CHANNELS", "3", "expected 2 or 4"},
#if AUDIOCAPT_ALSA
        {"HDSP_INPUT", "alsa:no_such_pcm", "cannot open the PCM"},
#else
        {"HDSP_INPUT", "alsa", "ALSA is not built into this driver"},
#endif
    };
    for (const test::BadSetting &c : cases) {
        test::expect_bad_setting(c, {test::Reader::port_open, test::Reader::set_params});
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ALport p = open("r");
        EXPECT_NE(p, nullptr) << "the next open, the setting gone";
        if (p)
            close(p);
    }
}

} // namespace
