// The error path: message table, default handler output, null handler and
// the configuration handle check.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "audio.h"
#include "support.h"

namespace {

// The array position is the error code, so row order matters as much as the text: the third row
// belongs to code 2, the one the default handler prints as code=2 in the tests below.
TEST(ErrorTable, MessagesAreVerbatim)
{
    // Codes 12, 13 and 20 have no message. Should AL_NERRORS grow without a new row here, the
    // missing entries are filled with nullptr, and a table with text there fails the comparison.
    const char *const expected[AL_NERRORS] = {
        "%s is not implemented on this system\n",
        "%s: invalid port handle: %d\n",
        "%s: invalid config handle: %d\n",
        "%s: invalid device parameter: %d\n",
        "%s: unable to access audio device %s\n",
        "%s: invalid direction string '%s'\n",
        "%s: operation ran out of memory\n",
        "%s: all audio ports are in use\n",
        "%s: invalid sample width: %d\n",
        "%s: audio system is in an illegal state\n",
        "%s: invalid queue size: %d\n",
        "%s: invalid fillpoint: %d\n",
        nullptr,
        nullptr,
        "%s: invalid param/value buffer address: %d\n",
        "%s: cannot have negative bufferlength %d\n",
        "%s: cannot have odd bufferlength %d\n",
        "%s: invalid number of channels: %d\n",
        "%s: invalid audio device parameter: %d\n",
        "%s: invalid sample format: %d\n",
        nullptr,
        "%s: transfer size (%d) must be a multiple of # channels\n",
        "%s: floatmax must be nonzero\n",
        "%s: invalid port style: %d\n",
    };
    for (int code = 0; code < AL_NERRORS; ++code) {
        // A code without a message must hold a null pointer; an empty string would not pass.
        if (!expected[code])
            EXPECT_EQ(_ALerrortab[code], nullptr) << "code " << code;
        else
            EXPECT_STREQ(_ALerrortab[code], expected[code]) << "code " << code;
    }
}

// The default handler's output for real failures, byte for byte.
TEST(DefaultHandler, PrintsPrefixThenMessage)
{
    // All the setter cases share this one configuration. The lambdas copy the handle, not the
    // record, so it must stay allocated until the loop is done.
    ALconfig c = ALnewconfig();
    ASSERT_NE(c, nullptr);
    struct Case {
        const char *what;
        std::function<void()> call;
        std::string expected;
    };
    // The code is printed in hexadecimal but the value in decimal: a bad channel count is code 17,
    // shown as 11, and its value stays -7. The floatmax message has no place for a value, so only
    // the name is filled in.
    const Case cases[] = {
        {"null config freed", [] { ALfreeconfig(nullptr); },
         "_ALerror: code=2 ALfreeconfig: invalid config handle: 0\n"},
        {"width 3", [c] { ALsetwidth(c, 3); },
         "_ALerror: code=8 ALsetwidth: invalid sample width: 3\n"},
        {"queue size 0", [c] { ALsetqueuesize(c, 0); },
         "_ALerror: code=a ALsetqueuesize: invalid queue size: 0\n"},
        {"channels -7", [c] { ALsetchannels(c, -7); },
         "_ALerror: code=11 ALsetchannels: invalid number of channels: -7\n"},
        {"zero floatmax", [c] { ALsetfloatmax(c, 0.0); },
         "_ALerror: code=16 ALsetfloatmax: floatmax must be nonzero\n"},
        {"port style 2", [c] { ALsetportstyle(c, 2); },
         "_ALerror: code=17 ALsetportstyle: invalid port style: 2\n"},
    };
    for (const Case &k : cases) {
        // Capture starts anew for each case, so the exact comparison sees the output of one call
        // alone.
        testing::internal::CaptureStderr();
        k.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.expected) << k.what;
    }
    ALfreeconfig(c);
}

