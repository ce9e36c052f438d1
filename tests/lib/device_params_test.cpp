// The driver's own parameters through the library: speaker gains, input
// attenuations, mute, monitor, input source and the port counts; how they are
// described, set and read, and what they do to the samples on the manual
// clock.
#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "support.h"
#include "wire.h"

namespace {

using Words = std::vector<int>;

constexpr int kUnity = 8388607;

struct DeviceParamsTest : testing::Test {
    test::ReportLog reports;
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::fresh_driver()); }
    void TearDown() override
    {
        EXPECT_EQ(hdsp_ctl_reset(), 0) << "driver descriptors or mappings left open";
    }
};

int get(int param)
{
    int pv[2] = {param, -12345};
    EXPECT_EQ(ALgetparams(AL_DEFAULT_DEVICE, pv, 2), 0) << param;
    return pv[1];
}

int set(Words pairs)
{
    pairs.push_back(0);   // so that an empty buffer is no null address
    return ALsetparams(AL_DEFAULT_DEVICE, pairs.data(), static_cast<int>(pairs.size() - 1));
}

// The documented scaling: a level a (an input attenuation, or 255 - gain)
// multiplies by (255 - a) x 32767 / 8388607, level 0 by exactly 1; the
// product is truncated toward zero.
int level_multiplier(int atten) { return atten == 0 ? kUnity : (255 - atten) * 32767; }
int scaled(int v, int multiplier) { return static_cast<int>(int64_t{v} * multiplier / kUnity); }

struct Described {
    int param;
    const char *name;
    int minimum, maximum, fallback;
    int other;   // a value other than the default; -1: read-only
};

const Described kDescribed[] = {
    {AL_LEFT_SPEAKER_GAIN, "left speaker gain", 0, 255, 255, 0},
    {AL_RIGHT_SPEAKER_GAIN, "right speaker gain", 0, 255, 255, 17},
    {AL_LEFT_INPUT_ATTEN, "left input attenuation", 0, 255, 0, 255},
    {AL_RIGHT_INPUT_ATTEN, "right input attenuation", 0, 255, 0, 128},
    {AL_SPEAKER_MUTE_CTL, "speaker mute", AL_SPEAKER_MUTE_OFF, AL_SPEAKER_MUTE_ON,
     AL_SPEAKER_MUTE_OFF, AL_SPEAKER_MUTE_ON},
    {AL_MONITOR_CTL, "monitor", AL_MONITOR_OFF, AL_MONITOR_ON, AL_MONITOR_OFF, AL_MONITOR_ON},
    {AL_INPUT_SOURCE, "input source", AL_INPUT_MIC, AL_INPUT_DIGITAL, AL_INPUT_MIC, AL_INPUT_LINE},
    {AL_INPUT_COUNT, "input ports in use", 0, 8, 0, -1},
    {AL_OUTPUT_COUNT, "output ports in use", 0, 8, 0, -1},
};

