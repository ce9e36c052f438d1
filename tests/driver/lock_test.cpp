// The driver's lock is held for short sections only: what takes long (making
// a source or sink from a setting, a file input's first frames at a new rate
// or a new session) runs without it, and a caller that waits for a port's
// readiness never takes it.  Each test holds a thread up where the long work
// is (hdsp_ctl_stall) or holds the lock itself (hdsp_ctl_hold_lock), and
// shows that other calls return meanwhile.  A call that needed the lock would
// return only once the test lets the held-up thread go on; the test gives
// each call half a minute, a bound that only such a call reaches.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_support.h"

namespace {

// A call on a thread of its own.
class Call {
public:
    explicit Call(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              body();
              done_.set_value();
          })
    {
    }
    ~Call() { thread_.join(); }
    // Whether the call returns while the test holds the driver's work up.
    bool returns()
    {
        return future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

private:
    std::promise<void> done_;
    std::future<void> future_ = done_.get_future();
    std::thread thread_;
};

// The calls a test makes while it holds something up, and what lets it go
// on: let go before the calls' threads are joined, whatever the test's path.
struct Meanwhile {
    std::function<void()> let_go;
    std::vector<std::unique_ptr<Call>> calls;

    explicit Meanwhile(std::function<void()> f) : let_go(std::move(f)) {}
    ~Meanwhile()
    {
        let_go();
        calls.clear();
    }
    bool returns(std::function<void()> body)
    {
        calls.push_back(std::make_unique<Call>(std::move(body)));
        return calls.back()->returns();
    }
};

// A pipe of the program's own, for the calls the seam passes on.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

struct LockTest : test::DriverTest {};

// At the first open the settings' source is made with the driver's lock
// released: meanwhile a control call, a select on the program's own
// descriptor and an ioctl passed on to the system return.  A second first
// open made meanwhile waits for the first one's settings and makes none of
// its own: the source is made once.
TEST_F(LockTest, MakingTheSettingsSourceHoldsUpNoOtherCall)
{
    ASSERT_EQ(hdsp_ctl_stall(HDSP_STALL_BUILD, 1), 0);
    int first = -1, second = -1;
    Pipe p;
    {
        Meanwhile meanwhile([] { hdsp_ctl_stall(HDSP_STALL_BUILD, 0); });
        meanwhile.calls.push_back(
            std::make_unique<Call>([&] { first = hdsp_open(test::master_path(), O_RDWR); }));
        ASSERT_EQ(hdsp_ctl_stall_wait(HDSP_STALL_BUILD, 1, 30000), 0) << "the source is not made";
        meanwhile.calls.push_back(std::make_unique<Call>(
            [&] { second = hdsp_open(test::node_path(0).c_str(), O_RDWR); }));
        struct Case {
            const char *label;
            std::function<void()> call;
        };
        const Case cases[] = {
            {"a control call", [] { EXPECT_EQ(hdsp_ctl_descriptors(), 0); }},
            {"a select on the program's own descriptor",
             [&] {
                 fd_set w;
                 FD_ZERO(&w);
                 FD_SET(p.fds[1], &w);
                 struct timeval now = {0, 0};
                 EXPECT_EQ(hdsp_select(p.fds[1] + 1, nullptr, &w, nullptr, &now), 1);
             }},
            {"an ioctl on the program's own descriptor",
             [&] {
                 int queued = -1;
                 EXPECT_EQ(hdsp_ioctl(p.fds[0], FIONREAD, &queued), 0);
                 EXPECT_EQ(queued, 0);
             }},
        };
        for (const Case &c : cases)
            EXPECT_TRUE(meanwhile.returns(c.call)) << c.label << " waits for the source";
    }
    EXPECT_GE(first, 0) << strerror(errno);
    EXPECT_GE(second, 0);
    EXPECT_EQ(hdsp_ctl_stall_count(HDSP_STALL_BUILD), 1) << "sources made";
    for (int fd : {first, second}) {
        if (fd >= 0) {
            EXPECT_EQ(hdsp_close(fd), 0);
        }
    }
}

// A read port and a write port on the manual clock, each with its threshold
// above what its ring holds, and a caller that lowers and raises it again as
// the library does before it waits: with the driver's lock held by another
// thread, select and poll still find each descriptor ready or not ready as
// the ring is now.
TEST_F(LockTest, AWaitForAPortTakesNoDriverLock)
{
    test::Ring in, out;
    ASSERT_NO_FATAL_FAILURE(in.start(0, 2, 1024));
    ASSERT_NO_FATAL_FAILURE(out.start(1, 2, 1024));
    // 200 words in the read ring; 1023 - 214 = 809 free in the write ring.
    ASSERT_EQ(hdsp_ctl_advance(100, 0), 0);
    std::vector<int32_t> words(214, 5);
    out.produce(words.data(), static_cast<int32_t>(words.size()));

    struct Case {
        const char *label;
        test::Ring *ring;
        int32_t threshold;   // words
        bool ready;
    };
    const Case cases[] = {
        {"a read port, threshold above what it holds", &in, 400, false},
        {"a read port, threshold lowered", &in, 100, true},
        {"a read port, threshold raised again", &in, 400, false},
        {"a write port, threshold above its room", &out, 900, false},
        {"a write port, threshold lowered", &out, 800, true},
        {"a write port, threshold raised again", &out, 900, false},
    };
    // Each case as the ring holds it with the lock free, so that the
    // descriptor starts from the other state when the lock is held.
    in.set_fill_threshold(100);
    out.set_fill_threshold(800);
    for (test::Ring *r : {&in, &out}) {
        struct pollfd p = {r->fd, static_cast<short>(r == &in ? POLLIN : POLLOUT), 0};
        ASSERT_EQ(hdsp_poll(&p, 1, 0), 1);
    }

    std::promise<void> held, done;
    std::thread holder([&] {
        EXPECT_EQ(hdsp_ctl_hold_lock(1), 0);
        held.set_value();
        done.get_future().wait();
        EXPECT_EQ(hdsp_ctl_hold_lock(0), 0);
    });
    held.get_future().wait();
    {
        Meanwhile meanwhile([&] {
            done.set_value();
            holder.join();
        });
        for (bool with_poll : {false, true}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.label) + (with_poll ? ", poll" : ", select"));
                c.ring->set_fill_threshold(c.threshold);
                const bool reading = c.ring == &in;
                int found = -1;
                const bool returned = meanwhile.returns([&] {
                    if (with_poll) {
                        struct pollfd p = {c.ring->fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
                        found = hdsp_poll(&p, 1, 0);
                    } else {
                        fd_set set;
                        FD_ZERO(&set);
                        FD_SET(c.ring->fd, &set);
                        struct timeval now = {0, 0};
                        found = hdsp_select(c.ring->fd + 1, reading ? &set : nullptr,
                                            reading ? nullptr : &set, nullptr, &now);
                    }
                });
                ASSERT_TRUE(returned) << "the wait takes the driver's lock";
                EXPECT_EQ(found, c.ready ? 1 : 0);
            }
        }
    }
}

