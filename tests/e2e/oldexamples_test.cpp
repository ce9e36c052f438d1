// The old-style examples, oldplay and oldrecord, end to end, each case at a
// rate and channel count the program is asked for.  Two ways to run one:
//   linked   its code is part of this program (main renamed oldplay_main,
//            oldrecord_main) and runs on this process's driver: the capture
//            buffer shows what the player played, the ramp is the input;
//   program  the built program in a child process (not in a cross-built
//            tree, where this test runs under the emulator), its driver set
//            through the environment: the player's output a WAV file read
//            back with libsndfile, the recorder's input the ramp.
// The player's input is a pseudo-random sequence with no silent frame, so
// what it played is the run of frames that are not silence (silence fills
// the output while its queue is empty): it must be the whole file,
// bit-exact, in order, with nothing lost or repeated.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if AUDIOCAPT_FILES
#include <sndfile.h>
#endif

#include <gtest/gtest.h>

#include "audio.h"
#include "hdsp_control.h"
#include "wire.h"
#include "xfers_model.h"

extern "C" int oldplay_main(int argc, char **argv);
extern "C" int oldrecord_main(int argc, char **argv);
extern char **environ;

// The built programs, where this tree runs them.
#ifdef OLDPLAY_PROGRAM
constexpr bool kPrograms = true;
#else
constexpr bool kPrograms = false;
#define OLDPLAY_PROGRAM ""
#define OLDRECORD_PROGRAM ""
#endif

namespace {

enum class Way { linked, program };

struct Case {
    Way way;
    int rate;
    int channels;
};

std::string case_name(const testing::TestParamInfo<Case> &info)
{
    const Case &c = info.param;
    return std::string(c.way == Way::linked ? "linked_" : "program_") + std::to_string(c.rate) +
           (c.channels == 1 ? "_mono" : "_stereo");
}

// The programs' clock: fast enough to be quick, and a quarter of a second of
// sound fits in their queue of a second, so that a slow moment of this
// machine changes nothing the test sees.
constexpr double kSpeed = 4;
const char kSpeedSetting[] = "HDSP_CLOCK_SPEED=4";
int frames_at(int rate) { return rate / 4; }

// The two words of the output's first hardware channels in one played frame.
using Frame = std::array<int32_t, 2>;

// Sample i of the player's input: the extremes first, then a pseudo-random
// sequence with no zero in it.
std::vector<int16_t> input_samples(size_t n)
{
    std::vector<int16_t> s(n);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        static const int16_t first[] = {-32768, 32767, -1, 1, 256, -256};
        if (i < std::size(first)) {
            s[i] = first[i];
            continue;
        }
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<int16_t>(x >> 16);
        if (s[i] == 0)
            s[i] = 1;
    }
    return s;
}

// What a player of these samples must put out: a mono sample in both
// channels, each as the word sample x 256.
std::vector<Frame> expected_output(const std::vector<int16_t> &s, int channels)
{
    std::vector<Frame> f;
    for (size_t i = 0; i + channels <= s.size(); i += channels)
        f.push_back({s[i] * 256, s[i + channels - 1] * 256});
    return f;
}

// What a recorder of frames frames from the ramp must write.
std::vector<int16_t> expected_recording(int frames, int channels)
{
    const xm::Scales scales(1.0); // used by float layouts only
    std::vector<int16_t> s(size_t(frames) * channels);
    for (int k = 0; k < frames; ++k) {
        unsigned char *out = reinterpret_cast<unsigned char *>(&s[size_t(k) * channels]);
        const int32_t w0 = hdsp_ramp_word(k, 0), w1 = hdsp_ramp_word(k, 1);
        if (channels == 1) {
            xm::in_two(xm::Layout::i16, w0, w1, out, scales);
        } else {
            xm::in_one(xm::Layout::i16, w0, out, scales);
            xm::in_one(xm::Layout::i16, w1, out + 2, scales);
        }
    }
    return s;
}

