// The frame FIFO between a file or device thread and the clock: order,
// room, wrap-around, dropping, and a producer and a consumer on two threads.
#include <stdint.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fifo.h"
#include "rng.h"

namespace {

using Fifo = hdsp::FrameFifo<4>;

// Frame k of a test stream: four words that no other frame has.
void frame_of(uint32_t k, int32_t *f)
{
    for (int c = 0; c < 4; ++c)
        f[c] = static_cast<int32_t>(k * 4 + static_cast<uint32_t>(c));
}

TEST(FrameFifo, KeepsOrderRoomAndQueuedAcrossTheWrap)
{
    Fifo fifo(3);   // 8 frames
    ASSERT_EQ(fifo.capacity(), 8u);
    uint32_t pushed = 0, popped = 0;
    int32_t in[4 * 5], out[4 * 8];
    // Pushes of 5 and pops of 3 walk the counters round the slots several
    // times; a full FIFO takes only what it has room for.
    for (int round = 0; round < 12; ++round) {
        for (uint32_t i = 0; i < 5; ++i)
            frame_of(pushed + i, &in[4 * i]);
        const size_t room = 8 - (pushed - popped);
        EXPECT_EQ(fifo.room(), room);
        const size_t n = fifo.push(in, 5);
        EXPECT_EQ(n, std::min<size_t>(5, room)) << "round " << round;
        pushed += static_cast<uint32_t>(n);
        EXPECT_EQ(fifo.queued(), pushed - popped);
        EXPECT_EQ(fifo.pushed(), pushed);
        const size_t m = fifo.pop(out, 3);
        ASSERT_EQ(m, 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            int32_t f[4];
            frame_of(popped + i, f);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(out[4 * i + c], f[c]) << "round " << round << " frame " << popped + i;
        }
        popped += 3;
        EXPECT_EQ(fifo.popped(), popped);
    }
    EXPECT_EQ(fifo.pop(out, 8), pushed - popped);
    EXPECT_EQ(fifo.queued(), 0u);
    EXPECT_EQ(fifo.pop(out, 8), 0u);
}

TEST(FrameFifo, DropsExactlyTheFramesBeforeAPushCount)
{
    Fifo fifo(4);
    int32_t f[4], got[4];
    for (uint32_t k = 0; k < 6; ++k) {
        frame_of(k, f);
        ASSERT_EQ(fifo.push(f, 1), 1u);
    }
    const uint32_t boundary = fifo.pushed();
    for (uint32_t k = 6; k < 9; ++k) {
        frame_of(k, f);
        ASSERT_EQ(fifo.push(f, 1), 1u);
    }
    ASSERT_EQ(fifo.pop(got, 1), 1u);
    fifo.discard_to(boundary);
    EXPECT_EQ(fifo.queued(), 3u);
    ASSERT_EQ(fifo.pop(got, 1), 1u);
    frame_of(6, f);
    EXPECT_EQ(got[0], f[0]);
    fifo.discard_to(boundary);   // already past it: nothing more is dropped
    EXPECT_EQ(fifo.queued(), 2u);
    fifo.discard_all();
    EXPECT_EQ(fifo.queued(), 0u);
    EXPECT_EQ(fifo.popped(), 9u);
}

// One thread pushes a counting stream in random chunks, another pops it in
// random chunks: every frame arrives once, in order, whole.
TEST(FrameFifo, AProducerAndAConsumerOnTwoThreads)
{
    Fifo fifo(6);
    constexpr uint32_t total = 200000;
    std::thread producer([&] {
        test::Rng rng{1};
        std::vector<int32_t> chunk(4 * 100);
        uint32_t next = 0;
        while (next < total) {
            const uint32_t n = std::min<uint32_t>(1 + rng.below(100), total - next);
            for (uint32_t i = 0; i < n; ++i)
                frame_of(next + i, &chunk[4 * i]);
            uint32_t done = 0;
            while (done < n) {
                done += static_cast<uint32_t>(fifo.push(&chunk[4 * done], n - done));
                if (done < n)
                    std::this_thread::yield();
            }
            next += n;
        }
    });
    test::Rng rng{2};
    std::vector<int32_t> got(4 * 100);
    uint32_t expected = 0;
    bool ok = true;
    while (expected < total && ok) {
        const size_t n = fifo.pop(got.data(), 1 + rng.below(100));
        for (size_t i = 0; i < n && ok; ++i) {
            int32_t f[4];
            frame_of(expected++, f);
            for (int c = 0; c < 4; ++c)
                ok = ok && got[4 * i + c] == f[c];
        }
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ok) << "frame " << expected - 1 << " arrived wrong";
    EXPECT_EQ(expected, total);
    EXPECT_EQ(fifo.queued(), 0u);
}

} // namespace
