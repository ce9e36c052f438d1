// The audio driver's hardware: the clock filling and draining rings,
// overruns and underruns, readiness against the fill word, frame count and
// time, flush, sources and sinks, attenuation, rates and the settings.
// Everything exact runs on the manual clock; the thread clock is checked only
// through relations that hold however late the thread runs.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bad_setting.h"
#include "driver_support.h"
#include "support.h"

namespace {

using test::DriverTest;
using test::monotonic_ns;
using test::Ring;

int outcome(int result) { return result < 0 ? errno : 0; }

void set_params(std::initializer_list<int32_t> pairs)
{
    const int m = hdsp_open(test::master_path(), O_RDWR);
    ASSERT_GE(m, 0);
    ALparamreq req = {};
    req.words[0] = static_cast<int32_t>(1 + pairs.size());
    int i = 1;
    for (int32_t w : pairs)
        req.words[i++] = w;
    EXPECT_EQ(hdsp_ioctl(m, DRV_SET_PARAMS, &req), 0) << "errno " << errno;
    hdsp_close(m);
}

struct ClockTest : DriverTest, testing::WithParamInterface<int> {};

// A read port on the ramp: frames arrive in order, a full ring drops the new
// ones and counts them, and the frame info tells F and both indices.
TEST_P(ClockTest, ReadRingFillsInOrderAndOverrunsDropNewFrames)
{
    const int h = GetParam();
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    Ring r;
    const int32_t n = 10 * h + 1;   // room for 10 frames
    r.start(0, h, n);
    ASSERT_EQ(hdsp_ctl_advance(4, 0), 0);
    EXPECT_EQ(r.write_index(), 4 * h);
    r.consume(2 * h);
    ASSERT_EQ(hdsp_ctl_advance(10, 0), 0);   // room for 8 of them
    const hdsp_port_info i = r.info();
    EXPECT_EQ(i.frames, 12);
    EXPECT_EQ(i.overruns, 2);
    EXPECT_EQ(i.offered, 14);
    EXPECT_EQ(r.queued(), n - 1) << "full, not overwritten";
    for (int f = 2; f < 12; ++f)
        for (int c = 0; c < h; ++c)
            ASSERT_EQ(r.data()[(f * h + c) % n], hdsp_ramp_word(f, c)) << "frame " << f << " channel " << c;

    ALframeinforec fi;
    ASSERT_EQ(hdsp_ioctl(r.fd, DRV_GET_FRAME_INFO, &fi), 0);
    EXPECT_EQ(fi.frames, 12);
    EXPECT_EQ(fi.read_index, 2 * h);
    EXPECT_EQ(fi.write_index, 12 * h % n);
    int32_t s[DRV_STATUS_WORDS];
    r.status(s);
    EXPECT_EQ(s[0], 2) << "overruns";
    EXPECT_EQ(s[1], 0) << "underruns";
    EXPECT_EQ(s[2], h);
}

// A write port: the sink gets the ring's frames in order, then silence for
// an empty ring, counted as underruns.
TEST_P(ClockTest, WriteRingDrainsToTheSinkAndUnderrunsPlaySilence)
{
    const int h = GetParam();
    ASSERT_EQ(hdsp_ctl_capture_start(100), 0);
    Ring r;
    const int32_t n = 4 * h + 1;
    r.start(1, h, n);
    std::vector<int32_t> words;
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < h; ++c)
            words.push_back(1000 * (f + 1) + c - 8388608 * (f % 2));
    r.produce(words.data(), 3 * h);
    ASSERT_EQ(hdsp_ctl_advance(0, 2), 0);
    r.produce(words.data() + 3 * h, 3 * h);   // wraps the end of the ring
    ASSERT_EQ(hdsp_ctl_advance(0, 6), 0);
    const hdsp_port_info i = r.info();
    EXPECT_EQ(i.frames, 6) << "frames taken from the ring";
    EXPECT_EQ(i.underruns, 2);
    EXPECT_EQ(r.read_index(), 6 * h % n);
    ASSERT_EQ(hdsp_ctl_capture_count(), 8u);
    int32_t frames[8 * HDSP_HW_CHANNELS];
    unsigned char from_ring[8];
    ASSERT_EQ(hdsp_ctl_capture_read(frames, from_ring, 0, 8), 8u);
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(from_ring[f], f < 6) << "frame " << f;
        for (int c = 0; c < HDSP_HW_CHANNELS; ++c)
            EXPECT_EQ(frames[f * HDSP_HW_CHANNELS + c], f < 6 && c < h ? words[f * h + c] : 0)
                << "frame " << f << " channel " << c;
    }
    int32_t s[DRV_STATUS_WORDS];
    r.status(s);
    EXPECT_EQ(s[1], 2) << "underruns";
    EXPECT_EQ(s[0], 0) << "overruns";
}

INSTANTIATE_TEST_SUITE_P(Channels, ClockTest, testing::Values(2, 4),
                         [](const auto &info) { return std::to_string(info.param) + "channels"; });

using SinkTest = DriverTest;