// The first place where got differs from want, or "" when they are equal.
template <class T, class Show>
std::string first_difference(const std::vector<T> &want, const std::vector<T> &got, Show show)
{
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        if (want[i] != got[i])
            return "item " + std::to_string(i) + " is " + show(got[i]) + ", expected " +
                   show(want[i]);
    if (want.size() != got.size())
        return std::to_string(got.size()) + " items, expected " + std::to_string(want.size());
    return "";
}

std::string show_frame(const Frame &f)
{
    std::ostringstream s;
    s << '(' << f[0] << ", " << f[1] << ')';
    return s.str();
}
std::string show_sample(int16_t s) { return std::to_string(s); }

struct Finished {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
};

class OldExample : public testing::TestWithParam<Case> {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/oldexamples.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const char *name) const { return (dir / name).string(); }

    // Runs main with args (after the program name) in this process; what it
    // prints goes to this process's stdout.
    static int run_linked(int (*main)(int, char **), const char *name,
                          std::vector<std::string> args)
    {
        std::vector<char *> argv{const_cast<char *>(name)};
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = main(int(argv.size() - 1), argv.data());
        fflush(stdout);
        return rc;
    }

    // Runs program with args in a child process, its environment this
    // process's without the driver's settings, plus env; captures stdout.
    Finished run_program(const char *program, std::vector<std::string> args,
                         const std::vector<std::string> &env)
    {
        std::vector<std::string> envs(env);
        for (char **e = environ; *e; ++e)
            if (strncmp(*e, "HDSP_", 5) != 0)
                envs.emplace_back(*e);
        std::vector<char *> argv{const_cast<char *>(program)}, envp;
        for (auto &a : args)
            argv.push_back(a.data());
        for (auto &e : envs)
            envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        const std::string out = path("stdout");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        Finished r;
        pid_t pid;
        int ws = 0;
        if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) == 0 &&
            waitpid(pid, &ws, 0) == pid)
            r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        posix_spawn_file_actions_destroy(&actions);
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        r.out = s.str();
        return r;
    }

    // The rate parameter param of this process's driver, in Hz.
    static int rate_in_force(int param)
    {
        int pv[2] = {param, 0};
        EXPECT_EQ(ALgetparams(AL_DEFAULT_DEVICE, pv, 2), 0);
        return pv[1];
    }
};

// ---- oldplay ----

using OldPlay = OldExample;

// What the linked player played, from the capture buffer: the frames its
// ring supplied.  Every other frame (silence while its queue was empty, or
// before and after it) and the channels it does not drive must be zero.
std::vector<Frame> captured_output()
{
    const size_t n = hdsp_ctl_capture_count();
    std::vector<int32_t> words(n * HDSP_HW_CHANNELS);
    std::vector<unsigned char> from_ring(n);
    EXPECT_EQ(hdsp_ctl_capture_read(words.data(), from_ring.data(), 0, n), n);
    std::vector<Frame> played;
    for (size_t k = 0; k < n; ++k) {
        const int32_t *w = &words[k * HDSP_HW_CHANNELS];
        EXPECT_EQ(w[2] | w[3], 0) << "captured frame " << k << ": channels 2 and 3 not silent";
        if (from_ring[k])
            played.push_back({w[0], w[1]});
        else
            EXPECT_EQ(w[0] | w[1], 0) << "captured frame " << k << ": an underrun not silent";
    }
    return played;
}

