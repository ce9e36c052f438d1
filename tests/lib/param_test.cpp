// Device parameters: the requests ALsetparams sends, what ALgetparams makes
// of the driver's answers, the argument checks and failures of the seven
// parameter functions, the queries, and the clock and the output following
// the parameters.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "master.h"
#include "records.h"
#include "support.h"
#include "wire.h"

namespace {

using test::driver_log;
using test::monotonic_ns;

using Words = std::vector<int32_t>;

const char kMaster[] = "/dev/hdsp/hdsp0master";

// A report as the handler saw it, with the driver descriptors open at that
// moment: 1 while the function still holds the master device.
struct Seen {
    int code;
    bool format_matches;
    std::string name;
    int ivalue;
    std::string svalue;
    int open;
};

std::vector<Seen> &seen()
{
    static std::vector<Seen> reports;
    return reports;
}

void record(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Seen s{code, format == _ALerrortab[code], va_arg(args, const char *), 0, {},
           hdsp_ctl_descriptors()};
    if (test::value_kind(code) == test::ValueKind::integer)
        s.ivalue = va_arg(args, int);
    else if (test::value_kind(code) == test::ValueKind::string)
        s.svalue = va_arg(args, const char *);
    va_end(args);
    seen().push_back(s);
}

// The argument words of the one command logged since the last clear; the
// test fails if there was not exactly one, or it was another command.
Words sent(int command)
{
    const std::vector<hdsp_log_entry> log = driver_log();
    EXPECT_EQ(log.size(), 1u) << "commands sent";
    if (log.size() != 1)
        return {};
    EXPECT_EQ(log[0].command, command);
    return Words(log[0].words, log[0].words + log[0].nwords);
}

std::string show(const Words &w)
{
    std::string s = "(";
    for (size_t i = 0; i < w.size(); ++i)
        s += (i ? ", " : "") + std::to_string(w[i]);
    return s + ")";
}

// Each test starts from a clean driver on the manual clock with the
// recording handler, and must leave no driver descriptor or ring behind.
struct ParamTest : testing::Test {
    ALerrorhandler previous = nullptr;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        previous = ALseterrorhandler(record);
        seen().clear();
    }
    void TearDown() override
    {
        ALseterrorhandler(previous);
        EXPECT_EQ(hdsp_ctl_reset(), 0) << "driver descriptors or mappings left open";
    }
    void restart()
    {
        hdsp_ctl_clear_log();
        seen().clear();
    }
};

// ---- ALsetparams: the request sent ----------------------------------------

