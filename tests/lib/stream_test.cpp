// Streaming against the driver's clock: read and write ports of every layout
// and channel arrangement each move 60 s of 8000 Hz audio, in call sizes from
// one sample to three queues, through rings whose end cuts a frame in two.
//
// Read ports take the driver's ramp and are checked sample by sample against
// the kernels' reference model (xfers_model.h).  Write ports play a pattern
// that the test computes, and the capture sink is checked frame by frame
// against the same model.  A last test stops reading on purpose and
// checks the overrun count and the order of what still arrives.
//
// Read ports stream on the manual clock's time line: the test runs the clock
// thread's own period code (hdsp_ctl_run) from its main thread while the
// readers read, each period only as long as every ring has room for, so no
// reader can fall behind whatever the scheduler does, and an overrun is the
// driver's fault.  (On the thread clock a reader that a loaded 2-core
// machine kept off its core for longer than its ring held dropped frames.)
// Write ports tolerate stalls (the driver plays silence meanwhile) and run
// on the clock thread, faster than real time: the same thread and code, a
// shorter period.  So does the last test, whose checks hold however its
// threads are scheduled.  Nothing here asserts a duration.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "handles.h"
#include "hdsp_control.h"
#include "port_set.h"
#include "ring.h"
#include "rng.h"
#include "wire.h"
#include "xfers_model.h"

