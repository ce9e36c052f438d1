// The ALSA test rigs of alsa_rig.h, through alsa-lib itself: what is played
// to the file rig is in its WAV file sample for sample, what is captured is
// the input file's samples, plug converts in front of both, and a headless
// PipeWire daemon gives back on "default" what was played to "default".
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <type_traits>
#include <vector>

#include "alsa_rig.h"
#include "alsa_rig_client.h"
#include "rng.h"

namespace {

using test::alsa_rig::TempDir;

using test::alsa_rig::noise;
using test::alsa_rig::open_pcm;
using test::alsa_rig::transfer;

// Each case runs on the rig's own PCMs and on "default".
class FileRig : public ::testing::TestWithParam<bool> {
protected:
    static const char *name(snd_pcm_stream_t stream)
    {
        if (GetParam())
            return "default";
        return stream == SND_PCM_STREAM_PLAYBACK ? "rig_playback" : "rig_capture";
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        test::alsa_rig::use_file_rig(dir.file("in.raw"), dir.file("out.wav"));
    }
    // alsa-lib's parsed configuration lives until this call.
    void TearDown() override { snd_config_update_free_global(); }
    TempDir dir;
};

TEST_P(FileRig, PlaybackWritesEverySampleToTheWavFile)
{
    const std::vector<int16_t> played = noise(4800 + 17, 1);
    snd_pcm_t *pcm = open_pcm(name(SND_PCM_STREAM_PLAYBACK), SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE);
    ASSERT_NE(pcm, nullptr);
    ASSERT_TRUE(transfer(pcm, played.data(), played.size() / 2));
    ASSERT_EQ(snd_pcm_drain(pcm), 0);
    ASSERT_EQ(snd_pcm_close(pcm), 0);

    const test::alsa_rig::Wav wav = test::alsa_rig::read_wav(dir.file("out.wav"));
    ASSERT_TRUE(wav.ok) << dir.file("out.wav") << " is not the WAV file expected";
    EXPECT_EQ(wav.format_tag, 1u);
    EXPECT_EQ(wav.channels, 2u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bits, 16u);
    ASSERT_EQ(wav.data.size(), played.size() * 2);
    EXPECT_EQ(memcmp(wav.data.data(), played.data(), wav.data.size()), 0);
}

TEST_P(FileRig, CaptureReadsTheInputFile)
{
    const std::vector<int16_t> input = noise(4800 + 17, 2);
    ASSERT_TRUE(test::alsa_rig::write_file(dir.file("in.raw"), input.data(), input.size() * 2));
    snd_pcm_t *pcm = open_pcm(name(SND_PCM_STREAM_CAPTURE), SND_PCM_STREAM_CAPTURE, SND_PCM_FORMAT_S16_LE);
    ASSERT_NE(pcm, nullptr);
    std::vector<int16_t> captured(input.size());
    ASSERT_TRUE(transfer(pcm, captured.data(), captured.size() / 2));
    snd_pcm_close(pcm);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(captured[i], input[i]) << "sample " << i << " (frame " << i / 2 << ")";
}

// plug converts a client's S32_LE to the device's S16_LE and back: a 16-bit
// value v is the 32-bit value v << 16 exactly.
TEST_P(FileRig, PlugConvertsTheClientsFormat)
{
    const std::vector<int16_t> input = noise(960, 3);
    std::vector<int32_t> wide(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        wide[i] = static_cast<int32_t>(static_cast<uint32_t>(uint16_t(input[i])) << 16);
    ASSERT_TRUE(test::alsa_rig::write_file(dir.file("in.raw"), input.data(), input.size() * 2));

    snd_pcm_t *play = open_pcm(name(SND_PCM_STREAM_PLAYBACK), SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S32_LE);
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(transfer(play, std::as_const(wide).data(), wide.size() / 2));
    ASSERT_EQ(snd_pcm_drain(play), 0);
    snd_pcm_close(play);
    const test::alsa_rig::Wav wav = test::alsa_rig::read_wav(dir.file("out.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.bits, 16u);
    ASSERT_EQ(wav.data.size(), input.size() * 2);
    EXPECT_EQ(memcmp(wav.data.data(), input.data(), wav.data.size()), 0);

    snd_pcm_t *rec = open_pcm(name(SND_PCM_STREAM_CAPTURE), SND_PCM_STREAM_CAPTURE, SND_PCM_FORMAT_S32_LE);
    ASSERT_NE(rec, nullptr);
    std::vector<int32_t> captured(wide.size());
    ASSERT_TRUE(transfer(rec, captured.data(), captured.size() / 2));
    snd_pcm_close(rec);
    for (size_t i = 0; i < wide.size(); ++i)
        ASSERT_EQ(captured[i], wide[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Pcm, FileRig, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Default" : "Rig"; });

// What is played to "default" reaches the null sink, whose monitor feeds
// the virtual source that "default" captures from: the recording holds the
// played frames bit for bit after the graph's latency.  The recorder starts
// first, or the start of the signal is missed.
TEST(PipeWireRig, DefaultGivesBackWhatWasPlayed)
{
    if (!test::alsa_rig::pipewire_installed())
        GTEST_SKIP() << "PipeWire (pipewire, wireplumber, pw-link and the ALSA plugin of "
                        "pipewire-alsa) is not installed: scripts/bootstrap installs it";
    test::alsa_rig::PipeWire daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();

    const size_t played_frames = 9600; // 200 ms
    const size_t recorded_frames = 48000; // 1 s: latency, the signal, margin
    const std::vector<int16_t> played = noise(played_frames, 4);
    std::vector<int16_t> recorded(recorded_frames * 2);

    snd_pcm_t *rec = open_pcm("default", SND_PCM_STREAM_CAPTURE, SND_PCM_FORMAT_S16_LE);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(snd_pcm_start(rec), 0);
    bool recorded_ok = false;
    std::thread recorder([&] {
        recorded_ok = transfer(rec, recorded.data(), recorded_frames);
    });
    snd_pcm_t *play = open_pcm("default", SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE);
    bool played_ok = play && transfer(play, played.data(), played_frames) &&
                     snd_pcm_drain(play) == 0;
    recorder.join();
    if (play)
        snd_pcm_close(play);
    snd_pcm_close(rec);
    snd_config_update_free_global();
    ASSERT_TRUE(played_ok);
    ASSERT_TRUE(recorded_ok);

    // The first played frame is found in the recording, then every frame.
    const size_t at = test::alsa_rig::find_signal(recorded, played);
    ASSERT_NE(at, SIZE_MAX)
        << "the played signal is not in the recording (logs in " << daemon.dir() << "/logs)";
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(recorded[2 * at + i], played[i])
            << "sample " << i << " of the signal, found at frame " << at;
}

} // namespace