TEST_F(ParamTest, SetParamsSendsTheTranslatedRequest)
{
    struct Case {
        const char *what;
        Words pairs, request;
        int result;
    };
    std::vector<Case> cases = {
        {"rate", {3, 8000}, {3, 3, 80}, 0},
        {"skipped 0, output follows input", {3, 0, 4, -1}, {3, 4, 1}, 0},
        {"-1 has no input code", {3, -1}, {1}, 0},
        {"below -7 skipped", {3, -8, 4, -8, 3, -100, 4, 0}, {1}, 0},
        {"sync flag in", {10, 1}, {3, 3, 12}, 0},
        {"sync flag out", {11, 5}, {3, 4, 12}, 0},
        {"sync negative", {10, -1}, {3, 3, 12}, 0},
        {"sync off skipped", {10, 0, 11, 0}, {1}, 0},
        {"attenuation above 255", {13, 300}, {3, 13, 0}, 0},
        {"attenuation below 0", {13, -5}, {3, 13, 8388607}, 0},
        {"attenuations", {13, 0, 14, 1, 13, 254, 14, 255},
         {9, 13, 8388607, 14, 8322818, 13, 32767, 14, 0}, 0},
        {"empty", {}, {1}, 0},
        {"in order, translated each", {4, 44100, 13, 2, 11, 1, 3, -7},
         {9, 4, 4, 13, 8290051, 4, 12, 3, 14}, 0},
        // The driver refuses to set parameter 20 (EPERM): the request is the
        // caller's pair untranslated, and the call fails.
        {"20 untranslated", {20, 44100}, {3, 20, 44100}, -1},
    };
    // Symbolic rates: -2 .. -7 through either rate parameter.
    const int symbolic[] = {12, 28, 44, 60, 92, 14};
    for (int v = -2; v >= -7; --v) {
        for (int p : {3, 4})
            cases.push_back({"symbolic", {p, v}, {3, p, symbolic[-v - 2]}, 0});
    }
    // 33 pairs: the first 31 are sent.  Skipped pairs take no room, so with
    // two of them in front the same 31 go.
    Words many, skipping = {3, 0, 10, 0}, cut = {63};
    for (int i = 0; i < 33; ++i) {
        many.insert(many.end(), {13, i});
        if (i < 31)
            cut.insert(cut.end(), {13, _AL_atten_table[i]});
    }
    skipping.insert(skipping.end(), many.begin(), many.end());
    cases.push_back({"33 pairs", many, cut, 0});
    cases.push_back({"33 pairs after 2 skipped", skipping, cut, 0});

    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " " << show(c.pairs));
        restart();
        Words buffer = c.pairs;
        buffer.push_back(0x5a5a);   // a non-null address for the empty case
        EXPECT_EQ(ALsetparams(1, buffer.data(), static_cast<int>(c.pairs.size())), c.result);
        EXPECT_EQ(show(sent(DRV_SET_PARAMS)), show(c.request));
        EXPECT_EQ(show(Words(buffer.begin(), buffer.end() - 1)), show(c.pairs))
            << "the caller's buffer is only read";
        if (c.result < 0) {
            ASSERT_EQ(seen().size(), 1u);
            EXPECT_EQ(seen()[0].code, ALE_ILLEGAL_STATE);
            EXPECT_EQ(seen()[0].name, "ALsetparams");
            EXPECT_EQ(seen()[0].open, 0) << "the master device is closed before the report";
            EXPECT_EQ(errno, ALE_ILLEGAL_STATE);
        } else {
            EXPECT_TRUE(seen().empty());
        }
    }
}

// The nearest-rate search, through both rate parameters.
TEST_F(ParamTest, SetParamsFindsTheNearestRate)
{
    struct Case {
        int hz, code;
    };
    const Case cases[] = {
        {48000, 0},   {2147483647, 0}, {50000, 0},  {46051, 0},   {46050, 4},  // halfway: lower
        {44100, 4},   {8820, 68},      {8411, 68},  {8410, 80},   {8000, 80},  // first of a pair
        {16000, 32},  {16001, 32},     {15999, 18}, {15351, 18},  {15350, 36}, // second of a pair
        {7351, 84},   {4001, 114},     {3838, 114}, {3837, 118},  {3675, 118},
        {3674, 118},  {1, 118},        {6400, 66},  {6350, 100},  {6351, 66}, // below: the lowest
    };
    for (const Case &c : cases) {
        for (int p : {3, 4}) {
            restart();
            int pair[] = {p, c.hz};
            EXPECT_EQ(ALsetparams(1, pair, 2), 0) << c.hz;
            EXPECT_EQ(show(sent(DRV_SET_PARAMS)), show({3, p, c.code})) << c.hz << " Hz as " << p;
        }
    }
}

// ---- ALgetparams: what the driver's answers become ------------------------

