// ALSA PCMs as the driver's input and output, through the library's ports on
// the manual clock, against the file rig (tests/alsa_rig.h): a raw input
// file behind "rig_capture", a WAV file behind "rig_playback", both S16_LE
// stereo at 48000 Hz behind plug.  Each case runs in a process of its own
// (the rig sets the environment).
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "alsa_rig.h"
#include "audio.h"
#include "driver_support.h"
#include "port_set.h"
#include "rng.h"
#include "support.h"

namespace {

namespace rig = test::alsa_rig;

using test::tasks;

struct AlsaTest : test::DriverTest {
    rig::TempDir dir;
    test::PortSet ports;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        rig::use_file_rig(dir.file("in.raw"), dir.file("out.wav"));
        ASSERT_NO_FATAL_FAILURE(test::DriverTest::SetUp());
    }
    void TearDown() override
    {
        ports.close_all();
        test::DriverTest::TearDown();
        unsetenv("HDSP_OUTPUT");
        snd_config_update_free_global();
    }

    ALport open(const char *direction, int width = AL_SAMPLE_16)
    {
        return ports.open("alsa", direction, AL_STEREO, width, 65536);
    }
    void close(ALport p) { ports.close(p); }
    static void set_rate(int param, int rate)
    {
        int pair[2] = {param, rate};
        ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
    }
    // n frames of a 24-bit stereo read port, moved by the manual clock.
    static std::vector<int32_t> record(ALport p, size_t n)
    {
        std::vector<int32_t> got(n * 2);
        for (size_t at = 0; at < n;) {
            const size_t k = std::min<size_t>(n - at, 2048);
            EXPECT_EQ(hdsp_ctl_io_settle(5000), 0);
            EXPECT_EQ(hdsp_ctl_advance(static_cast<long>(k), 0), 0);
            EXPECT_EQ(ALreadsamps(p, got.data() + at * 2, static_cast<int>(k * 2)), 0);
            at += k;
        }
        return got;
    }
};

// The rig's input file comes through a 24-bit read port word for word (an
// S32 sample s is the word s >> 8), from its first frame or a little after
// it.  The device is S32_LE, so plug converts nothing: the rig's file plugin
// under a converting plug skips input frames on capture (arecord shows it
// too), which would hide what the driver does.
TEST_F(AlsaTest, ACaptureSourceGivesTheDevicesSamples)
{
    rig::use_file_rig(dir.file("in.raw"), dir.file("out.wav"), rig::Device{"S32_LE"});
    constexpr size_t frames = 24000, slack = 4096;
    std::vector<int32_t> words((frames + 2 * slack) * 2), in(words.size());
    test::Rng rng{21};
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = rng.range(-8388608, 8388607);
        in[i] = static_cast<int32_t>(static_cast<uint32_t>(words[i]) << 8);
    }
    ASSERT_TRUE(rig::write_file(dir.file("in.raw"), in.data(), in.size() * 4));
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ALport p = open("r", AL_SAMPLE_24);
    ASSERT_NE(p, nullptr);
    std::vector<int32_t> got((frames + slack) * 2);
    for (size_t at = 0; at < frames + slack;) {
        const size_t n = std::min<size_t>(frames + slack - at, 4096);
        ASSERT_EQ(hdsp_ctl_io_settle(5000), 0);
        ASSERT_EQ(hdsp_ctl_advance(static_cast<long>(n), 0), 0);
        ASSERT_EQ(ALreadsamps(p, got.data() + at * 2, static_cast<int>(n * 2)), 0);
        at += n;
    }
    size_t offset = 0;
    while (offset < slack &&
           !std::equal(words.begin(), words.begin() + 64, got.begin() + offset * 2))
        ++offset;
    ASSERT_LT(offset, slack) << "the input file's first frames are not in the recording";
    for (size_t i = 0; i < frames * 2; ++i)
        ASSERT_EQ(got[offset * 2 + i], words[i]) << "sample " << i << " (offset " << offset << ")";
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_threaded, 1);
    EXPECT_EQ(stats.input_frames, static_cast<int64_t>(frames + slack));
    EXPECT_EQ(stats.input_starved, 0);
    EXPECT_EQ(stats.input_xruns, 0);
    close(p);
}

