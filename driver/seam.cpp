// The seam: the system calls of the driver's nodes, and the pass-through to
// the real ones for every descriptor, address or set the driver does not
// serve.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <system_error>

#include "driver.h"
#include "ring.h"
#include "wire.h"

namespace hdsp {

namespace {

constexpr int kNoNode = -2;

int node_of_path(const char *path)
{
    static const char master[] = DRV_MASTER_PATH;
    static const char port[] = DRV_PORT_PATH_PREFIX;
    if (strcmp(path, master) == 0)
        return kMaster;
    const size_t n = sizeof port - 1;
    if (strncmp(path, port, n) == 0 && path[n] >= '0' && path[n] < '0' + kPorts &&
        path[n + 1] == '\0')
        return path[n] - '0';
    return kNoNode;
}

size_t page_round(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The exported calls keep C++ exceptions (only allocation can raise one)
// from crossing the C interface: they become ENOMEM or the system error.
template <class F, class R>
R guarded(F body, R failure)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    } catch (const std::system_error &e) {
        errno = e.code().value() ? e.code().value() : EAGAIN;
    }
    return failure;
}

int fail(int err)
{
    errno = err;
    return -1;
}

void *map_fail(int err)
{
    errno = err;
    return MAP_FAILED;
}

} // namespace

namespace {

// Never destroyed: a clock thread may still run while the process exits.
Driver *instance = nullptr;

// In the child of a fork only the thread that called fork() runs: the
// parent's clock thread and the file and device threads of its sources and
// sinks are not there, and the driver's lock may be held by a thread that is
// gone, its state half changed.  So the child gets a driver of its own, as a
// freshly loaded one (no thread, no ports, no descriptors, the settings
// unread).  The parent's is kept as it was, never locked or destroyed
// (destroying a source or sink would join a thread the child does not
// have): a deliberate leak, reachable from the new driver.  Only a clock
// speed chosen through the control interface is taken from it, a plain
// number, as HDSP_CLOCK_SPEED is inherited with the environment.  The
// parent's descriptors and ring mappings stay open in the child as the
// system made them; the child's driver does not serve them, so they reach
// the system's calls like any descriptor or address of the program's own.
void child_after_fork()
{
    Driver *parent = instance;
    instance = new Driver;
    instance->parent = parent;
    if (parent->speed_chosen) {
        instance->speed = parent->speed;
        instance->speed_chosen = true;
    }
}

// A descriptor for node, the settings read and the lock held.
int open_node(Driver &d, int node, int flags)
{
    if (node != kMaster && d.ports[node].fd >= 0)
        return fail(EBUSY);
    // Close-on-exec whatever the flags ask: a program the caller runs
    // must not hold a port's descriptor (its readiness is this process's
    // ring) nor keep the node from being opened again.
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    try {
        d.fds.emplace(fd, node);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (node != kMaster) {
        Port &p = d.ports[node];
        p = Port{};
        p.fd = fd;
        p.fd_writable = (flags & O_ACCMODE) != O_RDONLY;
        Readiness &r = readiness_of(d, p);
        std::lock_guard<std::mutex> lock(r.mu);
        r.ready_ns = 0;
    }
    return fd;
}

} // namespace

Driver &driver()
{
    static const bool made = [] {
        instance = new Driver;
        pthread_atfork(nullptr, nullptr, child_after_fork);
        return true;
    }();
    (void)made;
    return *instance;
}

} // namespace hdsp

using namespace hdsp;

extern "C" {

int hdsp_open(const char *path, int flags, ...)
{
    if (!path)
        return fail(EFAULT);
    const int node = node_of_path(path);
    if (node == kNoNode)
        return fail(ENOENT);
    return guarded([&] {
        Driver &d = driver();
        {
            std::lock_guard<std::mutex> lock(d.mu);
            int err;
            if (check_fault(d, node == kMaster ? HDSP_FAULT_OPEN_MASTER : HDSP_FAULT_OPEN_PORT,
                            &err))
                return fail(err);
            if (d.settings_read)
                return open_node(d, node, flags);
        }
        // The settings are read without the lock; a reset that comes before
        // this open takes the lock again makes them unread once more.
        // A side whose setting is not valid stays unread: read once more.
        for (;;) {
            if (read_settings(d) < 0)
                return -1;
            std::lock_guard<std::mutex> lock(d.mu);
            if (settings_in_force(d))
                return open_node(d, node, flags);
        }
    }, -1);
}

int hdsp_close(int fd)
{
    int err = 0;
    bool failed = false;
    {
        Driver &d = driver();
        Section s(d);
        const auto it = d.fds.find(fd);
        if (it != d.fds.end()) {
            failed = check_fault(d, HDSP_FAULT_CLOSE, &err);
            const int node = it->second;
            d.fds.erase(it);
            if (node != kMaster) {
                Port &p = d.ports[node];
                if (p.attached)
                    detach(s, p);
                // The caller's mapping stays valid until it unmaps it, as a
                // kernel mapping outlives its descriptor; the port is gone.
                if (p.ring)
                    d.orphans.emplace_back(p.ring, p.map_bytes);
                p = Port{};
            }
        }
    }
    // An injected failure still releases the descriptor, as close(2) does.
    const int r = ::close(fd);
    return failed ? fail(err) : r;
}

int hdsp_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    return guarded([&] {
        Driver &d = driver();
        // A port's attach makes its side's deferred default device first,
        // with the lock released, as it opens the device.
        if ((request == DRV_ATTACH_RING || request == DRV_ATTACH_RING_STYLE1) && arg) {
            bool port;
            {
                std::lock_guard<std::mutex> lock(d.mu);
                const auto it = d.fds.find(fd);
                port = it != d.fds.end() && it->second != kMaster;
            }
            ALattachrec rec;
            memcpy(&rec, arg, sizeof rec);
            if (port && (rec.direction == 0 || rec.direction == 1))
                make_deferred_side(d, static_cast<int>(rec.direction));
        }
        {
            Section s(d);
            const auto it = d.fds.find(fd);
            if (it != d.fds.end()) {
                const int result = ioctl_command(s, fd, it->second, request, arg);
                // An attach that starts the clock fails when its thread
                // cannot be made, as it did when the thread was made under
                // the lock; the port stays attached until it is closed.
                if (const int err = s.unlock())
                    return fail(err);
                return result;
            }
        }
        return ::ioctl(fd, request, arg);
    }, -1);
}