#if AUDIOCAPT_FILES

// A mono 16-bit WAV file at 48000 Hz whose frame f is 1000 + f % 20000: the
// driver's word for it is that times 256.
void write_ramp_wav(const std::string &path, uint32_t frames)
{
    std::vector<unsigned char> bytes;
    auto word = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto tag = [&](const char *t) { bytes.insert(bytes.end(), t, t + 4); };
    tag("RIFF"), word(36 + 2 * frames, 4), tag("WAVE");
    tag("fmt "), word(16, 4), word(1, 2), word(1, 2), word(48000, 4), word(96000, 4);
    word(2, 2), word(16, 2);
    tag("data"), word(2 * frames, 4);
    for (uint32_t f = 0; f < frames; ++f)
        word(1000 + f % 20000, 2);
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
}

constexpr int32_t kCode24000 = 16;

struct FileLockTest : LockTest {
    std::string dir;
    int master = -1;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LockTest::SetUp());
        char name[] = "/tmp/hdsp-lock-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        ASSERT_NO_FATAL_FAILURE(write_ramp_wav(dir + "/ramp.wav", 30000));
        ASSERT_EQ(hdsp_ctl_set_input(("file:" + dir + "/ramp.wav").c_str()), 0);
        master = hdsp_open(test::master_path(), O_RDWR);
        ASSERT_GE(master, 0);
    }
    void TearDown() override
    {
        if (master >= 0) {
            EXPECT_EQ(hdsp_close(master), 0);
        }
        LockTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    int set_input_rate(int32_t code)
    {
        int32_t words[3] = {3, DRV_PARAM_INPUT_RATE, code};
        return hdsp_ioctl(master, DRV_SET_PARAMS, words);
    }

    // The next frames frames of a 4-channel read port, channel 0 of each.
    static std::vector<int32_t> take(test::Ring &r, int frames)
    {
        std::vector<int32_t> got;
        int32_t at = r.read_index();
        for (int f = 0; f < frames; ++f, at = (at + 4) % r.n)
            got.push_back(r.data()[at]);
        r.consume(4 * frames);
        return got;
    }
};