namespace {

// ---- pace ----------------------------------------------------------------

#if defined(__SANITIZE_THREAD__) || defined(__mips__)
// ThreadSanitizer runs 5-15 times slower, qemu-user emulates every instruction.
constexpr double kWriteSpeed = 20.0;
constexpr double kOverrunSpeed = 2.0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kWriteSpeed = 60.0;
constexpr double kOverrunSpeed = 5.0;
#else
constexpr double kWriteSpeed = 100.0;
constexpr double kOverrunSpeed = 8.0;
#endif

constexpr int kRate = 8000;           // Hz, rate code 80
constexpr int kRateCode = 80;
constexpr int64_t kFrames = 60 * kRate; // every port streams 60 s of audio

// ---- layouts and arrangements ------------------------------------------------

using xm::Layout;

const char *layout_name(Layout l)
{
    static const char *const names[] = {"8-bit", "16-bit", "24-bit", "float", "double"};
    return names[static_cast<int>(l)];
}

// Calls f with a value of the layout's caller sample type.
template <class F>
void with_type(Layout l, F f)
{
    switch (l) {
    case Layout::i8: f(int8_t{}); break;
    case Layout::i16: f(int16_t{}); break;
    case Layout::i24: f(int32_t{}); break;
    case Layout::f32: f(float{}); break;
    case Layout::f64: f(double{}); break;
    }
}

// The layout of a caller sample type.
template <class T>
constexpr Layout layout_of()
{
    if constexpr (std::is_same_v<T, int8_t>)
        return Layout::i8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return Layout::i16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return Layout::i24;
    else if constexpr (std::is_same_v<T, float>)
        return Layout::f32;
    else
        return Layout::f64;
}

struct RingCase {
    Layout layout;
    int queue;   // samples
    int style;   // port style
};

struct Arrangement {
    const char *name;
    int channels;     // caller channels
    int hw;           // hardware channels the port gets: 4 over 2 when the driver refuses 4
    RingCase read[5];
    RingCase write[5];
};

void PrintTo(const Arrangement &a, std::ostream *os) { *os << a.name; }

// Queue sizes: read rings hold 57000 to 66000 frames, write rings 30000 to
// 50000, and in every ring the frame at the end straddles it on some laps:
// mono and two-channel rings have odd N, four-channel rings N mod 4 of 1, 2
// or 3 (N = queue x h / c, plus 1 on port style 0).
const Arrangement kArrangements[] = {
    {"mono", 1, 2,
     {{Layout::i8, 60001, 0}, {Layout::i16, 65537, 0}, {Layout::i24, 62003, 0},
      {Layout::f32, 64001, 0}, {Layout::f64, 58001, 0}},
     {{Layout::i8, 30001, 0}, {Layout::i16, 40009, 0}, {Layout::i24, 50001, 0},
      {Layout::f32, 35003, 0}, {Layout::f64, 45007, 0}}},
    {"stereo", 2, 2,
     {{Layout::i8, 120000, 0}, {Layout::i16, 130001, 1}, {Layout::i24, 124000, 0},
      {Layout::f32, 128002, 0}, {Layout::f64, 117999, 1}},
     {{Layout::i8, 60000, 0}, {Layout::i16, 80001, 1}, {Layout::i24, 70000, 0},
      {Layout::f32, 90000, 0}, {Layout::f64, 100001, 1}}},
    {"four", 4, 4,
     {{Layout::i8, 262137, 0}, {Layout::i16, 250001, 1}, {Layout::i24, 240002, 0},
      {Layout::f32, 262139, 1}, {Layout::f64, 230000, 0}},
     {{Layout::i8, 160001, 0}, {Layout::i16, 150001, 1}, {Layout::i24, 170002, 0},
      {Layout::f32, 140003, 1}, {Layout::f64, 180000, 0}}},
    {"four_over_two", 4, 2,
     {{Layout::i8, 262139, 0}, {Layout::i16, 250001, 1}, {Layout::i24, 240004, 0},
      {Layout::f32, 262137, 1}, {Layout::f64, 230000, 0}},
     {{Layout::i8, 160000, 0}, {Layout::i16, 150003, 0}, {Layout::i24, 170001, 1},
      {Layout::f32, 140002, 1}, {Layout::f64, 180004, 0}}},
};

// ---- the ramp, the pattern and the model of the conversions ---------------

// The driver's ramp: channel ch of frame f is low24((4f + ch) x 0x10101),
// sign-extended.  Written out here so that the test does not take the
// driver's word for it.  The write ports play the same shape.
int32_t ramp(int64_t frame, int ch)
{
    const uint32_t v =
        static_cast<uint32_t>((4 * static_cast<uint64_t>(frame) + static_cast<uint64_t>(ch)) * 0x10101u) &
        0xffffff;
    return static_cast<int32_t>(v << 8) >> 8;
}

// Every port converts at the default floatmax, 1.0.  There the mono write
// wrap kernels' own float formula gives the bulk kernels' words, so a frame
// that straddles the end of the ring needs no model of its own.
const xm::Scales kScales(1.0);

// The caller frame that a read port of c caller channels over hw hardware
// channels delivers for ramp frame f (at most four samples of T).
template <class T>
void expected_input(int c, int hw, int64_t frame, T out[4])
{
    int32_t words[HDSP_HW_CHANNELS];
    for (int ch = 0; ch < hw; ++ch)
        words[ch] = ramp(frame, ch);
    xm::read_port_frame(c, hw, layout_of<T>(), kScales, words, reinterpret_cast<unsigned char *>(out));
}

// What a write port is given: the ramp in the caller's layout, channels 2
// and 3 a million frames ahead, so that the sums of four channels over two
// spread over the range (and saturate now and then).  Float samples also
// carry values that clip (±1.5), the lowest word exactly (-1.0) and halves
// that truncate toward zero.
template <class T>
T caller_sample(int64_t frame, int ch)
{
    const int32_t r = ramp(ch < 2 ? frame : frame + 1000003, ch);
    if constexpr (std::is_same_v<T, int8_t>) {
        return static_cast<int8_t>(r >> 16);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return static_cast<int16_t>(r >> 8);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return r;
    } else {
        const uint64_t j = 4 * static_cast<uint64_t>(frame) + static_cast<uint64_t>(ch);
        if (j % 31 == 7)
            return r < 0 ? T(-1.5) : T(1.5);
        if (j % 31 == 19)
            return T(-1.0);
        if (j % 7 == 3) // (r >> 1) + 0.5 has at most 24 significant bits
            return static_cast<T>((static_cast<double>(r >> 1) + 0.5) / 8388608.0);
        return static_cast<T>(static_cast<double>(r) / 8388608.0);
    }
}

// The frame the sink gets for caller frame f of a write port: four words,
// those beyond the port's hardware channels zero.  The pattern holds no NaN,
// so the model leaves no word open.
template <class T>
void expected_output(int c, int hw, int64_t frame, int32_t w[HDSP_HW_CHANNELS])
{
    T samples[4];
    for (int ch = 0; ch < c; ++ch)
        samples[ch] = caller_sample<T>(frame, ch);
    xm::Word words[HDSP_HW_CHANNELS] = {};
    xm::write_port_frame(c, hw, layout_of<T>(), kScales, reinterpret_cast<const unsigned char *>(samples),
                         words);
    for (int i = 0; i < HDSP_HW_CHANNELS; ++i)
        w[i] = i < hw ? words[i].value : 0;
}

template <class T>
std::string show(T v)
{
    char text[64];
    if constexpr (std::is_floating_point_v<T>)
        snprintf(text, sizeof text, "%.17g", static_cast<double>(v));
    else
        snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
}

// ---- call sizes ----------------------------------------------------------

using test::Rng;

// A call size in samples: 6 in 16 a handful of samples, 9 in 16
// log-uniform from one sample to half a queue, 1 in 16 log-uniform from half
// a queue to three queues; whole frames on frame ports (mono, four
// channels), odd half of the time on stereo ports, whose word path may stop
// inside a frame.  Never more than what is left.
int call_size(Rng &rng, int c, int queue, int64_t left)
{
    const auto log_uniform = [&](double lo, double hi) {
        return static_cast<int>(lo * std::exp(rng.unit() * std::log(hi / lo)));
    };
    const int kind = static_cast<int>(rng.next() % 16);
    int n;
    if (kind < 6)
        n = 1 + static_cast<int>(rng.next() % 16);
    else if (kind < 15)
        n = log_uniform(1.0, queue / 2.0);
    else
        n = log_uniform(queue / 2.0, 3.0 * queue);
    if (c == 2)
        n |= static_cast<int>(rng.next() & 1);
    else
        n = std::max(c, n / c * c);
    return static_cast<int>(std::min<int64_t>(n, left));
}

int max_call(int queue) { return 3 * queue + 16; }

// What one port's stream did.
struct Outcome {
    std::string error;   // the first fault found, empty if none
    int64_t samples = 0; // moved
    int calls = 0, smallest = INT_MAX, largest = 0;
    void count(int n)
    {
        ++calls;
        smallest = std::min(smallest, n);
        largest = std::max(largest, n);
    }
};

// ---- the driver and the ports -------------------------------------------

int status_item(ALport port, int item)
{
    int pv[2] = {item, INT_MIN};
    return ALgetstatus(port, pv, 2) == 0 ? pv[1] : INT_MIN;
}

int overruns(ALport port) { return status_item(port, 0); }

void set_rates()
{
    const int master = hdsp_open("/dev/hdsp/hdsp0master", O_RDWR);
    ASSERT_GE(master, 0) << "errno " << errno;
    ALparamreq req = {};
    const int32_t words[] = {5, 3, kRateCode, 4, kRateCode};   // input and output rate
    std::copy(std::begin(words), std::end(words), req.words);
    EXPECT_EQ(hdsp_ioctl(master, DRV_SET_PARAMS, &req), 0) << "errno " << errno;
    hdsp_close(master);
}

// Every test starts from a clean driver on the manual clock with the ramp as
// input and both rates at 8000 Hz, and closes what it opened.
struct StreamFixture : testing::Test {
    test::PortSet ports;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
        set_rates();
    }
    void TearDown() override
    {
        ports.close_all();
        hdsp_ctl_reset();
    }

