// Transfers and queue control on the driver's manual clock: kernel call
// sizes and index stores, the wrap at the end of the ring, the thresholds
// stored before a wait, the fill conversions, flush, frame number and time,
// status items, and the guards around the loop.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "kernels.h"
#include "port_ring.h"
#include "port_functions.h"
#include "port_set.h"
#include "ring.h"
#include "support.h"

namespace {

using test::driver_log;

// What a kernel was called with, and the port's own index at that moment.
struct Call {
    bool wrap;
    int count;  // frames or words (bulk), words left (wrap)
    int offset; // ring position, as a word offset from data start
    int index;  // the published index when the kernel ran
};

// Holds the port's real kernels while the spies stand in for them, and the calls seen so far.
// Kernels are plain function pointers without a context argument, so the spies can find this state
// only through the one global below, and one port can be watched at a time.
struct Spy {
    ALport port = nullptr;
    ALbulkkernel bulk = nullptr;
    ALwrapkernel wrap = nullptr;
    std::vector<Call> calls;

    // Picks the index the library itself moves: the read index on an input port (direction 0), the
    // write index on an output port.
    int own_index() const
    {
        return ring::load_acquire(port->direction == 0 ? port->read_index : port->write_index);
    }
};
Spy spy;

// Records before it forwards, so the index noted is the one left by the calls before this one, not
// by this one.
void spy_bulk(void *buffer, int32_t *ring, int count, double floatmax)
{
    spy.calls.push_back({false, count, static_cast<int>(ring - spy.port->data), spy.own_index()});
    spy.bulk(buffer, ring, count, floatmax);
}

void spy_wrap(void *buffer, int32_t *ring, int left, int32_t *start, double floatmax)
{
    spy.calls.push_back({true, left, static_cast<int>(ring - spy.port->data), spy.own_index()});
    spy.wrap(buffer, ring, left, start, floatmax);
}

// Call it on an open port and pair it with unwatch. A second watch on the same port without
// unwatch would save the spies as the real kernels, and spy_bulk would then call itself without
// end.
void watch(ALport p)
{
    spy = Spy{p, p->bulk, p->wrap, {}};
    p->bulk = spy_bulk;
    // A null wrap kernel stays null, so the port presents the same set of kernels as before;
    // unwatch puts back the saved null just the same.
    if (p->wrap)
        p->wrap = spy_wrap;
}

void unwatch(ALport p)
{
    p->bulk = spy.bulk;
    p->wrap = spy.wrap;
}

// A word pattern in the 24-bit range that differs at every position.
int32_t pattern(int i)
{
    // The multiplier is odd, so the low 24 bits of the product differ for all positions below
    // 2^24. The shift up drops the high byte and the shift back down extends the sign of bit 23.
    const uint32_t v = static_cast<uint32_t>(i + 1) * 2654435761u;
    return static_cast<int32_t>(v << 8) >> 8;
}

// The expected conversions. A 24-bit word loses its low 8 bits to become a 16-bit sample; a mono
// sample is the mean of two words, so it shifts by one bit more. Words 512 and 1024 give 1536 >> 9
// = 3.
int16_t word16(int32_t w) { return static_cast<int16_t>(w >> 8); }
int16_t mono16(int32_t a, int32_t b) { return static_cast<int16_t>((a + b) >> 9); }

using test::eventually;

struct TransferTest : testing::Test {
    test::PortSet ports;

    void SetUp() override
    {
        hdsp_ctl_reset();
        // With the manual clock, frames arrive and leave when a test calls hdsp_ctl_advance, which
        // is what makes exact index and fill values testable. The ramp input lets tests compute
        // each expected word with hdsp_ramp_word.
        ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
        ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    }
    // Also runs after a failed ASSERT, so ports a test left open are closed here, before the
    // driver is reset.
    void TearDown() override
    {
        ports.close_all();
        hdsp_ctl_reset();
    }