// Each is listed, described, read at its default, set and read back; a value
// out of range and a read-only parameter fail the whole request with the
// code of a refused request, and a reset brings the defaults back.
TEST_F(DeviceParamsTest, EachIsListedDescribedSetAndRefusedOutOfRange)
{
    const int count = ALqueryparams(AL_DEFAULT_DEVICE, nullptr, 0);
    ASSERT_GT(count, 0);
    std::vector<int> listed(2 * static_cast<size_t>(count));
    ASSERT_EQ(ALqueryparams(AL_DEFAULT_DEVICE, listed.data(), 2 * count), count);
    for (const Described &p : kDescribed) {
        SCOPED_TRACE(p.name);
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || listed[2 * i] == p.param;
        EXPECT_TRUE(found) << "listed by ALqueryparams";
        const char *name = ALgetname(AL_DEFAULT_DEVICE, p.param);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), p.name);
        int minimum = -1, maximum = -1;
        ASSERT_EQ(ALgetminmax(AL_DEFAULT_DEVICE, p.param, &minimum, &maximum), 0);
        EXPECT_EQ(minimum, p.minimum);
        EXPECT_EQ(maximum, p.maximum);
        EXPECT_EQ(ALgetdefault(AL_DEFAULT_DEVICE, p.param), p.fallback);
        EXPECT_EQ(get(p.param), p.fallback) << "a fresh driver holds the default";

        reports.clear();
        const Words refused = p.other < 0 ? Words{p.param, p.fallback}
                                          : Words{p.param, p.minimum - 1, p.param, p.maximum + 1};
        for (size_t i = 0; i < refused.size(); i += 2) {
            EXPECT_EQ(set({AL_LEFT_SPEAKER_GAIN, 9, refused[i], refused[i + 1]}), -1) << refused[i + 1];
            EXPECT_EQ(errno, ALE_ILLEGAL_STATE);
        }
        ASSERT_EQ(reports.reports().size(), refused.size() / 2);
        EXPECT_EQ(reports.reports()[0].code, ALE_ILLEGAL_STATE);
        EXPECT_EQ(reports.reports()[0].name, "ALsetparams");
        EXPECT_EQ(get(p.param), p.fallback) << "a refused request changes nothing";
        EXPECT_EQ(get(AL_LEFT_SPEAKER_GAIN), 255) << "nor the other pairs of the request";
        if (p.other >= 0) {
            ASSERT_EQ(set({p.param, p.other}), 0);
            EXPECT_EQ(get(p.param), p.other);
            for (int edge : {p.minimum, p.maximum}) {
                ASSERT_EQ(set({p.param, edge}), 0) << edge;
                EXPECT_EQ(get(p.param), edge);
            }
        }
    }

    // All of them in one request beside the hardware's parameters.
    Words pairs = {DRV_PARAM_INPUT_RATE, 44100, DRV_PARAM_LEFT_ATTEN, 7};
    Words asked = {DRV_PARAM_INPUT_RATE, 0, DRV_PARAM_LEFT_ATTEN, 0};
    Words want = pairs;
    for (const Described &p : kDescribed) {
        if (p.other >= 0)
            pairs.insert(pairs.end(), {p.param, p.other});
        asked.insert(asked.end(), {p.param, -1});
        want.insert(want.end(), {p.param, p.other < 0 ? p.fallback : p.other});
    }
    ASSERT_EQ(set(pairs), 0);
    ASSERT_EQ(ALgetparams(AL_DEFAULT_DEVICE, asked.data(), static_cast<int>(asked.size())), 0);
    EXPECT_EQ(asked, want);

    ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
    for (const Described &p : kDescribed)
        EXPECT_EQ(get(p.param), p.fallback) << p.name << " after a reset";
}

ALport open_port(const char *direction, int channels)
{
    ALconfig c = ALnewconfig();
    EXPECT_EQ(ALsetwidth(c, AL_SAMPLE_24), 0);
    EXPECT_EQ(ALsetchannels(c, channels), 0);
    EXPECT_EQ(ALsetqueuesize(c, 256), 0);
    ALport port = ALopenport(direction, direction, c);
    ALfreeconfig(c);
    EXPECT_NE(port, nullptr) << direction;
    return port;
}

