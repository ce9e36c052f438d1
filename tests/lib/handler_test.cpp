// The error handler replaced while another thread streams and reports: every
// report reaches a whole handler, one of those installed, and a report made
// after the streaming thread has seen a replacement reaches the new one.
// Run under ThreadSanitizer too (label streaming), which sees an
// unsynchronised read or write of the handler.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"

namespace {

std::atomic<long> calls[2];
std::atomic<long> foreign{0};  // reports of another code, or with a wrong format

template <int Which>
void handler(int code, const char *format, ...)
{
    if (code == ALE_INVALID_CHANNELS && format == _ALerrortab[ALE_INVALID_CHANNELS])
        calls[Which].fetch_add(1, std::memory_order_relaxed);
    else
        foreign.fetch_add(1, std::memory_order_relaxed);
}

const ALerrorhandler handlers[2] = {handler<0>, handler<1>};

TEST(Handler, ReplacedWhileAnotherThreadStreamsAndReports)
{
    ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
    ASSERT_EQ(hdsp_ctl_set_clock(20.0), 0);
    ALconfig config = ALnewconfig();
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(ALsetchannels(config, AL_MONO), 0);
    ASSERT_EQ(ALsetqueuesize(config, 2000), 0);
    ALport port = ALopenport("handler", "r", config);
    ASSERT_NE(port, nullptr);
    const ALerrorhandler original = ALseterrorhandler(handlers[0]);

    // The streaming thread reads blocks and makes one failing call after
    // each.  Its rounds are counted relaxed, so that nothing but the
    // handler's own accesses orders them with the replacements.
    std::atomic<long> rounds{0};
    std::atomic<bool> last{false};
    std::atomic<bool> stop{false};
    long failures = 0, wrong_errno = 0, failed_reads = 0;
    std::thread streamer([&] {
        std::vector<short> block(200);
        while (!stop.load(std::memory_order_acquire)) {
            if (ALreadsamps(port, block.data(), static_cast<int>(block.size())) != 0)
                ++failed_reads;
            // Seen before the call: the call's report goes to the last handler.
            const bool after_last = last.load(std::memory_order_acquire);
            errno = 0;
            if (ALsetchannels(config, 3) == -1)
                ++failures;
            if (errno != ALE_INVALID_CHANNELS)
                ++wrong_errno;
            rounds.fetch_add(1, std::memory_order_relaxed);
            if (after_last)
                stop.store(true, std::memory_order_release);
        }
    });

    const int replacements = 200;
    for (int i = 1; i <= replacements; ++i) {
        const long seen = rounds.load(std::memory_order_relaxed);
        const ALerrorhandler previous = ALseterrorhandler(handlers[i % 2]);
        EXPECT_EQ(previous, handlers[(i - 1) % 2]) << "replacement " << i;
        while (rounds.load(std::memory_order_relaxed) == seen)
            std::this_thread::yield();
    }
    const long before_last = calls[replacements % 2].load();
    last.store(true, std::memory_order_release);
    streamer.join();

    EXPECT_EQ(failed_reads, 0);
    EXPECT_EQ(wrong_errno, 0);
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(calls[0].load() + calls[1].load(), failures) << "reports lost or doubled";
    EXPECT_GT(calls[replacements % 2].load(), before_last)
        << "the report after the last replacement went elsewhere";
    EXPECT_EQ(ALseterrorhandler(original), handlers[replacements % 2]);
    EXPECT_EQ(ALcloseport(port), 0);
    ALfreeconfig(config);
}

} // namespace