TEST_F(SinkTest, AttenuationScalesEachSideAndTheMixSaturates)
{
    set_params({13, 4194303, 14, 0});
    ASSERT_EQ(hdsp_ctl_capture_start(10), 0);
    Ring a, b;
    a.start(1, 4, 41);
    b.start(1, 2, 41);
    const int32_t fa[] = {8000000, 6000000, -8000000, -1000};
    const int32_t fb[] = {8000000, 100, -8000000, 7};   // a's third word is channel 2
    a.produce(fa, 4);
    b.produce(fb, 2);
    ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);
    int32_t f[HDSP_HW_CHANNELS];
    ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, 0, 1), 1u);
    // Left (even channels) at 4194303 / 8388607 of the saturated mix; right
    // (odd channels) muted.
    EXPECT_EQ(f[0], int64_t{8388607} * 4194303 / 8388607);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], int64_t{-8000000} * 4194303 / 8388607);
    EXPECT_EQ(f[3], 0);
    set_params({13, 8388607, 14, 8388607});
    a.produce(fa, 4);
    ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);
    ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, 1, 1), 1u);
    EXPECT_EQ(std::vector<int32_t>(f, f + 4), std::vector<int32_t>(fa, fa + 4)) << "unity passes exactly";
    hdsp_ctl_capture_stop();
    a.produce(fa, 4);
    ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);
    EXPECT_EQ(hdsp_ctl_capture_count(), 2u) << "output to nothing again";
}

using ReadinessTest = DriverTest;

// Readiness as the kernel holds it after each period, against the clamped
// threshold N - fill word.
TEST_F(ReadinessTest, ReadPortFollowsTheFillWord)
{
    struct Case {
        int32_t fill;
        int frames_ready;   // frames queued at which the descriptor turns readable
    };
    const int32_t n = 41;   // 20 frames of 2 words
    const Case cases[] = {
        {n - 10, 5},   // threshold 10 words
        {n - 11, 6},   // 11 words: a part of a frame waits for the whole one
        {n - 2, 1},    {n, 1},   {n + 1000, 1},     // at least one frame
        {1, 20},       {0, 20},  {-5, 20},   {INT32_MIN, 20},   // at most a full ring
        {INT32_MAX, 1},
    };
    for (const Case &c : cases) {
        Ring r;
        r.start(0, 2, n);
        r.store(ring::fill, c.fill);
        ASSERT_EQ(hdsp_ctl_advance(0, 0), 0);
        for (int f = 0; f <= 20; ++f) {
            EXPECT_EQ(test::readable(r.fd), f >= c.frames_ready)
                << "fill word " << c.fill << ", " << f << " frames queued";
            ASSERT_EQ(hdsp_ctl_advance(1, 0), 0);
        }
    }
}

TEST_F(ReadinessTest, WritePortFollowsTheFillWord)
{
    const int32_t n = 41;
    struct Case {
        int32_t threshold;   // words
        int frames_ready;    // free frames at which it turns writable
    };
    const Case cases[] = {{10, 5}, {11, 6}, {2, 1}, {0, 1}, {40, 20}, {1000, 20}};
    const int32_t frame[2] = {1, 2};
    for (const Case &c : cases) {
        Ring r;
        r.start(1, 2, n);
        r.set_fill_threshold(c.threshold);
        for (int f = 0; f < 20; ++f)
            r.produce(frame, 2);
        for (int free_frames = 0; free_frames <= 20; ++free_frames) {
            // hdsp_select brings readiness up to date with the caller's W.
            fd_set w;
            FD_ZERO(&w);
            FD_SET(r.fd, &w);
            struct timeval zero = {0, 0};
            hdsp_select(r.fd + 1, nullptr, &w, nullptr, &zero);
            EXPECT_EQ(test::writable(r.fd), free_frames >= c.frames_ready)
                << "threshold " << c.threshold << ", " << free_frames << " frames free";
            ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);
        }
    }
}

// The caller moves its index and then waits: the seam's select and poll see
// the ring as it is now, not as the last period left it.
TEST_F(ReadinessTest, SelectAndPollSeeTheCallersIndex)
{
    for (bool use_poll : {false, true}) {
        auto ready = [&](int fd, bool read) {
            if (use_poll) {
                struct pollfd p = {fd, static_cast<short>(read ? POLLIN : POLLOUT), 0};
                return hdsp_poll(&p, 1, 0) == 1;
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            struct timeval zero = {0, 0};
            return hdsp_select(fd + 1, read ? &set : nullptr, read ? nullptr : &set, nullptr, &zero) == 1;
        };
        Ring in;
        in.start(0, 2, 41);
        in.set_fill_threshold(8);
        ASSERT_EQ(hdsp_ctl_advance(4, 0), 0);
        EXPECT_TRUE(test::readable(in.fd));
        in.consume(2);
        EXPECT_TRUE(test::readable(in.fd)) << "stale until the seam looks";
        EXPECT_FALSE(ready(in.fd, true)) << (use_poll ? "poll" : "select");
        EXPECT_FALSE(test::readable(in.fd));
        in.set_fill_threshold(6);   // a lower threshold is seen too
        EXPECT_TRUE(ready(in.fd, true)) << (use_poll ? "poll" : "select");

        Ring out;
        out.start(1, 2, 41);
        out.set_fill_threshold(30);
        ASSERT_EQ(hdsp_ctl_advance(0, 0), 0);
        EXPECT_TRUE(test::writable(out.fd));
        const int32_t words[12] = {};
        out.produce(words, 12);   // 28 words free
        EXPECT_TRUE(test::writable(out.fd)) << "stale until the seam looks";
        EXPECT_FALSE(ready(out.fd, false)) << (use_poll ? "poll" : "select");
        EXPECT_FALSE(test::writable(out.fd));
        ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);   // the driver takes a frame: 30 free
        EXPECT_TRUE(test::writable(out.fd));
    }
}

