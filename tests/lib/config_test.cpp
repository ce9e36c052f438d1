// Configurations: defaults, and every set function's accepted and refused
// values.
#include <errno.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "errors.h"
#include "records.h"
#include "support.h"

namespace {

// Checks that configurations start from the defaults, keep accepted values and stay unchanged when
// a value is refused. The first fixture gives a test its own configuration and frees it
// afterwards. The second works on the library's shared default record, which later configurations
// are copied from, so it must restore that record before another test runs. Refusals are judged by
// the return value, by errno and by the reports gathered in a log, which is cleared wherever a
// later count must not include earlier calls.
struct ConfigTest : testing::Test {
    ALconfig c = ALnewconfig();
    void SetUp() override { ASSERT_NE(c, nullptr); }
    void TearDown() override { EXPECT_EQ(ALfreeconfig(c), 0); }
};

TEST_F(ConfigTest, FreshConfigurationHoldsTheDefaults)
{
    // Reads the first int of the record directly, so this holds only while the magic number stays
    // the first member.
    EXPECT_EQ(*reinterpret_cast<const int *>(c), 48002) << "magic";
    EXPECT_EQ(ALgetqueuesize(c), 100000);
    EXPECT_EQ(ALgetwidth(c), 2);
    EXPECT_EQ(ALgetsampfmt(c), 1);
    EXPECT_EQ(ALgetchannels(c), 2);
    EXPECT_EQ(ALgetfloatmax(c), 1.0);
    EXPECT_EQ(ALgetdevice(c), 1);
    EXPECT_EQ(ALgetportstyle(c), 0);

    // The record is checked member by member as well, because a get function that returned a
    // constant would pass the checks above.
    const ALconfigrec &d = _ALdefault_config;
    EXPECT_EQ(d.magic, 48002);
    EXPECT_EQ(d.queuesize, 100000);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.sampfmt, 1);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.floatmax, 1.0);
    EXPECT_EQ(d.device, 1);
    EXPECT_EQ(d.portstyle, 0u);
}

// One row per integer setting. The name is also compared with the one in the report, so it must be
// spelled exactly as the function reports it.
struct IntField {
    const char *name;
    int (*set)(ALconfig, int);
    int (*get)(ALconfig);
    int refused_code;
    std::vector<int> accepted;
    std::vector<int> refused;
};

TEST_F(ConfigTest, SetFunctionsAcceptAndRefuse)
{
    // The extremes go with the queue size, whose accepted range ends at 262139: 262140 is already
    // refused.
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    const IntField fields[] = {
        {"ALsetqueuesize", ALsetqueuesize, ALgetqueuesize, ALE_INVALID_QUEUESIZE,
         {1, 2, 1000, 262139}, {0, -5, 262140, big, small}},
        {"ALsetwidth", ALsetwidth, ALgetwidth, ALE_INVALID_WIDTH,
         {1, 2, 4, 32, 64}, {0, 3, 8, 16, 24, -1}},
        {"ALsetsampfmt", ALsetsampfmt, ALgetsampfmt, ALE_INVALID_SAMPFMT,
         {1, 32, 64}, {0, 2, 16, -1}},
        {"ALsetchannels", ALsetchannels, ALgetchannels, ALE_INVALID_CHANNELS,
         {1, 2, 4}, {0, 3, 8, -2}},
        {"ALsetdevice", ALsetdevice, ALgetdevice, ALE_INVALID_DEVICE, {1}, {0, 2, -1}},
        {"ALsetportstyle", ALsetportstyle, ALgetportstyle, ALE_INVALID_PORTSTYLE,
         {1, 0}, {2, -1, 3}},
    };
    test::ReportLog log;
    // The rows share one configuration, so each starts with the last accepted values of the rows
    // before it.
    for (const IntField &f : fields) {
        for (int v : f.accepted) {
            EXPECT_EQ(f.set(c, v), 0) << f.name << "(" << v << ")";
            EXPECT_EQ(f.get(c), v) << f.name << "(" << v << ") read back";
        }
        // Refused values leave the whole record as it was, padding included.
        unsigned char before[sizeof(ALconfigrec)];
        // Taken after the accepted values, so for the width row the snapshot holds 64 and a
        // refused 3 must leave 64 in place.
        memcpy(before, c, sizeof before);
        for (int v : f.refused) {
            // Log and errno are reset for each value; otherwise the code left by the previous
            // refusal could satisfy the checks for this one.
            log.clear();
            errno = 0;
            EXPECT_EQ(f.set(c, v), -1) << f.name << "(" << v << ")";
            EXPECT_EQ(errno, f.refused_code) << f.name << "(" << v << ")";
            EXPECT_EQ(memcmp(before, c, sizeof before), 0) << f.name << "(" << v << ") changed the record";
            // Fatal, because the lines below index the first report.
            ASSERT_EQ(log.reports().size(), 1u) << f.name << "(" << v << ")";
            EXPECT_EQ(log.reports()[0].code, f.refused_code);
            EXPECT_EQ(log.reports()[0].name, f.name);
            EXPECT_EQ(log.reports()[0].ivalue, v) << f.name;
        }
    }
    EXPECT_EQ(ALgetportstyle(c), 0) << "last accepted style";
}