// The default handler called directly with codes no configuration function
// raises: hex without leading zeros, string values printed with %s.
TEST(DefaultHandler, FormatsEveryKindOfValue)
{
    // The current handler is learned by replacing it: installing null returns it, and the next
    // line puts it back before anything is reported.
    ALerrorhandler def = ALseterrorhandler(nullptr);
    ALseterrorhandler(def);
    ASSERT_NE(def, nullptr);
    testing::internal::CaptureStderr();
    // After the format come the function name and then the value, matching the order of the
    // conversions. Code 21 is printed as 15.
    def(21, _ALerrortab[21], "ALreadsamps", 7);
    def(4, _ALerrortab[4], "ALopenport", "/dev/hdsp/hdsp0master");
    // This format has a single %s, so the name is the only argument after it.
    def(0, _ALerrortab[0], "ALgetframetime");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "_ALerror: code=15 ALreadsamps: transfer size (7) must be a multiple of # channels\n"
              "_ALerror: code=4 ALopenport: unable to access audio device /dev/hdsp/hdsp0master\n"
              "_ALerror: code=0 ALgetframetime is not implemented on this system\n");
}

TEST(Handler, NullHandlerSilencesButStillFails)
{
    // Null stays installed from here until the default handler is put back near the end of the
    // test.
    ALerrorhandler def = ALseterrorhandler(nullptr);
    EXPECT_NE(def, nullptr);
    EXPECT_EQ(ALseterrorhandler(nullptr), nullptr) << "the null handler is returned as installed";

    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(ALfreeconfig(nullptr), -1);
    EXPECT_EQ(errno, ALE_INVALID_CONFIG);
    // Cleared again because the call before left the same code; without this the next check would
    // pass even if ALgetfloatmax set nothing.
    errno = 0;
    EXPECT_EQ(ALgetfloatmax(nullptr), 0.0);
    EXPECT_EQ(errno, ALE_INVALID_CONFIG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Getting null back shows that the failing calls left the installed handler alone. The default
    // must return here, since the handler outlives the test and later ones compare its output.
    EXPECT_EQ(ALseterrorhandler(def), nullptr);
    testing::internal::CaptureStderr();
    ALfreeconfig(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "_ALerror: code=2 ALfreeconfig: invalid config handle: 0\n");
}

TEST(Handler, ReceivesCodeFormatNameAndValue)
{
    test::ReportLog log;
    ALconfig c = ALnewconfig();
    errno = 0;
    EXPECT_EQ(ALsetwidth(c, 3), -1);
    EXPECT_EQ(errno, ALE_INVALID_WIDTH);
    // Negative zero compares equal to zero, so it is refused with the zero floatmax code.
    EXPECT_EQ(ALsetfloatmax(c, -0.0), -1);
    // An assertion that ends the test, because both entries are indexed below.
    ASSERT_EQ(log.reports().size(), 2u);
    const test::Report &w = log.reports()[0];
    EXPECT_EQ(w.code, ALE_INVALID_WIDTH);
    // Compares addresses, not text: a copy of the message with the same characters would fail.
    EXPECT_EQ(w.format, _ALerrortab[ALE_INVALID_WIDTH]) << "the table's own pointer";
    EXPECT_EQ(w.name, "ALsetwidth");
    EXPECT_EQ(w.ivalue, 3);
    const test::Report &f = log.reports()[1];
    EXPECT_EQ(f.code, ALE_ZERO_FLOATMAX);
    EXPECT_EQ(f.format, _ALerrortab[ALE_ZERO_FLOATMAX]);
    EXPECT_EQ(f.name, "ALsetfloatmax");
    ALfreeconfig(c);
}

// Every configuration function checks its handle first: null, a record
// whose first word is another magic (an open port's 48001), a freed
// configuration, a heap block too small for one and an unmapped address,
// none of them read through.
TEST(HandleCheck, EveryConfigFunctionRefusesBadHandles)
{
    struct Fn {
        const char *name;
        std::function<double(ALconfig)> call;
        // A double holds both the -1 of the int functions and the 0.0 of ALgetfloatmax exactly, so
        // one comparison serves all rows.
        double failure;
    };
    const Fn fns[] = {
        {"ALfreeconfig", [](ALconfig c) { return ALfreeconfig(c); }, -1},
        {"ALsetqueuesize", [](ALconfig c) { return ALsetqueuesize(c, 1000); }, -1},
        {"ALgetqueuesize", [](ALconfig c) { return ALgetqueuesize(c); }, -1},
        {"ALsetwidth", [](ALconfig c) { return ALsetwidth(c, 2); }, -1},
        {"ALgetwidth", [](ALconfig c) { return ALgetwidth(c); }, -1},
        {"ALsetsampfmt", [](ALconfig c) { return ALsetsampfmt(c, 1); }, -1},
        {"ALgetsampfmt", [](ALconfig c) { return ALgetsampfmt(c); }, -1},
        {"ALsetchannels", [](ALconfig c) { return ALsetchannels(c, 2); }, -1},
        {"ALgetchannels", [](ALconfig c) { return ALgetchannels(c); }, -1},
        {"ALsetfloatmax", [](ALconfig c) { return ALsetfloatmax(c, 1.0); }, -1},
        {"ALgetfloatmax", [](ALconfig c) { return ALgetfloatmax(c); }, 0.0},
        {"ALsetdevice", [](ALconfig c) { return ALsetdevice(c, 1); }, -1},
        {"ALgetdevice", [](ALconfig c) { return ALgetdevice(c); }, -1},
        {"ALsetportstyle", [](ALconfig c) { return ALsetportstyle(c, 0); }, -1},
        {"ALgetportstyle", [](ALconfig c) { return ALgetportstyle(c); }, -1},
    };
    // A fake port: a record of the right size whose first word is 48001.
    alignas(8) int fake_port[16] = {48001, 100000, 2, 1, 2};
    // The handle is kept after the free on purpose and is passed on only as a value.
    ALconfig freed = ALnewconfig();
    ASSERT_EQ(ALfreeconfig(freed), 0);
    // Filled so that its first word is 0x5a5a5a5a whatever the heap left there.
    void *small = malloc(8);
    memset(small, 0x5a, 8);
    ALconfig handles[] = {nullptr, reinterpret_cast<ALconfig>(fake_port), freed,
                          static_cast<ALconfig>(small), reinterpret_cast<ALconfig>(uintptr_t{64})};

    test::ReportLog log;
    for (const Fn &fn : fns) {
        for (ALconfig h : handles) {
            // Each of the 75 pairs of function and handle must add exactly one report, so the log
            // starts empty every time.
            log.clear();
            errno = 0;
            int before[16];
            // The copy is taken before every call, so a setter that took the fake port for a
            // configuration is caught and named.
            memcpy(before, fake_port, sizeof before);
            EXPECT_EQ(fn.call(h), fn.failure) << fn.name << " on " << h;
            EXPECT_EQ(errno, ALE_INVALID_CONFIG) << fn.name;
            EXPECT_EQ(memcmp(before, fake_port, sizeof before), 0) << fn.name << " wrote the record";
            ASSERT_EQ(log.reports().size(), 1u) << fn.name;
            const test::Report &r = log.reports()[0];
            EXPECT_EQ(r.code, ALE_INVALID_CONFIG) << fn.name;
            EXPECT_EQ(r.format, _ALerrortab[ALE_INVALID_CONFIG]) << fn.name;
            EXPECT_EQ(r.name, fn.name);
            // The handle is reported as an int, so only its low 32 bits can be compared: 0 for
            // null, 64 for the last handle.
            EXPECT_EQ(r.ivalue, test::low32(h)) << fn.name;
        }
    }
    free(small);
}

} // namespace