    // Opens a port of the arrangement and ring case; four channels over two
    // come from a driver that refuses four.  Checks what the stream relies
    // on: the rate, the hardware channels, and that frames straddle the end
    // of the ring.
    ALport open(const char *direction, const Arrangement &a, const RingCase &rc)
    {
        ALconfig config = ALnewconfig();
        EXPECT_EQ(ALsetqueuesize(config, rc.queue), 0);
        EXPECT_EQ(ALsetchannels(config, a.channels), 0);
        EXPECT_EQ(ALsetportstyle(config, rc.style), 0);
        switch (rc.layout) {
        case Layout::i8: ALsetwidth(config, AL_SAMPLE_8); break;
        case Layout::i16: ALsetwidth(config, AL_SAMPLE_16); break;
        case Layout::i24: ALsetwidth(config, AL_SAMPLE_24); break;
        case Layout::f32: ALsetsampfmt(config, AL_SAMPFMT_FLOAT); break;
        case Layout::f64: ALsetsampfmt(config, AL_SAMPFMT_DOUBLE); break;
        }
        if (a.channels == 4 && a.hw == 2) {
            EXPECT_EQ(hdsp_ctl_fail(DRV_SET_CHANNELS, 1, EINVAL, 1), 0);
        }
        ALport port = ports.try_open(layout_name(rc.layout), direction, config);
        hdsp_ctl_clear_faults();
        ALfreeconfig(config);
        if (!port) {
            ADD_FAILURE() << a.name << " " << layout_name(rc.layout) << ": ALopenport failed, error "
                          << errno;
            return nullptr;
        }
        EXPECT_EQ(status_item(port, 2), kRate) << a.name << " " << layout_name(rc.layout);
        EXPECT_EQ(status_item(port, 4), a.hw) << a.name << " " << layout_name(rc.layout);
        EXPECT_NE(port->ring_words % a.hw, 0)
            << a.name << " " << layout_name(rc.layout) << ": N = " << port->ring_words
            << ", no frame straddles the end of the ring";
        return port;
    }