// Gains scale the output's even (left) and odd (right) channels on top of the
// attenuations, mute silences it, and 255 with no attenuation is bit-exact.
TEST_F(DeviceParamsTest, GainsAndMuteScaleTheOutput)
{
    ALport out = open_port("w", AL_4CHANNEL);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(hdsp_ctl_capture_start(64), 0);
    const int frame[] = {4000000, -3000000, -8388608, 8388607};
    struct Case {
        Words pairs;             // set before the frame plays
        int left, right;         // the multipliers the frame's sides get
    };
    const Case cases[] = {
        {{}, kUnity, kUnity},
        {{AL_LEFT_SPEAKER_GAIN, 0}, 0, kUnity},
        {{AL_LEFT_SPEAKER_GAIN, 128, AL_RIGHT_SPEAKER_GAIN, 1}, 128 * 32767, 32767},
        {{AL_LEFT_SPEAKER_GAIN, 254, AL_RIGHT_SPEAKER_GAIN, 255}, 254 * 32767, kUnity},
        // Attenuation index 1 (multiplier 8322818) and gain 128 multiply into
        // one multiplier.
        {{DRV_PARAM_LEFT_ATTEN, 1, AL_LEFT_SPEAKER_GAIN, 128, AL_RIGHT_SPEAKER_GAIN, 0},
         static_cast<int>(int64_t{8322818} * (128 * 32767) / kUnity), 0},
        {{DRV_PARAM_LEFT_ATTEN, 0, AL_LEFT_SPEAKER_GAIN, 255, AL_RIGHT_SPEAKER_GAIN, 255, AL_SPEAKER_MUTE_CTL,
          AL_SPEAKER_MUTE_ON},
         0, 0},
        {{AL_SPEAKER_MUTE_CTL, AL_SPEAKER_MUTE_OFF}, kUnity, kUnity},
    };
    size_t next = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.pairs));
        ASSERT_EQ(set(k.pairs), 0);
        ASSERT_EQ(ALwritesamps(out, frame, 4), 0);
        ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);
        int32_t f[HDSP_HW_CHANNELS];
        ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, next++, 1), 1u);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(f[c], scaled(frame[c], c % 2 ? k.right : k.left)) << "channel " << c;
    }
    hdsp_ctl_capture_stop();
    EXPECT_EQ(ALcloseport(out), 0);
}

// The input attenuations scale the input's left and right channels before a
// read port gets them.
TEST_F(DeviceParamsTest, InputAttenuationScalesWhatAReadPortGets)
{
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    ALport in = open_port("r", AL_4CHANNEL);
    ASSERT_NE(in, nullptr);
    const struct {
        int left, right;
    } cases[] = {{0, 0}, {255, 0}, {1, 128}, {0, 254}};
    const int frames = 3;
    uint64_t first = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "attenuations " << k.left << ", " << k.right);
        ASSERT_EQ(set({AL_LEFT_INPUT_ATTEN, k.left, AL_RIGHT_INPUT_ATTEN, k.right}), 0);
        ASSERT_EQ(hdsp_ctl_advance(frames, 0), 0);
        int32_t got[4 * frames];
        ASSERT_EQ(ALreadsamps(in, got, 4 * frames), 0);
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < 4; ++c) {
                const int m = level_multiplier(c % 2 ? k.right : k.left);
                EXPECT_EQ(got[4 * f + c], scaled(hdsp_ramp_word(first + f, c), m))
                    << "frame " << f << " channel " << c;
            }
        first += frames;
    }
    EXPECT_EQ(ALcloseport(in), 0);
}