    // The queue size is in caller samples and the ring has one word more than the queue needs:
    // 1000 stereo samples give 1001 words, 1000 mono samples at two words each give 2001. With
    // refuse set, the driver rejects the channel request, which leaves a four-channel port on two
    // hardware channels.
    ALport open(const char *direction, int channels, int queue, bool refuse = false,
                int style = 0)
    {
        ALconfig c = ALnewconfig();
        EXPECT_EQ(ALsetchannels(c, channels), 0);
        EXPECT_EQ(ALsetqueuesize(c, queue), 0);
        EXPECT_EQ(ALsetportstyle(c, style), 0);
        if (refuse)
            hdsp_ctl_fail(DRV_SET_CHANNELS, 1, EINVAL, 1);
        ALport p = ports.open("transfer", direction, c);
        ALfreeconfig(c);
        return p;
    }

    // Puts a known pattern in the ring and sets both indices.
    void prime(ALport p, int r, int w)
    {
        // Fills the whole ring, not just the queued part, so a read from a wrong position yields a
        // wrong value instead of a chance match. The indices are set last, through the driver's
        // control call.
        for (int i = 0; i < p->ring_words; ++i)
            p->data[i] = pattern(i);
        ASSERT_EQ(hdsp_ctl_set_indices(p->fd, r, w), 0);
    }
};

TEST_F(TransferTest, StereoReadSplitsIntoBlocksOfAHundredWords)
{
    ALport p = open("r", 2, 1000);
    ASSERT_EQ(p->ring_words, 1001);
    // 300 words are queued and 250 are asked for, so the read never needs to wait; nothing in this
    // test advances the clock to end a wait.
    prime(p, 100, 400);
    watch(p);
    int16_t buf[250];
    EXPECT_EQ(ALreadsamps(p, buf, 250), 0);
    unwatch(p);
    // The size is asserted before the loop indexes the calls, since a shorter list would be read
    // past its end.
    ASSERT_EQ(spy.calls.size(), 3u);
    const int counts[] = {100, 100, 50};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(spy.calls[k].wrap);
        EXPECT_EQ(spy.calls[k].count, counts[k]) << "call " << k;
        EXPECT_EQ(spy.calls[k].offset, 100 + 100 * k) << "call " << k;
        EXPECT_EQ(spy.calls[k].index, 100 + 100 * k) << "index published after each call";
    }
    EXPECT_EQ(ring::load_acquire(p->read_index), 350);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(buf[i], word16(pattern(100 + i))) << i;
}

TEST_F(TransferTest, StereoReadSplitsAtTheEndOfTheRing)
{
    ALport p = open("r", 2, 1000);
    const int n = p->ring_words;
    // With 1001 words the read starts at 997, so 4 words remain before the end and the other 6
    // come from position 0. The queue holds 24 words, enough for all 10.
    prime(p, n - 4, 20);
    watch(p);
    int16_t buf[10];
    EXPECT_EQ(ALreadsamps(p, buf, 10), 0);
    unwatch(p);
    ASSERT_EQ(spy.calls.size(), 2u);
    EXPECT_EQ(spy.calls[0].count, 4);
    EXPECT_EQ(spy.calls[0].offset, n - 4);
    EXPECT_EQ(spy.calls[1].count, 6);
    EXPECT_EQ(spy.calls[1].offset, 0);
    EXPECT_EQ(spy.calls[1].index, 0) << "the index wrapped to 0 after the first call";
    EXPECT_EQ(ring::load_acquire(p->read_index), 6);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(buf[i], word16(pattern((n - 4 + i) % n))) << i;
}

TEST_F(TransferTest, StereoWriteTakesOddCounts)
{
    ALport p = open("w", 2, 1000);
    // Equal indices mean an empty ring, so there is room for the whole write.
    prime(p, 0, 0);
    watch(p);
    const int16_t samples[7] = {1, -2, 3, -4, 5, -6, 7};
    EXPECT_EQ(ALwritesamps(p, samples, 7), 0);
    unwatch(p);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].count, 7);
    EXPECT_EQ(ring::load_acquire(p->write_index), 7)
        << "the last word ends between the two words of a frame";
    // A 16-bit sample sits in the upper bits of a 24-bit word, hence the factor 256.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(p->data[i], samples[i] * 256);
}

