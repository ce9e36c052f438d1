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

    // A port of channels and width with a queue of queue samples, or null
    // (the test fails) when it does not open.
    ALport open(const char *name, const char *direction, int channels, int width, int queue)
    {
        ALconfig c = ALnewconfig();
        EXPECT_EQ(ALsetchannels(c, channels), 0);
        EXPECT_EQ(ALsetwidth(c, width), 0);
        EXPECT_EQ(ALsetqueuesize(c, queue), 0);
        ALport p = ALopenport(name, direction, c);
        ALfreeconfig(c);
        EXPECT_NE(p, nullptr);
        if (p)
            ports.push_back(p);
        return p;
    }

    void close(ALport p)
    {
        ports.erase(std::find(ports.begin(), ports.end(), p));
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