void *hdsp_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    Driver &d = driver();
    {
        std::lock_guard<std::mutex> lock(d.mu);
        const auto it = d.fds.find(fd);
        if (it != d.fds.end()) {
            const int node = it->second;
            if (node == kMaster)
                return map_fail(ENODEV);
            Port &p = d.ports[node];
            int err;
            if (check_fault(d, HDSP_FAULT_MMAP, &err))
                return map_fail(err);
            if (offset != 0 || (flags & MAP_TYPE) != MAP_SHARED || (flags & MAP_FIXED))
                return map_fail(EINVAL);
            if (prot != (PROT_READ | PROT_WRITE) || !p.fd_writable)
                return map_fail(EACCES);
            if (p.ring)
                return map_fail(EBUSY);
            if (length > HDSP_MAX_MAP_BYTES)
                return map_fail(EFBIG);
            if (length < 4 * static_cast<size_t>(ring::mapped_words(1)) || length % 4 != 0)
                return map_fail(EINVAL);
            void *ring = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (ring == MAP_FAILED)
                return MAP_FAILED;
            p.ring = static_cast<int32_t *>(ring);
            p.map_bytes = length;
            p.n = static_cast<int32_t>(length / 4 - ring::data);
            return ring;
        }
    }
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int hdsp_munmap(void *addr, size_t length)
{
    Driver &d = driver();
    size_t unmap = length;
    {
        Section s(d);
        const auto *const begin = static_cast<const char *>(addr);
        bool found = false;
        for (Port &p : d.ports) {
            if (!p.ring)
                continue;
            const auto *const ring = reinterpret_cast<const char *>(p.ring);
            if (ring == begin && length > 0 && page_round(length) == page_round(p.map_bytes)) {
                if (p.attached)
                    detach(s, p);
                unmap = p.map_bytes;
                p.ring = nullptr;
                p.map_bytes = 0;
                p.n = 0;
                found = true;
                break;
            }
            // Part of a ring: the driver unmaps rings whole or not at all.
            // Both comparisons are made, with no branch between them: which
            // side of this ring the system put another is no path of its
            // own (the fuzzer's coverage would tell the two apart, and its
            // runs would differ with the layout).
            const bool overlaps = (begin < ring + page_round(p.map_bytes)) & (ring < begin + length);
            if (overlaps)
                return fail(EINVAL);
        }
        if (!found) {
            for (auto it = d.orphans.begin(); it != d.orphans.end(); ++it) {
                if (it->first == addr) {
                    d.orphans.erase(it);
                    break;
                }
            }
        }
    }
    return ::munmap(addr, unmap);
}

// Neither takes the driver's lock: each brings the readiness of the
// driver's descriptors among its own up to date through their records
// (Readiness), whatever the clock is doing.
int hdsp_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                struct timeval *timeout)
{
    if (nfds > 0) {
        for (Readiness &r : driver().ready) {
            const int fd = r.fd.load(std::memory_order_acquire);
            if (fd < 0 || fd >= nfds || fd >= FD_SETSIZE)
                continue;
            if ((readfds && FD_ISSET(fd, readfds)) || (writefds && FD_ISSET(fd, writefds)) ||
                (exceptfds && FD_ISSET(fd, exceptfds)))
                update_readiness(r, fd);
        }
    }
    return ::select(nfds, readfds, writefds, exceptfds, timeout);
}

int hdsp_poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    if (fds && nfds > 0) {
        for (Readiness &r : driver().ready) {
            const int fd = r.fd.load(std::memory_order_acquire);
            if (fd < 0)
                continue;
            for (nfds_t i = 0; i < nfds; ++i) {
                if (fds[i].fd == fd) {
                    update_readiness(r, fd);
                    break;
                }
            }
        }
    }
    return ::poll(fds, nfds, timeout);
}

} // extern "C"
