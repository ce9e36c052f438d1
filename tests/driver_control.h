// Test helpers on the driver's test control interface: a fresh driver for
// each test, and the log of the commands it received.
#ifndef TESTS_DRIVER_CONTROL_H
#define TESTS_DRIVER_CONTROL_H

#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "hdsp_control.h"

namespace test {

// The driver as a new process finds it, on the manual clock, with none of
// its settings in the environment.  Call through ASSERT_NO_FATAL_FAILURE.
inline void fresh_driver()
{
    for (const char *name : {"HDSP_INPUT", "HDSP_OUTPUT", "HDSP_CLOCK_SPEED", "HDSP_INPUT_LOOP",
                             "HDSP_OUTPUT_FORMAT", "HDSP_OUTPUT_CHANNELS"})
        unsetenv(name);
    hdsp_ctl_reset();
    ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
}

// Every command logged since the log was last cleared, oldest first.
inline std::vector<hdsp_log_entry> driver_log()
{
    std::vector<hdsp_log_entry> log(hdsp_ctl_log(nullptr, 0));
    log.resize(hdsp_ctl_log(log.data(), log.size()));
    return log;
}

// The logged entries of one command.
inline std::vector<hdsp_log_entry> commands(int command)
{
    std::vector<hdsp_log_entry> found;
    for (const hdsp_log_entry &e : driver_log())
        if (e.command == command)
            found.push_back(e);
    return found;
}

} // namespace test

#endif
