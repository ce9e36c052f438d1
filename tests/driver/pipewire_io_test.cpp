// ALSA PCMs as the driver's input and output through a real PipeWire daemon
// (the PipeWire rig of tests/support/alsa_rig.h), the path a desktop user's
// "default" takes: the driver's clock runs at real time, a null sink takes
// what is played and its monitor gives it back as the default source.
// Each case runs in a process of its own with a daemon of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "alsa_rig.h"
#include "alsa_rig_client.h"
#include "audio.h"
#include "descriptors.h"
#include "driver_support.h"
#include "port_set.h"
#include "support.h"

namespace {

namespace rig = test::alsa_rig;

constexpr size_t kSignal = 24000;    // frames played: 0.5 s at 48000 Hz
constexpr size_t kRecorded = 72000;  // frames recorded: 1.5 s, room for the latency
constexpr size_t kChunk = 4800;      // frames a read port reads at once

// Who plays and who records: the driver's write or read port where a
// setting is given (HDSP_OUTPUT, HDSP_INPUT; "" for none, the driver's
// default), else the test itself through alsa-lib on "default", or aplay
// in a process of its own.
struct Route {
    const char *name;
    const char *input;    // HDSP_INPUT, or null: the test records
    const char *output;   // HDSP_OUTPUT, or null: the test plays
    // The write port closes as soon as its ring is empty, while the
    // recorder runs on: the last port's close plays out what the driver
    // holds.
    bool close_when_played = false;
    bool aplay = false;   // the test's signal played by aplay on "default"
};
const Route routes[] = {
    {"WritePortToTheSink", nullptr, "alsa"},
    {"PlayerToAReadPort", "alsa", nullptr},
    // The pipewire plugin offers S16_LE alone, both ways: the driver's
    // 16-bit path, from a write port round to a read port.
    {"S16OnlyPcmBothWays", "alsa:pipewire:FORMAT=S16_LE", "alsa:pipewire:FORMAT=S16_LE"},
    {"WritePortClosedWhenPlayed", nullptr, "alsa", true},
    // No input setting: the driver's default, the host's sound device,
    // records what another program plays.
    {"DefaultInputRecordsAnotherProgram", "", nullptr, false, true},
};

// What the driver says of its input: the setting in force, where it came
// from and why (command 21).
ALsettingrec input_setting()
{
    ALsettingrec rec = {};
    rec.side = DRV_SETTING_INPUT;
    const int m = hdsp_open(test::master_path(), O_RDWR);
    EXPECT_GE(m, 0);
    if (m >= 0) {
        EXPECT_EQ(hdsp_ioctl(m, DRV_GET_SETTING, &rec), 0);
        hdsp_close(m);
    }
    return rec;
}

// Plays frames of two 16-bit channels at 48000 Hz on "default" with aplay,
// a program of its own, from a raw file in dir; true when it played them.
bool aplay(const std::string &dir, const std::vector<int16_t> &frames)
{
    const std::string raw = dir + "/played.raw";
    if (!rig::write_file(raw, frames.data(), frames.size() * sizeof frames[0]))
        return false;
    const char *argv[] = {"aplay", "-q", "-D", "default", "-t", "raw", "-f", "S16_LE",
                          "-r", "48000", "-c", "2", raw.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "aplay", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char kNotInstalled[] = "PipeWire (pipewire, wireplumber, pw-link and the ALSA plugin of "
                             "pipewire-alsa) is not installed: scripts/bootstrap installs it";

// The ports a case opens, closed at its end before the driver's reset.
struct PipeWireTest : test::DriverTest {
    test::PortSet ports;

    void TearDown() override
    {
        ports.close_all();
        test::DriverTest::TearDown();   // the driver's PCMs closed
        test::choose_test_devices();
        snd_config_update_free_global();
    }
};

struct PipeWireRoute : PipeWireTest, testing::WithParamInterface<Route> {
    const std::vector<int16_t> played = rig::noise(kSignal, 31);
    std::vector<int16_t> recorded = std::vector<int16_t>(kRecorded * 2);
    hdsp_io_stats stats{};
    std::string counts;   // for the failure messages
    size_t at = SIZE_MAX; // the frame of recorded at which played starts

    // Starts a daemon, plays the signal and records, the recorder first so
    // that the signal's start is not missed, then finds the signal.
    void run()
    {
        const Route &r = GetParam();
        if (!rig::pipewire_installed())
            GTEST_SKIP() << kNotInstalled;
        rig::PipeWire daemon;
        ASSERT_TRUE(daemon.ok()) << daemon.error();
        if (r.input && *r.input)
            setenv("HDSP_INPUT", r.input, 1);
        else if (r.input)
            unsetenv("HDSP_INPUT");
        if (r.output)
            setenv("HDSP_OUTPUT", r.output, 1);
        ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);

        ALport in = nullptr, out = nullptr;
        snd_pcm_t *rec = nullptr;
        bool recorded_ok = false;
        std::thread recorder;
        if (r.input) {
            in = ports.open("pipewire", "r", AL_STEREO, AL_SAMPLE_16, 65536);
            ASSERT_NE(in, nullptr);
            if (!*r.input) {
                const ALsettingrec s = input_setting();
                EXPECT_EQ(s.origin, DRV_FROM_DEFAULT);
                EXPECT_EQ(s.valid, 1);
                EXPECT_STREQ(s.text, "alsa:default");
                EXPECT_STREQ(s.why, "the host's sound device");
            }
            recorder = std::thread([&] {
                for (size_t f = 0; f < kRecorded; f += kChunk)
                    if (ALreadsamps(in, recorded.data() + 2 * f, static_cast<int>(2 * kChunk)))
                        return;
                recorded_ok = true;
            });
        } else {
            rec = rig::open_pcm("default", SND_PCM_STREAM_CAPTURE, SND_PCM_FORMAT_S16_LE);
            ASSERT_NE(rec, nullptr);
            ASSERT_EQ(snd_pcm_start(rec), 0);
            recorder = std::thread([&] { recorded_ok = rig::transfer(rec, recorded.data(), kRecorded); });
        }
        bool played_ok;
        if (r.aplay) {
            played_ok = aplay(daemon.dir(), played);
        } else if (r.output) {
            // The whole signal fits in the ring: the call returns at once
            // and the clock plays it out at real time.
            out = ports.open("pipewire", "w", AL_STEREO, AL_SAMPLE_16, 2 * kSignal);
            played_ok = out && ALwritesamps(out, played.data(), static_cast<int>(played.size())) == 0;
            if (played_ok && r.close_when_played) {
                while (ALgetfilled(out) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ports.close(out);
            }
        } else {
            snd_pcm_t *play = rig::open_pcm("default", SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE);
            played_ok = play && rig::transfer(play, played.data(), kSignal) && snd_pcm_drain(play) == 0;
            if (play)
                snd_pcm_close(play);
        }
        recorder.join();
        if (rec)
            snd_pcm_close(rec);
        ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
        ports.close_all();
        ASSERT_TRUE(played_ok);
        ASSERT_TRUE(recorded_ok);
        counts = " (input: " + std::to_string(stats.input_starved) + " frames starved, " +
                 std::to_string(stats.input_xruns) + " xruns; output: " +
                 std::to_string(stats.output_xruns) + " xruns; logs in " + daemon.dir() + "/logs)";
        at = rig::find_signal(recorded, played);
        ASSERT_NE(at, SIZE_MAX) << "the played signal is not in the recording" << counts;
    }

    bool silent(size_t frame) const { return !recorded[2 * frame] && !recorded[2 * frame + 1]; }
};
struct PipeWireInOrder : PipeWireRoute {};
struct PipeWireInOnePiece : PipeWireRoute {};

// What comes is the signal's frames, bit-exact and in order, none lost,
// with nothing but silence before, after or between them.  PipeWire runs at
// 48000 Hz, the driver's rate, so nothing is resampled, and its float
// samples hold 16-bit ones exactly at unit volume.  (A noise frame of two
// zero samples, which would be taken for inserted silence, has a chance of
// 2^-32.)
TEST_P(PipeWireInOrder, TheSignalsFramesCome)
{
    ASSERT_NO_FATAL_FAILURE(run());
    if (IsSkipped())
        return;
    for (size_t f = 0; f < at; ++f)
        ASSERT_TRUE(silent(f)) << "frame " << f << " before the signal" << counts;
    size_t next = 0;
    for (size_t f = at; f < kRecorded; ++f) {
        if (silent(f))
            continue;
        ASSERT_LT(next, kSignal) << "frame " << f << " is not silent after the signal" << counts;
        ASSERT_EQ(recorded[2 * f], played[2 * next]) << "frame " << f << ", signal frame " << next << counts;
        ASSERT_EQ(recorded[2 * f + 1], played[2 * next + 1]) << "frame " << f << ", signal frame " << next << counts;
        ++next;
    }
    EXPECT_EQ(next, kSignal) << "signal frames missing at the end" << counts;
}

// The signal comes in one piece at its own length: silence, every frame of
// it, silence.
TEST_P(PipeWireInOnePiece, TheSignalComes)
{
    ASSERT_NO_FATAL_FAILURE(run());
    if (IsSkipped())
        return;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const size_t f = i / 2;
        const int16_t want = f >= at && f < at + kSignal ? played[i - 2 * at] : 0;
        ASSERT_EQ(recorded[i], want) << "frame " << f << " channel " << i % 2
                                     << ", the signal found at frame " << at << counts;
    }
    EXPECT_EQ(stats.input_xruns, 0);
    EXPECT_EQ(stats.output_xruns, 0);
}

const auto route_name = [](const testing::TestParamInfo<Route> &info) {
    return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(, PipeWireInOrder, testing::ValuesIn(routes), route_name);
INSTANTIATE_TEST_SUITE_P(Output, PipeWireInOnePiece, testing::Values(routes[0]), route_name);
INSTANTIATE_TEST_SUITE_P(Input, PipeWireInOnePiece,
                         testing::Values(routes[1], routes[2], routes[4]), route_name);

// The sound server killed (SIGKILL) or stopped (SIGSTOP, then SIGCONT or
// not) while a port streams through it.  The port goes on moving frames,
// its side left to the software clock; the close and the driver's reset
// after it return (a wait without an end shows as the test's timeout).  A
// killed server is one failed device: one line on stderr, at most eight
// xruns recovered after the kill (each recovery succeeds and the next call
// fails again), the frames after it counted as dropped or starved.
constexpr int kRecoveries = 8;   // recoveries in a row with no frame moved: failed
constexpr char kFailed[] = "; no more frames move through it\n";

// When a stopped server goes on (SIGCONT): not before the test ends,
// halfway through the frames moved after the signal, or once the close has
// begun (the close on a thread of its own, the SIGCONT from the test's).
enum class Resumed { never, midway, in_the_close };
struct ServerFault {
    const char *name;
    bool playback;
    int signal;   // SIGKILL or SIGSTOP
    Resumed resumed;
    // The output is replaced while the port is open, before its close, as
    // at the exit of a process that has not closed its ports: the sink is
    // destroyed with frames queued for the device and no finish.
    bool replaced = false;
};
const ServerFault server_faults[] = {
    {"PlaybackServerKilled", true, SIGKILL, Resumed::never},
    {"CaptureServerKilled", false, SIGKILL, Resumed::never},
    {"PlaybackServerStopped", true, SIGSTOP, Resumed::never},
    {"CaptureServerStopped", false, SIGSTOP, Resumed::never},
    {"PlaybackServerStoppedThenResumed", true, SIGSTOP, Resumed::midway},
    {"CaptureServerStoppedThenResumed", false, SIGSTOP, Resumed::midway},
    {"PlaybackServerResumedInTheClose", true, SIGSTOP, Resumed::in_the_close},
    {"CaptureServerResumedInTheClose", false, SIGSTOP, Resumed::in_the_close},
    {"OutputReplacedWhileTheServerIsStopped", true, SIGSTOP, Resumed::never, true},
};

struct PipeWireServerFault : PipeWireTest, testing::WithParamInterface<ServerFault> {};

TEST_P(PipeWireServerFault, ThePortGoesOnAndItsCloseReturns)
{
    const ServerFault &c = GetParam();
    if (!rig::pipewire_installed())
        GTEST_SKIP() << kNotInstalled;
    rig::PipeWire daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    const pid_t server = daemon.pipewire_pid();
    ASSERT_GT(server, 0);
    // A stopped server goes on before the guard stops it for good.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server};
    setenv(c.playback ? "HDSP_OUTPUT" : "HDSP_INPUT", "alsa", 1);
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    ALport p = ports.open("server", c.playback ? "w" : "r", AL_STEREO, AL_SAMPLE_16,
                          static_cast<int>(4 * kChunk * 2));
    ASSERT_NE(p, nullptr);
    std::vector<int16_t> buf = rig::noise(kChunk, 32);
    // chunks of kChunk frames through the port, at the pace of its side.
    auto move = [&](int chunks) {
        for (int i = 0; i < chunks; ++i)
            if ((c.playback ? ALwritesamps(p, buf.data(), static_cast<int>(buf.size()))
                            : ALreadsamps(p, buf.data(), static_cast<int>(buf.size()))) != 0)
                return false;
        return true;
    };
    ASSERT_TRUE(move(5)) << "through the live server";
    hdsp_io_stats before, after;
    ASSERT_EQ(hdsp_ctl_io_stats(&before), 0);
    testing::internal::CaptureStderr();
    const bool signalled = kill(server, c.signal) == 0;
    bool moved = signalled && move(5);
    if (c.resumed == Resumed::midway)
        kill(server, SIGCONT);
    moved = moved && move(5);
    const bool stats_ok = hdsp_ctl_io_stats(&after) == 0;
    const bool replaced = !c.replaced || hdsp_ctl_set_output("none") == 0;
    std::thread closer([&] { ports.close(p); });
    if (c.resumed == Resumed::in_the_close)
        kill(server, SIGCONT);
    closer.join();
    const int left = hdsp_ctl_reset();   // the PCM closed, its thread joined
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(moved) << "the port stopped moving frames after the signal";
    ASSERT_TRUE(stats_ok);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(left, 0);
    size_t failures = 0;
    for (size_t at = said.find(kFailed); at != std::string::npos; at = said.find(kFailed, at + 1))
        ++failures;
    if (c.signal == SIGKILL) {
        EXPECT_EQ(failures, 1u) << said;
        // One xrun of the live server may fall between the count before
        // and the kill.
        const int64_t xruns = c.playback ? after.output_xruns - before.output_xruns
                                         : after.input_xruns - before.input_xruns;
        EXPECT_LE(xruns, kRecoveries + 1) << said;
        if (c.playback)
            EXPECT_GT(after.output_dropped, before.output_dropped);
        else
            EXPECT_GT(after.input_starved, before.input_starved);
    } else {
        EXPECT_LE(failures, 1u) << said;
    }
}

// A program's exec'd children hold none of the descriptors that opening the
// driver's PCMs on the daemon added (the PipeWire client's socket, event
// descriptors and shared memory), while both ports stream.
TEST_F(PipeWireTest, ExecdChildrenHoldNoneOfThePcmsDescriptors)
{
    if (!rig::pipewire_installed())
        GTEST_SKIP() << kNotInstalled;
    rig::PipeWire daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
    const test::Descriptors before = test::open_descriptors();
    ASSERT_EQ(hdsp_ctl_set_input("alsa"), 0);
    ASSERT_EQ(hdsp_ctl_set_output("alsa"), 0);
    const test::Descriptors pcms = test::added(before, test::open_descriptors());
    ASSERT_FALSE(pcms.empty()) << "the PCMs opened no descriptor";
    ALport in = ports.open("fds", "r", AL_STEREO, AL_SAMPLE_16, 4 * kChunk);
    ALport out = ports.open("fds", "w", AL_STEREO, AL_SAMPLE_16, 4 * kChunk);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::vector<int16_t> frames(kChunk * 2);
    ASSERT_EQ(ALwritesamps(out, frames.data(), static_cast<int>(frames.size())), 0);
    ASSERT_EQ(ALreadsamps(in, frames.data(), static_cast<int>(frames.size())), 0);
    const std::string listing = daemon.dir() + "/child-fds.txt";
    const test::Descriptors child = test::child_descriptors(listing);
    ASSERT_EQ(child.count(1), 1u) << "the child's list is not there";
    EXPECT_EQ(test::held_by(child, pcms), "") << "the child holds these";
}

INSTANTIATE_TEST_SUITE_P(, PipeWireServerFault, testing::ValuesIn(server_faults),
                         [](const testing::TestParamInfo<ServerFault> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
