// The frame FIFO between a file or device thread and the clock: order,
// room, wrap-around, dropping, and a producer and a consumer on two threads.
#include <stdint.h>

#include <algorithm>
#include <string>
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

// The slots in place: the free ones and the queued ones, as one run or as
// two where the counters wrap, every size of request at every position of
// the counters round a FIFO of 8; what is written through the regions and
// committed reads back in order through pop, what push queued reads back
// through read_regions, and only the frames committed or released count.
TEST(FrameFifo, WritesAndReadsInPlaceInOneRunOrTwoAcrossTheWrap)
{
    for (uint32_t start = 0; start < 8; ++start) {
        for (size_t queued = 0; queued <= 8; ++queued) {
            for (size_t count = 0; count <= 9; ++count) {
                SCOPED_TRACE("counters at " + std::to_string(start) + ", " +
                             std::to_string(queued) + " queued, " + std::to_string(count) +
                             " asked for");
                Fifo fifo(3);
                int32_t f[4 * 8];
                // The counters to start, then queued frames 0 .. queued - 1.
                for (uint32_t i = 0; i < start; ++i)
                    frame_of(1000 + i, &f[0]);
                ASSERT_EQ(fifo.push(f, start), start);
                ASSERT_EQ(fifo.pop(f, start), start);
                for (uint32_t i = 0; i < queued; ++i)
                    frame_of(i, &f[4 * i]);
                ASSERT_EQ(fifo.push(f, queued), queued);

                const size_t room = std::min(count, 8 - queued);
                const hdsp::FrameRegions w = fifo.write_regions(count);
                const size_t at = (start + queued) % 8;
                ASSERT_EQ(w.frames(), room);
                EXPECT_EQ(w.first_frames, std::min(room, 8 - at));
                if (w.second_frames > 0) {
                    EXPECT_EQ(at + w.first_frames, 8u) << "a second run before the wrap";
                }
                // Fills every slot offered, publishes all but the last.
                for (size_t i = 0; i < room; ++i)
                    frame_of(static_cast<uint32_t>(queued + i),
                             i < w.first_frames ? w.first + 4 * i
                                                : w.second + 4 * (i - w.first_frames));
                const size_t committed = room > 0 ? room - 1 : 0;
                fifo.commit(committed);
                ASSERT_EQ(fifo.queued(), queued + committed);

                const hdsp::FrameRegions r = fifo.read_regions(count);
                const size_t have = std::min(count, queued + committed);
                ASSERT_EQ(r.frames(), have);
                EXPECT_EQ(r.first_frames, std::min<size_t>(have, 8 - start % 8));
                for (size_t i = 0; i < have; ++i) {
                    const int32_t *got =
                        i < r.first_frames ? r.first + 4 * i : r.second + 4 * (i - r.first_frames);
                    frame_of(static_cast<uint32_t>(i), f);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(got[c], f[c]) << "frame " << i;
                }
                const size_t released = have / 2;
                fifo.release(released);
                ASSERT_EQ(fifo.queued(), queued + committed - released);
                // The rest, frames released .. queued + committed - 1, pop in order.
                int32_t rest[4 * 8];
                const size_t left = fifo.pop(rest, 8);
                ASSERT_EQ(left, queued + committed - released);
                for (size_t i = 0; i < left; ++i) {
                    frame_of(static_cast<uint32_t>(released + i), f);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(rest[4 * i + c], f[c]) << "frame " << released + i;
                }
            }
        }
    }
}

// A producer filling slots in place and a consumer reading them in place,
// on two threads: every frame arrives once, in order, whole.
TEST(FrameFifo, InPlaceOnTwoThreads)
{
    Fifo fifo(6);
    constexpr uint32_t total = 200000;
    std::thread producer([&] {
        test::Rng rng{3};
        uint32_t next = 0;
        while (next < total) {
            const hdsp::FrameRegions w =
                fifo.write_regions(std::min<uint32_t>(1 + rng.below(100), total - next));
            for (size_t i = 0; i < w.first_frames; ++i)
                frame_of(next++, w.first + 4 * i);
            for (size_t i = 0; i < w.second_frames; ++i)
                frame_of(next++, w.second + 4 * i);
            fifo.commit(w.frames());
            if (w.frames() == 0)
                std::this_thread::yield();
        }
    });
    test::Rng rng{4};
    uint32_t expected = 0;
    bool ok = true;
    while (expected < total && ok) {
        const hdsp::FrameRegions r = fifo.read_regions(1 + rng.below(100));
        for (size_t i = 0; i < r.frames() && ok; ++i) {
            const int32_t *got = i < r.first_frames ? r.first + 4 * i : r.second + 4 * (i - r.first_frames);
            int32_t f[4];
            frame_of(expected++, f);
            for (int c = 0; c < 4; ++c)
                ok = ok && got[c] == f[c];
        }
        fifo.release(r.frames());
        if (r.frames() == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ok) << "frame " << expected - 1 << " arrived wrong";
    EXPECT_EQ(expected, total);
    EXPECT_EQ(fifo.queued(), 0u);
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
