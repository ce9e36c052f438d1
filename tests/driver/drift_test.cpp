// A sound device runs on a crystal of its own, a little fast or slow against
// the machine's clock.  Over a simulated hour of the clock's own periods, a
// device that is the clock of its side neither overruns nor underruns, and
// nor do the ports; the same device paced by the software clock (the
// control) loses frames on both sides all hour long.  Beside it: a side goes
// on from where its device left when the software clock takes over, and the
// input device stops with the last port.
#include <stdint.h>

#include <ostream>
#include <utility>

#include <gtest/gtest.h>

#include "driver_support.h"

namespace {

using test::DriverTest;
using test::Ring;

constexpr int32_t kRateCode = 80;        // 8000 Hz
constexpr int64_t kRate = 8000;
constexpr long kPeriodNs = 20000000;     // 20 ms: 160 frames
constexpr int64_t kPeriodFrames = kRate * kPeriodNs / 1000000000;
constexpr long kBufferFrames = 4 * kPeriodFrames;  // the device's buffer
constexpr long kStep = 5;                // periods between two visits of the application
constexpr long kSettled = 10 * 50;       // periods: 10 s
constexpr long kHour = 3600 * 50;
constexpr int kChannels = 2;
constexpr int32_t kRingWords = 16 * kPeriodFrames * kChannels + 1;

struct DriftCase {
    const char *name;
    double ratio;       // the device's rate over the hardware rate
    int device_clock;   // 1: the device is the clock of its side
};

const DriftCase kCases[] = {
    {"fast_device_clock", 1.005, 1},
    {"slow_device_clock", 0.995, 1},
    {"fast_software_clock", 1.005, 0},
    {"slow_software_clock", 0.995, 0},
};

// Everything lost on each side: the device's xruns, the frames the input
// could not supply or the output could not take, and the ports' own counts.
struct Losses {
    int64_t input = 0;
    int64_t output = 0;
};

Losses losses(const Ring &in, const Ring &out)
{
    hdsp_io_stats s = {};
    EXPECT_EQ(hdsp_ctl_io_stats(&s), 0);
    Losses l;
    l.input = s.input_xruns + s.input_starved + in.info().overruns;
    l.output = s.output_xruns + s.output_dropped + out.info().underruns;
    return l;
}

// The application: drains the read port and fills the write port (with
// silence: the ring's words are left as they are), as a program waiting on
// both ports would between two periods.
void follow(Ring &in, Ring &out)
{
    in.consume(in.queued());
    const int32_t r = out.read_index();
    out.store(ring::write_index, (r + out.n - 1) % out.n);
}

void PrintTo(const DriftCase &c, std::ostream *os) { *os << c.name; }

// The ports, opened on the simulated device (both sides) at kRate, and the
// application's first visit.
void start(const DriftCase &c, Ring &in, Ring &out)
{
    ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_INPUT_RATE, kRateCode), 0);
    ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_OUTPUT_RATE, kRateCode), 0);
    ASSERT_EQ(hdsp_ctl_sim_device(HDSP_SIM_INPUT | HDSP_SIM_OUTPUT, c.ratio, kBufferFrames,
                                  c.device_clock),
              0);
    ASSERT_NO_FATAL_FAILURE(in.start(0, kChannels, kRingWords));
    ASSERT_NO_FATAL_FAILURE(out.start(1, kChannels, kRingWords));
    follow(in, out);
}

struct DriftTest : DriverTest, testing::WithParamInterface<DriftCase> {};