    void close(ALport port) { ports.close(port); }
};

// ---- reading -------------------------------------------------------------

template <class T>
void read_stream(ALport port, int c, int hw, int queue, uint64_t seed, Outcome *out)
{
    std::vector<T> buffer(static_cast<size_t>(max_call(queue)));
    Rng rng{seed};
    T model[4];
    int64_t model_frame = -1;
    const int64_t total = kFrames * c;
    while (out->samples < total) {
        const int n = call_size(rng, c, queue, total - out->samples);
        if (ALreadsamps(port, buffer.data(), n) != 0) {
            out->error = "ALreadsamps(" + std::to_string(n) + ") failed, error " + std::to_string(errno);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int64_t k = out->samples + i;
            const int64_t frame = k / c;
            const int ch = static_cast<int>(k % c);
            if (frame != model_frame) {
                expected_input<T>(c, hw, frame, model);
                model_frame = frame;
            }
            const T want = model[ch];
            if (memcmp(&buffer[i], &want, sizeof want) != 0) {
                out->error = "frame " + std::to_string(frame) + " channel " + std::to_string(ch) +
                             " (sample " + std::to_string(i) + " of call " +
                             std::to_string(out->calls + 1) + ", " + std::to_string(n) +
                             " samples): got " + show(buffer[i]) + ", want " + show(want);
                return;
            }
        }
        out->samples += n;
        out->count(n);
    }
}

// What the read ports' clock did.
struct Paced {
    std::string error;    // the first fault found, empty if none
    int64_t frames = 0;   // moved to every port
    long periods = 0;
    long full = 0;        // looks at the rings that found one of them full
};

enum Reading { reading, read, failed };