TEST_F(ConfigTest, RefusedSetKeepsEarlierValue)
{
    // 4 differs from the default of 2, so a refusal that fell back to the default would show.
    ASSERT_EQ(ALsetchannels(c, 4), 0);
    test::ReportLog log;
    EXPECT_EQ(ALsetchannels(c, 3), -1);
    EXPECT_EQ(ALgetchannels(c), 4);
    // A signed one-bit field holding 1 would read back as -1, so 1 is the value that reveals the
    // field's signedness.
    ASSERT_EQ(ALsetportstyle(c, 1), 0);
    EXPECT_EQ(ALsetportstyle(c, -1), -1);
    EXPECT_EQ(ALgetportstyle(c), 1) << "the one-bit field reads back without sign extension";
}

TEST_F(ConfigTest, FloatmaxKeepsEveryNonzeroDoubleExactly)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These values would not survive a detour through float: 1e-300 would become 0 and 0.1 would
    // lose digits. The smallest denormal is still nonzero and must be accepted.
    for (double v : {-1.0, 1e-300, 3.0, 0.1, -2.0, 8388608.0, inf, -inf, nan,
                     std::numeric_limits<double>::denorm_min()}) {
        EXPECT_EQ(ALsetfloatmax(c, v), 0) << v;
        double got = ALgetfloatmax(c);
        // Bytes are compared because a NaN is unequal even to itself.
        EXPECT_EQ(memcmp(&got, &v, sizeof v), 0) << v << " read back as " << got;
    }
    test::ReportLog log;
    // Negative zero compares equal to zero, so both are refused. 5.5 is set again in each round to
    // show that the earlier value survives.
    for (double zero : {0.0, -0.0}) {
        ASSERT_EQ(ALsetfloatmax(c, 5.5), 0);
        log.clear();
        errno = 0;
        EXPECT_EQ(ALsetfloatmax(c, zero), -1) << zero;
        EXPECT_EQ(errno, ALE_ZERO_FLOATMAX);
        EXPECT_EQ(ALgetfloatmax(c), 5.5);
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].code, ALE_ZERO_FLOATMAX);
        EXPECT_EQ(log.reports()[0].name, "ALsetfloatmax");
    }
}

TEST(Config, ConfigurationsAreIndependent)
{
    ALconfig a = ALnewconfig(), b = ALnewconfig();
    ASSERT_NE(a, b);
    // A change to one configuration must reach neither the other nor the defaults they were both
    // copied from.
    ASSERT_EQ(ALsetqueuesize(a, 7), 0);
    EXPECT_EQ(ALgetqueuesize(b), 100000);
    EXPECT_EQ(_ALdefault_config.queuesize, 100000);
    EXPECT_EQ(ALfreeconfig(a), 0);
    EXPECT_EQ(ALfreeconfig(b), 0);
}

// _ALdefault_config, the library's record of the defaults, is a configuration
// for the life of the library, as every function that takes one sees it; it
// is never freed.  The test puts the record back as it found it.
struct DefaultConfigTest : testing::Test {
    // Points at the library's own record, so a set through this handle changes the defaults for
    // the whole process.
    ALconfig d = &_ALdefault_config;
    // Copied when the fixture is constructed, before the test body can change the record.
    ALconfigrec saved = _ALdefault_config;
    void TearDown() override
    {
        // This runs even after a fatal assertion in the test body, so altered defaults do not leak
        // into later tests.
        _ALdefault_config = saved;
        hdsp_ctl_reset();
    }
};

