// Handles that are not live records (closed ports, freed configurations,
// records of the other kind, garbage) and ports closed while another thread
// is inside a call on them.  Under AddressSanitizer any read through such a
// handle is a report of its own.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "port_functions.h"
#include "records.h"
#include "ring.h"
#include "support.h"

namespace {

// What the suite expects of a refused handle: the failure value, the code as
// the error number, one report with the function's name and the handle.
void expect_refused(const std::function<double()> &call, double failure, int code,
                    const char *fn, const void *handle, const char *what,
                    test::ReportLog &log)
{
    log.clear();
    errno = 0;
    EXPECT_EQ(call(), failure) << fn << " on " << what;
    EXPECT_EQ(errno, code) << fn << " on " << what;
    ASSERT_EQ(log.reports().size(), 1u) << fn << " on " << what;
    EXPECT_EQ(log.reports()[0].code, code) << fn << " on " << what;
    EXPECT_EQ(log.reports()[0].name, fn) << what;
    EXPECT_EQ(log.reports()[0].ivalue, test::low32(handle)) << fn << " on " << what;
}

struct HandleTest : testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::fresh_driver()); }
    void TearDown() override { hdsp_ctl_reset(); }

    static ALport open(const char *direction, int channels = 2, int queue = 1000)
    {
        ALconfig c = ALnewconfig();
        EXPECT_EQ(ALsetchannels(c, channels), 0);
        EXPECT_EQ(ALsetqueuesize(c, queue), 0);
        ALport p = ALopenport("handles", direction, c);
        ALfreeconfig(c);
        EXPECT_NE(p, nullptr);
        return p;
    }
};

// The list of port functions the suites use is every function audio.h
// declares with a port as its first argument, and no other.
TEST(PortFunctions, TheListIsEveryPortFunctionOfTheHeader)
{
    std::ifstream header(AL_AUDIO_H);
    ASSERT_TRUE(header) << AL_AUDIO_H;
    const std::string text{std::istreambuf_iterator<char>(header), {}};
    const std::regex declaration(R"(AL_API[^;()]*\b(AL\w+)\s*\(\s*ALport\b)");
    std::set<std::string> declared, listed;
    for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m)
        declared.insert((*m)[1]);
    test::PortCallOutputs out;
    for (const test::PortFunction &f : test::port_functions(out, nullptr))
        EXPECT_TRUE(listed.insert(f.name).second) << f.name << " twice";
    EXPECT_EQ(listed, declared);
}

// Every function that takes a port, on handles that are not open ports: the
// port check's code and nothing read through the handle.
TEST_F(HandleTest, EveryPortFunctionRefusesHandlesThatAreNotOpenPorts)
{
    // The open port first: opened after the closes, its record could take a
    // closed one's address, and the stale handle would be the open port.
    ALport live = open("r");
    ALport closed_read = open("r");
    ALport closed_write = open("w");
    ASSERT_TRUE(live && closed_read && closed_write);
    ASSERT_EQ(ALcloseport(closed_read), 0);
    ASSERT_EQ(ALcloseport(closed_write), 0);
    ALconfig config = ALnewconfig();
    // A heap block too small for a port record, of bytes that are no magic.
    void *garbage = malloc(8);
    memset(garbage, 0xa5, 8);
    const struct {
        const char *what;
        ALport handle;
    } handles[] = {
        {"a closed read port", closed_read},
        {"a closed write port", closed_write},
        {"a configuration", reinterpret_cast<ALport>(config)},
        {"a small heap block", static_cast<ALport>(garbage)},
        {"a pointer into an open port", reinterpret_cast<ALport>(reinterpret_cast<char *>(live) + 8)},
        {"an unmapped address", reinterpret_cast<ALport>(uintptr_t{64})},
        {"null", nullptr},
    };

    test::PortCallOutputs out;
    test::ReportLog log;
    for (const test::PortFunction &f : test::port_functions(out, config))
        for (const auto &h : handles)
            expect_refused([&] { return f.call(h.handle); }, -1, ALE_INVALID_PORT, f.name,
                           h.handle, h.what, log);
    EXPECT_EQ(out.frames, 0);
    EXPECT_EQ(out.time, 0);
    EXPECT_EQ(out.status[1], -1);
    for (int16_t s : out.samples)
        EXPECT_EQ(s, 0);
    EXPECT_EQ(ALgetfilled(live), 0) << "the open port is still served";
    EXPECT_EQ(ALcloseport(live), 0);
    ALfreeconfig(config);
    free(garbage);
}

// The configuration check beyond what the configuration functions' own
// test covers: ALopenport, and where a port is at hand, a freed copy of its
// configuration and the port itself as configuration handles.
TEST_F(HandleTest, PortFunctionsRefuseHandlesThatAreNotLiveConfigurations)
{
    ALport port = open("r");
    ASSERT_NE(port, nullptr);
    ALconfig copied = ALgetconfig(port);
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(ALfreeconfig(copied), 0);
    test::ReportLog log;
    for (ALconfig h : {copied, reinterpret_cast<ALconfig>(port)}) {
        expect_refused([&] { return ALsetconfig(port, h); }, -1, ALE_INVALID_CONFIG,
                       "ALsetconfig", h, "ALsetconfig's config", log);
        expect_refused([&] { return ALfreeconfig(h); }, -1, ALE_INVALID_CONFIG, "ALfreeconfig",
                       h, "ALfreeconfig's config", log);
        expect_refused([&] { return ALopenport("x", "r", h) ? 0 : -1; }, -1, ALE_INVALID_CONFIG,
                       "ALopenport", h, "ALopenport's config", log);
    }
    EXPECT_EQ(hdsp_ctl_descriptors(), 1) << "no open was begun: only the port's node is open";
    EXPECT_EQ(ALgetfilled(port), 0) << "the port is still open";
    EXPECT_EQ(ALcloseport(port), 0);
}