// The read ports' clock: periods of the clock thread's own code on the
// manual clock's time line (hdsp_ctl_run), while readers read, none longer
// than the fullest ring has room for.  A period is most often up to 10 ms
// at the rate, as the thread's are, one in four up to a second, cut short to
// the fullest ring's room, so that a ring whose reader lags is filled to its
// last frame.  Periods are whole frames long (125 us at 8000 Hz), so each
// moves exactly its frames, and every ring must take them all: a frame due
// that finds room is never dropped.
//
// The clock runs until every reader is done, as the thread would: a frame
// port's call waits for its whole request to be queued (transfer.h),
// frames beyond the stream's end included.  The rings of readers that are
// done still take frames and may hold the clock, but by then every other
// ring queues what its reader waits for: a call waits for half its ring at
// most, and each ring here holds more than half of any other.  Readers that
// stopped on a fault are left out, so that they hold up no other.  With
// until_full the clock stops once a ring is full.
void pace_reads(const std::vector<ALport> &ports, const std::atomic<Reading> *state, Rng &rng,
                bool until_full, Paced *p)
{
    constexpr long kFrameNs = 1000000000L / kRate;
    static_assert(kFrameNs * kRate == 1000000000L);
    std::vector<int32_t> w(ports.size());
    for (;;) {
        int64_t room = INT64_MAX;
        bool any = false;
        for (size_t i = 0; i < ports.size(); ++i) {
            const Reading s = state[i].load(std::memory_order_acquire);
            any = any || s == reading;
            const ALport port = ports[i];
            w[i] = ring::load_acquire(port->write_index);
            if (s != failed) {
                const int32_t r = ring::load_acquire(port->read_index);
                room = std::min<int64_t>(room, ring::room(r, w[i], port->ring_words) / port->hw_channels);
            }
        }
        if (!any)
            return;
        if (room == 0) {
            ++p->full;
            if (until_full)
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const uint32_t longest = rng.below(4) == 0 ? kRate : kRate / 100;
        const int64_t k = std::min<int64_t>(room, 1 + rng.below(longest));
        if (hdsp_ctl_run(1, static_cast<long>(k) * kFrameNs) != 0) {
            p->error = "hdsp_ctl_run failed, errno " + std::to_string(errno);
            return;
        }
        ++p->periods;
        for (size_t i = 0; i < ports.size(); ++i) {
            const ALport port = ports[i];
            const int32_t took =
                ring::queued(w[i], ring::load_acquire(port->write_index), port->ring_words);
            if (state[i].load(std::memory_order_acquire) != failed && took != k * port->hw_channels) {
                p->error = "port " + std::to_string(i) + " took " + std::to_string(took) +
                           " words of a period of " + std::to_string(k) + " frames, at frame " +
                           std::to_string(p->frames);
                return;
            }
        }
        p->frames += k;
    }
}

struct StreamTest : StreamFixture, testing::WithParamInterface<Arrangement> {};

// The read ports of all five layouts stream side by side from frame 0 of the
// ramp (attached on the manual clock, so the ramp starts when the clock
// does), on the clock of pace_reads: it first fills the rings until the
// fullest can take no frame more, then goes on while the readers read.
// Asserted: every sample equals the model's conversion of its frame (nothing
// lost, repeated or altered), every ring took every frame due, the clock
// offered every port each frame once, and the driver counted no overrun.
TEST_P(StreamTest, Read)
{
    const Arrangement &a = GetParam();
    std::vector<ALport> open_ports;
    for (const RingCase &rc : a.read) {
        ALport p = open("r", a, rc);
        ASSERT_NE(p, nullptr);
        open_ports.push_back(p);
    }

    Outcome out[5];
    std::atomic<Reading> state[5] = {};
    Rng rng{3000u + static_cast<unsigned>(a.channels)};
    Paced paced;
    pace_reads(open_ports, state, rng, true, &paced);
    ASSERT_EQ(paced.error, "") << a.name;
    ASSERT_EQ(paced.full, 1) << a.name << ": no ring was filled";
    std::vector<std::thread> readers;
    for (int i = 0; i < 5; ++i) {
        with_type(a.read[i].layout, [&](auto tag) {
            readers.emplace_back([&, i] {
                read_stream<decltype(tag)>(open_ports[i], a.channels, a.hw, a.read[i].queue,
                                           1000 + i * 17 + a.channels, &out[i]);
                state[i].store(out[i].error.empty() ? read : failed, std::memory_order_release);
            });
        });
    }
    pace_reads(open_ports, state, rng, false, &paced);
    // After a fault of the clock's, the thread clock lets the readers finish.
    if (!paced.error.empty())
        hdsp_ctl_set_clock(kWriteSpeed);
    for (std::thread &t : readers)
        t.join();

    EXPECT_EQ(paced.error, "") << a.name;
    EXPECT_GE(paced.frames, kFrames) << a.name;
    for (int i = 0; i < 5; ++i) {
        const char *layout = layout_name(a.read[i].layout);
        EXPECT_EQ(out[i].error, "") << a.name << " " << layout;
        EXPECT_EQ(out[i].samples, kFrames * a.channels) << a.name << " " << layout;
        hdsp_port_info info = {};
        ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(open_ports[i]), &info), 0);
        EXPECT_EQ(info.offered, paced.frames) << a.name << " " << layout;
        EXPECT_EQ(overruns(open_ports[i]), 0) << a.name << " " << layout << ": frames were dropped";
        printf("read  %-13s %-6s N=%-6d: %lld samples in %d calls of %d to %d\n", a.name, layout,
               open_ports[i]->ring_words, static_cast<long long>(out[i].samples), out[i].calls,
               out[i].smallest, out[i].largest);
    }
    printf("read  %-13s clock: %lld frames in %ld periods, a ring full at %ld looks\n", a.name,
           static_cast<long long>(paced.frames), paced.periods, paced.full);
}

// ---- writing -------------------------------------------------------------

template <class T>
void write_stream(ALport port, int c, int queue, uint64_t seed, Outcome *out)
{
    std::vector<T> buffer(static_cast<size_t>(max_call(queue)));
    Rng rng{seed};
    const int64_t total = kFrames * c;
    while (out->samples < total) {
        const int n = call_size(rng, c, queue, total - out->samples);
        for (int i = 0; i < n; ++i) {
            const int64_t k = out->samples + i;
            buffer[i] = caller_sample<T>(k / c, static_cast<int>(k % c));
        }
        if (ALwritesamps(port, buffer.data(), n) != 0) {
            out->error = "ALwritesamps(" + std::to_string(n) + ") failed, error " + std::to_string(errno);
            return;
        }
        out->samples += n;
        out->count(n);
    }
}

