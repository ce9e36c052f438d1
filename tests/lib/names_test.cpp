// The error names of audio.h: each AL_BAD_* is the code the library raises
// for its failure, read back with oserror(), and the names no failure raises
// take codes apart from all the others.
#include <errno.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "port_set.h"
#include "wire.h"

namespace {

// Codes handed to record, oldest first. They live in one shared list because the handler is a
// plain function with no context argument; the test clears it before each case.
std::vector<int> &codes_seen()
{
    static std::vector<int> codes;
    return codes;
}

void record(int code, const char *, ...) { codes_seen().push_back(code); }

// What a case may use to provoke its failure: a valid configuration and the
// test's ports.
struct Env {
    ALconfig config;
    test::PortSet ports;
};

// The lambdas capture nothing, so they convert to plain function pointers and get what they need
// through Env. provoke is null in kNeverRaised, whose entries must not be called.
struct Case {
    const char *name;
    int value;
    void (*provoke)(Env &);
};

// Each provoke must make its own failure the last one reported, since the test compares the last
// code recorded and oserror() after it returns.
const Case kRaised[] = {
    {"AL_BAD_NOT_IMPLEMENTED", AL_BAD_NOT_IMPLEMENTED,
     [](Env &e) {
         ALport p = e.ports.open("frames", "w", AL_STEREO, AL_SAMPLE_16, 1000);
         // A failed ASSERT here leaves only the lambda; the test body still goes on to its
         // cleanup.
         ASSERT_EQ(hdsp_ctl_fail(DRV_GET_FRAME_INFO, 1, EIO, 1), 0);
         int64_t frames;
         EXPECT_EQ(ALgetframenumber(p, &frames), -1);
     }},
    {"AL_BAD_PORT", AL_BAD_PORT, [](Env &) { EXPECT_EQ(ALcloseport(nullptr), -1); }},
    {"AL_BAD_CONFIG", AL_BAD_CONFIG, [](Env &) { EXPECT_EQ(ALfreeconfig(nullptr), -1); }},
    {"AL_BAD_DEVICE", AL_BAD_DEVICE,
     [](Env &) { EXPECT_EQ(ALgetdefault(AL_DEFAULT_DEVICE + 1, AL_OUTPUT_RATE), -1); }},
    {"AL_BAD_DEVICE_ACCESS", AL_BAD_DEVICE_ACCESS,
     [](Env &) {
         ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_MASTER, 1, EACCES, 1), 0);
         EXPECT_EQ(ALgetdefault(AL_DEFAULT_DEVICE, AL_OUTPUT_RATE), -1);
     }},
    {"AL_BAD_DIRECTION", AL_BAD_DIRECTION,
     [](Env &e) { EXPECT_EQ(ALopenport("dir", "x", e.config), nullptr); }},
    {"AL_BAD_OUT_OF_MEM", AL_BAD_OUT_OF_MEM,
     [](Env &e) {
         ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_MMAP, 1, ENOMEM, 1), 0);
         EXPECT_EQ(ALopenport("mem", "w", e.config), nullptr);
     }},
    {"AL_BAD_NO_PORTS", AL_BAD_NO_PORTS,
     [](Env &e) {
         // The final -1 makes every port open fail from the first on, where 1 fails a single one,
         // so no further attempt can succeed.
         ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_PORT, 1, EBUSY, -1), 0);
         EXPECT_EQ(ALopenport("none", "w", e.config), nullptr);
     }},
    {"AL_BAD_WIDTH", AL_BAD_WIDTH, [](Env &e) { EXPECT_EQ(ALsetwidth(e.config, 3), -1); }},
    {"AL_BAD_ILLEGAL_STATE", AL_BAD_ILLEGAL_STATE,
     [](Env &) {
         ASSERT_EQ(hdsp_ctl_fail(DRV_SET_PARAMS, 1, EIO, 1), 0);
         int pv[2] = {AL_OUTPUT_RATE, AL_RATE_44100};
         EXPECT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pv, 2), -1);
     }},
    {"AL_BAD_QSIZE", AL_BAD_QSIZE, [](Env &e) { EXPECT_EQ(ALsetqueuesize(e.config, 0), -1); }},
    {"AL_BAD_FILLPOINT", AL_BAD_FILLPOINT,
     [](Env &e) {
         ALport p = e.ports.open("flush", "w", AL_STEREO, AL_SAMPLE_16, 1000);
         EXPECT_EQ(ALflush(p, -1), -1);
     }},
    {"AL_BAD_PVBUFFER", AL_BAD_PVBUFFER,
     [](Env &) { EXPECT_EQ(ALsetparams(AL_DEFAULT_DEVICE, nullptr, 2), -1); }},
    {"AL_BAD_BUFFERLENGTH_NEG", AL_BAD_BUFFERLENGTH_NEG,
     [](Env &) {
         // The length is even, so only its sign is wrong.
         int pv[2] = {AL_OUTPUT_RATE, 0};
         EXPECT_EQ(ALgetparams(AL_DEFAULT_DEVICE, pv, -2), -1);
     }},
    {"AL_BAD_BUFFERLENGTH_ODD", AL_BAD_BUFFERLENGTH_ODD,
     [](Env &) {
         // Four ints back the length of 3, which is positive and odd: the last parameter has no
         // value slot counted.
         int pv[4] = {AL_OUTPUT_RATE, 0, AL_INPUT_RATE, 0};
         EXPECT_EQ(ALgetparams(AL_DEFAULT_DEVICE, pv, 3), -1);
     }},
    {"AL_BAD_CHANNELS", AL_BAD_CHANNELS, [](Env &e) { EXPECT_EQ(ALsetchannels(e.config, 3), -1); }},
    {"AL_BAD_PARAM", AL_BAD_PARAM,
     [](Env &) {
         // Left unset because a failed call writes neither; the driver knows no parameter 99.
         int lo, hi;
         EXPECT_EQ(ALgetminmax(AL_DEFAULT_DEVICE, 99, &lo, &hi), -1);
     }},
    {"AL_BAD_SAMPFMT", AL_BAD_SAMPFMT, [](Env &e) { EXPECT_EQ(ALsetsampfmt(e.config, 5), -1); }},
    {"AL_BAD_TRANSFER_SIZE", AL_BAD_TRANSFER_SIZE,
     [](Env &e) {
         ALport p = e.ports.open("quad", "w", AL_4CHANNEL, AL_SAMPLE_16, 1000);
         // A four-channel frame takes 4 samples, so 3 are no whole number of frames.
         const short samples[3] = {};
         EXPECT_EQ(ALwritesamps(p, samples, 3), -1);
     }},
    {"AL_BAD_FLOATMAX", AL_BAD_FLOATMAX, [](Env &e) { EXPECT_EQ(ALsetfloatmax(e.config, 0.0), -1); }},
    {"AL_BAD_PORTSTYLE", AL_BAD_PORTSTYLE,
     [](Env &e) { EXPECT_EQ(ALsetportstyle(e.config, 7), -1); }},
};