// A thread's state letter in /proc ('S' while it sleeps in a wait), or 0
// where the file cannot be read.
char thread_state(pid_t tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    char buf[512] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char *paren = strrchr(buf, ')');
    return n > 0 && paren && paren[1] == ' ' ? paren[2] : 0;
}

using test::eventually;

// A read from an empty ring and a write into a full one, on the manual
// clock (no frame moves), each blocked in its wait; ALcloseport from another
// thread wakes it, and it returns -1 with the port check's code.
TEST_F(HandleTest, CloseWakesACallBlockedOnThePort)
{
    struct Case {
        const char *direction;
        int channels;
    };
    const Case cases[] = {{"r", 2}, {"w", 2}, {"r", 1}, {"w", 4}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.direction) + ", channels " + std::to_string(k.channels));
        ALport p = open(k.direction, k.channels, 1000);
        ASSERT_NE(p, nullptr);
        const bool write = k.direction[0] == 'w';
        // Read: empty (both indices 0); write: full (W one word behind R).
        ASSERT_EQ(hdsp_ctl_set_indices(p->fd, write ? 1 : 0, 0), 0);
        const int fill_before = ring::load_relaxed(p->fill);

        std::vector<int32_t> buf(400);
        std::atomic<pid_t> tid{0};
        struct Result {
            int rc, err;
        };
        std::promise<Result> done;
        std::future<Result> result = done.get_future();
        test::ReportLog log; // installed before the thread that reports starts
        std::thread caller([&] {
            tid = gettid();
            const int rc = write ? ALwritesamps(p, buf.data(), 400) : ALreadsamps(p, buf.data(), 400);
            done.set_value({rc, errno});
        });
        // The call has stored its threshold and sleeps.
        EXPECT_TRUE(eventually([&] { return ring::load_relaxed(p->fill) != fill_before; }));
        EXPECT_TRUE(eventually([&] {
            const char s = thread_state(tid);
            return s == 0 || s == 'S';
        }));
        EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "the call did not wait";

        std::promise<int> close_done;
        std::future<int> close_rc = close_done.get_future();
        std::thread closer([&] { close_done.set_value(ALcloseport(p)); });
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
            close_rc.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // A thread stays stuck in the library: the process cannot end cleanly.
            fprintf(stderr, "the blocked call or the close never returned\n");
            abort();
        }
        caller.join();
        closer.join();
        const Result r = result.get();
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, ALE_INVALID_PORT);
        EXPECT_EQ(close_rc.get(), 0);
        ASSERT_EQ(log.reports().size(), 1u);
        EXPECT_EQ(log.reports()[0].name, write ? "ALwritesamps" : "ALreadsamps");
        EXPECT_EQ(log.reports()[0].ivalue, test::low32(p));
        EXPECT_EQ(hdsp_ctl_descriptors(), 0) << "the node is closed";
        EXPECT_EQ(hdsp_ctl_mappings(), 0) << "the ring is unmapped";
    }
}

// Closes racing calls in a loop, on the thread clock: a streaming thread
// and a watching thread call until the port is gone; every call before the
// close succeeds, the first after it fails with the port check's code, and
// the record and the ring outlive the calls inside them.
TEST_F(HandleTest, CloseRacesCallsOnThePort)
{
    ASSERT_EQ(hdsp_ctl_set_clock(50.0), 0);
    // Two threads fail at once in every round: no handler, the error numbers
    // tell.  Replaced before any of them starts.
    const ALerrorhandler previous = ALseterrorhandler(nullptr);
    for (int round = 0; round < 60; ++round) {
        const bool write = round % 2 == 1;
        ALport p = open(write ? "w" : "r", round % 3 == 0 ? 1 : 2, 200);
        ASSERT_NE(p, nullptr);
        std::atomic<int> started{0};
        struct Outcome {
            int calls = 0, last = 0, err = 0;
        };
        Outcome streamed, watched;
        std::thread streamer([&] {
            std::vector<int16_t> buf(64);
            started++;
            for (;;) {
                const int rc = write ? ALwritesamps(p, buf.data(), 64) : ALreadsamps(p, buf.data(), 64);
                streamed.last = rc;
                if (rc != 0) {
                    streamed.err = errno;
                    return;
                }
                streamed.calls++;
            }
        });
        std::thread watcher([&] {
            started++;
            for (;;) {
                const int rc = ALgetfilled(p);
                if (rc < 0) {
                    watched.last = rc;
                    watched.err = errno;
                    return;
                }
                watched.calls++;
            }
        });
        ASSERT_TRUE(eventually([&] { return started == 2; }));
        // Close at a different point of the stream each round.
        for (int i = 0; i < round % 7; ++i)
            std::this_thread::yield();
        EXPECT_EQ(ALcloseport(p), 0) << "round " << round;
        streamer.join();
        watcher.join();
        EXPECT_EQ(streamed.last, -1) << "round " << round;
        EXPECT_EQ(streamed.err, ALE_INVALID_PORT) << "round " << round;
        EXPECT_EQ(watched.last, -1) << "round " << round;
        EXPECT_EQ(watched.err, ALE_INVALID_PORT) << "round " << round;
        ASSERT_EQ(hdsp_ctl_mappings(), 0) << "round " << round;
    }
    ALseterrorhandler(previous);
}

} // namespace
