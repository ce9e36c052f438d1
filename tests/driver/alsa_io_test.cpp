// ALSA PCMs as the driver's input and output, through the library's ports on
// the manual clock, against the file rig (tests/support/alsa_rig.h): a raw input
// file behind "rig_capture", a WAV file behind "rig_playback", both S16_LE
// stereo at 48000 Hz behind plug.  Each case runs in a process of its own
// (the rig sets the environment, and a device fault stays armed).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "alsa_rig.h"
#include "alsa_rig_client.h"
#include "audio.h"
#include "bad_setting.h"
#include "descriptors.h"
#include "driver_support.h"
#include "port_set.h"
#include "rng.h"
#include "support.h"

namespace {

namespace rig = test::alsa_rig;

using test::tasks;

constexpr size_t kStep = 4096;          // frames the tests move at a time
constexpr size_t kFifoFrames = 32768;   // a device thread's buffer
constexpr size_t kPeriod = 1024;        // frames a device thread asks for at once
// The longest wait for a device thread to catch up: it has a few ms of work
// (with a device error, 127 ms of back-off too), but on a loaded 2-core
// machine it may be kept off its core for seconds.  A thread that never
// catches up fails here, before the entry's timeout.
constexpr int kSettleMs = 30000;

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
        test::choose_test_devices();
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

    // Random 24-bit words for a 24-bit read port, written to the rig's input
    // file as the S32 samples w << 8.  The device is then S32_LE, so plug
    // converts nothing: the rig's file plugin under a converting plug skips
    // input frames on capture (arecord shows it too), which would hide what
    // the driver does.
    std::vector<int32_t> capture_input(uint64_t seed, size_t frames)
    {
        rig::use_file_rig(dir.file("in.raw"), dir.file("out.wav"), rig::Device{"S32_LE"});
        std::vector<int32_t> words(frames * 2), in(words.size());
        test::Rng rng{seed};
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = rng.range(-8388608, 8388607);
            in[i] = static_cast<int32_t>(static_cast<uint32_t>(words[i]) << 8);
        }
        EXPECT_TRUE(rig::write_file(dir.file("in.raw"), in.data(), in.size() * 4));
        return words;
    }

    // frames stereo frames from a 24-bit read port, kStep at a time, the
    // capture thread caught up before each step.
    static std::vector<int32_t> record(ALport p, size_t frames)
    {
        std::vector<int32_t> got(frames * 2);
        for (size_t at = 0; at < frames;) {
            const size_t n = std::min(frames - at, kStep);
            EXPECT_EQ(hdsp_ctl_io_settle(kSettleMs), 0);
            EXPECT_EQ(hdsp_ctl_advance(static_cast<long>(n), 0), 0);
            EXPECT_EQ(ALreadsamps(p, got.data() + at * 2, static_cast<int>(n * 2)), 0);
            at += n;
        }
        return got;
    }

    // The frame of a recording at which the input's first frames start
    // (the device may give a little before them), or slack when they are
    // not in its first slack frames.
    static size_t find_start(const std::vector<int32_t> &words, const std::vector<int32_t> &got,
                             size_t slack)
    {
        size_t offset = 0;
        while (offset < slack &&
               !std::equal(words.begin(), words.begin() + 64, got.begin() + offset * 2))
            ++offset;
        return offset;
    }

    // Random stereo 16-bit samples played through a 16-bit write port, kStep
    // frames at a time, the playback thread caught up after each step;
    // before step fault_at (and, for bursts above 1, every other step after
    // it until there have been bursts) the next count writes of the thread
    // fail with -err.  The stream on stderr while it plays goes to *said.
    std::vector<int16_t> play(ALport p, size_t frames, size_t fault_at, int err, int count,
                              std::string *said, size_t bursts = 1)
    {
        const std::vector<int16_t> written = rig::noise(frames, 22);
        testing::internal::CaptureStderr();
        for (size_t at = 0, step = 0; at < frames; ++step) {
            if (step >= fault_at && (step - fault_at) % 2 == 0 && (step - fault_at) / 2 < bursts) {
                EXPECT_EQ(hdsp_ctl_alsa_fault(1, err, count), 0);
            }
            const size_t n = std::min(frames - at, kStep);
            EXPECT_EQ(ALwritesamps(p, written.data() + at * 2, static_cast<int>(n * 2)), 0);
            EXPECT_EQ(hdsp_ctl_advance(0, static_cast<long>(n)), 0);
            EXPECT_EQ(hdsp_ctl_io_settle(kSettleMs), 0);
            at += n;
        }
        *said = testing::internal::GetCapturedStderr();
        return written;
    }

    // The samples of the rig's WAV file once the output is out of service
    // (the PCM closed: the file's lengths are fixed up), checked to be what
    // the driver writes through plug: stereo 16-bit at 48000 Hz.
    std::vector<int16_t> played()
    {
        EXPECT_EQ(hdsp_ctl_reset(), 0);
        const rig::Wav wav = rig::read_wav(dir.file("out.wav"));
        EXPECT_TRUE(wav.ok);
        EXPECT_EQ(wav.channels, 2u);
        EXPECT_EQ(wav.rate, 48000u);
        EXPECT_EQ(wav.bits, 16u);
        std::vector<int16_t> samples(wav.data.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(wav.data[2 * i] | wav.data[2 * i + 1] << 8);
        return samples;
    }
};