TEST_F(DefaultConfigTest, GetFunctionsReadTheDefaults)
{
    test::ReportLog log;
    EXPECT_EQ(ALgetqueuesize(d), 100000);
    EXPECT_EQ(ALgetwidth(d), AL_SAMPLE_16);
    EXPECT_EQ(ALgetsampfmt(d), AL_SAMPFMT_TWOSCOMP);
    EXPECT_EQ(ALgetchannels(d), AL_STEREO);
    EXPECT_EQ(ALgetfloatmax(d), 1.0);
    EXPECT_EQ(ALgetdevice(d), AL_DEFAULT_DEVICE);
    EXPECT_EQ(ALgetportstyle(d), 0);
    // The streamed text is evaluated only on failure, when the log is not empty, so indexing the
    // first report is valid.
    EXPECT_TRUE(log.reports().empty()) << "first report: code " << log.reports()[0].code << " from "
                                       << log.reports()[0].name;
}

// What is set in it is what ALnewconfig copies and what a port opened with
// no configuration gets.
TEST_F(DefaultConfigTest, SetFunctionsChangeTheDefaults)
{
    test::ReportLog log;
    // Apart from the device, which accepts only 1, the values set here differ from the built-in
    // defaults, so a copy of them can be told from a fresh record.
    ASSERT_EQ(ALsetqueuesize(d, 4000), 0);
    ASSERT_EQ(ALsetchannels(d, AL_MONO), 0);
    ASSERT_EQ(ALsetwidth(d, AL_SAMPLE_24), 0);
    ASSERT_EQ(ALsetsampfmt(d, AL_SAMPFMT_FLOAT), 0);
    ASSERT_EQ(ALsetfloatmax(d, 2.5), 0);
    ASSERT_EQ(ALsetdevice(d, AL_DEFAULT_DEVICE), 0);
    ASSERT_EQ(ALsetportstyle(d, 1), 0);
    EXPECT_EQ(ALsetchannels(d, 3), -1) << "refused as for any configuration";
    EXPECT_EQ(ALgetchannels(d), AL_MONO);

    ALconfig c = ALnewconfig();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ALgetqueuesize(c), 4000);
    EXPECT_EQ(ALgetchannels(c), AL_MONO);
    EXPECT_EQ(ALgetwidth(c), AL_SAMPLE_24);
    EXPECT_EQ(ALgetsampfmt(c), AL_SAMPFMT_FLOAT);
    EXPECT_EQ(ALgetfloatmax(c), 2.5);
    EXPECT_EQ(ALgetportstyle(c), 1);
    EXPECT_EQ(ALfreeconfig(c), 0);

    ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
    // Passing the default record and passing null must give the port the same settings.
    for (ALconfig given : {d, static_cast<ALconfig>(nullptr)}) {
        SCOPED_TRACE(given ? "the default configuration" : "no configuration");
        ALport port = ALopenport("defaults", "r", given);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(ALgetqueuesize(d), 4000);
        // The configuration obtained from the port belongs to the caller and is freed below,
        // unlike the default record.
        ALconfig got = ALgetconfig(port);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(ALgetchannels(got), AL_MONO);
        EXPECT_EQ(ALgetsampfmt(got), AL_SAMPFMT_FLOAT);
        EXPECT_EQ(ALgetfloatmax(got), 2.5);
        EXPECT_EQ(ALfreeconfig(got), 0);
        EXPECT_EQ(ALsetconfig(port, d), 0);
        EXPECT_EQ(ALcloseport(port), 0);
    }
    // The single report is the refused channel count of 3 above; a second would mean that some
    // call had rejected the default record.
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].name, "ALsetchannels");
}

// Freeing it is refused as for a handle that is no configuration of the
// caller's: code 2 with the handle, and the record stays, live.
TEST_F(DefaultConfigTest, FreeingItIsRefusedAndChangesNothing)
{
    test::ReportLog log;
    errno = 0;
    EXPECT_EQ(ALfreeconfig(d), -1);
    EXPECT_EQ(errno, ALE_INVALID_CONFIG);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_CONFIG);
    EXPECT_EQ(log.reports()[0].name, "ALfreeconfig");
    EXPECT_EQ(log.reports()[0].ivalue, al::handle_value(d));
    EXPECT_EQ(memcmp(&saved, &_ALdefault_config, sizeof saved), 0);
    // Repeated to show that the first refusal did not alter how the handle is treated; the record
    // must still be readable and still be copied into new configurations.
    EXPECT_EQ(ALfreeconfig(d), -1) << "a second time";
    EXPECT_EQ(ALgetqueuesize(d), 100000);
    ALconfig c = ALnewconfig();
    EXPECT_EQ(ALgetqueuesize(c), 100000);
    EXPECT_EQ(ALfreeconfig(c), 0);
}

} // namespace
