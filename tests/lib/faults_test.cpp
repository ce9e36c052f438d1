// Hostile arguments on the manual clock: transfers in the wrong direction,
// null buffers and result pointers, extreme fill points and status lengths,
// flushes that are no whole frames, and queue sizes too small for a frame.
// Every refused call returns at once, reports one code and touches nothing.
#include <errno.h>
#include <limits.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "port_set.h"
#include "records.h"
#include "ring.h"
#include "support.h"

namespace {

// A port's arrangement: caller channels, whether the driver refuses them
// (and serves two hardware channels), port style and queue size.
struct Shape {
    int channels;
    bool refuse;
    int style;
    int queue;
};

// The ring as the library and the driver see it, to show that a refused
// call changed none of it.
struct RingState {
    int32_t read, write, fill;
    std::vector<int32_t> data;
    bool operator==(const RingState &) const = default;
};

RingState ring_state(ALport p)
{
    return {ring::load_acquire(p->read_index), ring::load_acquire(p->write_index),
            ring::load_acquire(p->fill), std::vector<int32_t>(p->data, p->data + p->ring_words)};
}

// A word pattern in the 24-bit range that differs at every position.
int32_t pattern(int i)
{
    const uint32_t v = static_cast<uint32_t>(i + 1) * 2654435761u;
    return static_cast<int32_t>(v << 8) >> 8;
}

// A call's result and the error number it left.
struct Outcome {
    int rc;
    int err;
};

Outcome run(const std::function<int()> &call)
{
    errno = 0;
    const int rc = call();
    return {rc, errno};
}

struct FaultsTest : testing::Test {
    test::PortSet ports;
    test::ReportLog log;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    }
    void TearDown() override
    {
        ports.close_all();
        hdsp_ctl_reset();
    }

    // The port, or null when the open fails.
    ALport try_open(const char *direction, const Shape &s)
    {
        ALconfig c = ALnewconfig();
        EXPECT_EQ(ALsetchannels(c, s.channels), 0);
        EXPECT_EQ(ALsetqueuesize(c, s.queue), 0);
        EXPECT_EQ(ALsetportstyle(c, s.style), 0);
        if (s.refuse)
            hdsp_ctl_fail(DRV_SET_CHANNELS, 1, EINVAL, 1);
        ALport p = ports.try_open("faults", direction, c);
        ALfreeconfig(c);
        return p;
    }

    ALport open(const char *direction, const Shape &s)
    {
        ALport p = try_open(direction, s);
        EXPECT_NE(p, nullptr) << direction << " " << s.channels << " channels";
        return p;
    }

    // The call failed with code, reported once under name.
    void expect_refused(Outcome o, int code, const char *name)
    {
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.err, code);
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].code, code);
        EXPECT_EQ(log.reports()[0].name, name);
    }
};

const Shape mono{1, false, 0, 1000}, stereo{2, false, 0, 1000}, quad{4, false, 0, 1000},
    quad_on_two{4, true, 0, 1000};

// One transfer on a port of a shape and direction.
struct TransferCase {
    const char *what;
    Shape shape;
    const char *direction;
    int count;
};