TEST_F(ParamTest, GetParamsTranslatesRateCodes)
{
    struct Case {
        int32_t code;
        int rate, sync;
    };
    const Case cases[] = {
        {12, -2, 1},  {28, -3, 1},   {44, -4, 1},  {60, -5, 1},  {92, -6, 1},  {14, -7, 1},
        {1, -1, 0},   {-1, -8, 0},   {-2, -9, 0},  {-3, -10, 0}, {0, 48000, 0}, {80, 8000, 0},
        {50, 8000, 0}, {118, 3675, 0}, {76, 9600, 1}, {62, 8000, 1}, {78, 6300, 1},
        {126, 4000, 1}, {200, 0, 0},  {3, 0, 0},    {-4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_INPUT_RATE, c.code), 0);
        ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_OUTPUT_RATE, c.code), 0);
        restart();
        int buffer[] = {3, 77, 4, 77, 20, 77, 10, 77, 11, 77};
        ASSERT_EQ(ALgetparams(1, buffer, 10), 0);
        EXPECT_EQ(show(Words(buffer, buffer + 10)),
                  show({3, c.rate, 4, c.rate, 20, c.rate, 10, c.sync, 11, c.sync}));
        const Words req = sent(DRV_GET_PARAMS);
        ASSERT_EQ(req.size(), 11u);
        EXPECT_EQ(req[0], 11);
        EXPECT_EQ(show({req[1], req[3], req[5], req[7], req[9]}), show({3, 4, 20, 3, 4}))
            << "sync flags are asked for as their rate parameters";
        EXPECT_EQ(show({req[2], req[4], req[6]}), show({77, 77, 77}))
            << "other pairs go as the caller gave them";
        EXPECT_TRUE(seen().empty());
    }
}

TEST_F(ParamTest, GetParamsTranslatesMultipliers)
{
    // Multipliers in no table entry give the nearest entry's index.
    struct Case {
        int32_t multiplier;
        int index;
    };
    const Case cases[] = {
        {8388607, 0},  {8322818, 1}, {32767, 254},    {0, 255},      {8388606, 0},
        {8355713, 0},  {8355712, 1}, {16384, 254},    {16383, 255},  {-5, 255},
        {INT32_MIN, 255}, {INT32_MAX, 0}, {8388608, 0}, {4177792, 128}, {4177793, 127}, {4161408, 128},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_LEFT_ATTEN, c.multiplier), 0);
        ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_RIGHT_ATTEN, c.multiplier), 0);
        int buffer[] = {13, -1, 14, -1};
        ASSERT_EQ(ALgetparams(1, buffer, 4), 0);
        EXPECT_EQ(show(Words(buffer, buffer + 4)), show({13, c.index, 14, c.index}))
            << "multiplier " << c.multiplier;
    }
}

// What ALsetparams sets, ALgetparams reads back: every attenuation index,
// and every rate of the table's rows without the sync flag.
TEST_F(ParamTest, SetThenGetGivesBackIndicesAndRates)
{
    for (int k = 0; k < 256; ++k) {
        int pairs[] = {13, k, 14, 255 - k};
        ASSERT_EQ(ALsetparams(1, pairs, 4), 0);
        int back[] = {14, -1, 13, -1};
        ASSERT_EQ(ALgetparams(1, back, 4), 0);
        EXPECT_EQ(show(Words(back, back + 4)), show({14, 255 - k, 13, k})) << "index " << k;
    }
    for (int row = 0; row < 32; ++row) {
        const int hz = _ALrate_table[row].hz;
        int pairs[] = {3, hz, 4, hz};
        ASSERT_EQ(ALsetparams(1, pairs, 4), 0);
        int back[] = {4, 0, 3, 0, 20, 0, 10, 5, 11, 5};
        ASSERT_EQ(ALgetparams(1, back, 10), 0);
        EXPECT_EQ(show(Words(back, back + 10)), show({4, hz, 3, hz, 20, hz, 10, 0, 11, 0}))
            << hz << " Hz";
    }
    int sync[] = {10, 1, 11, 1};
    ASSERT_EQ(ALsetparams(1, sync, 4), 0);
    int back[] = {10, 0, 11, 0, 3, 0};
    ASSERT_EQ(ALgetparams(1, back, 6), 0);
    EXPECT_EQ(show(Words(back, back + 6)), show({10, 1, 11, 1, 3, -2}));
    EXPECT_TRUE(seen().empty());
}

