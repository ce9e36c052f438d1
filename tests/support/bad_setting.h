// A setting the driver refuses, as a program meets it.  A bad clock speed
// or backend option fails the call that reads the settings, as that call
// fails; a bad HDSP_INPUT or HDSP_OUTPUT fails only what needs its side (a
// port of its direction, its rate) while the other side works.  Either way
// the driver says one line on stderr, "hdsp: NAME="VALUE" is not valid:
// REASON", no thread of its is left, and nothing is kept: the next open,
// the setting gone, works.
#ifndef TESTS_BAD_SETTING_H
#define TESTS_BAD_SETTING_H

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "driver_support.h"
#include "support.h"

namespace test {

struct BadSetting {
    std::string name;
    std::string value;
    // What follows "is not valid: " starts with this; null: any reason.
    const char *reason = nullptr;
    // Good settings set beside it, NAME and VALUE.
    std::vector<std::pair<std::string, std::string>> beside = {};
};

// The calls through which a program meets the settings, each on a driver
// that has not read them or keeps a side's bad setting: the driver's own
// open of the master device or of a port node (a bad option: -1, EINVAL,
// the line said by the master's open only), an attach of a port of the
// setting's direction (a side's: -1, ENODEV), and the library's ALopenport
// of that direction and ALsetparams of that side's rate (-1 or null, one
// report of code ALE_DEVICE_ACCESS).  For a side's bad setting the opens
// work and say nothing, and each call of the other side works.
enum class Reader { master_open, node_open, attach, port_open, set_params };

inline const char *reader_name(Reader r)
{
    switch (r) {
    case Reader::master_open: return "the master device's open";
    case Reader::node_open: return "a port node's open";
    case Reader::attach: return "a port's attach";
    case Reader::port_open: return "ALopenport";
    case Reader::set_params: return "ALsetparams";
    }
    return "?";
}

// The side a setting is of: 0 HDSP_INPUT, 1 HDSP_OUTPUT, -1 neither.
inline int side_of(const std::string &name)
{
    return name == "HDSP_INPUT" ? 0 : name == "HDSP_OUTPUT" ? 1 : -1;
}

// One call of reader for the direction side (0 input, 1 output) with stderr
// captured; checks that it failed (or for a side's bad setting, where
// works, that it worked) as reader does, and returns what it said.
inline std::string call_of(Reader reader, int side, bool works)
{
    ReportLog log;
    testing::internal::CaptureStderr();
    int rc = 0;
    errno = 0;
    switch (reader) {
    case Reader::master_open:
    case Reader::node_open: {
        const int fd = hdsp_open(
            reader == Reader::master_open ? master_path() : node_path(0).c_str(), O_RDWR);
        rc = fd < 0 ? errno : 0;
        if (fd >= 0)
            hdsp_close(fd);
        break;
    }
    case Reader::attach: {
        Ring r;
        rc = r.open(2, 41) ? 0 : -2;
        if (rc == 0)
            rc = r.attach(side) < 0 ? errno : 0;
        break;
    }
    case Reader::port_open: {
        ALconfig config = ALnewconfig();
        ALport p = ALopenport("bad", side == 1 ? "w" : "r", config);
        ALfreeconfig(config);
        rc = p ? 0 : -1;
        if (p)
            ALcloseport(p);
        break;
    }
    case Reader::set_params: {
        int pair[2] = {side == 1 ? DRV_PARAM_OUTPUT_RATE : DRV_PARAM_INPUT_RATE, 44100};
        rc = ALsetparams(AL_DEFAULT_DEVICE, pair, 2);
        break;
    }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    if (works) {
        EXPECT_EQ(rc, 0) << "errno " << errno;
        EXPECT_TRUE(log.reports().empty());
        EXPECT_EQ(said, "");
    } else if (reader == Reader::port_open || reader == Reader::set_params) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(log.reports().size(), 1u);
        if (!log.reports().empty()) {
            EXPECT_EQ(log.reports()[0].code, ALE_DEVICE_ACCESS);
        }
    } else {
        EXPECT_EQ(rc, reader == Reader::attach ? ENODEV : EINVAL) << "the error";
        EXPECT_TRUE(log.reports().empty());
    }
    return said;
}

inline bool through_library(Reader r) { return r == Reader::port_open || r == Reader::set_params; }

// Sets c's settings on a driver that has read none and meets them through
// each of readers in turn, the settings read again by each; then unsets them
// and meets them through the first reader again.  Through the driver's own
// calls the driver is as reset, the clock chosen by the settings
// (HDSP_CLOCK_SPEED is one of them); through the library's, as
// fresh_driver() leaves it, on the manual clock.
inline void expect_bad_setting(const BadSetting &c, std::initializer_list<Reader> readers)
{
    SCOPED_TRACE(c.name + "=" + c.value);
    const int side = side_of(c.name);
    const int dir = side < 0 ? 0 : side;
    const Reader first = *readers.begin();
    if (through_library(first)) {
        ASSERT_NO_FATAL_FAILURE(fresh_driver());
    } else {
        unset_settings();
        hdsp_ctl_reset();
    }
    // A sanitizer's runtime starts a thread of its own at the first thread
    // created; that one is made here, before any count.
    std::thread([] {}).join();
    const int before = tasks();
    setenv(c.name.c_str(), c.value.c_str(), 1);
    for (const auto &[name, value] : c.beside)
        setenv(name.c_str(), value.c_str(), 1);
    const std::string line = "hdsp: " + c.name + "=\"" + c.value + "\" is not valid: ";
    for (Reader reader : readers) {
        SCOPED_TRACE(reader_name(reader));
        const bool opens = side >= 0 && (reader == Reader::master_open || reader == Reader::node_open);
        const std::string said = call_of(reader, dir, opens);
        // Each call that fails says why, but a port node's open.
        if (!opens && reader != Reader::node_open) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_TRUE(!said.empty() && said.back() == '\n') << said;
            EXPECT_EQ(said.rfind(line + (c.reason ? c.reason : ""), 0), 0u) << said;
        }
        // The other side works beside a side's bad setting.
        if (side >= 0 && !opens) {
            SCOPED_TRACE("the other side");
            call_of(reader, 1 - side, true);
        }
        // At most as many, but for the thread of the other side's source or
        // sink in service: a thread joined just before the first count may
        // still be listed in it.
        hdsp_io_stats stats;
        ASSERT_EQ(hdsp_ctl_io_stats(&stats), 0);
        const int serving = side == 0 ? stats.output_threaded : side == 1 ? stats.input_threaded : 0;
        EXPECT_LE(tasks_after_join(before + serving), before + serving) << "a thread was left running";
    }
    unset_settings();
    // Nothing of the refusal kept: the driver reads the settings again, a
    // side's at the next open.
    SCOPED_TRACE("the setting gone");
    call_of(through_library(first) ? Reader::port_open
            : side >= 0            ? Reader::attach
                                   : Reader::master_open,
            dir, true);
}

} // namespace test

#endif