// The driver serves one side of a port: the other direction returns at once,
// with the ring and the caller's buffer as they were.  The ring is set up so
// that a transfer that went ahead would not wait: room on a read port, queued
// words on a write port.
TEST_F(FaultsTest, WrongDirectionIsRefusedAtOnce)
{
    const TransferCase cases[] = {
        {"write on a mono read port", mono, "r", 2},
        {"write on a stereo read port", stereo, "r", 3},
        {"write on a four-channel read port", quad, "r", 4},
        {"write of nothing on a read port", stereo, "r", 0},
        {"read on a mono write port", mono, "w", 2},
        {"read on a stereo write port", stereo, "w", 3},
        {"read on a four over two write port", quad_on_two, "w", 4},
        {"read of nothing on a write port", mono, "w", 0},
    };
    for (const TransferCase &k : cases) {
        SCOPED_TRACE(k.what);
        ALport p = open(k.direction, k.shape);
        ASSERT_NE(p, nullptr);
        std::vector<int16_t> buf(16, 7);
        const bool read_port = k.direction[0] == 'r';
        if (!read_port) {
            ASSERT_EQ(ALwritesamps(p, buf.data(), 16), 0);
        }
        const RingState before = ring_state(p);
        log.clear();
        const Outcome o = run([&] {
            return read_port ? ALwritesamps(p, buf.data(), k.count)
                             : ALreadsamps(p, buf.data(), k.count);
        });
        ASSERT_NO_FATAL_FAILURE(
            expect_refused(o, ALE_ILLEGAL_STATE, read_port ? "ALwritesamps" : "ALreadsamps"));
        EXPECT_TRUE(ring_state(p) == before) << "the ring is untouched";
        EXPECT_EQ(buf, std::vector<int16_t>(16, 7)) << "the buffer is untouched";
    }
}

// A null buffer with samples to move is refused with the buffer-address code
// before anything moves; with nothing to move it is no error.
TEST_F(FaultsTest, NullSampleBuffer)
{
    const TransferCase cases[] = {
        {"mono read", mono, "r", 1},         {"stereo read", stereo, "r", 1},
        {"four-channel read", quad, "r", 4}, {"mono write", mono, "w", 1},
        {"stereo write", stereo, "w", 2},    {"four over two write", quad_on_two, "w", 4},
    };
    for (const TransferCase &k : cases) {
        SCOPED_TRACE(k.what);
        ALport p = open(k.direction, k.shape);
        ASSERT_NE(p, nullptr);
        const bool read = k.direction[0] == 'r';
        if (read) {
            ASSERT_EQ(hdsp_ctl_advance(10, 0), 0); // frames to read at once
        }
        const RingState before = ring_state(p);
        auto transfer = [&](int count) {
            return run([&] {
                return read ? ALreadsamps(p, nullptr, count) : ALwritesamps(p, nullptr, count);
            });
        };
        log.clear();
        ASSERT_NO_FATAL_FAILURE(expect_refused(transfer(k.count), ALE_INVALID_PVBUFFER,
                                               read ? "ALreadsamps" : "ALwritesamps"));
        EXPECT_EQ(log.reports()[0].ivalue, 0) << "the address as value";
        EXPECT_TRUE(ring_state(p) == before) << "the ring is untouched";
        log.clear();
        EXPECT_EQ(transfer(0).rc, 0);
        EXPECT_TRUE(log.reports().empty());
    }
}

// A null pointer where a result is due: refused before the driver is asked,
// with the buffer-address code and the address as value, and the other
// result pointer of the call untouched.
TEST_F(FaultsTest, NullResultPointers)
{
    ALport p = open("r", stereo);
    ASSERT_NE(p, nullptr);
    const int64_t mark = 0x5a5a5a5a5a5a;
    int64_t frames = mark, time = mark;
    int minimum = -77, maximum = -77;
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"ALgetframenumber", [&] { return ALgetframenumber(p, nullptr); }},
        {"ALgetframetime", [&] { return ALgetframetime(p, nullptr, &time); }},
        {"ALgetframetime", [&] { return ALgetframetime(p, &frames, nullptr); }},
        {"ALgetstatus", [&] { return ALgetstatus(p, nullptr, 2); }},
        {"ALgetstatus", [&] { return ALgetstatus(p, nullptr, 9); }},
        {"ALgetminmax",
         [&] { return ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, nullptr, &maximum); }},
        {"ALgetminmax",
         [&] { return ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, &minimum, nullptr); }},
    };
    const int descriptors = hdsp_ctl_descriptors();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        log.clear();
        hdsp_ctl_clear_log();
        ASSERT_NO_FATAL_FAILURE(expect_refused(run(k.call), ALE_INVALID_PVBUFFER, k.name));
        EXPECT_EQ(log.reports()[0].ivalue, 0);
        EXPECT_TRUE(test::driver_log().empty()) << "nothing was sent to the driver";
        EXPECT_EQ(hdsp_ctl_descriptors(), descriptors);
        EXPECT_EQ(frames, mark);
        EXPECT_EQ(time, mark);
        EXPECT_EQ(minimum, -77);
        EXPECT_EQ(maximum, -77);
    }
    // The device check comes before the pointers.
    log.clear();
    ASSERT_NO_FATAL_FAILURE(
        expect_refused(run([] { return ALgetminmax(2, AL_INPUT_RATE, nullptr, nullptr); }),
                       ALE_INVALID_DEVICE, "ALgetminmax"));
}