// The rig's input file comes through a 24-bit read port word for word (an
// S32 sample s is the word s >> 8), from its first frame or a little after
// it.
TEST_F(AlsaTest, ACaptureSourceGivesTheDevicesSamples)
{
    constexpr size_t frames = 24000, slack = 4096;
    const std::vector<int32_t> words = capture_input(21, frames + 2 * slack);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ALport p = open("r", AL_SAMPLE_24);
    ASSERT_NE(p, nullptr);
    const std::vector<int32_t> got = record(p, frames + slack);
    const size_t offset = find_start(words, got, slack);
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
    std::string said;
    const std::vector<int16_t> written = play(p, frames, SIZE_MAX, 0, 0, &said);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.output_threaded, 1);
    EXPECT_EQ(stats.output_frames, static_cast<int64_t>(frames));
    EXPECT_EQ(stats.output_dropped, 0);
    close(p);
    const std::vector<int16_t> samples = played();
    ASSERT_EQ(samples.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(samples[i], written[i]) << "sample " << i;
}

// Device errors on either side, injected into the device thread's reads or
// writes while the ports stream.  An xrun or a suspend is recovered on the
// real PCM and counted, and the audio goes on where it was (the failed call
// moved nothing, so nothing is lost); any other error ends that PCM's I/O
// with one line on stderr, naming it and the error, while the port runs on.
// So does a ninth recovery in a row with no frame moved between: a device
// whose every recovery succeeds while the next call fails again (a sound
// server that has gone away) has failed, its xruns counted stop at eight,
// and its side goes on without it.  Rows of eight, with frames moved
// between them, are recovered.
constexpr int kRecoveries = 8;   // recoveries in a row with no frame moved: failed

struct DeviceError {
    const char *name;
    int err;
    int count;        // faults in a row
    int bursts;       // rows of faults, with frames moved between them
    bool recovered;
    int xruns;        // the xruns counted
    const char *why;  // what the line of a failed device says beside the error
};
const char kEndless[] = " after 8 recoveries in a row with no frame moved";
const DeviceError device_errors[] = {
    {"xrun", EPIPE, 2, 1, true, 2, ""},
    {"suspend", ESTRPIPE, 1, 1, true, 1, ""},
    {"hard", EIO, 1, 1, false, 0, ""},
    {"xruns_up_to_the_bound", EPIPE, kRecoveries, 1, true, kRecoveries, ""},
    {"rows_of_xruns", EPIPE, kRecoveries, 2, true, 2 * kRecoveries, ""},
    {"xruns_past_the_bound", EPIPE, kRecoveries + 1, 1, false, kRecoveries, kEndless},
    {"endless_xruns", EPIPE, INT_MAX, 1, false, kRecoveries, kEndless},
    {"endless_suspend", ESTRPIPE, INT_MAX, 1, false, kRecoveries, kEndless},
};

struct AlsaDeviceError : AlsaTest, testing::WithParamInterface<DeviceError> {
    // The line a device that fails with err gives.
    static std::string failed_line(const char *pcm, int err, const char *why)
    {
        return std::string("hdsp: ALSA PCM ") + pcm + ": " + strerror(err) + why +
               "; no more frames move through it\n";
    }
};