// A rate below the lowest the hardware runs, 3675 Hz, is that rate, its own
// clock: the rows that follow the AES input are no candidates of the search.
TEST_F(ParamTest, RatesBelowTheLowestRunAtTheLowestWithoutSync)
{
    for (int p : {AL_INPUT_RATE, AL_OUTPUT_RATE}) {
        for (int hz : {1, 1000, 3000, 3674}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz as " << p);
            ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
            int pair[] = {p, hz};
            ASSERT_EQ(ALsetparams(AL_DEFAULT_DEVICE, pair, 2), 0);
            int back[] = {p, 0, AL_INPUT_AES_SYNC, -1, AL_OUTPUT_AES_SYNC, -1};
            ASSERT_EQ(ALgetparams(AL_DEFAULT_DEVICE, back, 6), 0);
            EXPECT_EQ(show(Words(back, back + 6)),
                      show({p, 3675, AL_INPUT_AES_SYNC, AL_AES_SYNC_OFF, AL_OUTPUT_AES_SYNC,
                            AL_AES_SYNC_OFF}));
        }
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(ParamTest, GetParamsSendsAtMostThirtyOnePairs)
{
    ASSERT_EQ(hdsp_ctl_force_param(DRV_PARAM_LEFT_ATTEN, 32767), 0);
    Words buffer;
    for (int i = 0; i < 33; ++i)
        buffer.insert(buffer.end(), {13, 1000 + i});
    restart();
    ASSERT_EQ(ALgetparams(1, buffer.data(), 66), 0);
    const Words req = sent(DRV_GET_PARAMS);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(req[0], 63);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(buffer[2 * i + 1], 254) << "pair " << i + 1;
    EXPECT_EQ(show(Words(buffer.begin() + 62, buffer.end())), show({13, 1031, 13, 1032}))
        << "pairs 32 and 33 are left as they were";

    restart();
    int none[] = {3, 3};
    EXPECT_EQ(ALgetparams(1, none, 0), 0);
    EXPECT_EQ(show(sent(DRV_GET_PARAMS)), show({1}));
    EXPECT_EQ(show(Words(none, none + 2)), show({3, 3}));
}

// ---- checks and failures ----------------------------------------------------

enum class Fn { set, get, query, minmax, deflt, name };

const char *name_of(Fn f)
{
    switch (f) {
    case Fn::set: return "ALsetparams";
    case Fn::get: return "ALgetparams";
    case Fn::query: return "ALqueryparams";
    case Fn::minmax: return "ALgetminmax";
    case Fn::deflt: return "ALgetdefault";
    default: return "ALgetname";
    }
}

// One call of a parameter function; minmax receives ALgetminmax's answers.
// Returns whether it returned its failure value (-1, or null for ALgetname).
bool call_fails(Fn f, int device, int *buffer, int length, int param, int *minmax)
{
    switch (f) {
    case Fn::set: return ALsetparams(device, buffer, length) == -1;
    case Fn::get: return ALgetparams(device, buffer, length) == -1;
    case Fn::query: return ALqueryparams(device, buffer, length) == -1;
    case Fn::minmax: return ALgetminmax(device, param, minmax, minmax + 1) == -1;
    case Fn::deflt: return ALgetdefault(device, param) == -1;
    default: return ALgetname(device, param) == nullptr;
    }
}

constexpr Fn kAll[] = {Fn::set, Fn::get, Fn::query, Fn::minmax, Fn::deflt, Fn::name};

// The argument checks come first and in order, and none of them opens the
// master device: with every open made to fail, each case still reports its
// own code, and no command is sent.
TEST_F(ParamTest, ArgumentChecksInOrderBeforeAnyOpen)
{
    int pv[4] = {3, 1, 4, 2};
    struct Case {
        Fn fn;
        int device;
        int *buffer;
        int length;
        int code, value;
    };
    std::vector<Case> cases;
    for (Fn f : {Fn::set, Fn::get, Fn::query}) {
        cases.push_back({f, 2, pv, 2, ALE_INVALID_DEVICE, 2});
        cases.push_back({f, 0, nullptr, -3, ALE_INVALID_DEVICE, 0});
        cases.push_back({f, 1, nullptr, 3, ALE_INVALID_PVBUFFER, 0});
        cases.push_back({f, 1, pv, -2, ALE_NEGATIVE_BUFFERLENGTH, -2});
        cases.push_back({f, 1, pv, -3, ALE_NEGATIVE_BUFFERLENGTH, -3});
        cases.push_back({f, 1, pv, 3, ALE_ODD_BUFFERLENGTH, 3});
    }
    // A null buffer with no room for a pair is the query's to accept.
    cases.push_back({Fn::set, 1, nullptr, 0, ALE_INVALID_PVBUFFER, 0});
    cases.push_back({Fn::get, 1, nullptr, -2, ALE_INVALID_PVBUFFER, 0});
    cases.push_back({Fn::query, 1, nullptr, -2, ALE_NEGATIVE_BUFFERLENGTH, -2});
    cases.push_back({Fn::query, 1, nullptr, -3, ALE_NEGATIVE_BUFFERLENGTH, -3});
    for (Fn f : {Fn::minmax, Fn::deflt, Fn::name}) {
        cases.push_back({f, 0, nullptr, 0, ALE_INVALID_DEVICE, 0});
        cases.push_back({f, -1, nullptr, 0, ALE_INVALID_DEVICE, -1});
    }
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_MASTER, 1, EACCES, -1), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << name_of(c.fn) << "(" << c.device << ", "
                                        << (c.buffer ? "buffer" : "null") << ", " << c.length
                                        << ")");
        restart();
        int minmax[2] = {111, 222};
        EXPECT_TRUE(call_fails(c.fn, c.device, c.buffer, c.length, 3, minmax));
        ASSERT_EQ(seen().size(), 1u);
        const Seen &s = seen()[0];
        EXPECT_EQ(s.code, c.code);
        EXPECT_TRUE(s.format_matches);
        EXPECT_EQ(s.name, name_of(c.fn));
        EXPECT_EQ(s.ivalue, c.value);
        EXPECT_EQ(errno, c.code);
        EXPECT_EQ(hdsp_ctl_log(nullptr, 0), 0u) << "no command sent";
        EXPECT_EQ(show(Words(pv, pv + 4)), show({3, 1, 4, 2}));
        EXPECT_EQ(minmax[0], 111);
        EXPECT_EQ(minmax[1], 222);
    }
    hdsp_ctl_clear_faults();

    restart();
    EXPECT_EQ(ALqueryparams(1, nullptr, 0), 14);
    EXPECT_EQ(show(sent(DRV_QUERY_PARAMS)), show({0, 0}));
    EXPECT_TRUE(seen().empty());
}

