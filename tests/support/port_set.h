// The library's ports a test opens: each checked as it opens and closes,
// and whatever is still open closed when the test ends.
#ifndef TESTS_PORT_SET_H
#define TESTS_PORT_SET_H

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"

namespace test {

struct PortSet {
    std::vector<ALport> ports;

    // The port opened with config c, kept in the set, or null when the open
    // fails (which the test is left to judge).
    ALport try_open(const char *name, const char *direction, ALconfig c)
    {
        ALport p = ALopenport(name, direction, c);
        if (p)
            ports.push_back(p);
        return p;
    }

    // The same, or null (the test fails) when it does not open.
    ALport open(const char *name, const char *direction, ALconfig c)
    {
        ALport p = try_open(name, direction, c);
        EXPECT_NE(p, nullptr) << name << ", direction " << direction;
        return p;
    }

    // A port of channels and width with a queue of queue samples, or null
    // (the test fails) when it does not open.
    ALport open(const char *name, const char *direction, int channels, int width, int queue)
    {
        ALconfig c = ALnewconfig();
        EXPECT_EQ(ALsetchannels(c, channels), 0);
        EXPECT_EQ(ALsetwidth(c, width), 0);
        EXPECT_EQ(ALsetqueuesize(c, queue), 0);
        ALport p = open(name, direction, c);
        ALfreeconfig(c);
        return p;
    }

    void close(ALport p)
    {
        const auto at = std::find(ports.begin(), ports.end(), p);
        ASSERT_NE(at, ports.end()) << "not a port of the set";
        ports.erase(at);
        EXPECT_EQ(ALcloseport(p), 0);
    }

    void close_all()
    {
        for (ALport p : ports)
            ALcloseport(p);
        ports.clear();
    }
};

} // namespace test

#endif