// The frame that straddles the end of the ring goes through the wrap kernel.
TEST_F(TransferTest, FramePathWrapsOneFrame)
{
    // One transfer and the kernel calls it must produce. In the first case, frames of two words
    // start at 1996, 1998, 2000 and 1. The bulk kernel takes the first two, the wrap kernel takes
    // the one made of words 2000 and 0, and the bulk kernel takes the last, which leaves the index
    // at 3.
    struct Case {
        const char *what;
        const char *direction;
        int channels, queue;
        int ring_words, start, frames;
        std::vector<Call> calls; // index field: the index when the call ran
        int end;
    };
    const Case cases[] = {
        {"mono read, N 2001", "r", 1, 1000, 2001, 1996, 4,
         {{false, 2, 1996, 1996}, {true, 1, 2000, 2000}, {false, 1, 1, 1}}, 3},
        {"mono write, N 2001", "w", 1, 1000, 2001, 1998, 2,
         {{false, 1, 1998, 1998}, {true, 1, 2000, 2000}}, 1},
        {"four-channel read, N 1002", "r", 4, 1001, 1002, 992, 3,
         {{false, 2, 992, 992}, {true, 2, 1000, 1000}}, 2},
        {"four-channel write, N 1002", "w", 4, 1001, 1002, 996, 2,
         {{false, 1, 996, 996}, {true, 2, 1000, 1000}}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ALport p = open(k.direction, k.channels, k.queue);
        ASSERT_EQ(p->ring_words, k.ring_words);
        const bool read = k.direction[0] == 'r';
        // A read ring holding 40 words from start; a write ring with room.
        const int other = (k.start + 40) % k.ring_words;
        // For a write the read index lies 40 words ahead of the start, which leaves 39 free words,
        // as one word always stays unused. The largest write case needs 8, so no case waits.
        if (read)
            prime(p, k.start, other);
        else
            prime(p, other, k.start);
        watch(p);
        std::vector<int16_t> buf(k.frames * k.channels);
        // Gives each sample its own value for the writes, so swapped or repeated samples show up.
        // Reads overwrite these values.
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<int16_t>(100 * i + 1);
        int rc = read ? ALreadsamps(p, buf.data(), static_cast<int>(buf.size()))
                      : ALwritesamps(p, buf.data(), static_cast<int>(buf.size()));
        // The kernels go back before the assertions, as a failed ASSERT leaves the test at once
        // and the port would keep the spies.
        unwatch(p);
        EXPECT_EQ(rc, 0);
        ASSERT_EQ(spy.calls.size(), k.calls.size());
        for (size_t i = 0; i < k.calls.size(); ++i) {
            EXPECT_EQ(spy.calls[i].wrap, k.calls[i].wrap) << "call " << i;
            EXPECT_EQ(spy.calls[i].count, k.calls[i].count) << "call " << i;
            EXPECT_EQ(spy.calls[i].offset, k.calls[i].offset) << "call " << i;
            EXPECT_EQ(spy.calls[i].index, k.calls[i].index) << "call " << i;
        }
        EXPECT_EQ(ring::load_acquire(read ? p->read_index : p->write_index), k.end);
        // The straddling frame's words: the last of the ring, then data start.
        const int h = p->hw_channels, n = k.ring_words;
        // Recomputes where each frame lies, independently of the recorded calls. In the first case
        // frame 2 starts at (1996 + 2 * 2) % 2001 = 2000, so its second word is at 0. A mono write
        // stores the same sample in both words.
        for (int f = 0; f < k.frames; ++f) {
            const int w0 = (k.start + f * h) % n;
            if (k.channels == 1 && read) {
                EXPECT_EQ(buf[f], mono16(pattern(w0), pattern((w0 + 1) % n))) << "frame " << f;
            } else if (k.channels == 1) {
                EXPECT_EQ(p->data[w0], buf[f] * 256) << "frame " << f;
                EXPECT_EQ(p->data[(w0 + 1) % n], buf[f] * 256) << "frame " << f;
            } else {
                for (int c = 0; c < 4; ++c) {
                    const int w = (w0 + c) % n;
                    if (read)
                        EXPECT_EQ(buf[4 * f + c], word16(pattern(w))) << "frame " << f << " ch " << c;
                    else
                        EXPECT_EQ(p->data[w], buf[4 * f + c] * 256) << "frame " << f << " ch " << c;
                }
            }
        }
        ports.close(p);
    }
}

TEST_F(TransferTest, CountsThatAreNoWholeFramesAreRefused)
{
    test::ReportLog log;
    ALport quad = open("r", 4, 1001);
    ALport quad_out = open("w", 4, 1001);
    ALport mono = open("r", 1, 1000);
    ALport stereo = open("w", 2, 1000);
    prime(quad, 0, 40);
    prime(quad_out, 0, 0);
    int16_t buf[64] = {};
    // The list separates the two reasons for a refusal: 6 and 1 are no multiple of four channels,
    // while -4 on the four-channel port and -2 on the stereo port are whole frames and fail by
    // their sign alone.
    struct Case {
        ALport port;
        int count;
    };
    // A negative count would run the loop backwards through the ring: it is
    // refused on every port, like a partial frame on a four-channel port.
    const Case refused[] = {{quad, 6}, {quad_out, 6}, {quad, 1}, {quad, -4},
                            {mono, -1}, {stereo, -1}, {stereo, -2}};
    for (const Case &k : refused) {
        log.clear();
        const int32_t r = ring::load_acquire(k.port->read_index);
        const int32_t w = ring::load_acquire(k.port->write_index);
        const int32_t fill = ring::load_acquire(k.port->fill);
        // Cleared so that a value left by an earlier call cannot pass the errno check below.
        errno = 0;
        int rc = k.port->direction == 0 ? ALreadsamps(k.port, buf, k.count)
                                        : ALwritesamps(k.port, buf, k.count);
        EXPECT_EQ(rc, -1) << k.count;
        EXPECT_EQ(errno, ALE_TRANSFER_SIZE);
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].code, ALE_TRANSFER_SIZE);
        EXPECT_EQ(log.reports()[0].ivalue, k.count);
        EXPECT_EQ(log.reports()[0].name, k.port->direction == 0 ? "ALreadsamps" : "ALwritesamps");
        EXPECT_EQ(ring::load_acquire(k.port->read_index), r);
        EXPECT_EQ(ring::load_acquire(k.port->write_index), w);
        EXPECT_EQ(ring::load_acquire(k.port->fill), fill) << "nothing stored";
    }
    log.clear();
    // The refusals left the port usable: a whole number of frames still goes through. A count of
    // zero succeeds, moves no index and reports nothing.
    EXPECT_EQ(ALreadsamps(quad, buf, 8), 0);
    EXPECT_EQ(ring::load_acquire(quad->read_index), 8) << "two frames";
    EXPECT_EQ(ALreadsamps(quad, buf, 0), 0);
    EXPECT_EQ(ALwritesamps(stereo, buf, 0), 0);
    EXPECT_EQ(ring::load_acquire(quad->read_index), 8);
    EXPECT_TRUE(log.reports().empty());
}