// Capture: the fault comes once the thread has filled its buffer (a second
// row of faults once the port has read that buffer and a step).  A
// recovered error leaves the recording the input, frame for frame; after a
// failure the port reads what the buffer held, then silence counted as
// starved frames.
TEST_P(AlsaDeviceError, OnCapture)
{
    const DeviceError &c = GetParam();
    constexpr size_t frames = 2 * kFifoFrames + kStep, slack = 4096;
    const std::vector<int32_t> words = capture_input(23, frames + slack);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ALport p = open("r", AL_SAMPLE_24);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(hdsp_ctl_io_settle(kSettleMs), 0);
    ASSERT_EQ(hdsp_ctl_alsa_fault(0, c.err, c.count), 0);
    testing::internal::CaptureStderr();
    std::vector<int32_t> got = record(p, kFifoFrames + kStep);
    if (c.bursts > 1) {
        ASSERT_EQ(c.bursts, 2);
        ASSERT_EQ(hdsp_ctl_alsa_fault(0, c.err, c.count), 0);
    }
    const std::vector<int32_t> rest = record(p, frames - kFifoFrames - kStep);
    got.insert(got.end(), rest.begin(), rest.end());
    const std::string said = testing::internal::GetCapturedStderr();
    const size_t offset = find_start(words, got, slack);
    ASSERT_LT(offset, slack) << "the input file's first frames are not in the recording";
    // Frames of the input in the recording, from offset on.
    size_t kept = 0;
    while (offset + kept < frames && got[(offset + kept) * 2] == words[kept * 2] &&
           got[(offset + kept) * 2 + 1] == words[kept * 2 + 1])
        ++kept;
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_frames + stats.input_starved, static_cast<int64_t>(frames));
    EXPECT_EQ(stats.input_xruns, c.xruns);
    if (c.recovered) {
        EXPECT_EQ(offset + kept, frames) << "the input is not whole after the error";
        EXPECT_EQ(stats.input_starved, 0);
        EXPECT_EQ(said, "");
    } else {
        // What the buffer held when the fault came: at least all but a period.
        EXPECT_GE(offset + kept, kFifoFrames - kPeriod);
        EXPECT_LT(offset + kept, frames);
        for (size_t i = (offset + kept) * 2; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0) << "sample " << i << " after the device's end";
        EXPECT_EQ(stats.input_frames, static_cast<int64_t>(offset + kept));
        EXPECT_EQ(stats.input_starved, static_cast<int64_t>(frames - offset - kept));
        EXPECT_EQ(said, failed_line("rig_capture", c.err, c.why));
    }
    close(p);
}