// Status lengths that hold no whole pair walk nothing, whatever the buffer.
TEST_F(FaultsTest, StatusLengthsBelowOnePair)
{
    ALport p = open("r", stereo);
    ASSERT_NE(p, nullptr);
    for (int length : {INT_MIN, -2, -1, 0, 1}) {
        SCOPED_TRACE(length);
        std::vector<int> buf = {0, -1, 4, -1};
        EXPECT_EQ(ALgetstatus(p, buf.data(), length), 0);
        EXPECT_EQ(buf, (std::vector<int>{0, -1, 4, -1}));
        EXPECT_EQ(ALgetstatus(p, nullptr, length), 0);
    }
    EXPECT_TRUE(log.reports().empty());
}

// Fill points whose words leave the int range: the threshold in words is
// clamped to N - INT_MAX .. INT_MAX, the fill word holds N minus it and
// ALgetfillpoint gives it back converted to samples.
TEST_F(FaultsTest, ExtremeFillPointsSaturate)
{
    struct Case {
        const char *what;
        Shape shape;
        int ring_words;
        int fillpoint;
        int32_t fill_word;
        int got;
    };
    const Case cases[] = {
        {"mono, INT_MAX", mono, 2001, INT_MAX, 2001 - INT_MAX, INT_MAX / 2},
        {"mono, INT_MIN", mono, 2001, INT_MIN, INT_MAX, (2001 - INT_MAX) / 2},
        {"stereo, INT_MAX", stereo, 1001, INT_MAX, 1001 - INT_MAX, INT_MAX},
        {"stereo, INT_MIN", stereo, 1001, INT_MIN, INT_MAX, 1001 - INT_MAX},
        {"four channels, INT_MIN", quad, 1001, INT_MIN, INT_MAX, 1001 - INT_MAX},
        {"four over two, INT_MAX", quad_on_two, 501, INT_MAX, 501 - INT_MAX / 2, INT_MAX - 1},
        {"four over two, INT_MIN", quad_on_two, 501, INT_MIN, 501 + (1 << 30), INT_MIN},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ALport p = open("r", k.shape);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->ring_words, k.ring_words);
        EXPECT_EQ(ALsetfillpoint(p, k.fillpoint), 0);
        EXPECT_EQ(ring::load_acquire(p->fill), k.fill_word);
        EXPECT_EQ(ALgetfillpoint(p), k.got);
    }
    EXPECT_TRUE(log.reports().empty());
}