#if AUDIOCAPT_FILES
// What the player wrote into the driver's output file: its frames that are
// not silence, as words.  The file must be 16-bit stereo at rate.
std::vector<Frame> file_output(const std::string &file, int rate)
{
    SF_INFO info = {};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    if (!f)
        return {};
    EXPECT_EQ(info.samplerate, rate) << file << ": the file's rate";
    EXPECT_EQ(info.channels, 2) << file;
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << file;
    std::vector<int16_t> s(size_t(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_short(f, s.data(), info.frames), info.frames) << file;
    sf_close(f);
    std::vector<Frame> played;
    for (size_t i = 0; info.channels == 2 && i + 1 < s.size(); i += 2)
        if (s[i] != 0 || s[i + 1] != 0)
            played.push_back({s[i] * 256, s[i + 1] * 256});
    return played;
}
#endif

TEST_P(OldPlay, PlaysTheFileBitExactAtItsRate)
{
    const Case c = GetParam();
    const std::vector<int16_t> input = input_samples(size_t(frames_at(c.rate)) * c.channels);
    const std::string raw = path("input.raw"), wav = path("output.wav");
    {
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char *>(input.data()),
                std::streamsize(input.size() * sizeof input[0]));
        ASSERT_TRUE(f.good());
    }
    const std::vector<std::string> args{raw, std::to_string(c.rate), std::to_string(c.channels)};
    const std::string report = "oldplay: played " + std::to_string(frames_at(c.rate)) +
                               " frames at " + std::to_string(c.rate) + " Hz\n";

    std::vector<Frame> played;
    if (c.way == Way::linked) {
        hdsp_ctl_reset();
        ASSERT_EQ(hdsp_ctl_set_clock(kSpeed), 0);
        // Room for the sound and ten seconds of silence around it.
        ASSERT_EQ(hdsp_ctl_capture_start(size_t(frames_at(c.rate)) + 10 * size_t(c.rate)), 0);
        testing::internal::CaptureStdout();
        const int rc = run_linked(oldplay_main, "oldplay", args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), report);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(rate_in_force(AL_OUTPUT_RATE), c.rate);
        played = captured_output();
    } else {
#if AUDIOCAPT_FILES
        const Finished r = run_program(OLDPLAY_PROGRAM, args,
                                  {"HDSP_OUTPUT=file:" + wav, kSpeedSetting});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, report);
        played = file_output(wav, c.rate);
#endif
    }
    const std::string diff =
        first_difference(expected_output(input, c.channels), played, show_frame);
    EXPECT_EQ(diff, "") << "the frames played, by the words of channels 0 and 1";
}

// Both rates, mono and stereo, linked, and as a program where one runs.
std::vector<Case> cases(bool programs)
{
    std::vector<Case> list;
    for (Way way : {Way::linked, Way::program})
        for (int rate : {44100, 22050})
            for (int channels : {1, 2})
                if (way == Way::linked || programs)
                    list.push_back({way, rate, channels});
    return list;
}

INSTANTIATE_TEST_SUITE_P(Cases, OldPlay, testing::ValuesIn(cases(kPrograms && AUDIOCAPT_FILES)),
                         case_name);

// ---- oldrecord ----

using OldRecord = OldExample;

TEST_P(OldRecord, RecordsTheRampAtItsRate)
{
    const Case c = GetParam();
    const int frames = frames_at(c.rate);
    const std::string raw = path("recorded.raw");
    const std::vector<std::string> args{raw, std::to_string(c.rate), std::to_string(c.channels),
                                        std::to_string(frames)};
    const std::string report = "oldrecord: recorded " + std::to_string(frames) + " frames at " +
                               std::to_string(c.rate) + " Hz\n";

    if (c.way == Way::linked) {
        hdsp_ctl_reset();
        ASSERT_EQ(hdsp_ctl_set_clock(kSpeed), 0);
        ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
        testing::internal::CaptureStdout();
        const int rc = run_linked(oldrecord_main, "oldrecord", args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), report);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(rate_in_force(AL_INPUT_RATE), c.rate);
    } else {
        const Finished r = run_program(OLDRECORD_PROGRAM, args, {"HDSP_INPUT=ramp", kSpeedSetting});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, report);
    }
    std::ifstream f(raw, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<int16_t> recorded(bytes.size() / 2);
    memcpy(recorded.data(), bytes.data(), recorded.size() * 2);
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(first_difference(expected_recording(frames, c.channels), recorded, show_sample), "")
        << "the samples recorded";
}

INSTANTIATE_TEST_SUITE_P(Cases, OldRecord, testing::ValuesIn(cases(kPrograms)), case_name);

} // namespace
