// ALSA PCMs as the driver's input and output, through the library's ports on
// the manual clock, against the file rig (tests/alsa_rig.h): a raw input
// file behind "rig_capture", a WAV file behind "rig_playback", both S16_LE
// stereo at 48000 Hz behind plug.  Each case runs in a process of its own
// (the rig sets the environment).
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

} // namespace