// Runs fn on a thread of its own; the caller drives the clock meanwhile.
struct Background {
    std::thread thread;
    std::atomic<bool> done{false};
    int result = -2;
    // The function object is copied into the thread, but the lambdas passed here capture by
    // reference. Their buffers and ports must therefore outlive this object, which is why tests
    // declare the buffers outside the block that holds it.
    template <class F>
    explicit Background(F fn) : thread([this, fn] { result = fn(); done = true; }) {}
    // A std::thread destroyed while joinable ends the process, so the destructor waits for it.
    // Tests may also rely on this and leave the block without calling join.
    ~Background()
    {
        if (thread.joinable())
            thread.join();
    }
    void join() { thread.join(); }
};

TEST_F(TransferTest, ThresholdIsStoredBeforeEveryWait)
{
    // Mono read, N 2001, count 1000: the threshold is the whole request.
    ALport mono = open("r", 1, 1000);
    // The fill field holds ring_words less the threshold in words. The request of 1000 gives 2001
    // - 1000 = 1001, and ALgetfillpoint reports those 1000 words as 500 mono samples.
    ASSERT_EQ(mono->ring_words, 2001);
    std::vector<int16_t> buf(1000);
    {
        Background reader([&] { return ALreadsamps(mono, buf.data(), 1000); });
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(mono->fill) == 1001; }));
        EXPECT_EQ(ALgetfillpoint(mono), 500);
        // The driver wakes the reader only when the threshold is queued:
        // 800 words are not enough, 1000 are.
        ASSERT_EQ(hdsp_ctl_advance(400, 0), 0);
        // Gives a reader that was woken too early time to move its index before the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(ring::load_acquire(mono->read_index), 0) << "woken below the threshold";
        ASSERT_EQ(hdsp_ctl_advance(100, 0), 0);
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(mono->read_index) == 1000; }));
        // Half the request has come; the next wait stores the same threshold,
        // from the whole request, not from what remains.
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(mono->fill) == 1001; }));
        // 600 frames are 1200 words, more than the 1000 still missing, so the read can finish
        // without another advance.
        ASSERT_EQ(hdsp_ctl_advance(600, 0), 0);
        reader.join();
        EXPECT_EQ(reader.result, 0);
    }
    for (int f = 0; f < 1000; ++f)
        ASSERT_EQ(buf[f], mono16(hdsp_ramp_word(f, 0), hdsp_ramp_word(f, 1))) << "frame " << f;

    // Stereo read on the default ring, N 100001, 300 samples to read.
    ALport stereo = ports.open("default", "r", nullptr);
    ASSERT_NE(stereo, nullptr);
    std::vector<int16_t> sbuf(300);
    {
        Background reader([&] { return ALreadsamps(stereo, sbuf.data(), 300); });
        // 100001 - 300 = 99701. The 150 frames that follow are exactly the 300 words asked for,
        // and the end of the block joins the reader.
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(stereo->fill) == 99701; }));
        ASSERT_EQ(hdsp_ctl_advance(150, 0), 0);
    }

    // Mono write, N 2001, a full ring and 30 frames to write.
    ALport out = open("w", 1, 1000);
    // 2000 queued words fill a ring of 2001. The 30 mono frames need 60 words and the stored
    // threshold is 30, hence 2001 - 30 = 1971. Playing 30 frames frees the 60 words, and the write
    // index goes from 2000 round the end to 59.
    ASSERT_EQ(hdsp_ctl_set_indices(out->fd, 0, 2000), 0);
    std::vector<int16_t> obuf(30, 7);
    {
        Background writer([&] { return ALwritesamps(out, obuf.data(), 30); });
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(out->fill) == 1971; }));
        EXPECT_FALSE(writer.done);
        ASSERT_EQ(hdsp_ctl_advance(0, 30), 0);
        writer.join();
        EXPECT_EQ(writer.result, 0);
    }
    EXPECT_EQ(ring::load_acquire(out->write_index), 59);
}

