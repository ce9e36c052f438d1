// Test helpers for the audio driver: a clean driver per test, and a port
// that the test drives as the library would, through the seam.
#ifndef TESTS_DRIVER_SUPPORT_H
#define TESTS_DRIVER_SUPPORT_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "driver_control.h"
#include "hdsp.h"
#include "hdsp_control.h"
#include "ring.h"
#include "wire.h"

namespace test {

inline std::string node_path(int node)
{
    char path[32];
    snprintf(path, sizeof path, DRV_PORT_PATH_PREFIX "%d", node);
    return path;
}

inline const char *master_path() { return DRV_MASTER_PATH; }

// The threads of this process now.
inline int tasks()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (d && readdir(d))
        ++n;
    if (d)
        closedir(d);
    return n;
}

// The threads of the process once a thread just joined has left it: join
// returns when the thread has finished, a moment before the kernel removes
// it from /proc/self/task, so the count is read again until it comes down to
// want or two seconds have passed.
inline int tasks_after_join(int want)
{
    int n = tasks();
    for (int i = 0; i < 200 && n > want; ++i) {
        usleep(10000);
        n = tasks();
    }
    return n;
}

// Each test starts from a clean driver on the manual clock, with none of the
// driver's settings in the environment, and must leave nothing open.
struct DriverTest : testing::Test {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(fresh_driver()); }
    void TearDown() override
    {
        EXPECT_EQ(hdsp_ctl_reset(), 0) << "driver descriptors or mappings left open";
        unsetenv("HDSP_CLOCK_SPEED");
        choose_test_devices();
    }
};

// Readiness as the kernel holds it now, without the seam's update.
inline bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

inline bool writable(int fd)
{
    struct pollfd p = {fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// A port node with its ring, opened, mapped and attached as the library does
// it; closed when it goes out of scope.  The test plays the library's side.
struct Ring {
    int fd = -1;
    int32_t *base = nullptr;
    int32_t n = 0;
    int h = 2;
    size_t bytes = 0;

    Ring() = default;
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;
    ~Ring() { close(); }

    // Opens a free node with h channels and maps N = n words; returns false
    // (with the failing step's errno) when a step fails.
    bool open(int channels, int32_t words)
    {
        const int master = hdsp_open(master_path(), O_RDWR);
        if (master < 0)
            return false;
        int32_t node = -1;
        const int r = hdsp_ioctl(master, DRV_ALLOCATE_PORT, &node);
        hdsp_close(master);
        if (r < 0)
            return false;
        fd = hdsp_open(node_path(node).c_str(), O_RDWR);
        if (fd < 0)
            return false;
        if (hdsp_ioctl(fd, DRV_SET_CHANNELS, channels) < 0)
            return false;
        h = channels;
        n = words;
        bytes = 4 * static_cast<size_t>(ring::mapped_words(words));
        void *m = hdsp_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED)
            return false;
        base = static_cast<int32_t *>(m);
        return true;
    }

    int attach(int direction, int command = DRV_ATTACH_RING)
    {
        ALattachrec rec = {ring::mapped_words(n), static_cast<uint8_t>(direction),
                           {0x55, 0x55, 0x55}};
        return hdsp_ioctl(fd, command, &rec);
    }

    // Open, map and attach; the test fails if a step does.
    void start(int direction, int channels, int32_t words)
    {
        ASSERT_TRUE(open(channels, words)) << "errno " << errno;
        ASSERT_EQ(attach(direction), 0) << "errno " << errno;
    }

    void close()
    {
        if (base) {
            EXPECT_EQ(hdsp_munmap(base, bytes), 0);
        }
        if (fd >= 0) {
            EXPECT_EQ(hdsp_close(fd), 0);
        }
        base = nullptr;
        fd = -1;
    }

    int32_t *word(int i) const { return base + i; }
    int32_t *data() const { return word(ring::data); }
    // The test plays the library.  Its loads are all acquire: for its own
    // words that is more than the ring's rule asks, never less.
    int32_t read_index() const { return ring::load_acquire(word(ring::read_index)); }
    int32_t write_index() const { return ring::load_acquire(word(ring::write_index)); }
    int32_t fill() const { return ring::load_acquire(word(ring::fill)); }
    void store(int i, int32_t v) { ring::store_release(word(i), v); }
    void set_fill_threshold(int32_t words) { store(ring::fill, n - words); }
    int32_t queued() const { return ring::queued(read_index(), write_index(), n); }

    // The library's side of a read port: consume words.
    void consume(int32_t words) { store(ring::read_index, (read_index() + words) % n); }
    // The library's side of a write port: append words.
    void produce(const int32_t *words, int32_t count)
    {
        int32_t w = write_index();
        for (int32_t i = 0; i < count; ++i) {
            data()[w] = words[i];
            w = (w + 1) % n;
        }
        store(ring::write_index, w);
    }

    hdsp_port_info info() const
    {
        hdsp_port_info i = {};
        EXPECT_EQ(hdsp_ctl_port_info(fd, &i), 0);
        return i;
    }

    void status(int32_t (&words)[DRV_STATUS_WORDS]) const
    {
        ASSERT_EQ(hdsp_ioctl(fd, DRV_GET_STATUS, words), 0);
    }
};

} // namespace test

#endif