// A read port's flush drops whole hardware frames on the frame path (an odd
// count rounds down), so that the next frame read is one frame's words; a
// stereo port drops words as counted.
TEST_F(FaultsTest, ReadFlushDropsWholeFrames)
{
    struct Case {
        const char *what;
        Shape shape;
        int read_index; // negative: that many words before the end
        int queued, count, dropped;
    };
    const Case cases[] = {
        {"mono, odd count", mono, 10, 8, 5, 4},
        {"mono, one word", mono, 10, 8, 1, 0},
        {"mono, more than queued", mono, 10, 8, 101, 8},
        {"mono, round the end", mono, -3, 8, 5, 4},
        {"four channels, part of a frame", quad, 10, 12, 7, 4},
        {"four channels, less than a frame", quad, 10, 12, 3, 0},
        {"four over two, odd count", quad_on_two, 10, 12, 5, 4},
        {"stereo, words as counted", stereo, 10, 8, 5, 5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ALport p = open("r", k.shape);
        ASSERT_NE(p, nullptr);
        const int n = p->ring_words;
        const int r = k.read_index < 0 ? n + k.read_index : k.read_index;
        const int w = (r + k.queued) % n;
        for (int i = 0; i < n; ++i)
            p->data[i] = pattern(i);
        ASSERT_EQ(hdsp_ctl_set_indices(p->fd, r, w), 0);
        EXPECT_EQ(ALflush(p, k.count), 0);
        const int flushed = (r + k.dropped) % n;
        EXPECT_EQ(ring::load_acquire(p->read_index), flushed);
        EXPECT_EQ(ring::load_acquire(p->write_index), w);
        if (k.shape.channels == 1 && k.dropped < k.queued) {
            int16_t sample = 0;
            ASSERT_EQ(ALreadsamps(p, &sample, 1), 0);
            const int32_t a = pattern(flushed), b = pattern((flushed + 1) % n);
            EXPECT_EQ(sample, static_cast<int16_t>((a + b) >> 9)) << "one frame's two words";
        }
        ports.close(p);
    }
}

// Queue sizes the setter takes but whose ring cannot hold one hardware frame
// beside the word a ring keeps empty: the open fails with the queue-size code
// and the size, and leaves nothing open; the smallest size that fits opens
// a port that moves a frame.
TEST_F(FaultsTest, QueueTooSmallForAFrame)
{
    struct Case {
        const char *what;
        Shape shape;
        bool opens;
    };
    const Case cases[] = {
        {"stereo 1", {2, false, 0, 1}, false},
        {"stereo 2", {2, false, 0, 2}, true},
        {"stereo 2, style 1", {2, false, 1, 2}, false},
        {"stereo 3, style 1", {2, false, 1, 3}, true},
        {"mono 1", {1, false, 0, 1}, true},
        {"mono 1, style 1", {1, false, 1, 1}, false},
        {"mono 2, style 1", {1, false, 1, 2}, true},
        {"four 3", {4, false, 0, 3}, false},
        {"four 4", {4, false, 0, 4}, true},
        {"four 4, style 1", {4, false, 1, 4}, false},
        {"four 5, style 1", {4, false, 1, 5}, true},
        {"four over two 2", {4, true, 0, 2}, false},
        {"four over two 3", {4, true, 0, 3}, true},
        {"four over two 4, style 1", {4, true, 1, 4}, false},
        {"four over two 5, style 1", {4, true, 1, 5}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const int descriptors = hdsp_ctl_descriptors(), mappings = hdsp_ctl_mappings();
        log.clear();
        ALport p = nullptr;
        const Outcome o = run([&] {
            p = try_open("w", k.shape);
            return p ? 0 : -1;
        });
        if (!k.opens) {
            ASSERT_NO_FATAL_FAILURE(expect_refused(o, ALE_INVALID_QUEUESIZE, "ALopenport"));
            EXPECT_EQ(log.reports()[0].ivalue, k.shape.queue);
            EXPECT_EQ(hdsp_ctl_descriptors(), descriptors);
            EXPECT_EQ(hdsp_ctl_mappings(), mappings);
            continue;
        }
        ASSERT_NE(p, nullptr);
        const std::vector<int16_t> frame(k.shape.channels, 1000);
        EXPECT_EQ(ALwritesamps(p, frame.data(), k.shape.channels), 0);
        EXPECT_EQ(ring::load_acquire(p->write_index), p->hw_channels);
        ports.close(p);
    }
}

} // namespace
