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

} // namespace
