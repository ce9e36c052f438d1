// The capture method through its stub, called with a fake argument stack as
// a stub-style virtual machine calls it.
//
// The method keeps its port for the life of the process and sets up only on
// its first call, so every scenario needs a process of its own: ctest runs
// each one alone (tests/e2e/CMakeLists.txt lists them), and a second scenario in
// the same process skips.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCapture.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "records.h"
#include "ring.h"

namespace {

using test::commands;
using test::driver_log;

// The mono 16-bit sample of ramp frame f: the mean of its two words, top 16 bits.
int16_t ramp_sample(uint64_t f)
{
    return static_cast<int16_t>(((hdsp_ramp_word(f, 0) + hdsp_ramp_word(f, 1)) >> 9) & 0xffff);
}

// What the standard error stream receives while in scope.
class StderrCapture {
public:
    StderrCapture() : file_(tmpfile()), saved_(dup(2))
    {
        fflush(stderr);
        dup2(fileno(file_), 2);
    }
    ~StderrCapture()
    {
        restore();
        fclose(file_);
    }
    std::string text()
    {
        restore();
        std::string s;
        rewind(file_);
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
            s.append(buf, n);
        return s;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE *file_;
    int saved_;
};

// The hardware clock, stepped by hand from a thread of its own: it moves
// input frames only while the capture port's ring has room for them, so the
// ramp reaches the array without a frame dropped however slowly the reader
// runs (under an emulator, say).  The port is found by its attach command.
class Feeder {
public:
    Feeder() : thread_([this] { run(); }) {}
    ~Feeder()
    {
        stop_ = true;
        thread_.join();
    }
    int overruns()
    {
        hdsp_port_info info = {};
        return fd_ >= 0 && hdsp_ctl_port_info(fd_, &info) == 0 ? info.overruns : -1;
    }

private:
    void run()
    {
        while (!stop_) {
            if (fd_ < 0) {
                std::vector<hdsp_log_entry> attach = commands(DRV_ATTACH_RING);
                if (!attach.empty() && attach[0].result == 0)
                    fd_ = attach[0].fd;
            }
            int frames = 0;
            hdsp_port_info info = {};
            if (fd_ >= 0 && hdsp_ctl_port_info(fd_, &info) == 0 && info.attached) {
                const int32_t r = ring::load_acquire(info.ring + ring::read_index);
                const int32_t w = ring::load_acquire(info.ring + ring::write_index);
                frames = std::min(ring::room(r, w, info.ring_words) / info.channels, 512);
            }
            if (frames > 0)
                hdsp_ctl_advance(frames, 0);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> fd_{-1};
    std::thread thread_;
};

const int16_t untouched = 0x5a5a;

struct Capture : testing::Test {
    static inline bool used = false;
    int object = 0;      // stands for the AudioCapture object; never looked at
    uint64_t frame = 0;  // the ramp frame the next sample should come from

    void SetUp() override
    {
        if (used)
            GTEST_SKIP() << "one scenario per process: the capture method's state lives "
                            "as long as the process";
        used = true;
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    }

    // Calls the stub with an array of room samples (count plus a margin when
    // room is not given) and returns the array.  The stub must give back its
    // stack pointer with the slots unchanged.
    std::vector<int16_t> call(int count, int room = -1)
    {
        std::vector<int16_t> data(room >= 0 ? room : std::max(count, 0) + 8, untouched);
        ACarray array = {data.data()};
        ACstackslot stack[3];
        memset(stack, 0, sizeof stack);
        stack[0].p = &object;
        stack[1].p = &array;
        stack[2].i = count;
        ACstackslot before[3];
        memcpy(before, stack, sizeof stack);
        EXPECT_EQ(Java_AudioCapture_capture_stub(stack, nullptr), stack) << "count " << count;
        EXPECT_EQ(memcmp(before, stack, sizeof stack), 0) << "the stub wrote its stack";
        EXPECT_EQ(array.elements, data.data());
        return data;
    }

    // The first n samples continue the ramp from `frame`; the rest of the
    // array is untouched.
    void expect_ramp(const std::vector<int16_t> &data, int n, const char *what)
    {
        int wrong = 0;
        for (int i = 0; i < n; ++i) {
            const int16_t want = ramp_sample(frame + i);
            if (data[i] != want && ++wrong <= 3)
                ADD_FAILURE() << what << ": sample " << i << " (frame " << frame + i << ") is "
                              << data[i] << ", want " << want;
        }
        EXPECT_EQ(wrong, 0) << what << ": samples off the ramp";
        frame += n;
        expect_untouched(data, n, what);
    }

    static void expect_untouched(const std::vector<int16_t> &data, int from, const char *what)
    {
        const auto n = std::count(data.begin() + from, data.end(), untouched);
        EXPECT_EQ(n, static_cast<long>(data.size()) - from)
            << what << ": elements from index " << from << " on were written";
    }

    void bad_first_count(int count);
};

// The report line the default handler prints for code, with one int value.
std::string report_line(int code, const char *name, int value)
{
    char message[256];
    snprintf(message, sizeof message, _ALerrortab[code], name, value);
    char prefix[32];
    snprintf(prefix, sizeof prefix, "_ALerror: code=%x ", code);
    return prefix + std::string(message);
}

TEST_F(Capture, FirstCallOpensTheMicrophoneAndLaterCallsReuseIt)
{
    Feeder feeder;
    StderrCapture err;

    expect_ramp(call(1000), 1000, "first call");

    // One parameter request: rate parameter 3 at code 80 (8000 Hz).
    const std::vector<hdsp_log_entry> params = commands(DRV_SET_PARAMS);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(std::vector<int32_t>(params[0].words, params[0].words + params[0].nwords),
              (std::vector<int32_t>{3, 3, 80}));
    // A mono port: one hardware channel asked for and refused, two served.
    const std::vector<hdsp_log_entry> channels = commands(DRV_SET_CHANNELS);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].words[0], 1);
    EXPECT_LT(channels[0].result, 0);
    EXPECT_EQ(channels[1].words[0], 2);
    // A queue of 1000 samples on a style-0 read port: a ring of 2001 words.
    const std::vector<hdsp_log_entry> attach = commands(DRV_ATTACH_RING);
    ASSERT_EQ(attach.size(), 1u);
    EXPECT_EQ(attach[0].words[0], 2001 + 4);
    EXPECT_EQ(attach[0].words[1], 0) << "direction";
    EXPECT_TRUE(commands(DRV_ATTACH_RING_STYLE1).empty());
    const std::vector<hdsp_log_entry> name = commands(DRV_SET_PORT_NAME);
    ASSERT_EQ(name.size(), 1u);
    EXPECT_STREQ(name[0].name, "microphone");
    hdsp_port_info info = {};
    ASSERT_EQ(hdsp_ctl_port_info(attach[0].fd, &info), 0);
    EXPECT_EQ(info.ring_words, 2001);
    EXPECT_EQ(info.channels, 2);