TEST_F(ParamTest, AFailedOpenReportsThePath)
{
    for (Fn f : kAll) {
        SCOPED_TRACE(name_of(f));
        restart();
        ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_MASTER, 1, ENOMEM, 1), 0);
        int pv[2] = {3, 0};
        int minmax[2] = {111, 222};
        EXPECT_TRUE(call_fails(f, 1, pv, 2, 3, minmax));
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].code, ALE_DEVICE_ACCESS);
        EXPECT_EQ(seen()[0].svalue, kMaster);
        EXPECT_EQ(seen()[0].name, name_of(f));
        EXPECT_EQ(errno, ALE_DEVICE_ACCESS);
        EXPECT_EQ(hdsp_ctl_log(nullptr, 0), 0u);
        EXPECT_EQ(show(Words(pv, pv + 2)), show({3, 0}));
    }
}

// A failing command: the report, the caller's memory untouched, and the
// reported code still the error number after the master device is closed,
// even by a close that itself fails.
TEST_F(ParamTest, ACommandFailureMapsTheDriversErrorNumber)
{
    struct Case {
        Fn fn;
        int injected;   // errno of the failing command; 0: the driver's own refusal
        int param;
        int code;
        bool has_value;
        int open;       // driver descriptors open while the handler runs
    };
    const Case cases[] = {
        {Fn::set, EIO, 3, ALE_ILLEGAL_STATE, false, 0},
        {Fn::set, 0, 20, ALE_ILLEGAL_STATE, false, 0},
        {Fn::get, EIO, 3, ALE_ILLEGAL_STATE, false, 1},
        {Fn::get, ENOENT, 3, ALE_ILLEGAL_STATE, false, 1},
        {Fn::get, 0, 99, ALE_ILLEGAL_STATE, false, 1},
        {Fn::query, ENOENT, 3, ALE_ILLEGAL_STATE, false, 1},
        {Fn::query, EFAULT, 3, ALE_INVALID_PVBUFFER, true, 1},
        {Fn::query, EINVAL, 3, ALE_ILLEGAL_STATE, false, 1},
        {Fn::minmax, ENOENT, 13, ALE_INVALID_PARAM, true, 1},
        {Fn::minmax, EFAULT, 13, ALE_ILLEGAL_STATE, false, 1},
        {Fn::minmax, EIO, 13, ALE_ILLEGAL_STATE, false, 1},
        {Fn::minmax, 0, 99, ALE_INVALID_PARAM, true, 1},
        {Fn::deflt, ENOENT, 13, ALE_INVALID_PARAM, true, 1},
        {Fn::deflt, EFAULT, 13, ALE_ILLEGAL_STATE, false, 1},
        {Fn::deflt, EPERM, 13, ALE_ILLEGAL_STATE, false, 1},
        {Fn::deflt, 0, -7, ALE_INVALID_PARAM, true, 1},
        {Fn::name, ENOENT, 13, ALE_INVALID_PARAM, true, 1},
        {Fn::name, EFAULT, 13, ALE_ILLEGAL_STATE, false, 1},
        {Fn::name, EIO, 13, ALE_ILLEGAL_STATE, false, 1},
        {Fn::name, 0, 0, ALE_INVALID_PARAM, true, 1},
    };
    const int commands[] = {DRV_SET_PARAMS,  DRV_GET_PARAMS,  DRV_QUERY_PARAMS,
                            DRV_GET_MINMAX, DRV_GET_DEFAULT, DRV_GET_PARAM_NAME};
    char *const name = ALgetname(1, 4);
    ASSERT_NE(name, nullptr);
    for (const Case &c : cases) {
        for (bool close_fails : {false, true}) {
            SCOPED_TRACE(testing::Message() << name_of(c.fn) << " errno " << c.injected
                                            << " parameter " << c.param
                                            << (close_fails ? ", failing close" : ""));
            restart();
            if (c.injected) {
                ASSERT_EQ(hdsp_ctl_fail(commands[static_cast<int>(c.fn)], 1, c.injected, 1), 0);
            }
            if (close_fails) {
                ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_CLOSE, 1, ENOSPC, 1), 0);
            }
            int pv[4] = {c.param, 1, 4, 2};
            int minmax[2] = {111, 222};
            EXPECT_TRUE(call_fails(c.fn, 1, pv, 4, c.param, minmax));
            ASSERT_EQ(seen().size(), 1u);
            const Seen &s = seen()[0];
            EXPECT_EQ(s.code, c.code);
            EXPECT_TRUE(s.format_matches);
            EXPECT_EQ(s.name, name_of(c.fn));
            if (c.has_value) {
                EXPECT_EQ(s.ivalue, c.code == ALE_INVALID_PVBUFFER ? test::low32(pv) : c.param);
            }
            EXPECT_EQ(s.open, c.open);
            EXPECT_EQ(errno, c.code);
            EXPECT_EQ(hdsp_ctl_descriptors(), 0) << "the master device is closed";
            EXPECT_EQ(driver_log().size(), 1u);
            EXPECT_EQ(show(Words(pv, pv + 4)), show({c.param, 1, 4, 2}));
            EXPECT_EQ(minmax[0], 111);
            EXPECT_EQ(minmax[1], 222);
            EXPECT_STREQ(name, "output rate") << "a failed ALgetname leaves the name";
        }
    }
}