// Must be a real handler: the default action of SIGUSR1 ends the process, and an ignored signal
// would not interrupt the wait.
void ignore_signal(int) {}

// A signal that ends the wait early changes nothing: the loop looks again.
TEST_F(TransferTest, InterruptedWaitGoesOn)
{
    struct sigaction sa = {};
    sa.sa_handler = ignore_signal; // no SA_RESTART: select returns EINTR
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    ALport p = open("r", 2, 100);
    std::vector<int16_t> buf(40);
    {
        Background reader([&] { return ALreadsamps(p, buf.data(), 40); });
        // The threshold is stored before the wait begins, so this value, 101 - 40 = 61, shows that
        // the reader is at or just before its wait.
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(p->fill) == p->ring_words - 40; }));
        // The first signal may land before the reader has entered the wait; repeating it with
        // pauses makes it likely that some interrupt it.
        for (int i = 0; i < 5; ++i) {
            pthread_kill(reader.thread.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(reader.done);
        ASSERT_EQ(hdsp_ctl_advance(20, 0), 0);
        reader.join();
        EXPECT_EQ(reader.result, 0);
    }
    sigaction(SIGUSR1, &old, nullptr);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(buf[i], word16(hdsp_ramp_word(i / 2, i % 2))) << i;
}

// A descriptor beyond the 1024-bit set is waited for with poll.
TEST_F(TransferTest, HighDescriptorWaitsWithPoll)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const struct rlimit saved = lim;
    // The soft limit cannot be raised above the hard one, so a lower hard limit leaves no way to
    // get such a descriptor.
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
    lim.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> filler;
    int fd;
    // Open returns the lowest free descriptor, so once it returns FD_SETSIZE all lower ones are
    // taken and the port must land above. The leading colons reach the system call past the
    // fixture's own open.
    while ((fd = ::open("/dev/null", O_RDONLY)) >= 0 && fd < FD_SETSIZE)
        filler.push_back(fd);
    // The loop also ends when open fails; this tells the two apart. The descriptor that ended the
    // loop was not stored inside it, so it is added here to be closed with the rest.
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
    ALport p = open("r", 1, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(ALgetfd(p), FD_SETSIZE);
    std::vector<int16_t> buf(50);
    {
        Background reader([&] { return ALreadsamps(p, buf.data(), 50); });
        ASSERT_TRUE(eventually([&] { return ring::load_acquire(p->fill) == p->ring_words - 50; }));
        ASSERT_EQ(hdsp_ctl_advance(50, 0), 0);
        reader.join();
        EXPECT_EQ(reader.result, 0);
    }
    for (int f = 0; f < 50; ++f)
        ASSERT_EQ(buf[f], mono16(hdsp_ramp_word(f, 0), hdsp_ramp_word(f, 1))) << f;
    ports.close(p);
    for (int f : filler)
        close(f);
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(TransferTest, PortWithoutKernelsIsRefused)
{
    test::ReportLog log;
    ALport p = open("r", 1, 100);
    // Ten words cover the four mono samples, and the read stays far from the end of the ring. The
    // missing wrap kernel is refused even though this transfer would not use it.
    prime(p, 0, 10);
    const ALwrapkernel wrap = p->wrap;
    p->wrap = nullptr;
    int16_t buf[4];
    EXPECT_EQ(ALreadsamps(p, buf, 4), -1);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_ILLEGAL_STATE);
    EXPECT_EQ(ring::load_acquire(p->read_index), 0);
    p->wrap = wrap;
}

