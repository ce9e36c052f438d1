// A setting the driver refuses, as a program meets it: the call that reads
// the settings fails as that call fails, the driver says one line on stderr,
// "hdsp: NAME="VALUE" is not valid: REASON", no thread of its is left, and
// nothing is kept: the next open, the setting gone, works.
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
// that has not read them: the driver's own open of the master device (-1,
// EINVAL, the line) or of a port node (-1, EINVAL, the line not said), and the library's ALopenport and ALsetparams
// (-1 or null, one report of code ALE_DEVICE_ACCESS).
enum class Reader { master_open, node_open, port_open, set_params };

inline const char *reader_name(Reader r)
{
    switch (r) {
    case Reader::master_open: return "the master device's open";
    case Reader::node_open: return "a port node's open";
    case Reader::port_open: return "ALopenport";
    case Reader::set_params: return "ALsetparams";
    }
    return "?";
}

// One call of reader with stderr captured; checks that it failed as reader
// fails and returns what it said.
inline std::string refused_by(Reader reader)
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
    case Reader::port_open: {
        ALconfig config = ALnewconfig();
        ALport p = ALopenport("bad", "r", config);
        ALfreeconfig(config);
        rc = p ? 0 : -1;
        if (p)
            ALcloseport(p);
        break;
    }
    case Reader::set_params: {
        int pair[2] = {DRV_PARAM_INPUT_RATE, 44100};
        rc = ALsetparams(AL_DEFAULT_DEVICE, pair, 2);
        break;
    }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    if (reader == Reader::port_open || reader == Reader::set_params) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(log.reports().size(), 1u);
        if (!log.reports().empty()) {
            EXPECT_EQ(log.reports()[0].code, ALE_DEVICE_ACCESS);
        }
    } else {
        EXPECT_EQ(rc, EINVAL) << "the error";
        EXPECT_TRUE(log.reports().empty());
    }
    return said;
}

inline bool through_library(Reader r) { return r == Reader::port_open || r == Reader::set_params; }

// Sets c's settings on a driver that has read none and meets them through
// each of readers in turn, the settings read again by each; then unsets them
// and opens through the first reader's way again.  Through the driver's own
// opens the driver is as reset, the clock chosen by the settings
// (HDSP_CLOCK_SPEED is one of them); through the library's, as
// fresh_driver() leaves it, on the manual clock.
inline void expect_bad_setting(const BadSetting &c, std::initializer_list<Reader> readers)
{
    SCOPED_TRACE(c.name + "=" + c.value);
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
        const std::string said = refused_by(reader);
        // The master device's open says why; a port node's only fails.
        if (reader != Reader::node_open) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            EXPECT_TRUE(!said.empty() && said.back() == '\n') << said;
            EXPECT_EQ(said.rfind(line + (c.reason ? c.reason : ""), 0), 0u) << said;
        }
        // At most as many: a thread joined just before the first count may
        // still be listed in it.
        EXPECT_LE(tasks_after_join(before), before) << "a thread was left running";
    }
    unset_settings();
    // Nothing of the refusal kept: the driver reads the settings again.
    if (through_library(first)) {
        ReportLog log;
        ALconfig config = ALnewconfig();
        ALport p = ALopenport("good", "r", config);
        ALfreeconfig(config);
        EXPECT_NE(p, nullptr) << "the next open, the setting gone";
        if (p) {
            EXPECT_EQ(ALcloseport(p), 0);
        }
        EXPECT_TRUE(log.reports().empty());
    } else {
        const int fd = hdsp_open(master_path(), O_RDWR);
        EXPECT_GE(fd, 0) << "the next open, the setting gone";
        if (fd >= 0) {
            EXPECT_EQ(hdsp_close(fd), 0);
        }
    }
}

} // namespace test

#endif