// The names of failures this library does not report.
const Case kNeverRaised[] = {
    {"AL_BAD_BUFFER_NULL", AL_BAD_BUFFER_NULL, nullptr},
    {"AL_BAD_COUNT_NEG", AL_BAD_COUNT_NEG, nullptr},
    {"AL_BAD_RATE", AL_BAD_RATE, nullptr},
};

TEST(ErrorNames, EachIsTheCodeItsFailureRaises)
{
    const ALerrorhandler previous = ALseterrorhandler(record);
    for (const Case &c : kRaised) {
        SCOPED_TRACE(c.name);
        // Faults and settings of one case must not reach the next.
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        Env e{ALnewconfig(), {}};
        ASSERT_NE(e.config, nullptr);
        codes_seen().clear();
        // A failure that left errno alone would otherwise pass on a value from earlier calls.
        errno = -1;
        c.provoke(e);
        // Read before the cleanup, whose calls may change errno.
        const int code = oserror();
        // A fault armed with -1 would otherwise still be active while the ports close.
        hdsp_ctl_clear_faults();
        e.ports.close_all();
        ALfreeconfig(e.config);
        EXPECT_EQ(code, c.value) << "oserror() after the failure";
        // back() on an empty vector is undefined, so a handler that was never called ends the test
        // here.
        ASSERT_FALSE(codes_seen().empty());
        EXPECT_EQ(codes_seen().back(), c.value) << "the code the handler was given";
    }
    ALseterrorhandler(previous);
}

TEST(ErrorNames, AllDistinctAndTheUnraisedHaveNoMessage)
{
    std::set<int> values;
    for (const Case &c : kRaised)
        values.insert(c.value);
    for (const Case &c : kNeverRaised) {
        values.insert(c.value);
        // The range is checked first because the value then indexes _ALerrortab.
        ASSERT_GE(c.value, 0) << c.name;
        ASSERT_LT(c.value, AL_NERRORS) << c.name;
        EXPECT_EQ(_ALerrortab[c.value], nullptr) << c.name << ": a code some failure raises";
    }
    // A set drops duplicates: with 21 raised and 3 unraised names, two sharing a code would leave
    // 23 values instead of 24.
    EXPECT_EQ(values.size(), std::size(kRaised) + std::size(kNeverRaised));
}

} // namespace