// _ALgetparamsFD works on the caller's descriptor, which it leaves open, and
// reports as ALgetparams.
TEST_F(ParamTest, GetParamsOnTheCallersDescriptor)
{
    const int fd = hdsp_open(kMaster, O_RDWR);
    ASSERT_GE(fd, 0);
    int pv[] = {4, 0, 13, 0};
    EXPECT_EQ(_ALgetparamsFD(fd, pv, 4), 0);
    EXPECT_EQ(show(Words(pv, pv + 4)), show({4, 48000, 13, 0}));
    ASSERT_EQ(hdsp_ctl_fail(DRV_GET_PARAMS, 1, EIO, 1), 0);
    EXPECT_EQ(_ALgetparamsFD(fd, pv, 4), -1);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].code, ALE_ILLEGAL_STATE);
    EXPECT_EQ(seen()[0].name, "ALgetparams");
    EXPECT_EQ(hdsp_ctl_descriptors(), 1) << "the caller's descriptor stays open";
    EXPECT_EQ(hdsp_close(fd), 0);
}

// ---- queries ----------------------------------------------------------------

TEST_F(ParamTest, QueriesPassTheDriversAnswersThrough)
{
    int buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), -9);
    EXPECT_EQ(ALqueryparams(1, buffer, 12), 14);
    EXPECT_EQ(show(Words(buffer, buffer + 12)), show({3, 1, 4, 1, 13, 2, 14, 2, 20, 3, 100, 4}));
    std::fill(std::begin(buffer), std::end(buffer), -9);
    restart();
    EXPECT_EQ(ALqueryparams(1, buffer, 4), 14) << "the number of parameters, not the pairs filled";
    EXPECT_EQ(show(Words(buffer, buffer + 6)), show({3, 1, 4, 1, -9, -9}));
    EXPECT_EQ(show(sent(DRV_QUERY_PARAMS)), show({test::low32(buffer), 4}));

    restart();
    int minmax[2] = {111, 222};
    EXPECT_EQ(ALgetminmax(1, 14, minmax, minmax + 1), 0);
    EXPECT_EQ(show(Words(minmax, minmax + 2)), show({0, 8388607}));
    EXPECT_EQ(show(sent(DRV_GET_MINMAX)), show({14}));

    restart();
    EXPECT_EQ(ALgetdefault(1, 13), 8388607);
    EXPECT_EQ(show(sent(DRV_GET_DEFAULT)), show({13}));
    EXPECT_EQ(ALgetdefault(1, 4), 0) << "a default of 0 is no failure";
    EXPECT_TRUE(seen().empty());
}