// What the sink holds after one write port's stream.
struct Played {
    std::string error;
    int64_t from_ring = 0;    // frames the ring supplied
    int64_t silence = 0;      // frames of silence (underruns)
    int64_t mid_silence = 0;  // of those, between the first and the last ring frame
};

// The ring's frames, in order, must be exactly the model's conversions of
// frames 0, 1, 2, ...; every other frame must be all zero (silence).
template <class T>
Played check_capture(int c, int hw)
{
    Played p;
    const size_t total = hdsp_ctl_capture_count();
    constexpr size_t chunk = 1 << 16;
    std::vector<int32_t> frames(chunk * HDSP_HW_CHANNELS);
    std::vector<unsigned char> flags(chunk);
    int64_t pending_silence = 0;   // silence since the last ring frame
    for (size_t first = 0; first < total && p.error.empty(); first += chunk) {
        const size_t n = hdsp_ctl_capture_read(frames.data(), flags.data(), first, chunk);
        for (size_t i = 0; i < n; ++i) {
            const int32_t *got = &frames[i * HDSP_HW_CHANNELS];
            int32_t want[HDSP_HW_CHANNELS] = {0, 0, 0, 0};
            if (flags[i])
                expected_output<T>(c, hw, p.from_ring, want);
            if (!std::equal(want, want + HDSP_HW_CHANNELS, got)) {
                char text[200];
                snprintf(text, sizeof text,
                         "sink frame %zu (%s %lld): got %d %d %d %d, want %d %d %d %d", first + i,
                         flags[i] ? "ring frame" : "silence after ring frame",
                         static_cast<long long>(p.from_ring), got[0], got[1], got[2], got[3],
                         want[0], want[1], want[2], want[3]);
                p.error = text;
                break;
            }
            if (flags[i]) {
                if (p.from_ring > 0)
                    p.mid_silence += pending_silence;
                pending_silence = 0;
                ++p.from_ring;
            } else {
                ++p.silence;
                ++pending_silence;
            }
        }
    }
    return p;
}

// Write ports of the five layouts, one after another (the sink hears the sum
// of all write ports).  Asserted: the frames the ring supplied reach the sink
// in order and exactly as the model converts the pattern, all 480000 and no
// more; the frames between them are silence, all zero, and there are exactly
// as many as the driver counted underruns.  Silence between ring frames means
// the writer was late (or a stereo call ended inside a frame); it is allowed
// and reported, never asserted absent, as it depends on the scheduler.
TEST_P(StreamTest, Write)
{
    const Arrangement &a = GetParam();
    // Room for the stream and for a writer that is late by seconds.
    const size_t capture_frames = static_cast<size_t>(kFrames) + (size_t{1} << 23);
    for (int i = 0; i < 5; ++i) {
        const RingCase &rc = a.write[i];
        const char *layout = layout_name(rc.layout);
        ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
        ASSERT_EQ(hdsp_ctl_capture_start(capture_frames), 0);
        ALport port = open("w", a, rc);
        ASSERT_NE(port, nullptr);

        Outcome out;
        std::thread writer;
        with_type(rc.layout, [&](auto tag) {
            writer = std::thread(write_stream<decltype(tag)>, port, a.channels, rc.queue,
                                 2000 + i * 17 + a.channels, &out);
        });
        EXPECT_EQ(hdsp_ctl_set_clock(kWriteSpeed), 0);
        writer.join();
        // The ring plays out; then the clock stops, so that the count of
        // frames and of underruns is final when compared with the sink.
        for (int wait = 0; ALgetfilled(port) > 0 && wait < 600000; ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_EQ(ALgetfilled(port), 0) << a.name << " " << layout << ": the ring never played out";
        ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
        hdsp_port_info info = {};
        ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(port), &info), 0);
        hdsp_ctl_capture_stop();
        close(port);

        EXPECT_EQ(out.error, "") << a.name << " " << layout;
        Played p;
        with_type(rc.layout, [&](auto tag) { p = check_capture<decltype(tag)>(a.channels, a.hw); });
        EXPECT_EQ(p.error, "") << a.name << " " << layout;
        EXPECT_LT(hdsp_ctl_capture_count(), capture_frames) << a.name << " " << layout
                                                            << ": the capture buffer overflowed";
        EXPECT_EQ(p.from_ring, kFrames) << a.name << " " << layout;
        EXPECT_EQ(info.frames, kFrames) << a.name << " " << layout;
        EXPECT_EQ(p.silence, info.underruns) << a.name << " " << layout;
        printf("write %-13s %-6s N=%-6d clock x%.0f: %lld samples in %d calls of %d to %d, "
               "%lld silent frames between ring frames\n",
               a.name, layout, info.ring_words, kWriteSpeed, static_cast<long long>(out.samples),
               out.calls, out.smallest, out.largest, static_cast<long long>(p.mid_silence));
    }
}