    // A negative count reads nothing and consumes nothing.
    ACarray none = {nullptr};
    EXPECT_EQ(AudioCapture_capture(&object, &none, -3), -1);
    expect_untouched(call(-3, 16), 0, "count -3");

    const size_t logged = hdsp_ctl_log(nullptr, 0);
    std::vector<int16_t> half(500, untouched);
    ACarray array = {half.data()};
    EXPECT_EQ(AudioCapture_capture(&object, &array, 500), 0);
    expect_ramp(half, 500, "count 500");
    // More than the queue holds: the read waits as often as the ring runs dry.
    expect_ramp(call(5000), 5000, "count 5000");
    expect_ramp(call(0), 0, "count 0");

    // The same port served them all: no request, open or attach since.
    const std::vector<hdsp_log_entry> all = driver_log();
    EXPECT_EQ(all.size(), logged) << "driver commands after the first call, the last of them "
                                  << all.back().command;
    EXPECT_EQ(hdsp_ctl_descriptors(), 1) << "the port node alone is open";
    EXPECT_EQ(feeder.overruns(), 0);
    EXPECT_EQ(err.text(), "");
}

// A first count that the queue size refuses: the library's report, then the
// capture's own message; the port opens with the default queue of 100000
// samples.  A count of 0 or below reads nothing (and consumes nothing: the
// next call starts at the first frame); a count too large for a queue
// still reads that many samples.
void Capture::bad_first_count(int count)
{
    Feeder feeder;
    StderrCapture err;
    const std::vector<int16_t> first = call(count);
    EXPECT_EQ(err.text(), report_line(ALE_INVALID_QUEUESIZE, "ALsetqueuesize", count) +
                              "Setting queue size error\n");
    if (count > 0)
        expect_ramp(first, count, "first call");
    else
        expect_untouched(first, 0, "first call");

    const std::vector<hdsp_log_entry> attach = commands(DRV_ATTACH_RING);
    ASSERT_EQ(attach.size(), 1u);
    EXPECT_EQ(attach[0].words[0], 200001 + 4);
    EXPECT_EQ(commands(DRV_SET_PARAMS).size(), 1u);

    expect_ramp(call(300), 300, "second call");
    EXPECT_EQ(feeder.overruns(), 0);
}

TEST_F(Capture, FirstCountZero) { bad_first_count(0); }
TEST_F(Capture, FirstCountNegative) { bad_first_count(-1); }
TEST_F(Capture, FirstCountAboveTheLargestQueue) { bad_first_count(AL_MAX_QUEUESIZE + 1); }

// The port cannot be opened: the library's report and "Port opening error"
// (no line end) on the first call, which still sends the rate; later calls
// neither try again nor touch the array, and print nothing.
TEST_F(Capture, FailedOpenIsNotTriedAgain)
{
    Feeder feeder; // so that a call that did open a port would not wait forever
    StderrCapture err;
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_MMAP, 1, ENOMEM, 1), 0);
    expect_untouched(call(1000), 0, "first call");
    char message[256];
    snprintf(message, sizeof message, _ALerrortab[ALE_OUT_OF_MEMORY], "ALopenport");
    EXPECT_EQ(err.text(), "_ALerror: code=6 " + std::string(message) + "Port opening error");
    EXPECT_EQ(commands(DRV_SET_PARAMS).size(), 1u);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0);
    EXPECT_EQ(hdsp_ctl_mappings(), 0);

    StderrCapture later;
    const size_t logged = hdsp_ctl_log(nullptr, 0);
    expect_untouched(call(1000), 0, "second call");
    expect_untouched(call(10), 0, "third call");
    ACarray none = {nullptr};
    EXPECT_EQ(AudioCapture_capture(&object, &none, 10), -1);
    EXPECT_EQ(hdsp_ctl_log(nullptr, 0), logged) << "driver commands after the first call";
    EXPECT_EQ(later.text(), "");
}

// Threads making the first call at once: the set-up runs once, so one rate
// request, one port and one report of the refused count 0, and the port is
// theirs to share: nothing was consumed, the next call starts at frame 0.
TEST_F(Capture, FirstCallsAtOnceSetUpOnce)
{
    Feeder feeder;
    StderrCapture err;
    const int threads = 4;
    std::barrier start(threads);
    std::vector<int> results(threads, 1);
    std::vector<std::thread> callers;
    for (int i = 0; i < threads; ++i) {
        callers.emplace_back([&, i] {
            ACarray none = {nullptr};
            start.arrive_and_wait();
            results[i] = AudioCapture_capture(&object, &none, 0);
        });
    }
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(results, std::vector<int>(threads, 0));
    EXPECT_EQ(err.text(), report_line(ALE_INVALID_QUEUESIZE, "ALsetqueuesize", 0) +
                              "Setting queue size error\n");
    EXPECT_EQ(commands(DRV_SET_PARAMS).size(), 1u);
    EXPECT_EQ(commands(DRV_ATTACH_RING).size(), 1u);
    EXPECT_EQ(hdsp_ctl_descriptors(), 1) << "the one port node alone is open";
    expect_ramp(call(300), 300, "the next call");
}

} // namespace