TEST_F(ParamTest, GetNameAnswersInOneSharedBuffer)
{
    char *first = ALgetname(1, 13);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "left output attenuation");
    restart();
    char *second = ALgetname(1, 3);
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, "input rate") << "the later call overwrites the earlier answer";
    EXPECT_EQ(show(sent(DRV_GET_PARAM_NAME)), show({3, test::low32(first)}));
    for (int i = 0; i < DRV_NAME_BYTES; ++i)
        EXPECT_EQ(first[i], i < 10 ? "input rate"[i] : '\0') << "byte " << i;
    EXPECT_TRUE(seen().empty());
}

// ---- the hardware following the parameters ----------------------------------

// The frames the thread clock offers a port between two looks at it grow by
// rate x speed x elapsed time, within one frame, however late the clock runs.
struct Looks {
    int fd;
    double speed;

    hdsp_port_info info() const
    {
        hdsp_port_info i = {};
        EXPECT_EQ(hdsp_ctl_port_info(fd, &i), 0);
        return i;
    }
    // The first look whose stamp is at or after t.
    hdsp_port_info from(int64_t t) const
    {
        hdsp_port_info i = info();
        for (int k = 0; k < 40000 && i.stamp_ns < t; ++k) {
            usleep(500);
            i = info();
        }
        EXPECT_GE(i.stamp_ns, t) << "the clock moved no frames";
        return i;
    }
    // Frames offered over at least one second of the hardware clock, after t,
    // against that many seconds at hz.
    void expect_rate(int64_t t, int hz, const char *label) const
    {
        const hdsp_port_info a = from(t);
        const hdsp_port_info b = from(a.stamp_ns + static_cast<int64_t>(1e9 / speed));
        const double seconds = (b.stamp_ns - a.stamp_ns) * speed / 1e9;
        EXPECT_NEAR(static_cast<double>(b.offered - a.offered), hz * seconds, 1.0 + 1e-6)
            << label << ": " << b.offered - a.offered << " frames in " << seconds
            << " s of the clock";
    }
};