// Playback: the fault comes after two steps, all written to the PCM.  A
// recovered error leaves the WAV file what the port played; after a failure
// it holds the first two steps, the port's ring is drained all the same,
// and the frames after them are counted as dropped.
TEST_P(AlsaDeviceError, OnPlayback)
{
    const DeviceError &c = GetParam();
    constexpr size_t frames = 6 * kStep, fault_at = 2;
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ALport p = open("w");
    ASSERT_NE(p, nullptr);
    std::string said;
    const std::vector<int16_t> written =
        play(p, frames, fault_at, c.err, c.count, &said, static_cast<size_t>(c.bursts));
    EXPECT_EQ(ALgetfilled(p), 0) << "the port's ring is not drained";
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.output_frames, static_cast<int64_t>(frames));
    EXPECT_EQ(stats.output_xruns, c.xruns);
    EXPECT_EQ(stats.output_dropped, c.recovered ? 0 : static_cast<int64_t>(frames - fault_at * kStep));
    EXPECT_EQ(said, c.recovered ? "" : failed_line("rig_playback", c.err, c.why));
    close(p);
    const std::vector<int16_t> samples = played();
    const size_t kept = c.recovered ? frames : fault_at * kStep;
    ASSERT_EQ(samples.size(), kept * 2);
    for (size_t i = 0; i < kept * 2; ++i)
        ASSERT_EQ(samples[i], written[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(, AlsaDeviceError, testing::ValuesIn(device_errors),
                         [](const testing::TestParamInfo<DeviceError> &info) {
                             return std::string(info.param.name);
                         });

// After a hard error the playback thread goes on taking the frames the
// clock hands over and throws them away: each of them is counted as
// dropped, so that a user can see that the output lost them, and the line
// at the end of service says that they could not be written (it used to
// say that the device thread fell behind, with a count of no xruns).
TEST_F(AlsaTest, AHardErrorOnPlaybackCountsTheFramesItDrops)
{
    constexpr size_t frames = 6 * kStep, fault_at = 2;
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ALport p = open("w");
    ASSERT_NE(p, nullptr);
    std::string said;
    play(p, frames, fault_at, EIO, 1, &said);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.output_dropped, static_cast<int64_t>(frames - fault_at * kStep));
    close(p);
    testing::internal::CaptureStderr();
    ASSERT_EQ(hdsp_ctl_reset(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hdsp: output ALSA PCM rig_playback: " + std::to_string(frames - fault_at * kStep) +
                  " frames dropped that could not be written\n");
}

// The device threads act on the clock's requests when they are made, not at
// their next poll: with the poll an hour long, each step below completes
// only if the request wakes the thread (a thread that sleeps on shows as
// the test's timeout).  Each request comes once the thread has gone to
// sleep with nothing left to do (hdsp_ctl_io_sleeps), so that it cannot
// find the request by looking before it sleeps.
constexpr long kHour = 3600000;

// Waits, without a bound of its own, until the device thread has begun a
// sleep after the sleeps counted before (the count of hdsp_ctl_io_sleeps
// then), and returns the count.
long asleep(long before)
{
    long n;
    while ((n = hdsp_ctl_io_sleeps()) <= before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return n;
}

// Capture: the start of a session and a rate change, each served and the
// buffer filled again, so that the port reads no silence.
TEST_F(AlsaTest, TheClocksRequestsWakeTheCaptureThread)
{
    const std::vector<int32_t> words = capture_input(25, 4 * kFifoFrames);
    ASSERT_EQ(hdsp_ctl_set_poll_ms(kHour), 0);
    long sleeps = hdsp_ctl_io_sleeps();
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    sleeps = asleep(sleeps);
    ALport p = open("r", AL_SAMPLE_24);   // the session starts
    ASSERT_NE(p, nullptr);
    sleeps = asleep(sleeps);
    ASSERT_EQ(hdsp_ctl_io_settle(0), 0) << "the buffer is not full";
    std::vector<int32_t> got(kStep * 2);
    ASSERT_EQ(hdsp_ctl_advance(kStep, 0), 0);
    ASSERT_EQ(ALreadsamps(p, got.data(), static_cast<int>(got.size())), 0);
    // The change drops the old frames at once; the thread acknowledges it
    // and fills the buffer with frames at the new rate.
    ASSERT_NO_FATAL_FAILURE(set_rate(3, 24000));
    asleep(sleeps);
    ASSERT_EQ(hdsp_ctl_advance(kStep, 0), 0);
    ASSERT_EQ(ALreadsamps(p, got.data(), static_cast<int>(got.size())), 0);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_frames, static_cast<int64_t>(2 * kStep));
    EXPECT_EQ(stats.input_starved, 0);
    close(p);
}

// A request drops what the buffer holds when it is made, and the thread,
// woken by it, fills the buffer again with frames made after it: a rate
// change with the buffer full and the thread asleep leaves the thread
// caught up and the next step without silence.  (The capture thread used to
// find the buffer still full of the old frames, which the clock dropped only
// once it had seen the acknowledgement, without waking the thread: it slept
// on, its poll an hour, with the buffer empty.)
TEST_F(AlsaTest, ARequestOnAFullBufferDropsItsFramesAndTheThreadFillsItAgain)
{
    capture_input(28, 4 * kFifoFrames);
    ASSERT_EQ(hdsp_ctl_set_poll_ms(kHour), 0);
    long sleeps = hdsp_ctl_io_sleeps();
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    sleeps = asleep(sleeps);
    ALport p = open("r", AL_SAMPLE_24);
    ASSERT_NE(p, nullptr);
    sleeps = asleep(sleeps);
    ASSERT_EQ(hdsp_ctl_io_settle(0), 0) << "the buffer is not full";
    ASSERT_NO_FATAL_FAILURE(set_rate(3, 24000));
    asleep(sleeps);
    ASSERT_EQ(hdsp_ctl_io_settle(5000), 0) << "the thread has not filled the buffer again";
    std::vector<int32_t> got(kStep * 2);
    ASSERT_EQ(hdsp_ctl_advance(kStep, 0), 0);
    ASSERT_EQ(ALreadsamps(p, got.data(), static_cast<int>(got.size())), 0);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_frames, static_cast<int64_t>(kStep));
    EXPECT_EQ(stats.input_starved, 0);
    close(p);
}

// Playback: the frames handed over before the last port closes are written
// and the close returns, woken by the finish alone; the WAV file holds them.
TEST_F(AlsaTest, AFinishWakesThePlaybackThread)
{
    ASSERT_EQ(hdsp_ctl_set_poll_ms(kHour), 0);
    const long sleeps = hdsp_ctl_io_sleeps();
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    asleep(sleeps);
    ALport p = open("w");
    ASSERT_NE(p, nullptr);
    const std::vector<int16_t> written = rig::noise(kStep, 26);
    ASSERT_EQ(ALwritesamps(p, written.data(), static_cast<int>(written.size())), 0);
    ASSERT_EQ(hdsp_ctl_advance(0, kStep), 0);
    close(p);
    const std::vector<int16_t> samples = played();
    ASSERT_EQ(samples.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(samples[i], written[i]) << "sample " << i;
}

// A program's exec'd children hold none of the descriptors that alsa-lib and
// its plugins opened for the driver's PCMs (the file rig's null and file
// plugins open theirs inheritable): of the descriptors that the two PCMs'
// opens added, none is in the list that a child run through system() makes
// of its own, while both ports stream.
TEST_F(AlsaTest, ExecdChildrenHoldNoneOfThePcmsDescriptors)
{
    capture_input(27, 2 * kFifoFrames);
    const test::Descriptors before = test::open_descriptors();
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    const test::Descriptors pcms = test::added(before, test::open_descriptors());
    ASSERT_FALSE(pcms.empty()) << "the PCMs opened no descriptor";
    ALport in = open("r", AL_SAMPLE_24), out = open("w");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::vector<int16_t> frames(kStep * 2);
    ASSERT_EQ(ALwritesamps(out, frames.data(), static_cast<int>(frames.size())), 0);
    ASSERT_EQ(hdsp_ctl_advance(kStep, kStep), 0);
    const std::string listing = dir.file("child-fds.txt");
    const test::Descriptors child = test::child_descriptors(listing);
    ASSERT_EQ(child.count(1), 1u) << "the child's list is not there";
    ASSERT_EQ(child.at(1), listing);
    EXPECT_EQ(test::held_by(child, pcms), "") << "the child holds these";
    close(in);
    close(out);
}

// With the clock at real time a PCM is the clock of its side from its own
// thread: each period it captures goes straight into the read ports' rings.
// The rig gives frames as fast as they are read, so the ring fills with the
// input's first frames, in order and none lost, and overruns after them.
// Both sides are devices (the output has no write port: nothing to play),
// so the clock thread runs no period meanwhile: it used to wake every 10 ms
// to move what the device thread had handed over.
TEST_F(AlsaTest, ADevicePacedCaptureFillsTheRingInOrderWhileTheClockSleeps)
{
    constexpr size_t queue = 32768, slack = 4096;   // open()'s queue of 65536 samples
    const std::vector<int32_t> words = capture_input(29, 4 * queue);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport p = open("r", AL_SAMPLE_24);
    ASSERT_NE(p, nullptr);
    hdsp_port_info info{};
    // Waits until the port has been offered at least frames.
    auto offered = [&](int64_t frames) {
        for (int ms = 0; ms < kSettleMs; ++ms) {
            if (hdsp_ctl_port_info(ALgetfd(p), &info) != 0)
                return false;
            if (info.offered >= frames)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(offered(static_cast<int64_t>(queue))) << "the ring did not fill";
    // The clock thread's first period, which finds nothing to pace (the
    // thread may start after the device has filled the ring).
    for (int ms = 0; ms < kSettleMs && hdsp_ctl_clock_periods() == 0; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long periods = hdsp_ctl_clock_periods();
    ASSERT_GT(periods, 0) << "the clock thread has not started";
    // More of the device's periods, and time for several of the clock's.
    ASSERT_TRUE(offered(info.offered + static_cast<int64_t>(2 * queue)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hdsp_ctl_clock_periods(), periods) << "the clock thread ran periods";
    EXPECT_GT(info.overruns, 0);
    std::vector<int32_t> got((queue - 1) * 2);
    ASSERT_EQ(ALreadsamps(p, got.data(), static_cast<int>(got.size())), 0);
    const size_t offset = find_start(words, got, slack);
    ASSERT_LT(offset, slack) << "the input file's first frames are not in the ring";
    for (size_t i = 0; i < (queue - 1 - offset) * 2; ++i)
        ASSERT_EQ(got[offset * 2 + i], words[i]) << "sample " << i << " (offset " << offset << ")";
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_starved, 0);
    EXPECT_EQ(stats.input_xruns, 0);
    close(p);
}

// The PCM's period and buffer follow the ports' queues where the device
// paces its side: a quarter of the smallest queue a period (from 32 to 2048
// frames), four periods to a playback buffer (a capture PCM keeps the
// buffer it was opened with, 4096 frames, and is read in such periods); or,
// with HDSP_LATENCY=MS, as if every queue were MS milliseconds, from the
// open on.  Capture is sized as its session starts, playback as it starts
// playing.
struct Buffering {
    const char *name;
    const char *latency;   // HDSP_LATENCY, or null
    int queue;             // frames
    long period;
};
const Buffering bufferings[] = {
    {"a_quarter_of_the_queue", nullptr, 1024, 256},
    {"a_long_queue_long_periods", nullptr, 96000, 2048},
    {"a_short_queue", nullptr, 64, 32},
    {"the_setting_over_the_queue", "100", 1024, 1200},
};

struct AlsaBuffering : AlsaTest, testing::WithParamInterface<Buffering> {
    void TearDown() override
    {
        AlsaTest::TearDown();
        unsetenv("HDSP_LATENCY");
    }
    // Waits until the device of stream has period (a bounded wait: the
    // device thread sizes it before its first read or write).
    static bool sized(int stream, long period, long *buffer)
    {
        long got = 0;
        for (int ms = 0; ms < kSettleMs; ++ms) {
            if (hdsp_ctl_device_buffer(stream, &got, buffer) == 0 && got == period)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the device's period is " << got << ", not " << period;
        return false;
    }
};

TEST_P(AlsaBuffering, TheDeviceHoldsAQuarterOfTheQueueAPeriod)
{
    const Buffering &c = GetParam();
    if (c.latency)
        setenv("HDSP_LATENCY", c.latency, 1);
    capture_input(30, 4 * 32768);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    long period = 0, buffer = 0;
    // As opened: the default, or the setting's.
    ASSERT_EQ(hdsp_ctl_device_buffer(0, &period, &buffer), 0);
    EXPECT_EQ(period, c.latency ? c.period : 1024);
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport in = ports.open("alsa", "r", AL_STEREO, AL_SAMPLE_16, 2 * c.queue);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(sized(0, c.period, &buffer));
    EXPECT_EQ(buffer, c.latency ? 4 * c.period : 4096);
    ALport out = ports.open("alsa", "w", AL_STEREO, AL_SAMPLE_16, 2 * c.queue);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(sized(1, c.period, &buffer));
    EXPECT_EQ(buffer, 4 * c.period);
    ports.close_all();
}

INSTANTIATE_TEST_SUITE_P(, AlsaBuffering, testing::ValuesIn(bufferings),
                         [](const testing::TestParamInfo<Buffering> &info) {
                             return std::string(info.param.name);
                         });

// The playback thread takes a write port's ring a device period at a time
// (a quarter of the port's queue, 256 frames of 1024), so the queue drains
// in steps of a period and never by more at once: every count of frames
// the port has been offered (taken from its ring, or played as silence for
// want of them) is a whole number of periods.  The rig takes every period
// at once, so the ring runs dry and the rest is silence.  (The clock used
// to take what kept 20 ms queued before the device, about 960 frames and
// then what the device had taken since.)
TEST_F(AlsaTest, AWritePortsRingDrainsADevicePeriodAtATime)
{
    constexpr int queue = 1024, period = 256;
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport p = ports.open("alsa", "w", AL_STEREO, AL_SAMPLE_16, 2 * queue);
    ASSERT_NE(p, nullptr);
    const std::vector<int16_t> written = rig::noise(4 * queue, 33);
    hdsp_port_info info{};
    int64_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ALwritesamps(p, written.data() + i * 2 * queue / 2, queue), 0);
        for (int look = 0; look < 50; ++look) {
            ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
            ASSERT_EQ(info.offered % period, 0) << "offered " << info.offered << ", frames " << info.frames;
            seen = std::max(seen, info.offered);
        }
    }
    EXPECT_GT(info.frames, 0);
    EXPECT_GT(seen, 0);
    ports.close_all();
}

// A port with a smaller queue that opens while the device runs counts from
// the next session: the PCM is sized only while it holds nothing to keep.
TEST_F(AlsaTest, ASmallerQueueCountsFromTheNextSession)
{
    capture_input(31, 4 * 32768);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    long period = 0, buffer = 0;
    ALport big = ports.open("alsa", "r", AL_STEREO, AL_SAMPLE_16, 2 * 8192);
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(AlsaBuffering::sized(0, 2048, &buffer));
    ALport small = ports.open("alsa", "r", AL_STEREO, AL_SAMPLE_16, 2 * 1024);
    ASSERT_NE(small, nullptr);
    std::vector<int16_t> frames(2 * 512);
    ASSERT_EQ(ALreadsamps(small, frames.data(), static_cast<int>(frames.size())), 0);
    ASSERT_EQ(hdsp_ctl_device_buffer(0, &period, &buffer), 0);
    EXPECT_EQ(period, 2048) << "sized again within the session";
    ports.close_all();
    small = ports.open("alsa", "r", AL_STEREO, AL_SAMPLE_16, 2 * 1024);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(AlsaBuffering::sized(0, 256, &buffer));
    ports.close_all();
}

// A PCM that will not open, or that refuses every format the driver asks
// for, fails the open of a port of its direction with one line naming the
// setting, its value and the reason (alsa-lib's own messages kept off the
// stream); the library reports code 4; a port of the other direction opens;
// no thread is left; the next open, the setting gone, works.
TEST_F(AlsaTest, AnUnusablePcmIsABadSettingOfItsSideWithCodeFour)
{
    const test::BadSetting cases[] = {
        {"HDSP_INPUT", "alsa:no_such_pcm", "cannot open the PCM: "},
        {"HDSP_OUTPUT", "alsa:no_such_pcm", "cannot open the PCM: "},
        // The rig's capture with no input file: the file plugin fails the open.
        {"HDSP_INPUT", "alsa:rig_capture", "cannot open the PCM: "},
        // mu-law only, in both directions.
        {"HDSP_INPUT", "alsa:rig_mulaw", "the PCM cannot be used: it refuses every format"},
        {"HDSP_OUTPUT", "alsa:rig_mulaw", "the PCM cannot be used: it refuses every format"},
    };
    for (const test::BadSetting &c : cases) {
        test::expect_bad_setting(c, {test::Reader::port_open});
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
    ASSERT_EQ(hdsp_ctl_io_settle(kSettleMs), 0);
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

// The frame time of a write port whose device paces its side tells the frame
// the device has played: F less what the device and the driver's resampler
// still hold of the frames taken from the ring.  The rig's null device plays
// at once what it is given, so at the device's own rate nothing lies below
// the ring and the frame is F; an 8000 Hz port into the rig's 48000 Hz device
// goes through the resampler, which holds frames taken and not yet played:
// besides its filter, up to about a block of its input (1024 frames at this
// rate; 1000 to 1300 were seen with the ring run dry), so that under 2048
// lie below.  The frame never goes
// backwards, never passes F, and its time is never later than now.  (The
// frame time used to give F and the time the ring was last taken from, so
// that a program's prediction of when it would hear a frame was early by
// everything below the ring.)
struct Below {
    const char *name;
    int rate;
    int64_t least, most;   // frames taken and not yet played
};
const Below belows[] = {{"SameRate", 48000, 0, 0}, {"Resampled", 8000, 1, 2048}};

struct AlsaBelow : AlsaTest, testing::WithParamInterface<Below> {};

TEST_P(AlsaBelow, TheFrameTimeOfAWritePortIsTheFrameTheDevicePlayed)
{
    const Below &c = GetParam();
    constexpr int frames = 4096;
    ASSERT_NO_FATAL_FAILURE(set_rate(4, c.rate));
    ASSERT_EQ(hdsp_ctl_set_output("alsa:rig_playback"), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport p = ports.open("alsa", "w", AL_STEREO, AL_SAMPLE_16, 2 * frames);
    ASSERT_NE(p, nullptr);
    const std::vector<int16_t> written = rig::noise(frames, 44);
    ASSERT_EQ(ALwritesamps(p, written.data(), 2 * frames), 0);
    // Every frame taken, and then two periods of the device's thread, each
    // of which looks at what lies below the ring before it runs.  (A period
    // may take the last frames and go on past them with silence, so that
    // only the next one measures with every frame taken.)
    hdsp_port_info info{};
    int64_t last_frame = -1, last_time = 0, full_offered = -1;
    int periods_after = 0;
    for (int look = 0; look < 30000; ++look) {
        // The frame time first: F read after it can only be larger.
        int64_t frame = 0, time = 0;
        ASSERT_EQ(ALgetframetime(p, &frame, &time), 0);
        ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
        ASSERT_GE(frame, last_frame);
        ASSERT_GE(time, last_time);
        ASSERT_LE(frame, info.frames);
        last_frame = frame;
        last_time = time;
        if (info.frames == frames) {
            if (full_offered >= 0 && info.offered > full_offered)
                ++periods_after;
            full_offered = info.offered;
            if (periods_after == 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(info.frames, frames);
    ASSERT_EQ(periods_after, 2);
    int64_t frame = 0, time = 0;
    ASSERT_EQ(ALgetframetime(p, &frame, &time), 0);
    EXPECT_GE(frames - frame, c.least) << "frame " << frame;
    EXPECT_LE(frames - frame, c.most) << "frame " << frame;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_LE(time, int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
    int64_t number = 0;
    ASSERT_EQ(ALgetframenumber(p, &number), 0);
    EXPECT_EQ(number, frames) << "the frame number stays the ring's";
    ports.close_all();
}

INSTANTIATE_TEST_SUITE_P(, AlsaBelow, testing::ValuesIn(belows),
                         [](const testing::TestParamInfo<Below> &info) {
                             return std::string(info.param.name);
                         });

// A read port whose device paces its side: its frame time tells the frame
// the device took, F plus what the device, the resampler and the capture
// thread's buffer hold that the rings have not yet had.  The rig's null
// device holds nothing once read, so at the device's own rate the frame is
// F; a 48000 Hz device into an 8000 Hz port goes through the resampler,
// which keeps what it is given until it has a block of it to filter (up to
// about 200 ms of it here).  The port is never read, so that once its
// ring is full (overruns counted) F stands still and the frame time can be
// set beside it.  The frame never goes backwards and is never below F.
// (The frame time used to give F alone.)
struct Ahead {
    const char *name;
    int rate;
    int64_t least, most;   // frames taken and not in the ring
};
const Ahead aheads[] = {{"SameRate", 48000, 0, 0}, {"Resampled", 8000, 1, 2000}};

struct AlsaAhead : AlsaTest, testing::WithParamInterface<Ahead> {};

TEST_P(AlsaAhead, TheFrameTimeOfAReadPortIsTheFrameTheDeviceTook)
{
    const Ahead &c = GetParam();
    const std::vector<int32_t> words = capture_input(45, 1 << 20);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_NO_FATAL_FAILURE(set_rate(3, c.rate));
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport p = ports.open("alsa", "r", AL_STEREO, AL_SAMPLE_24, 65536);
    ASSERT_NE(p, nullptr);
    hdsp_port_info info{};
    int64_t frame = -1, time = 0, last_frame = -1, last_time = 0;
    for (int look = 0; look < 30000; ++look) {
        ASSERT_EQ(ALgetframetime(p, &frame, &time), 0);
        ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
        ASSERT_GE(frame, last_frame);
        ASSERT_GE(time, last_time);
        last_frame = frame;
        last_time = time;
        if (info.overruns > 2 * static_cast<int64_t>(kPeriod))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(info.overruns, 2 * static_cast<int64_t>(kPeriod));
    ASSERT_EQ(ALgetframetime(p, &frame, &time), 0);
    ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
    EXPECT_EQ(info.frames, 32768) << "the ring full";
    EXPECT_GE(frame - info.frames, c.least) << "frame " << frame << ", F " << info.frames;
    EXPECT_LE(frame - info.frames, c.most) << "frame " << frame << ", F " << info.frames;
    ports.close_all();
}

INSTANTIATE_TEST_SUITE_P(, AlsaAhead, testing::ValuesIn(aheads),
                         [](const testing::TestParamInfo<Ahead> &info) {
                             return std::string(info.param.name);
                         });

// A device-paced side handed to the manual clock (the control interface's
// switch) gives F from its next period on, behind the frame the device was
// known to have taken: what was told stands, so that the frame time never
// goes backwards.  The port is never read, so F stands still at the full
// ring throughout.
TEST_F(AlsaTest, TheFrameTimeOfAReadPortStaysWhenTheClockTakesOverFromTheDevice)
{
    const std::vector<int32_t> words = capture_input(46, 1 << 20);
    ASSERT_EQ(hdsp_ctl_set_input("alsa:rig_capture"), 0);
    ASSERT_NO_FATAL_FAILURE(set_rate(3, 8000));
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport p = ports.open("alsa", "r", AL_STEREO, AL_SAMPLE_24, 65536);
    ASSERT_NE(p, nullptr);
    hdsp_port_info info{};
    int64_t frame = 0, time = 0;
    for (int look = 0; look < 30000; ++look) {
        ASSERT_EQ(ALgetframetime(p, &frame, &time), 0);
        ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
        if (info.overruns > 2 * static_cast<int64_t>(kPeriod) && frame > info.frames)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(frame, info.frames) << "the device's frame, ahead of the full ring's";
    ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
    ASSERT_EQ(hdsp_ctl_run(2, 10000000), 0);
    int64_t later = 0, later_time = 0;
    ASSERT_EQ(ALgetframetime(p, &later, &later_time), 0);
    ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
    EXPECT_EQ(info.frames, 32768) << "the ring full";
    EXPECT_GE(later, frame);
    EXPECT_GE(later_time, time);
    ports.close_all();
}

// With no setting, each side's default device (the rig's, which opens) is
// opened only by the first port of that side: a program that only plays
// does not open the capture device, one that only records not the playback
// device.  Until then the side is said to be the default device all the
// same.
TEST_F(AlsaTest, ASidesDefaultDeviceIsOpenedOnlyForAPortOfThatSide)
{
    const std::vector<int32_t> words = capture_input(47, 1 << 16);
    unsetenv("HDSP_INPUT");
    unsetenv("HDSP_OUTPUT");
    ASSERT_EQ(hdsp_ctl_reset(), 0);
    long period = 0, buffer = 0;
    ALport w = open("w");
    ASSERT_NE(w, nullptr);
    errno = 0;
    EXPECT_EQ(hdsp_ctl_device_buffer(0, &period, &buffer), -1) << "the capture device is open";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(hdsp_ctl_device_buffer(1, &period, &buffer), 0) << strerror(errno);
    ALsettingrec rec = {};
    rec.side = DRV_SETTING_INPUT;
    const int m = hdsp_open(test::master_path(), O_RDWR);
    ASSERT_GE(m, 0);
    ASSERT_EQ(hdsp_ioctl(m, DRV_GET_SETTING, &rec), 0);
    hdsp_close(m);
    EXPECT_STREQ(rec.text, "alsa:default");
    EXPECT_EQ(rec.origin, DRV_FROM_DEFAULT);
    close(w);
    ALport r = open("r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hdsp_ctl_device_buffer(0, &period, &buffer), 0) << strerror(errno);
}

} // namespace