// A descriptor of 1024 or more does not fit an fd_set; hdsp_poll serves it
// with the same update, and hdsp_select with such a descriptor in no set
// leaves it alone.
TEST_F(ReadinessTest, PollServesDescriptorsBeyondTheSelectSet)
{
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1100);
    if (limit.rlim_cur < 1100 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
        GTEST_SKIP() << "cannot open 1100 descriptors here";
    std::vector<int> fillers;
    // Descriptors are handed out lowest first: fill everything below 1024.
    for (int fd = 0; fd < 1023;) {
        fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    {
        Ring r;
        r.start(0, 2, 41);
        EXPECT_GE(r.fd, 1024);
        r.set_fill_threshold(4);
        ASSERT_EQ(hdsp_ctl_advance(2, 0), 0);
        struct pollfd p = {r.fd, POLLIN, 0};
        EXPECT_EQ(hdsp_poll(&p, 1, 0), 1);
        r.consume(2);
        EXPECT_EQ(hdsp_poll(&p, 1, 0), 0) << "brought up to date with the caller's index";
        fd_set set;
        FD_ZERO(&set);
        struct timeval zero = {0, 0};
        EXPECT_EQ(hdsp_select(FD_SETSIZE, &set, nullptr, nullptr, &zero), 0);
    }
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

using FrameTest = DriverTest;

TEST_F(FrameTest, FrameCountAndTimeMoveTogether)
{
    for (int direction : {0, 1}) {
        Ring r;
        r.start(direction, 2, 101);
        const int32_t words[20] = {};
        if (direction == 1)
            r.produce(words, 20);
        ALframetimerec t0;
        ASSERT_EQ(hdsp_ioctl(r.fd, DRV_GET_FRAME_TIME, &t0), 0);
        EXPECT_EQ(t0.frames, 0);
        const int64_t before = monotonic_ns();
        ASSERT_EQ(hdsp_ctl_advance(direction == 0 ? 7 : 0, direction == 1 ? 13 : 0), 0);
        const int64_t after = monotonic_ns();
        ALframetimerec t1;
        ASSERT_EQ(hdsp_ioctl(r.fd, DRV_GET_FRAME_TIME, &t1), 0);
        EXPECT_EQ(t1.frames, direction == 0 ? 7 : 10) << "direction " << direction;
        EXPECT_GE(t1.nanoseconds, before);
        EXPECT_LE(t1.nanoseconds, after);
        EXPECT_GE(t1.nanoseconds, t0.nanoseconds);
        ALframeinforec fi;
        ASSERT_EQ(hdsp_ioctl(r.fd, DRV_GET_FRAME_INFO, &fi), 0);
        EXPECT_EQ(fi.frames, t1.frames);
        EXPECT_EQ(fi.read_index, direction == 0 ? 0 : 20);
        EXPECT_EQ(fi.write_index, direction == 0 ? 14 : 20);
    }
}

TEST_F(FrameTest, FlushDropsWholeQueuedFramesOfAWritePort)
{
    Ring r;
    r.start(1, 2, 41);
    const int32_t words[20] = {};
    r.produce(words, 20);
    struct Case {
        int32_t count;
        int error;
        int32_t read_index;
    };
    const Case cases[] = {{7, 0, 6}, {1, 0, 6}, {-1, EINVAL, 6}, {0, 0, 6}, {100, 0, 20}, {5, 0, 20}};
    for (const Case &c : cases) {
        int32_t count = c.count;
        EXPECT_EQ(outcome(hdsp_ioctl(r.fd, DRV_FLUSH, &count)), c.error) << c.count;
        EXPECT_EQ(r.read_index(), c.read_index) << c.count;
    }
    EXPECT_EQ(r.info().frames, 0) << "flushed frames were not played";
    Ring in;
    in.start(0, 2, 41);
    int32_t count = 1;
    EXPECT_EQ(outcome(hdsp_ioctl(in.fd, DRV_FLUSH, &count)), EINVAL) << "a read port";
}

using SourceTest = DriverTest;

// The input chosen by HDSP_INPUT at the first open of the master device;
// unset or empty, where no sound device opens, the tone.
TEST_F(SourceTest, InputSettingChoosesTheSource)
{
    setenv("ALSA_CONFIG_PATH", AL_TESTS_SOURCE_DIR "/support/alsa/no_device.conf", 1);
    struct Case {
        const char *setting;   // null: not set
        int hz;                // tone; 0: silence; -1: ramp
    };
    const Case cases[] = {{nullptr, 440}, {"", 440}, {"tone", 440}, {"tone:1000", 1000},
                          {"silence", 0}, {"ramp", -1}};
    const int frames = 4800;   // 0.1 s at the default 48000 Hz
    for (const Case &c : cases) {
        const std::string label = c.setting ? c.setting : "(unset)";
        hdsp_ctl_reset();
        ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
        if (c.setting)
            setenv("HDSP_INPUT", c.setting, 1);
        else
            unsetenv("HDSP_INPUT");
        Ring r;
        r.start(0, 4, 4 * frames + 1);
        ASSERT_EQ(hdsp_ctl_advance(frames, 0), 0);
        int crossings = 0;
        int32_t peak = 0;
        for (int f = 0; f < frames; ++f) {
            const int32_t *w = r.data() + 4 * f;
            for (int ch = 0; ch < 4; ++ch) {
                if (c.hz < 0)
                    ASSERT_EQ(w[ch], hdsp_ramp_word(f, ch)) << label << " frame " << f;
                else
                    ASSERT_EQ(w[ch], w[0]) << label << ": every channel alike";
            }
            peak = std::max(peak, std::abs(w[0]));
            if (f > 0 && w[-4] < 0 && w[0] >= 0)
                ++crossings;
        }
        if (c.hz == 0) {
            EXPECT_EQ(peak, 0) << label;
        } else if (c.hz > 0) {
            EXPECT_GT(peak, 8388607 / 8) << label;
            EXPECT_LT(peak, 8388607 / 2) << label << ": well below full scale";
            EXPECT_NEAR(crossings, c.hz / 10, 1) << label;
        }
    }
    unsetenv("ALSA_CONFIG_PATH");
}

// The driver's word on each side's setting in force (command 21): its text,
// where it came from and why, from the environment, as the default where
// no sound device opens, from the
// control interface, and not valid; a long text cut to fit, zero after.
TEST_F(SourceTest, TheDriverTellsEachSidesSettingAndWhereItCameFrom)
{
    setenv("ALSA_CONFIG_PATH", AL_TESTS_SOURCE_DIR "/support/alsa/no_device.conf", 1);
#if AUDIOCAPT_ALSA
    const std::string no_device = "no sound device: ";   // then alsa-lib's reason
#else
    const std::string no_device = "no sound device: ALSA is not built into this driver";
#endif
    const std::string long_text(400, 'x');
    struct Side {
        int origin;
        int valid;
        std::string text, why;   // why: a prefix
    };
    const struct Case {
        const char *label;
        const char *input, *output;   // the settings; null: unset
        void (*chosen)();             // then chosen through the control interface
        Side in, out;
    } cases[] = {
        {"set", "ramp", "none", nullptr,
         {DRV_FROM_ENVIRONMENT, 1, "ramp", ""}, {DRV_FROM_ENVIRONMENT, 1, "none", ""}},
        {"unset", nullptr, nullptr, nullptr,
         {DRV_FROM_DEFAULT, 1, "tone", no_device}, {DRV_FROM_DEFAULT, 1, "none", no_device}},
        {"empty", "", "", nullptr,
         {DRV_FROM_DEFAULT, 1, "tone", no_device}, {DRV_FROM_DEFAULT, 1, "none", no_device}},
        {"not valid", "bogus", "speaker", nullptr,
         {DRV_FROM_ENVIRONMENT, 0, "bogus", "expected tone, "},
         {DRV_FROM_ENVIRONMENT, 0, "speaker", "expected none, "}},
        {"too long", long_text.c_str(), nullptr, nullptr,
         {DRV_FROM_ENVIRONMENT, 0, long_text.substr(0, DRV_SETTING_BYTES - 1), "expected tone, "},
         {DRV_FROM_DEFAULT, 1, "none", no_device}},
        {"chosen", "bogus", "bogus",
         [] {
             ASSERT_EQ(hdsp_ctl_set_input("tone:1000"), 0);
             ASSERT_EQ(hdsp_ctl_capture_start(16), 0);
         },
         {DRV_FROM_CONTROL, 1, "tone:1000", ""}, {DRV_FROM_CONTROL, 1, "capture", ""}},
        {"simulated", nullptr, nullptr,
         [] { ASSERT_EQ(hdsp_ctl_sim_device(HDSP_SIM_INPUT | HDSP_SIM_OUTPUT, 1.0, 4096, 0), 0); },
         {DRV_FROM_CONTROL, 1, "sim", ""}, {DRV_FROM_CONTROL, 1, "sim", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        hdsp_ctl_reset();
        for (const auto &[name, value] : {std::pair{"HDSP_INPUT", c.input}, std::pair{"HDSP_OUTPUT", c.output}})
            value ? setenv(name, value, 1) : unsetenv(name);
        if (c.chosen) {
            ASSERT_NO_FATAL_FAILURE(c.chosen());
        }
        testing::internal::CaptureStderr();
        const int m = hdsp_open(test::master_path(), O_RDWR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an open says nothing";
        ASSERT_GE(m, 0) << "errno " << errno;
        for (int side : {DRV_SETTING_INPUT, DRV_SETTING_OUTPUT}) {
            SCOPED_TRACE(side == DRV_SETTING_INPUT ? "input" : "output");
            const Side &want = side == DRV_SETTING_INPUT ? c.in : c.out;
            ALsettingrec rec;
            memset(&rec, 0x55, sizeof rec);
            rec.side = side;
            ASSERT_EQ(hdsp_ioctl(m, DRV_GET_SETTING, &rec), 0) << "errno " << errno;
            EXPECT_EQ(rec.side, side);
            EXPECT_EQ(rec.origin, want.origin);
            EXPECT_EQ(rec.valid, want.valid);
            EXPECT_EQ(rec.text, want.text);
            EXPECT_EQ(std::string(rec.why).rfind(want.why, 0), 0u) << "why: " << rec.why;
            if (want.why.empty()) {
                EXPECT_STREQ(rec.why, "");
            } else if (want.why.back() == ' ') {
                EXPECT_GT(strlen(rec.why), want.why.size()) << "a reason after the prefix";
            }
            for (const char *field : {rec.text, rec.why})
                for (size_t i = strlen(field); i < DRV_SETTING_BYTES; ++i)
                    ASSERT_EQ(field[i], 0) << "byte " << i << " after the text";
        }
        ALsettingrec rec = {};
        rec.side = 2;
        EXPECT_EQ(outcome(hdsp_ioctl(m, DRV_GET_SETTING, &rec)), EINVAL) << "no such side";
        hdsp_close(m);
    }
    test::unset_settings();
    unsetenv("ALSA_CONFIG_PATH");
}

// The driver's list of its settings, which the tests unset between cases:
// every setting it reads, once, the backends' options among them.
TEST_F(SourceTest, TheDriverListsEverySettingItReads)
{
    std::vector<std::string> names;
    for (const char *name : test::setting_names())
        names.emplace_back(name);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> read = {"HDSP_CLOCK_SPEED", "HDSP_INPUT",
                                           "HDSP_INPUT_LOOP",  "HDSP_LATENCY",
                                           "HDSP_OUTPUT",      "HDSP_OUTPUT_CHANNELS",
                                           "HDSP_OUTPUT_FORMAT"};
    EXPECT_EQ(names, read);
    const char *first[2] = {nullptr, nullptr};
    EXPECT_EQ(hdsp_ctl_settings(first, 1), 7) << "the count, whatever room was given";
    EXPECT_NE(first[0], nullptr);
    EXPECT_EQ(first[1], nullptr) << "wrote beyond the room given";
}

// The driver's list of its backends (command 20), row by row in the order
// its messages give the kinds in, and nothing past the last row.
TEST_F(SourceTest, TheMasterListsEveryBackendInTheOrderOfTheMessages)
{
#if AUDIOCAPT_ALSA
    const char *const no_alsa = "";
#else
    const char *const no_alsa = "ALSA is not built into this driver";
#endif
#if AUDIOCAPT_FILES
    const char *const no_file_in = "", *const no_file_out = "";
#else
    const char *const no_file_in = "file input is not built into this driver";
    const char *const no_file_out = "file output is not built into this driver";
#endif
    const struct {
        const char *kind;
        int sides;
        std::vector<std::string> forms;
        const char *no_input, *no_output;
    } rows[] = {
        {"tone", DRV_BACKEND_INPUT, {"tone", "tone:HZ (HZ 1 to 24000)"}, "", ""},
        {"silence", DRV_BACKEND_INPUT, {"silence"}, "", ""},
        {"ramp", DRV_BACKEND_INPUT, {"ramp"}, "", ""},
        {"none", DRV_BACKEND_OUTPUT, {"none"}, "", ""},
        {"file", DRV_BACKEND_INPUT | DRV_BACKEND_OUTPUT, {"file:PATH"}, no_file_in, no_file_out},
        {"alsa", DRV_BACKEND_INPUT | DRV_BACKEND_OUTPUT, {"alsa", "alsa:PCM"}, no_alsa, no_alsa},
        // The simulated device: no setting names it.
        {"sim", 0, {}, "", ""},
    };
    const int m = hdsp_open(test::master_path(), O_RDWR);
    ASSERT_GE(m, 0) << "errno " << errno;
    const int32_t count = static_cast<int32_t>(std::size(rows));
    for (int32_t i = 0; i <= count; ++i) {
        ALbackendrec rec;
        memset(&rec, 0x55, sizeof rec);
        rec.index = i;
        if (i == count) {
            EXPECT_EQ(outcome(hdsp_ioctl(m, DRV_GET_BACKEND, &rec)), ENOENT) << "past the last";
            break;
        }
        ASSERT_EQ(hdsp_ioctl(m, DRV_GET_BACKEND, &rec), 0) << "row " << i << ": errno " << errno;
        const auto &want = rows[i];
        SCOPED_TRACE(want.kind);
        EXPECT_EQ(rec.index, i);
        EXPECT_EQ(rec.sides, want.sides);
        EXPECT_STREQ(rec.kind, want.kind);
        for (int f = 0; f < DRV_FORMS; ++f)
            EXPECT_EQ(rec.forms[f], f < int(want.forms.size()) ? want.forms[f] : "") << "form " << f;
        EXPECT_STREQ(rec.no_input, want.no_input);
        EXPECT_STREQ(rec.no_output, want.no_output);
        // Every byte: the texts zero after their ends, nothing left as it was.
        ALbackendrec exact = {};
        exact.index = i;
        exact.sides = want.sides;
        strcpy(exact.kind, want.kind);
        for (size_t f = 0; f < want.forms.size(); ++f)
            strcpy(exact.forms[f], want.forms[f].c_str());
        strcpy(exact.no_input, want.no_input);
        strcpy(exact.no_output, want.no_output);
        EXPECT_EQ(memcmp(&rec, &exact, sizeof rec), 0) << "bytes beyond the texts";
    }
    ALbackendrec before;
    before.index = -1;
    EXPECT_EQ(outcome(hdsp_ioctl(m, DRV_GET_BACKEND, &before)), ENOENT);
    hdsp_close(m);
}

// The ALSA fault call is there in every build of the tests' driver, so a
// test names it without a condition; where there is no ALSA it faults nothing.
TEST(AlsaFaultTest, TheCallLinksInEveryBuildAndSaysWhereItCannotFault)
{
    errno = 0;
#if AUDIOCAPT_ALSA
    EXPECT_EQ(hdsp_ctl_alsa_fault(2, EIO, 1), -1);
    EXPECT_EQ(errno, EINVAL) << "a stream of neither side";
    EXPECT_EQ(hdsp_ctl_alsa_fault(0, EIO, 0), 0) << "errno " << errno;
#else
    EXPECT_EQ(hdsp_ctl_alsa_fault(0, EIO, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
#endif
}

TEST_F(SourceTest, ABadSettingFailsTheOpenWithOneLineNamingIt)
{
    struct Case {
        const char *name;
        const char *value;
        bool good;
        const char *reason = nullptr;   // said after "is not valid: "
    };
#if AUDIOCAPT_ALSA
    // A PCM no configuration names: the open fails wherever the test runs.
    const char *const alsa_default = "alsa:no_such_pcm";
    const char *const alsa_named = "alsa:no_such_pcm,0";
    const char *const no_alsa = "cannot open the PCM";
#else
    const char *const alsa_default = "alsa";
    const char *const alsa_named = "alsa:hw:0,0";
    const char *const no_alsa = "ALSA is not built into this driver";
#endif
#if AUDIOCAPT_FILES
    const char *const no_input_file = "cannot read the file";
    const char *const no_output_file = "cannot write the file";
#else
    const char *const no_input_file = "file input is not built into this driver";
    const char *const no_output_file = "file output is not built into this driver";
#endif
    const Case cases[] = {
        {"HDSP_INPUT", "tone:1", true},      {"HDSP_INPUT", "tone:24000", true},
        {"HDSP_INPUT", "ramp", true},        {"HDSP_INPUT", "tone:", false},
        {"HDSP_INPUT", "tone:0", false},     {"HDSP_INPUT", "tone:24001", false},
        {"HDSP_INPUT", "tone:44x", false},   {"HDSP_INPUT", "tone:-5", false},
        {"HDSP_INPUT", "tone:+5", false},    {"HDSP_INPUT", "Tone", false},
        {"HDSP_INPUT", "ramp ", false},      {"HDSP_INPUT", "tone440", false},
        {"HDSP_INPUT", "noise", false},      {"HDSP_CLOCK_SPEED", "2.5", true},
        {"HDSP_CLOCK_SPEED", "1", true},     {"HDSP_CLOCK_SPEED", "0", false},
        {"HDSP_CLOCK_SPEED", "-1", false},   {"HDSP_CLOCK_SPEED", "fast", false},
        {"HDSP_CLOCK_SPEED", "1e9", false},  {"HDSP_CLOCK_SPEED", "nan", false},
        {"HDSP_CLOCK_SPEED", "inf", false},  {"HDSP_CLOCK_SPEED", "2x", false},
        {"HDSP_INPUT", alsa_default, false, no_alsa},
        {"HDSP_INPUT", alsa_named, false, no_alsa},
        {"HDSP_INPUT", "file", false, "file: needs a path"},
        {"HDSP_INPUT", "file:", false, "file: needs a path"},
        {"HDSP_INPUT", "files:x", false, "expected tone"},
        {"HDSP_INPUT", "file:/nonexistent/a:b,c.wav", false, no_input_file},
        {"HDSP_OUTPUT", "file:/nonexistent/a:b,c.wav", false, no_output_file},
        {"HDSP_OUTPUT", "none", true},
        {"HDSP_OUTPUT", alsa_default, false, no_alsa},
        {"HDSP_OUTPUT", alsa_named, false, no_alsa},
        {"HDSP_OUTPUT", "file:", false, "file: needs a path"},
        {"HDSP_OUTPUT", "speaker", false, "expected none, file:PATH, alsa or alsa:PCM"},
        {"HDSP_INPUT_LOOP", "1", true},      {"HDSP_INPUT_LOOP", "0", true},
        {"HDSP_INPUT_LOOP", "yes", false, "expected 1"},
        {"HDSP_OUTPUT_FORMAT", "16", true},  {"HDSP_OUTPUT_FORMAT", "24", true},
        {"HDSP_OUTPUT_FORMAT", "float", true},
        {"HDSP_OUTPUT_FORMAT", "32", false, "expected 16, 24 or float"},
        {"HDSP_OUTPUT_CHANNELS", "2", true}, {"HDSP_OUTPUT_CHANNELS", "4", true},
        {"HDSP_OUTPUT_CHANNELS", "1", false, "expected 2 or 4"},
        {"HDSP_LATENCY", "1", true},         {"HDSP_LATENCY", "10000", true},
        {"HDSP_LATENCY", "0", false, "expected a whole number of milliseconds from 1 to 10000"},
        {"HDSP_LATENCY", "10001", false, "expected a whole number of milliseconds"},
        {"HDSP_LATENCY", "20ms", false, "expected a whole number of milliseconds"},
        {"HDSP_LATENCY", "-5", false, "expected a whole number of milliseconds"},
        {"HDSP_LATENCY", "99999999999999999999", false, "expected a whole number of milliseconds"},
    };
    for (const Case &c : cases) {
        if (!c.good) {
            // Read again at the next open, by a port node's as well; a
            // side's met by an attach of its direction.
            if (test::side_of(c.name) < 0)
                test::expect_bad_setting({c.name, c.value, c.reason},
                                         {test::Reader::master_open, test::Reader::node_open});
            else
                test::expect_bad_setting({c.name, c.value, c.reason},
                                         {test::Reader::master_open, test::Reader::node_open,
                                          test::Reader::attach});
            continue;
        }
        const std::string label = std::string(c.name) + "=" + c.value;
        hdsp_ctl_reset();   // settings unread, nothing chosen by the control interface
        setenv(c.name, c.value, 1);
        testing::internal::CaptureStderr();
        const int fd = hdsp_open(test::master_path(), O_RDWR);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_GE(fd, 0) << label;
        EXPECT_EQ(said, "") << label;
        if (strcmp(c.name, "HDSP_CLOCK_SPEED") == 0) {
            EXPECT_EQ(hdsp_ctl_clock_speed(), atof(c.value)) << label;
        }
        if (fd >= 0)
            hdsp_close(fd);
        unsetenv(c.name);
    }
}

// The thread clock.  F plus the frames lost at stamp T is exactly the frames
// due at T, so between two looks it grows by rate x speed x elapsed time,
// within one frame, however late the thread runs.
struct RealClock {
    const Ring &r;
    double speed;

    // Waits (a real, short wait) until the port's stamp has passed t.
    hdsp_port_info after(int64_t t) const
    {
        hdsp_port_info i = r.info();
        for (int k = 0; k < 20000 && i.stamp_ns <= t; ++k) {
            usleep(500);
            i = r.info();
        }
        EXPECT_GT(i.stamp_ns, t) << "the clock thread moved no frames";
        return i;
    }

    // The frame rate seen between two looks after t.
    void expect_rate(int64_t t, int hz, const char *label) const
    {
        // The attach stamps the port too; a period's stamp comes after it.
        const hdsp_port_info a = after(std::max(t, r.info().stamp_ns));
        usleep(20000);
        const hdsp_port_info b = after(a.stamp_ns);
        const double want = (b.stamp_ns - a.stamp_ns) * (hz * speed) / 1e9;
        EXPECT_NEAR(static_cast<double>(b.offered - a.offered), want, 1.0 + 1e-6) << label;
    }
};

using RateTest = DriverTest;

TEST_F(RateTest, ThreadMovesFramesAtTheRatesAndStopsWithTheLastPort)
{
    const double speed = 2.0;
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(speed), 0);
    EXPECT_EQ(hdsp_ctl_clock_running(), 0);
    Ring in, out;
    in.start(0, 2, 4001);
    EXPECT_EQ(hdsp_ctl_clock_running(), 1) << "started with the first attached port";
    out.start(1, 2, 4001);
    const RealClock rin{in, speed}, rout{out, speed};
    rin.expect_rate(0, 48000, "default input rate");
    rout.expect_rate(0, 48000, "default output rate");

    int64_t t = monotonic_ns();
    set_params({3, 80});   // 8000 Hz in; the output stays at 48000
    rin.expect_rate(t, 8000, "input at 8000");
    rout.expect_rate(t, 48000, "output unchanged");
    int32_t s[DRV_STATUS_WORDS];
    in.status(s);
    EXPECT_EQ(s[3], 8000) << "status word 3: the port's rate";

    t = monotonic_ns();
    set_params({3, 52, 4, 1});   // 11025 Hz in, the output follows it
    rin.expect_rate(t, 11025, "input at 11025");
    rout.expect_rate(t, 11025, "output following the input");

    in.close();
    EXPECT_EQ(hdsp_ctl_clock_running(), 1);
    out.close();
    EXPECT_EQ(hdsp_ctl_clock_running(), 0) << "stopped with the last port";
    ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
    EXPECT_EQ(outcome(hdsp_ctl_advance(-1, 0)), EINVAL);
}

// A rate through command 4, or stored by hdsp_ctl_force_param.
void set_rate(bool force, int param, int32_t code)
{
    if (force)
        EXPECT_EQ(hdsp_ctl_force_param(param, code), 0) << "errno " << errno;
    else
        set_params({param, code});
}

// A rate change on the time line of the manual clock, time having passed
// since the last period as it passes on the thread clock between two: the
// frames due so far are moved at once, at the old rate, and from the change
// on the side counts at the new rate; none is lost or moved twice.  Both
// sides, through command 4 and hdsp_ctl_force_param, and the output
// following the input.
TEST_F(RateTest, ARateChangeMovesTheFramesDueAtTheOldRateFirst)
{
    struct Case {
        const char *label;
        bool force;
        int32_t output_first;   // the output rate's code before the change
        int param;
        int32_t code;           // the changed parameter's new code
        int in_before, in_after, out_before, out_after;   // Hz
    };
    const Case cases[] = {
        {"output 48000 to 8000", false, 0, DRV_PARAM_OUTPUT_RATE, 80, 48000, 48000, 48000, 8000},
        {"output 8000 to 48000, forced", true, 80, DRV_PARAM_OUTPUT_RATE, 0, 48000, 48000, 8000,
         48000},
        {"input 48000 to 8000", false, 0, DRV_PARAM_INPUT_RATE, 80, 48000, 8000, 48000, 48000},
        {"input 48000 to 24000, forced", true, 0, DRV_PARAM_INPUT_RATE, 16, 48000, 24000, 48000,
         48000},
        {"input 48000 to 8000, the output following", false, DRV_RATE_FOLLOW_INPUT,
         DRV_PARAM_INPUT_RATE, 80, 48000, 8000, 48000, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
        Ring in, out;
        in.start(0, 2, 4001);
        out.start(1, 2, 4001);
        ASSERT_NO_FATAL_FAILURE(set_params({DRV_PARAM_OUTPUT_RATE, c.output_first}));
        // 10 ms in a period, then 5 ms with none.
        ASSERT_EQ(hdsp_ctl_run(1, 10000000), 0);
        ASSERT_EQ(hdsp_ctl_pass_time(5000000), 0);
        EXPECT_EQ(in.info().offered, c.in_before / 100);
        EXPECT_EQ(out.info().offered, c.out_before / 100) << "nothing moves as time passes";
        ASSERT_NO_FATAL_FAILURE(set_rate(c.force, c.param, c.code));
        EXPECT_EQ(in.info().offered, c.in_before * 15 / 1000) << "15 ms at the old rate";
        EXPECT_EQ(out.info().offered, c.out_before * 15 / 1000) << "15 ms at the old rate";
        int32_t s[DRV_STATUS_WORDS];
        in.status(s);
        EXPECT_EQ(s[3], c.in_after);
        out.status(s);
        EXPECT_EQ(s[3], c.out_after);
        ASSERT_EQ(hdsp_ctl_run(1, 10000000), 0);
        EXPECT_EQ(in.info().offered, c.in_before * 15 / 1000 + c.in_after / 100)
            << "then 10 ms at the new rate";
        EXPECT_EQ(out.info().offered, c.out_before * 15 / 1000 + c.out_after / 100)
            << "then 10 ms at the new rate";
    }
}

// A storm of rate changes on the time line, each 0.7 ms after a period, at
// rates whose frames do not divide that time: the frames moved from one
// change to the next (that change's own included) stand for their stretch
// at its rate, and the stretches add up to the time passed, within a frame,
// on both sides.  Frames left to the next period labelled with the new
// rate, or the part of a frame dropped at each change, would not.
TEST_F(RateTest, AStormOfRateChangesKeepsTheTimeTheFramesStandFor)
{
    struct Rate {
        int32_t code;
        int hz;
    };
    const Rate in_rates[] = {{80, 8000}, {4, 44100}, {52, 11025}, {0, 48000}};
    const Rate out_rates[] = {{20, 22050}, {0, 48000}, {80, 8000}, {4, 44100}};
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    Ring in, out;
    in.start(0, 2, 4001);
    out.start(1, 2, 4001);
    struct Side {
        const Ring &ring;
        int hz = 48000;
        int64_t counted = 0;   // frames accounted to a stretch
        double ns = 0;         // the time they stand for
        void change(int to)
        {
            const int64_t offered = ring.info().offered;
            ns += static_cast<double>(offered - counted) * 1e9 / hz;
            counted = offered;
            hz = to;
        }
    } sides[2] = {{in}, {out}};
    int64_t passed = 0;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(hdsp_ctl_run(2, 1000000), 0);
        ASSERT_EQ(hdsp_ctl_pass_time(700000), 0);
        passed += 2700000;
        const Rate &ri = in_rates[i % 4], &ro = out_rates[i % 4];
        ASSERT_NO_FATAL_FAILURE(
            set_params({DRV_PARAM_INPUT_RATE, ri.code, DRV_PARAM_OUTPUT_RATE, ro.code}));
        sides[0].change(ri.hz);
        sides[1].change(ro.hz);
    }
    ASSERT_EQ(hdsp_ctl_run(1, 1000000), 0);
    passed += 1000000;
    for (Side &side : sides) {
        SCOPED_TRACE(&side == &sides[0] ? "input" : "output");
        side.change(side.hz);
        EXPECT_NEAR(side.ns, static_cast<double>(passed), 1e9 / 8000);
    }
}

TEST_F(RateTest, SwitchingClocksWhilePortsRun)
{
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    Ring r;
    r.start(0, 2, 2001);
    EXPECT_EQ(hdsp_ctl_clock_running(), 0) << "the manual clock has no thread";
    ASSERT_EQ(hdsp_ctl_set_clock(5.0), 0);
    EXPECT_EQ(hdsp_ctl_clock_running(), 1);
    EXPECT_EQ(outcome(hdsp_ctl_advance(1, 0)), EBUSY);
    // Drain as a reader would; whatever arrives is the ramp in order, with
    // the frames lost to overruns left out.
    int64_t next = 0;
    for (int k = 0; k < 200 && next < 20000; ++k) {
        const int32_t q = r.queued() / 2 * 2;
        const int32_t start = r.read_index();
        for (int32_t i = 0; i < q; i += 2) {
            const int32_t w = r.data()[(start + i) % r.n];
            int64_t f = next;
            while (hdsp_ramp_word(f, 0) != w && f < next + 1000000)
                ++f;
            ASSERT_EQ(r.data()[(start + i + 1) % r.n], hdsp_ramp_word(f, 1)) << "frame " << f;
            next = f + 1;
        }
        r.consume(q);
        usleep(1000);
    }
    EXPECT_GT(next, 0);
    ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
    EXPECT_EQ(hdsp_ctl_clock_running(), 0);
    const hdsp_port_info a = r.info();
    usleep(10000);
    EXPECT_EQ(r.info().offered, a.offered) << "nothing moves on the manual clock by itself";
    ASSERT_EQ(hdsp_ctl_advance(5, 0), 0);
    EXPECT_EQ(r.info().offered, a.offered + 5);
    EXPECT_EQ(outcome(hdsp_ctl_set_clock(-1.0)), EINVAL);
    EXPECT_EQ(outcome(hdsp_ctl_set_clock(INFINITY)), EINVAL);
    EXPECT_EQ(outcome(hdsp_ctl_set_clock(NAN)), EINVAL);
}

} // namespace
