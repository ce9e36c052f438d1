// Test helpers on the driver's test control interface: a fresh driver for
// each test, and the log of the commands it received.
#ifndef TESTS_DRIVER_CONTROL_H
#define TESTS_DRIVER_CONTROL_H

#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "hdsp_control.h"

namespace test {

// The names of the environment settings the driver reads, as it lists them.
inline std::vector<const char *> setting_names()
{
    std::vector<const char *> names(static_cast<size_t>(hdsp_ctl_settings(nullptr, 0)));
    names.resize(static_cast<size_t>(
        hdsp_ctl_settings(names.data(), static_cast<int>(names.size()))));
    return names;
}

// The input and output every test chooses unless it says otherwise (the
// tone, no output): never the host's sound device, which the driver takes
// where they are unset.
inline void choose_test_devices()
{
    setenv("HDSP_INPUT", "tone", 1);
    setenv("HDSP_OUTPUT", "none", 1);
}

// None of the driver's settings in the environment but the test's input and
// output.
inline void unset_settings()
{
    for (const char *name : setting_names())
        unsetenv(name);
    choose_test_devices();
}

// The driver as a new process finds it, on the manual clock, with none of
// its settings in the environment.  Call through ASSERT_NO_FATAL_FAILURE.
inline void fresh_driver()
{
    unset_settings();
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