TEST_P(DriftTest, DeviceClockKeepsLossesFromGrowingOverAnHour)
{
    const DriftCase &c = GetParam();
    Ring in, out;
    ASSERT_NO_FATAL_FAILURE(start(c, in, out));

    Losses settled;
    for (long done = 0; done < kHour; done += kStep) {
        if (done == kSettled)
            settled = losses(in, out);
        ASSERT_EQ(hdsp_ctl_run(kStep, kPeriodNs), 0);
        follow(in, out);
    }
    const Losses end = losses(in, out);
    const int64_t in_frames = in.info().frames;
    const int64_t out_frames = out.info().frames;

    if (c.device_clock) {
        EXPECT_EQ(end.input, settled.input) << "input losses grew after the first 10 s";
        EXPECT_EQ(end.output, settled.output) << "output losses grew after the first 10 s";
        // The ports moved the device's frames, not the software clock's.
        const int64_t device = static_cast<int64_t>(c.ratio * kRate * 3600);
        EXPECT_NEAR(in_frames, device, kBufferFrames + kPeriodFrames) << "read port";
        EXPECT_NEAR(out_frames, device, kBufferFrames + kPeriodFrames) << "write port";
    } else {
        EXPECT_GT(end.input, settled.input + 1000) << "input losses did not grow";
        EXPECT_GT(end.output, settled.output + 1000) << "output losses did not grow";
        EXPECT_EQ(in_frames, kRate * 3600) << "read port";
        EXPECT_EQ(out_frames, kRate * 3600) << "write port";
    }
}

// Both sides paced by the device, then by the software clock (the input
// becomes the ramp, the output nothing), then at another rate: from each
// change on, each port is offered exactly the frames of the hardware rate,
// with no jump and none offered twice.
TEST_P(DriftTest, SoftwareClockGoesOnFromWhereTheDeviceLeft)
{
    const DriftCase &c = GetParam();
    Ring in, out;
    ASSERT_NO_FATAL_FAILURE(start(c, in, out));
    constexpr long kPeriods = 100;
    auto run = [&] {
        const int64_t in_before = in.info().offered, out_before = out.info().offered;
        for (long i = 0; i < kPeriods; ++i) {
            EXPECT_EQ(hdsp_ctl_run(1, kPeriodNs), 0);
            follow(in, out);
        }
        return std::make_pair(in.info().offered - in_before, out.info().offered - out_before);
    };
    run();
    ASSERT_EQ(hdsp_ctl_set_input("ramp"), 0);
    ASSERT_EQ(hdsp_ctl_set_output("none"), 0);
    const auto software = run();
    EXPECT_EQ(software.first, kPeriods * kPeriodFrames) << "read port";
    EXPECT_EQ(software.second, kPeriods * kPeriodFrames) << "write port";
    ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_INPUT_RATE, 32), 0);    // 16000 Hz
    ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_OUTPUT_RATE, 32), 0);
    const auto doubled = run();
    EXPECT_EQ(doubled.first, 2 * kPeriods * kPeriodFrames) << "read port at 16000 Hz";
    EXPECT_EQ(doubled.second, 2 * kPeriods * kPeriodFrames) << "write port at 16000 Hz";
}

INSTANTIATE_TEST_SUITE_P(Cases, DriftTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DriftCase> &i) { return i.param.name; });

} // namespace

// The input device stops with the last port: it gives nothing while no port
// is attached, and starts afresh (its ramp from frame 0, its first frames
// one period after the attach) with the next.
TEST_F(DriverTest, InputDeviceStopsWithTheLastPort)
{
    ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_INPUT_RATE, kRateCode), 0);
    ASSERT_EQ(hdsp_ctl_sim_device(HDSP_SIM_INPUT, 1.0, kBufferFrames, 1), 0);
    auto given = [] {
        hdsp_io_stats s = {};
        EXPECT_EQ(hdsp_ctl_io_stats(&s), 0);
        return s.input_frames;
    };
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session == 0 ? "first session" : "second session");
        Ring in;
        ASSERT_NO_FATAL_FAILURE(in.start(0, kChannels, kRingWords));
        ASSERT_EQ(hdsp_ctl_run(10, kPeriodNs), 0);
        const int64_t frames = 9 * kPeriodFrames;
        ASSERT_EQ(in.info().frames, frames);
        for (int64_t f : {int64_t{0}, frames - 1})
            for (int ch = 0; ch < kChannels; ++ch)
                EXPECT_EQ(in.data()[f * kChannels + ch], hdsp_ramp_word(f, ch))
                    << "frame " << f << " channel " << ch;
        in.close();
        const int64_t at_close = given();
        ASSERT_EQ(hdsp_ctl_run(100, kPeriodNs), 0);
        EXPECT_EQ(given(), at_close) << "the device gave frames with no port attached";
    }
}