TEST_F(ParamTest, TheClockFollowsTheRates)
{
    const double speed = 20.0;
    ASSERT_EQ(hdsp_ctl_set_input("silence"), 0);
    ASSERT_EQ(hdsp_ctl_set_clock(speed), 0);
    int rate[] = {3, 8000, 4, 48000};
    ASSERT_EQ(ALsetparams(1, rate, 4), 0);
    ALport in = ALopenport("in", "r", nullptr);
    ALport out = ALopenport("out", "w", nullptr);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const Looks rin{ALgetfd(in), speed}, rout{ALgetfd(out), speed};

    // Each step is set while both ports run and takes effect at once.
    struct Step {
        Words pairs;
        int in_hz, out_hz;
        int out_value;   // parameter 4 as ALgetparams gives it
    };
    const Step steps[] = {
        {{}, 8000, 48000, 48000},
        {{3, 48000, 4, 8000}, 48000, 8000, 8000},
        {{3, 22050, 4, -1}, 22050, 22050, -1},   // the output follows the input
        {{3, 7350}, 7350, 7350, -1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(show(s.pairs));
        Words pairs = s.pairs;
        pairs.push_back(0);
        ASSERT_EQ(ALsetparams(1, pairs.data(), static_cast<int>(s.pairs.size())), 0);
        // Every frame the clock moves from now on is due at the new rates.
        const int64_t t = monotonic_ns();
        rin.expect_rate(t, s.in_hz, "read port");
        rout.expect_rate(t, s.out_hz, "write port");
        int back[] = {3, 0, 4, 0};
        ASSERT_EQ(ALgetparams(1, back, 4), 0);
        EXPECT_EQ(show(Words(back, back + 4)), show({3, s.in_hz, 4, s.out_value}));
    }
    EXPECT_EQ(ALcloseport(in), 0);
    EXPECT_EQ(ALcloseport(out), 0);
}

// Attenuation indices reach the output as their multipliers, the left one
// (13) on channel 0 and the right one (14) on channel 1.
TEST_F(ParamTest, AttenuationScalesTheOutput)
{
    ALconfig c = ALnewconfig();
    ASSERT_EQ(ALsetwidth(c, AL_SAMPLE_24), 0);
    ASSERT_EQ(ALsetqueuesize(c, 64), 0);
    ALport out = ALopenport("out", "w", c);
    ALfreeconfig(c);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(hdsp_ctl_capture_start(16), 0);
    struct Case {
        int left, right;   // indices
        int left_entry, right_entry;
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 254, 1, 254}, {128, 255, 128, 255}, {-5, 300, 0, 255}, {255, 7, 255, 7},
    };
    const int32_t frame[] = {4000000, -3000000};
    size_t next = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "indices " << k.left << ", " << k.right);
        int pairs[] = {13, k.left, 14, k.right};
        ASSERT_EQ(ALsetparams(1, pairs, 4), 0);
        ASSERT_EQ(ALwritesamps(out, frame, 2), 0);
        ASSERT_EQ(hdsp_ctl_advance(0, 1), 0);
        int32_t f[HDSP_HW_CHANNELS];
        ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, next++, 1), 1u);
        EXPECT_EQ(f[0], int64_t{frame[0]} * _AL_atten_table[k.left_entry] / 8388607);
        EXPECT_EQ(f[1], int64_t{frame[1]} * _AL_atten_table[k.right_entry] / 8388607);
    }
    int32_t f[HDSP_HW_CHANNELS];
    ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, 0, 1), 1u);
    EXPECT_EQ(show(Words(f, f + 2)), show({4000000, -3000000})) << "index 0 passes unchanged";
    ASSERT_EQ(hdsp_ctl_capture_read(f, nullptr, 3, 1), 1u);
    EXPECT_EQ(f[0], 4000000);
    EXPECT_EQ(f[1], 0) << "index 255 mutes";
    hdsp_ctl_capture_stop();
    EXPECT_EQ(ALcloseport(out), 0);
}

} // namespace