// Mono takes two words per sample and rounds an odd word down, 11 words to 5 samples. Four
// channels over two hardware channels give two samples per word, 10 words to 20 samples. The other
// ports count one to one.
TEST_F(TransferTest, FillCountsInCallerSamples)
{
    struct Case {
        const char *what;
        int channels;
        bool refuse;
        int queued, filled;
    };
    const Case cases[] = {
        {"mono", 1, false, 10, 5},
        {"mono, odd", 1, false, 11, 5},
        {"four over two", 4, true, 10, 20},
        {"stereo", 2, false, 10, 10},
        {"four over four", 4, false, 10, 10},
    };
    for (const Case &k : cases) {
        ALport p = open("r", k.channels, 1000, k.refuse);
        ASSERT_EQ(hdsp_ctl_set_indices(p->fd, 5, 5 + k.queued), 0);
        EXPECT_EQ(ALgetfilled(p), k.filled) << k.what;
        // One word stays unused, so that a full ring and an empty one have different indices.
        const int free_words = p->ring_words - 1 - k.queued;
        EXPECT_EQ(ALgetfillable(p), al::words_to_samples(p, free_words)) << k.what;
    }
    ALport mono = open("r", 1, 1000);
    EXPECT_EQ(ALgetfilled(mono), 0);
    EXPECT_EQ(ALgetfillable(mono), 1000) << "N 2001, empty";

    // 100 mono samples are 200 words, and 2001 - 200 = 1801.
    EXPECT_EQ(ALsetfillpoint(mono, 100), 0);
    EXPECT_EQ(ring::load_acquire(mono->fill), 1801);
    EXPECT_EQ(ALgetfillpoint(mono), 100);
    ALport quad = open("r", 4, 1000, true);
    // 101 samples at two per word round down to 50 words, so the value read back is 100.
    EXPECT_EQ(ALsetfillpoint(quad, 101), 0);
    EXPECT_EQ(ring::load_acquire(quad->fill), quad->ring_words - 50);
    EXPECT_EQ(ALgetfillpoint(quad), 100);
    EXPECT_EQ(ALsetfillpoint(mono, -3), 0) << "no range applies";
    // -3 samples are -6 words, so the stored value, 2001 + 6, lies beyond the ring size.
    EXPECT_EQ(ring::load_acquire(mono->fill), 2007);
}

