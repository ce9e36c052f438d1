// Audio files as the driver's input and output, through the library's ports
// on the manual clock: files this test writes with libsndfile into a
// temporary folder, read back with libsndfile.
#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio.h"
#include "driver_support.h"
#include "port_set.h"
#include "rng.h"
#include "support.h"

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
        for (const char *name : {"HDSP_OUTPUT", "HDSP_INPUT_LOOP", "HDSP_OUTPUT_FORMAT",
                                 "HDSP_OUTPUT_CHANNELS"})
            unsetenv(name);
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
            EXPECT_EQ(hdsp_ctl_io_settle(5000), 0);
            EXPECT_EQ(hdsp_ctl_advance(static_cast<long>(n), 0), 0);
            EXPECT_EQ(ALreadsamps(p, words.data() + at * 4, static_cast<int>(n * 4)), 0);
            at += n;
        }
        return words;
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
    std::vector<int16_t> buf(2 * 1000);
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        std::fill(buf.begin(), buf.end(), static_cast<int16_t>(1000 * session));
        ALport p = open("w", AL_STEREO, AL_SAMPLE_16);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(ALwritesamps(p, buf.data(), static_cast<int>(buf.size())), 0);
        ASSERT_EQ(hdsp_ctl_advance(0, 1000), 0);
        close(p);   // returns once the file is complete
        const Sound got = read_sound(out);
        ASSERT_EQ(got.info.frames, 1000 * session);
        EXPECT_EQ(got.samples.back() * 32768.0, 1000 * session);
    }
}

// ---- bad settings ----

// Each fails the open of the master device with one line naming the
// setting, its value and the reason; the library reports code 4 from
// ALopenport and from ALsetparams; no thread is left; the next open, the
// setting gone, works.
TEST_F(FileTest, ABadFileSettingFailsTheOpenWithItsReasonAndCodeFour)
{
    std::vector<short> s(10, 0);
    ASSERT_NO_FATAL_FAILURE(
        write_sound(path("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, s));
    FILE *text = fopen(path("text.wav").c_str(), "w");
    ASSERT_NE(text, nullptr);
    fputs("not a sound\n", text);
    fclose(text);
    struct Case {
        const char *name;
        std::string value;
        const char *reason;
        const char *also = nullptr;   // a setting beside it: NAME=VALUE
    };
    const Case cases[] = {
        {"HDSP_INPUT", "file:" + path("missing.wav"), "cannot read the file"},
        {"HDSP_INPUT", "file:" + path("text.wav"), "cannot read the file"},
        {"HDSP_INPUT", "file:" + dir, "cannot read the file"},
        {"HDSP_OUTPUT", "file:" + path("no/such/folder.wav"), "cannot write the file"},
        {"HDSP_OUTPUT", "file:" + path("out.flac"), "this file type holds no float samples",
         "HDSP_OUTPUT_FORMAT=float"},
        // The input file is good and opened; the output's failure undoes it.
        {"HDSP_OUTPUT", "file:" + dir, "cannot write the file", nullptr},
        {"HDSP_OUTPUT_CHANNELS", "3", "expected 2 or 4"},
#if AUDIOCAPT_ALSA
        {"HDSP_INPUT", "alsa:no_such_pcm", "cannot open the PCM"},
#else
        {"HDSP_INPUT", "alsa", "ALSA is not built into this driver"},
#endif
    };
    // A sanitizer's runtime starts a thread of its own at the first thread
    // created; that one is made here, before any count.
    std::thread([] {}).join();
    for (const Case &c : cases) {
        const std::string label = std::string(c.name) + "=" + c.value;
        SCOPED_TRACE(label);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        const int before = tasks();
        setenv(c.name, c.value.c_str(), 1);
        if (c.also) {
            const std::string also = c.also;
            setenv(also.substr(0, also.find('=')).c_str(), also.c_str() + also.find('=') + 1, 1);
        }
        if (strcmp(c.name, "HDSP_OUTPUT") == 0)
            setenv("HDSP_INPUT", ("file:" + path("ok.wav")).c_str(), 1);
        for (int via = 0; via < 2; ++via) {
            test::ReportLog log;
            testing::internal::CaptureStderr();
            int pair[2] = {DRV_PARAM_INPUT_RATE, 44100};
            ALport p = nullptr;
            ALconfig config = ALnewconfig();
            const int rc = via == 0 ? ((p = ALopenport("bad", "r", config)) ? 0 : -1)
                                    : ALsetparams(AL_DEFAULT_DEVICE, pair, 2);
            ALfreeconfig(config);
            const std::string said = testing::internal::GetCapturedStderr();
            if (p)
                ALcloseport(p);
            EXPECT_EQ(rc, -1) << (via ? "ALsetparams" : "ALopenport");
            ASSERT_EQ(log.reports().size(), 1u);
            EXPECT_EQ(log.reports()[0].code, ALE_DEVICE_ACCESS);
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_EQ(said.rfind("hdsp: " + std::string(c.name) + "=\"" + c.value +
                                     "\" is not valid: " + c.reason, 0),
                      0u)
                << said;
            // At most as many: a thread joined just before the first count
            // may still be listed in it.
            EXPECT_LE(tasks_after_join(before), before) << "a thread was left running";
        }
        unsetenv(c.name);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ALport p = open("r");
        EXPECT_NE(p, nullptr) << "the next open, the setting gone";
        if (p)
            close(p);
    }
}

} // namespace