// The first frames of a new input rate or of a new session, resampled from
// the frames the file input keeps in memory, are made with the driver's lock
// released: meanwhile a parameter read and the clock's own periods (the
// manual clock's hdsp_ctl_run) return.  The periods move no input frame
// while the frames are being made: those due stay due, and move, with no
// silence, once the frames are there.
enum What { rate_change, new_session };

void first_frames_without_the_lock(FileLockTest &t, What what)
{
    // The file frame of the port's first frame after the change, and the
    // port's frame count then.
    const int64_t from = what == rate_change ? 2000 : 0, frames = from;
    test::Ring ring, again;
    ASSERT_EQ(t.set_input_rate(what == rate_change ? 0 : kCode24000), 0);
    ASSERT_NO_FATAL_FAILURE(ring.start(0, 4, 4 * 4096 + 1));
    if (what == rate_change) {
        ASSERT_EQ(hdsp_ctl_advance(2000, 0), 0);
        FileLockTest::take(ring, 2000);
    } else {
        // A first session, which plays frames: the next one starts again
        // from the file's start.
        ASSERT_EQ(hdsp_ctl_advance(1000, 0), 0);
        ring.close();
    }
    test::Ring &port = what == rate_change ? ring : again;
    ASSERT_EQ(hdsp_ctl_stall(HDSP_STALL_SOURCE_CHANGE, 1), 0);
    {
        Meanwhile meanwhile([] { hdsp_ctl_stall(HDSP_STALL_SOURCE_CHANGE, 0); });
        meanwhile.calls.push_back(std::make_unique<Call>([&] {
            if (what == rate_change)
                EXPECT_EQ(t.set_input_rate(kCode24000), 0);
            else
                ASSERT_NO_FATAL_FAILURE(port.start(0, 4, 4 * 4096 + 1));
        }));
        ASSERT_EQ(hdsp_ctl_stall_wait(HDSP_STALL_SOURCE_CHANGE, 1, 30000), 0) << "no frames made";
        int32_t words[3] = {3, DRV_PARAM_INPUT_RATE, -1};
        ASSERT_TRUE(meanwhile.returns([&] {
            EXPECT_EQ(hdsp_ioctl(t.master, DRV_GET_PARAMS, words), 0);
        })) << "a parameter read waits for the frames";
        EXPECT_EQ(words[2], kCode24000);
        hdsp_port_info info = {};
        ASSERT_TRUE(meanwhile.returns([&] {
            EXPECT_EQ(hdsp_ctl_run(4, 1000000), 0);
            EXPECT_EQ(hdsp_ctl_port_info(port.fd, &info), 0);
        })) << "a period of the clock waits for the frames";
        EXPECT_EQ(info.frames, frames) << "frames moved before they were made";
    }
    // The four periods' frames and four more periods': 24 frames each.
    ASSERT_EQ(hdsp_ctl_run(4, 1000000), 0);
    EXPECT_EQ(port.info().frames, frames + 8 * 24);
    ASSERT_EQ(hdsp_ctl_run(8, 1000000), 0);
    hdsp_io_stats stats;
    ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
    EXPECT_EQ(stats.input_starved, 0);
    // Frame j at 24000 Hz stands near file frame from + 2j; the first ones
    // ring with the resampler's start.
    const std::vector<int32_t> got = FileLockTest::take(port, 16 * 24);
    for (size_t j = 50; j < got.size(); ++j)
        ASSERT_NEAR(got[j], (1000.0 + static_cast<double>(from) + 2.0 * j) * 256, 4 * 256)
            << "frame " << j;
}

TEST_F(FileLockTest, AFileInputsFirstFramesAtANewRateAreMadeWithoutTheLock)
{
    first_frames_without_the_lock(*this, rate_change);
}

TEST_F(FileLockTest, AFileInputsFirstFramesOfANewSessionAreMadeWithoutTheLock)
{
    first_frames_without_the_lock(*this, new_session);
}

#endif

} // namespace