INSTANTIATE_TEST_SUITE_P(Streaming, StreamTest, testing::ValuesIn(kArrangements),
                         [](const testing::TestParamInfo<Arrangement> &info) {
                             return std::string(info.param.name);
                         });

// ---- falling behind ------------------------------------------------------

// The inverse of 0x10101 modulo 2^24: a 24-bit ramp word times it gives
// 4f + ch modulo 2^24, so frame numbers are known modulo 2^22.
constexpr uint32_t inverse_mod_2_32(uint32_t a)
{
    uint32_t y = a;   // right to 3 bits for an odd a; each step doubles them
    for (int i = 0; i < 4; ++i)
        y *= 2 - a * y;
    return y;
}
constexpr uint32_t kRampInverse = inverse_mod_2_32(0x10101) & 0xffffff;
static_assert(((0x10101u * kRampInverse) & 0xffffff) == 1);

// Frame numbers from a stream of 24-bit samples of the ramp.
struct Decoder {
    int c;
    std::vector<int64_t> frames;   // the frame number of every frame received
    std::string error;
    int64_t samples = 0;

    void push(int32_t w)
    {
        const uint32_t x = ((static_cast<uint32_t>(w) & 0xffffff) * kRampInverse) & 0xffffff;
        const int ch = static_cast<int>(samples % c);
        const int64_t low = x >> 2;
        ++samples;
        if (!error.empty())
            return;
        if (static_cast<int>(x & 3) != ch) {
            error = "sample " + std::to_string(samples - 1) + " is channel " + std::to_string(x & 3) +
                    " of its frame, in channel " + std::to_string(ch);
        } else if (ch == 0) {
            // Frames only move forward: the step is taken modulo 2^22.
            const int64_t prev = frames.empty() ? -1 : frames.back();
            const int64_t step = (low - prev) & ((int64_t{1} << 22) - 1);
            if (frames.empty() && low != 0)
                error = "the first frame is " + std::to_string(low) + ", not 0";
            else if (!frames.empty() && step == 0)
                error = "frame " + std::to_string(prev) + " arrived twice";
            frames.push_back(prev + (frames.empty() ? 1 : step));
        } else if ((frames.back() & ((int64_t{1} << 22) - 1)) != low) {
            error = "frame " + std::to_string(frames.back()) + " channel " + std::to_string(ch) +
                    " holds frame " + std::to_string(low) + " (mod 2^22)";
        }
    }
};

struct Behind {
    Decoder decoder;
    int64_t before = 0;   // frames received when reading stopped
    int stopped = 0;      // overruns then
    int resumed = 0;      // overruns when reading resumed
    std::string error;
};

// Reads `frames` frames in varying calls that end on a frame boundary.
void read_frames(ALport port, int c, int queue, Rng &rng, int64_t frames, Decoder *d)
{
    std::vector<int32_t> buffer(static_cast<size_t>(max_call(queue)));
    for (int64_t left = frames * c; left > 0;) {
        const int n = call_size(rng, c, queue, left);
        if (ALreadsamps(port, buffer.data(), n) != 0) {
            d->error = "ALreadsamps failed";
            return;
        }
        for (int i = 0; i < n; ++i)
            d->push(buffer[i]);
        left -= n;
    }
}