TEST_F(TransferTest, Flush)
{
    test::ReportLog log;
    ALport in = open("r", 1, 1000);
    const int n = in->ring_words;
    EXPECT_EQ(ALflush(in, -1), -1);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_FILLPOINT);
    EXPECT_EQ(log.reports()[0].ivalue, -1);

    // Seven words are queued and more are asked for, so the read index stops at the write index,
    // even though seven words are not whole frames.
    ASSERT_EQ(hdsp_ctl_set_indices(in->fd, 10, 17), 0);
    EXPECT_EQ(ALflush(in, 100), 0);
    EXPECT_EQ(ring::load_acquire(in->read_index), 17) << "the queue is empty";
    // Again seven words are queued, from 1998 round to 4. The count of 5 is taken as words and
    // rounded down to two frames of two words, so the index moves by 4 to 2002 % 2001 = 1.
    ASSERT_EQ(hdsp_ctl_set_indices(in->fd, n - 3, 4), 0);
    EXPECT_EQ(ALflush(in, 5), 0);
    EXPECT_EQ(ring::load_acquire(in->read_index), 1) << "whole frames, and round the end";

    ALport out = open("w", 2, 1000);
    int16_t buf[20] = {};
    ASSERT_EQ(ALwritesamps(out, buf, 20), 0);
    // Drops the entries from the open and the write, so the log then holds what the flush alone
    // sent.
    hdsp_ctl_clear_log();
    EXPECT_EQ(ALflush(out, 7), 0);
    std::vector<hdsp_log_entry> entries = driver_log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].command, DRV_FLUSH);
    EXPECT_EQ(entries[0].words[0], 7) << "the count goes to the driver unchanged";
    log.clear();
    ASSERT_EQ(hdsp_ctl_fail(DRV_FLUSH, 1, EIO, 1), 0);
    EXPECT_EQ(ALflush(out, 7), -1);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_ILLEGAL_STATE);
}

TEST_F(TransferTest, FrameNumberCountsTheCallersNextFrame)
{
    ALport in = open("r", 2, 4000);
    // 1000 frames are waiting in the ring, yet the number stays 0: it follows what the caller has
    // read, not what the driver has recorded. Reading 300 stereo samples moves it to 150.
    ASSERT_EQ(hdsp_ctl_advance(1000, 0), 0);
    int64_t frame = -1;
    EXPECT_EQ(ALgetframenumber(in, &frame), 0);
    EXPECT_EQ(frame, 0) << "nothing read yet";
    std::vector<int16_t> buf(300);
    ASSERT_EQ(ALreadsamps(in, buf.data(), 300), 0);
    EXPECT_EQ(ALgetframenumber(in, &frame), 0);
    EXPECT_EQ(frame, 150);

    ALport out = open("w", 2, 4000);
    ASSERT_EQ(ALwritesamps(out, buf.data(), 200), 0);
    EXPECT_EQ(ALgetframenumber(out, &frame), 0);
    EXPECT_EQ(frame, 100);
    ASSERT_EQ(hdsp_ctl_advance(0, 30), 0);
    EXPECT_EQ(ALgetframenumber(out, &frame), 0);
    EXPECT_EQ(frame, 100) << "the frames played do not change the next one to write";

    int64_t frames = -1, ns = -1;
    // Unlike the frame number, the frame time follows the driver: 30 frames played, with the
    // driver's own time stamp for that count.
    EXPECT_EQ(ALgetframetime(out, &frames, &ns), 0);
    hdsp_port_info info;
    ASSERT_EQ(hdsp_ctl_port_info(out->fd, &info), 0);
    EXPECT_EQ(frames, 30);
    EXPECT_EQ(frames, info.frames);
    EXPECT_EQ(ns, info.stamp_ns);

    test::ReportLog log;
    struct Case {
        int command;
        std::function<int()> call;
        const char *name;
    };
    const Case cases[] = {
        {DRV_GET_FRAME_INFO, [&] { return ALgetframenumber(in, &frame); }, "ALgetframenumber"},
        {DRV_GET_FRAME_TIME, [&] { return ALgetframetime(in, &frames, &ns); }, "ALgetframetime"},
    };
    for (const Case &k : cases) {
        log.clear();
        // A marker value in all the outputs, so a store made in spite of the failure would show.
        // The ENOTTY error is reported as not implemented, where EIO elsewhere in these tests
        // gives an illegal state.
        frame = frames = ns = 12345;
        ASSERT_EQ(hdsp_ctl_fail(k.command, 1, ENOTTY, 1), 0);
        EXPECT_EQ(k.call(), -1) << k.name;
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].code, ALE_NOT_IMPLEMENTED) << k.name;
        EXPECT_EQ(log.reports()[0].name, k.name);
        EXPECT_EQ(frame, 12345);
        EXPECT_EQ(frames, 12345);
        EXPECT_EQ(ns, 12345) << "nothing stored after a failure";
    }
}