// The monitor mixes the input (after its attenuation) into the output, frame
// for frame, while the two rates are equal; at different rates, or off, the
// output holds the write port's frames alone.
TEST_F(DeviceParamsTest, MonitorMixesTheInputIntoTheOutputAtEqualRates)
{
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    ALport out = open_port("w", AL_STEREO);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(hdsp_ctl_capture_start(256), 0);
    const int played[] = {1000, -2000, 3000, -4000};   // two frames
    struct Case {
        const char *what;
        Words pairs;
        long in_first;   // input frames moved before the output's
        bool heard;
        int atten;       // the input attenuation in force
    };
    const Case cases[] = {
        {"off by default", {}, 0, false, 0},
        {"on", {AL_MONITOR_CTL, AL_MONITOR_ON}, 0, true, 0},
        {"input ahead of the output", {}, 3, true, 0},
        {"attenuated input", {AL_LEFT_INPUT_ATTEN, 100, AL_RIGHT_INPUT_ATTEN, 100}, 0, true, 100},
        {"rates differ", {AL_LEFT_INPUT_ATTEN, 0, AL_RIGHT_INPUT_ATTEN, 0, DRV_PARAM_OUTPUT_RATE, 44100}, 0, false, 0},
        {"output follows the input", {DRV_PARAM_OUTPUT_RATE, -1}, 0, true, 0},
        {"off again", {AL_MONITOR_CTL, AL_MONITOR_OFF}, 0, false, 0},
    };
    const long frames = 5;
    uint64_t ramp = 0;     // the input's next frame
    size_t captured = 0;   // the output's next frame
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(set(k.pairs), 0);
        ASSERT_EQ(ALwritesamps(out, played, 4), 0);
        const uint64_t heard_from = ramp;
        if (k.in_first) {
            ASSERT_EQ(hdsp_ctl_advance(k.in_first, 0), 0);
            ASSERT_EQ(hdsp_ctl_advance(frames - k.in_first, frames), 0);
        } else {
            ASSERT_EQ(hdsp_ctl_advance(frames, frames), 0);
        }
        ramp += frames;
        int32_t f[frames * HDSP_HW_CHANNELS];
        ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, captured, frames), size_t(frames));
        captured += frames;
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                const int port = i < 2 ? played[2 * i + c] : 0;
                const int input =
                    k.heard ? scaled(hdsp_ramp_word(heard_from + i, c), level_multiplier(k.atten)) : 0;
                // The mix saturates at full scale.
                EXPECT_EQ(f[i * HDSP_HW_CHANNELS + c], std::clamp(port + input, -8388608, kUnity))
                    << "frame " << i << " channel " << c;
            }
    }
    hdsp_ctl_capture_stop();
    EXPECT_EQ(ALcloseport(out), 0);
}

// An input whose setting is not valid is never heard: the monitor on, the
// output holds the write port's frames alone (the source the driver kept in
// service, its default tone, mixed in none of its frames).
TEST_F(DeviceParamsTest, MonitorHearsNoInputWhoseSettingIsNotValid)
{
    setenv("HDSP_INPUT", "bogus", 1);
    ALport out = open_port("w", AL_STEREO);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(hdsp_ctl_capture_start(256), 0);
    int pairs[] = {AL_MONITOR_CTL, AL_MONITOR_ON};
    ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pairs, 2), 0);
    const int played[] = {1000, -2000, 3000, -4000};   // two frames
    ASSERT_EQ(ALwritesamps(out, played, 4), 0);
    const long frames = 50;
    ASSERT_EQ(hdsp_ctl_advance(frames, frames), 0);
    int32_t f[frames * HDSP_HW_CHANNELS];
    ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, 0, frames), size_t(frames));
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(f[i * HDSP_HW_CHANNELS + c], i < 2 ? played[2 * i + c] : 0)
                << "frame " << i << " channel " << c;
    hdsp_ctl_capture_stop();
    EXPECT_EQ(ALcloseport(out), 0);
    test::unset_settings();
}

// The counts are the read and the write ports open at the moment.
TEST_F(DeviceParamsTest, CountsFollowThePortsOpenedAndClosed)
{
    std::vector<ALport> reads, writes;
    struct Step {
        int open_reads, open_writes;
    };
    const Step steps[] = {{0, 0}, {1, 0}, {2, 0}, {2, 3}, {0, 3}, {1, 1}, {0, 0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.open_reads << " read, " << s.open_writes << " write");
        for (auto *ports : {&reads, &writes}) {
            const size_t want = static_cast<size_t>(ports == &reads ? s.open_reads : s.open_writes);
            while (ports->size() > want) {
                EXPECT_EQ(ALcloseport(ports->back()), 0);
                ports->pop_back();
            }
            while (ports->size() < want) {
                ports->push_back(open_port(ports == &reads ? "r" : "w", AL_STEREO));
                ASSERT_NE(ports->back(), nullptr);
            }
        }
        int pv[] = {AL_INPUT_COUNT, -1, AL_OUTPUT_COUNT, -1};
        ASSERT_EQ(ALgetparams(AL_DEFAULT_DEVICE, pv, 4), 0);
        EXPECT_EQ(pv[1], s.open_reads);
        EXPECT_EQ(pv[3], s.open_writes);
    }
}

} // namespace