// Reads two rings' worth, stops until the driver has dropped half a ring,
// then reads two rings' worth more.
void fall_behind(ALport port, int c, int queue, int64_t ring_frames, Behind *b)
{
    Rng rng{77u + static_cast<unsigned>(c)};
    b->decoder.c = c;
    read_frames(port, c, queue, rng, 2 * ring_frames, &b->decoder);
    b->before = static_cast<int64_t>(b->decoder.frames.size());
    b->stopped = overruns(port);
    const int64_t want = b->stopped + ring_frames / 2;
    for (int wait = 0; overruns(port) < want; ++wait) {
        if (wait == 600000) {
            b->error = "the overrun count did not rise in 60 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    b->resumed = overruns(port);
    read_frames(port, c, queue, rng, 2 * ring_frames, &b->decoder);
}

using StreamOverrun = StreamFixture;

// A reader that stops makes the full ring drop new frames and count them as
// overruns; the frames it holds are never overwritten.  Asserted, on a
// stereo and a four-channel 24-bit port: the overrun count (status item 0)
// rises while reading stops; every frame that arrives is whole and later
// than the one before; the ring's C frames come first after the stop, and
// the next frame jumps over at least the frames dropped meanwhile; nothing
// arrives that the driver did not deliver.
TEST_F(StreamOverrun, FallingBehindCountsOverrunsAndKeepsOrder)
{
    const Arrangement stereo = {"stereo", 2, 2, {}, {}}, four = {"four", 4, 4, {}, {}};
    const RingCase stereo_ring = {Layout::i24, 20000, 0}, four_ring = {Layout::i24, 40001, 0};
    const Arrangement *arrangement[2] = {&stereo, &four};
    const RingCase *ring[2] = {&stereo_ring, &four_ring};
    ALport port[2];
    int64_t ring_frames[2];
    for (int i = 0; i < 2; ++i) {
        port[i] = open("r", *arrangement[i], *ring[i]);
        ASSERT_NE(port[i], nullptr);
        ring_frames[i] = (port[i]->ring_words - 1) / arrangement[i]->hw;
    }
    ASSERT_EQ(hdsp_ctl_set_clock(kOverrunSpeed), 0);
    Behind behind[2];
    std::thread readers[2];
    for (int i = 0; i < 2; ++i)
        readers[i] = std::thread(fall_behind, port[i], arrangement[i]->channels, ring[i]->queue,
                                 ring_frames[i], &behind[i]);
    for (std::thread &t : readers)
        t.join();
    ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);

    for (int i = 0; i < 2; ++i) {
        const int c = arrangement[i]->channels;
        Behind &b = behind[i];
        Decoder &d = b.decoder;
        SCOPED_TRACE(arrangement[i]->name);
        ASSERT_EQ(b.error, "");
        // What is still queued, now that the clock stands.
        std::vector<int32_t> rest(static_cast<size_t>(ALgetfilled(port[i])));
        ASSERT_EQ(rest.size() % c, 0u);
        ASSERT_EQ(ALreadsamps(port[i], rest.data(), static_cast<int>(rest.size())), 0);
        for (int32_t w : rest)
            d.push(w);
        ASSERT_EQ(d.error, "");

        EXPECT_GT(b.resumed, b.stopped) << "no overrun counted while reading stopped";
        const int64_t cap = ring_frames[i], r = b.before;
        ASSERT_GT(static_cast<int64_t>(d.frames.size()), r + cap);
        const int64_t last_held = d.frames[r + cap - 1], next = d.frames[r + cap];
        EXPECT_LE(last_held, r + cap - 1 + b.stopped)
            << "the full ring held frames later than the oldest unread ones";
        EXPECT_GE(next - last_held - 1, b.resumed - b.stopped)
            << "fewer frames skipped after the full ring than were dropped";

        hdsp_port_info info = {};
        ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(port[i]), &info), 0);
        EXPECT_EQ(static_cast<int64_t>(d.frames.size()), info.frames);
        EXPECT_LT(d.frames.back(), info.offered);
        EXPECT_EQ(overruns(port[i]), info.overruns);
        printf("%s: %lld frames received, %d overruns; reading stopped after %lld (%d overruns), "
               "resumed at %d; the ring's %lld frames were followed by a jump of %lld\n",
               arrangement[i]->name, static_cast<long long>(d.frames.size()), info.overruns,
               static_cast<long long>(r), b.stopped, b.resumed, static_cast<long long>(cap),
               static_cast<long long>(next - last_held));
    }
}

} // namespace

// ctest runs this program in parts with --gtest_filter; a filter that
// matches nothing (a renamed test) must fail, not pass with no test run.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!GTEST_FLAG_GET(list_tests) && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        fprintf(stderr, "stream_test: the filter selects no test\n");
        return 1;
    }
    return result;
}