TEST_F(TransferTest, StatusItems)
{
    ALport in = open("r", 2, 10); // N 11 holds five frames
    // 100 frames arrive and five fit, so 95 are counted as overruns.
    ASSERT_EQ(hdsp_ctl_advance(100, 0), 0);
    // Buffers are pairs of an item and a slot for its value. An unknown item, 7 or -1, keeps its
    // slot as it was and does not stop the pairs after it. A last item without a slot is left
    // alone, so {0} comes back unchanged.
    struct Case {
        std::vector<int> buffer;
        std::vector<int> expected;
    };
    // Items 0 to 4: overruns, underruns, rate, attached, hardware channels.
    const Case cases[] = {
        {{0, -1, 4, -1}, {0, 95, 4, 2}},
        {{0, -1, 7, -1, 3, -1}, {0, 95, 7, -1, 3, 1}},
        {{0, -1, 1, -1, 2}, {0, 95, 1, 0, 2}},
        {{2, -1, -1, -1}, {2, 48000, -1, -1}},
        {{0, -1}, {0, 95}},
        {{0}, {0}},
    };
    for (const Case &k : cases) {
        std::vector<int> buf = k.buffer;
        EXPECT_EQ(ALgetstatus(in, buf.data(), static_cast<int>(buf.size())), 0);
        EXPECT_EQ(buf, k.expected);
    }
    test::ReportLog log;
    ASSERT_EQ(hdsp_ctl_fail(DRV_GET_STATUS, 1, EIO, 1), 0);
    std::vector<int> buf = {0, -1};
    EXPECT_EQ(ALgetstatus(in, buf.data(), 2), -1);
    EXPECT_EQ(buf[1], -1);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_ILLEGAL_STATE);
}

// Every port function on no port and on a configuration's bytes where a
// port would be: refused, and the bytes left as they were.
TEST_F(TransferTest, PortFunctionsCheckTheirPort)
{
    test::ReportLog log;
    // Aligned so that the block can be addressed as a port, whose fields include pointers. The
    // first word is 48002 and the rest are zero.
    alignas(8) int fake_config[64] = {48002};
    test::PortCallOutputs out;
    ALconfig config = ALnewconfig();
    for (const test::PortFunction &f : test::port_functions(out, config))
        for (ALport h : {static_cast<ALport>(nullptr), reinterpret_cast<ALport>(fake_config)}) {
            log.clear();
            EXPECT_EQ(f.call(h), -1) << f.name;
            ASSERT_EQ(log.reports().size(), 1u) << f.name;
            EXPECT_EQ(log.reports()[0].code, ALE_INVALID_PORT) << f.name;
            EXPECT_EQ(log.reports()[0].name, f.name);
            // The report names the rejected handle by its low 32 bits, which for the null port is
            // 0.
            EXPECT_EQ(log.reports()[0].ivalue, test::low32(h));
        }
    ALfreeconfig(config);
    EXPECT_EQ(fake_config[0], 48002);
}

} // namespace