// A 16-bit write port into the rig's WAV file: the file holds what was
// written, frame for frame, once the output is taken out of service.
TEST_F(AlsaTest, APlaybackSinkWritesWhatThePortPlayed)
{
    constexpr size_t frames = 10000;
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ALport p = open("w");
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> written(frames * 2);
    test::Rng rng{22};
    for (int16_t &v : written)
        v = static_cast<int16_t>(rng.range(-32768, 32767));
    ASSERT_EQ(ALwritesamps(p, written.data(), static_cast<int>(written.size())), 0);
    ASSERT_EQ(hdsp_ctl_advance(0, frames), 0);
    ASSERT_EQ(hdsp_ctl_io_settle(5000), 0);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.output_threaded, 1);
    EXPECT_EQ(stats.output_frames, static_cast<int64_t>(frames));
    EXPECT_EQ(stats.output_dropped, 0);
    close(p);
    ASSERT_EQ(hdsp_ctl_reset(), 0);   // the PCM closed: the WAV's lengths are fixed up
    const rig::Wav wav = rig::read_wav(dir.file("out.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 16u);
    ASSERT_EQ(wav.data.size(), frames * 4);
    for (size_t i = 0; i < frames * 2; ++i) {
        const int16_t v = static_cast<int16_t>(wav.data[2 * i] | wav.data[2 * i + 1] << 8);
        ASSERT_EQ(v, written[i]) << "sample " << i;
    }
}

// A PCM that will not open fails the open of the master device with one
// line naming the setting, its value and the reason (alsa-lib's own
// messages kept off the stream); the library reports code 4; no thread is
// left; the next open, the setting gone, works.
TEST_F(AlsaTest, APcmThatWillNotOpenIsABadSettingWithCodeFour)
{
    struct Case {
        const char *name;
        const char *value;
    };
    const Case cases[] = {
        {"HDSP_INPUT", "alsa:no_such_pcm"},
        {"HDSP_OUTPUT", "alsa:no_such_pcm"},
        // The rig's capture with no input file: the file plugin fails the open.
        {"HDSP_INPUT", "alsa:rig_capture"},
    };
    std::thread([] {}).join();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        const int before = tasks();
        setenv(c.name, c.value, 1);
        test::ReportLog log;
        testing::internal::CaptureStderr();
        ALconfig config = ALnewconfig();
        ALport p = ALopenport("bad", "r", config);
        ALfreeconfig(config);
        const std::string said = testing::internal::GetCapturedStderr();
        if (p)
            ALcloseport(p);
        EXPECT_EQ(p, nullptr);
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].code, ALE_DEVICE_ACCESS);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(said.rfind("hdsp: " + std::string(c.name) + "=\"" + c.value +
                                 "\" is not valid: cannot open the PCM: ",
                             0),
                  0u)
            << said;
        // At most as many: a thread joined just before the first count may
        // still be listed in it.
        EXPECT_LE(test::tasks_after_join(before), before) << "a thread was left running";
        unsetenv(c.name);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ALport ok = open("r");
        EXPECT_NE(ok, nullptr) << "the next open, the setting gone";
        if (ok)
            close(ok);
    }
}

// The device stays at its own rate (48000 Hz) and the driver resamples to
// the input rate, at the open and after a rate change, at once.  The input
// is a ramp of 16 per device frame, so a word says which device frame it
// stands for and its slope the rate it was made at: 16 per frame at 48000
// Hz, 32 at 24000, 96 at 8000.  After each change, past the resampler's
// first frames, every step has the new slope: no frame made at the old
// rate comes after the change, and none leaves the 24-bit range.
TEST_F(AlsaTest, TheDriverResamplesTheDeviceToTheInputRate)
{
    rig::use_file_rig(dir.file("in.raw"), dir.file("out.wav"), rig::Device{"S32_LE"});
    constexpr size_t device_frames = 524288;   // the ramp's top is 2^23
    std::vector<int32_t> in(device_frames * 2);
    for (size_t f = 0; f < device_frames; ++f)
        in[2 * f] = in[2 * f + 1] = static_cast<int32_t>(static_cast<uint32_t>(f * 16) << 8);
    ASSERT_TRUE(rig::write_file(dir.file("in.raw"), in.data(), in.size() * 4));
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_NO_FATAL_FAILURE(set_rate(3, 24000));
    ALport p = open("r", AL_SAMPLE_24);
    ASSERT_NE(p, nullptr);
    struct Step {
        int rate;
        double slope;
    };
    for (const Step step : {Step{24000, 32}, Step{8000, 96}, Step{48000, 16}}) {
        SCOPED_TRACE(step.rate);
        if (step.rate != 24000) {
            ASSERT_NO_FATAL_FAILURE(set_rate(3, step.rate));
        }
        const std::vector<int32_t> got = record(p, 3000);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_GE(got[i], -8388608);
            ASSERT_LE(got[i], 8388607);
        }
        for (size_t f = 200; f + 1 < 3000; ++f)
            ASSERT_NEAR(got[2 * f + 2] - got[2 * f], step.slope, step.slope * 0.1)
                << "frame " << f << ": " << got[2 * f] << " then " << got[2 * f + 2];
    }
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_starved, 0);
    close(p);
}

// An 8000 Hz write port into a 48000 Hz device: the device gets the port's
// 1000 Hz tone at 48000 Hz, its level kept within 1 %, its length six
// times the port's within a few frames.
TEST_F(AlsaTest, TheDriverResamplesTheOutputRateToTheDevice)
{
    constexpr size_t frames = 8000;
    ASSERT_NO_FATAL_FAILURE(set_rate(4, 8000));
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ALport p = open("w");
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> written(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        written[2 * f] = written[2 * f + 1] =
            static_cast<int16_t>(lrint(16384.0 * sin(2 * M_PI * 1000.0 * f / 8000)));
    ASSERT_EQ(ALwritesamps(p, written.data(), static_cast<int>(written.size())), 0);
    ASSERT_EQ(hdsp_ctl_advance(0, frames), 0);
    ASSERT_EQ(hdsp_ctl_io_settle(5000), 0);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.output_frames, static_cast<int64_t>(frames));
    EXPECT_EQ(stats.output_dropped, 0);
    close(p);
    ASSERT_EQ(hdsp_ctl_reset(), 0);
    const rig::Wav wav = rig::read_wav(dir.file("out.wav"));
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.rate, 48000u);
    ASSERT_EQ(wav.bits, 16u);
    const size_t n = wav.data.size() / 4;
    EXPECT_NEAR(static_cast<double>(n), 6.0 * frames, 64.0);
    auto left = [&](size_t f) {
        return static_cast<int16_t>(wav.data[4 * f] | wav.data[4 * f + 1] << 8);
    };
    int crossings = 0;
    double sum2 = 0;
    for (size_t f = 4800; f < 43200; ++f) {
        crossings += (left(f) < 0) != (left(f + 1) < 0);
        sum2 += static_cast<double>(left(f)) * left(f);
    }
    EXPECT_NEAR(crossings / 2.0 / (38400.0 / 48000.0), 1000.0, 2.0);
    EXPECT_NEAR(sqrt(sum2 / 38400.0) * sqrt(2.0), 16384.0, 16384.0 * 0.01);
}

} // namespace
