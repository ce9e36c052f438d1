// The audio driver through the seam: nodes, descriptors, every command with
// its records and error numbers, mapping and attach rules, the parameter
// catalog, fault injection and the command log.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver_support.h"
#include "support.h"

namespace {

using test::DriverTest;
using test::Ring;

// Holds one master descriptor for the length of a scope. The member initializer opens it before
// the constructor body runs, so the expectation there sees the result. A failed open is reported
// but does not stop the test, because the fatal ASSERT macros cannot be used in a constructor. A
// copy would close the same number twice, which is why helpers take it by reference.
struct Master {
    int fd = hdsp_open(test::master_path(), O_RDWR);
    Master() { EXPECT_GE(fd, 0) << "master device: errno " << errno; }
    ~Master() { hdsp_close(fd); }
    int command(unsigned long cmd, void *arg) const { return hdsp_ioctl(fd, cmd, arg); }
};

// The errno of a failing call, or 0 when it succeeded.
int outcome(int result) { return result < 0 ? errno : 0; }

using NodesTest = DriverTest;

TEST_F(NodesTest, PathsOpenAsTheDriverServesThem)
{
    struct Case {
        const char *path;
        int error;
    };
    // The node digit is matched strictly: 0 and 7 open, while 8, a missing digit, a leading zero
    // and a sign do not. "/dev/null" exists on the system and still gives ENOENT, so an open of a
    // foreign path is not passed on the way a foreign descriptor is in the other calls.
    const Case cases[] = {
        {"/dev/hdsp/hdsp0master", 0},  {"/dev/hdsp/hdsp0r0", 0},
        {"/dev/hdsp/hdsp0r7", 0},      {"/dev/hdsp/hdsp0r8", ENOENT},
        {"/dev/hdsp/hdsp0r", ENOENT},  {"/dev/hdsp/hdsp0r01", ENOENT},
        {"/dev/hdsp/hdsp0r-1", ENOENT}, {"/dev/hdsp/hdsp0master/", ENOENT},
        {"/dev/hdsp/hdsp1master", ENOENT}, {"/dev/null", ENOENT},
        {"", ENOENT},
    };
    for (const Case &c : cases) {
        const int fd = hdsp_open(c.path, O_RDWR);
        EXPECT_EQ(outcome(fd), c.error) << c.path;
        if (fd >= 0) {
            EXPECT_EQ(hdsp_close(fd), 0) << c.path;
        }
    }
    // errno is cleared first so that a value left by the table above cannot satisfy the check. The
    // same step comes before other direct errno checks below.
    errno = 0;
    EXPECT_EQ(hdsp_open(nullptr, O_RDWR), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(NodesTest, DescriptorsAreRealUniqueAndPortNodesExclusive)
{
    // Eight port nodes and three opens of the master give eleven descriptors. The master may be
    // open several times at once, a port node may not.
    std::vector<int> fds;
    for (int node = 0; node < HDSP_PORT_NODES; ++node)
        fds.push_back(hdsp_open(test::node_path(node).c_str(), O_RDWR));
    for (int i = 0; i < 3; ++i)
        fds.push_back(hdsp_open(test::master_path(), O_RDWR));
    std::set<int> distinct;
    for (int fd : fds) {
        ASSERT_GE(fd, 0);
        // fcntl is called directly and not through the seam, so the kernel itself confirms that
        // the number is a descriptor of this process.
        const int fd_flags = fcntl(fd, F_GETFD);
        EXPECT_NE(fd_flags, -1) << "descriptor " << fd << " is not a kernel descriptor";
        EXPECT_TRUE(fd_flags & FD_CLOEXEC) << "descriptor " << fd
                                           << " is inherited by a program the caller runs";
        distinct.insert(fd);
    }
    EXPECT_EQ(distinct.size(), fds.size());
    EXPECT_EQ(hdsp_ctl_descriptors(), static_cast<int>(fds.size()));

    errno = 0;
    EXPECT_EQ(hdsp_open(test::node_path(3).c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY) << "a port node opens once";

    // Closing has to free two things: the kernel descriptor, checked with fcntl, and the node's
    // busy mark, checked by opening the node again.
    EXPECT_EQ(hdsp_close(fds[3]), 0);
    EXPECT_EQ(fcntl(fds[3], F_GETFD), -1) << "the kernel descriptor is closed";
    fds[3] = hdsp_open(test::node_path(3).c_str(), O_RDWR);
    EXPECT_GE(fds[3], 0) << "a closed node opens again";
    for (int fd : fds)
        EXPECT_EQ(hdsp_close(fd), 0);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0);
}

TEST_F(NodesTest, ForeignDescriptorsAndAddressesGoToTheSystem)
{
    // The pipe stands for descriptors the driver does not own. Three bytes are left unread in it,
    // so FIONREAD has a known answer and the read end stays ready for the select and poll below.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(write(pipefd[1], "abc", 3), 3);
    int pending = 0;
    EXPECT_EQ(hdsp_ioctl(pipefd[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);

    // A driver descriptor that is not ready beside a foreign one that is.
    Ring r;
    r.start(0, 2, 41);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(pipefd[0], &set);
    FD_SET(r.fd, &set);
    struct timeval zero = {0, 0};
    // The first argument is the highest descriptor plus one, and the zero timeout makes the call
    // return at once. The result 1 counts the pipe alone, and the ring's bit must be cleared from
    // the mixed set.
    EXPECT_EQ(hdsp_select(std::max(pipefd[0], r.fd) + 1, &set, nullptr, nullptr, &zero), 1);
    EXPECT_TRUE(FD_ISSET(pipefd[0], &set));
    EXPECT_FALSE(FD_ISSET(r.fd, &set));
    struct pollfd p[2] = {{pipefd[0], POLLIN, 0}, {r.fd, POLLIN, 0}};
    // The second revents is not looked at. The return value 1 together with POLLIN on the pipe
    // already shows that the ring was not counted as ready.
    EXPECT_EQ(hdsp_poll(p, 2, 0), 1);
    EXPECT_TRUE(p[0].revents & POLLIN);

    // An anonymous mapping has descriptor -1 and belongs to no node, so both the mapping and its
    // release must reach the system. Writing the last byte shows that the whole length is there.
    void *anon = hdsp_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(anon, MAP_FAILED);
    static_cast<char *>(anon)[8191] = 1;
    EXPECT_EQ(hdsp_munmap(anon, 8192), 0);

    EXPECT_EQ(hdsp_close(pipefd[0]), 0);
    EXPECT_EQ(hdsp_close(pipefd[1]), 0);
    EXPECT_EQ(fcntl(pipefd[0], F_GETFD), -1) << "hdsp_close closed the foreign descriptor";
    errno = 0;
    // The second close gives EBADF because nothing has opened a descriptor in between. An open
    // placed here could take over the freed number, and this close would then succeed.
    EXPECT_EQ(hdsp_close(pipefd[0]), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(hdsp_ioctl(-1, FIONREAD, &pending), -1);
    EXPECT_EQ(errno, EBADF);
}

using AllocateTest = DriverTest;

// Allocation hands out a number and reserves nothing; a node becomes busy when it is opened. The
// first loop therefore opens each node before it asks for the next, otherwise it would get node 0
// every time.
TEST_F(AllocateTest, GivesFreeNodesThenBusyOnesWhenAllAreInUse)
{
    Master m;
    std::vector<int> fds;
    for (int i = 0; i < HDSP_PORT_NODES; ++i) {
        int32_t node = -1;
        ASSERT_EQ(m.command(DRV_ALLOCATE_PORT, &node), 0);
        EXPECT_EQ(node, i) << "the lowest free node";
        fds.push_back(hdsp_open(test::node_path(node).c_str(), O_RDWR));
        ASSERT_GE(fds.back(), 0);
    }
    // The library's search: 100 numbers, none of which opens.
    std::set<int> asked;
    // With the nodes all busy the command still succeeds and still gives a number in range. The
    // refusal comes from the open, as EBUSY, so a caller has to be ready to ask again.
    for (int i = 0; i < 100; ++i) {
        int32_t node = -1;
        ASSERT_EQ(m.command(DRV_ALLOCATE_PORT, &node), 0);
        ASSERT_TRUE(node >= 0 && node < HDSP_PORT_NODES) << node;
        asked.insert(node);
        errno = 0;
        EXPECT_EQ(hdsp_open(test::node_path(node).c_str(), O_RDWR), -1);
        EXPECT_EQ(errno, EBUSY) << "node " << node;
    }
    EXPECT_EQ(asked.size(), 8u) << "busy numbers go round all the nodes";
    // One node is freed in the middle of the range. The next request must find it wherever the
    // round of busy numbers had got to.
    EXPECT_EQ(hdsp_close(fds[5]), 0);
    int32_t node = -1;
    EXPECT_EQ(m.command(DRV_ALLOCATE_PORT, &node), 0);
    EXPECT_EQ(node, 5);
    fds[5] = hdsp_open(test::node_path(node).c_str(), O_RDWR);
    EXPECT_GE(fds[5], 0);
    for (int fd : fds)
        hdsp_close(fd);
}

using CommandsTest = DriverTest;

// The three arrays hold raw command numbers sorted by the node that accepts them. A command on the
// wrong node gives ENOTTY even with a usable record, and a null record on the right node gives
// EFAULT. The port is not attached here, so the null check must come before any check of the
// port's state.
TEST_F(CommandsTest, WrongNodeUnknownCommandAndNullRecord)
{
    Master m;
    Ring r;
    ASSERT_TRUE(r.open(2, 41));
    const unsigned long port_only[] = {3, 6, 8, 11, 12, 18, 19};
    const unsigned long master_only[] = {2, 4, 5, 14, 15, 16, 20, 21};
    const unsigned long unknown[] = {0, 1, 7, 9, 13, 22, 99, 0x80045430};
    int32_t words[64] = {1};
    for (unsigned long cmd : port_only) {
        EXPECT_EQ(outcome(hdsp_ioctl(m.fd, cmd, words)), ENOTTY) << "command " << cmd << " on the master";
        EXPECT_EQ(outcome(hdsp_ioctl(r.fd, cmd, nullptr)), EFAULT) << "command " << cmd;
    }
    // This command takes its argument as a value and not as a pointer, so the null record check of
    // the loop does not fit it: a null would simply be the count 0. DRV_GET_DEFAULT is tested
    // apart below for the same reason.
    EXPECT_EQ(outcome(hdsp_ioctl(m.fd, DRV_SET_CHANNELS, 2)), ENOTTY);
    for (unsigned long cmd : master_only) {
        EXPECT_EQ(outcome(hdsp_ioctl(r.fd, cmd, words)), ENOTTY) << "command " << cmd << " on a port";
        EXPECT_EQ(outcome(hdsp_ioctl(m.fd, cmd, nullptr)), EFAULT) << "command " << cmd;
    }
    EXPECT_EQ(outcome(hdsp_ioctl(r.fd, DRV_GET_DEFAULT, 3)), ENOTTY);
    for (unsigned long cmd : unknown) {
        EXPECT_EQ(outcome(hdsp_ioctl(m.fd, cmd, words)), ENOTTY) << "command " << cmd;
        EXPECT_EQ(outcome(hdsp_ioctl(r.fd, cmd, words)), ENOTTY) << "command " << cmd;
    }
}

TEST_F(CommandsTest, ChannelsTwoAndFourOnlyAndNotOnceAttached)
{
    Ring r;
    ASSERT_TRUE(r.open(2, 41));
    // The order of the cases matters. Four is accepted first and two last, so the refused counts
    // after them must all leave 2 in place.
    const struct {
        int channels;
        int error;
    } cases[] = {{4, 0}, {2, 0}, {1, EINVAL}, {0, EINVAL}, {3, EINVAL}, {5, EINVAL},
                 {8, EINVAL}, {-1, EINVAL}, {-2, EINVAL}};
    for (const auto &c : cases) {
        EXPECT_EQ(outcome(hdsp_ioctl(r.fd, DRV_SET_CHANNELS, c.channels)), c.error) << c.channels;
        EXPECT_EQ(r.info().channels, c.error ? 2 : c.channels) << c.channels;
    }
    // The count may also arrive widened to a pointer. It must be read as the same number 4, which
    // status word 2 confirms after the attach.
    ASSERT_EQ(hdsp_ioctl(r.fd, DRV_SET_CHANNELS, (void *)(intptr_t)4), 0) << "pointer-sized value";
    ASSERT_EQ(r.attach(1), 0);
    int32_t s[DRV_STATUS_WORDS];
    r.status(s);
    EXPECT_EQ(s[2], 4) << "status word 2: hardware channels";
    // Two is a valid count, so the error can come only from the port being attached.
    EXPECT_EQ(outcome(hdsp_ioctl(r.fd, DRV_SET_CHANNELS, 2)), EBUSY);
}

using MappingTest = DriverTest;

TEST_F(MappingTest, LengthProtectionFlagsAndOffset)
{
    const size_t big = HDSP_MAX_MAP_BYTES;
    // The limit works out as 2 * 262139 + 1 = 524279 data words, or 2097116 bytes, plus 16 bytes
    // for the four further words: 2097132 in all.
    static_assert(HDSP_MAX_MAP_BYTES == 4 * (2 * 262139 + 1) + 16, "mono queue 262139, style 0");
    struct Case {
        size_t length;
        int prot;
        int flags;
        off_t offset;
        int error;
    };
    const int rw = PROT_READ | PROT_WRITE;
    // A valid length is a multiple of 4 from 20, one data word and the 16 further bytes, up to the
    // limit. Below that range the error is EINVAL, above it EFBIG. The mapping must be shared,
    // start at offset 0 and ask for both reading and writing; either protection alone gives
    // EACCES.
    const Case cases[] = {
        {4 * 100 + 16, rw, MAP_SHARED, 0, 0},
        {20, rw, MAP_SHARED, 0, 0},
        {big, rw, MAP_SHARED, 0, 0},
        {big + 4, rw, MAP_SHARED, 0, EFBIG},
        {size_t{1} << 30, rw, MAP_SHARED, 0, EFBIG},
        {0, rw, MAP_SHARED, 0, EINVAL},
        {16, rw, MAP_SHARED, 0, EINVAL},
        {19, rw, MAP_SHARED, 0, EINVAL},
        {4 * 100 + 18, rw, MAP_SHARED, 0, EINVAL},
        {4 * 100 + 16, rw, MAP_SHARED, 4096, EINVAL},
        {4 * 100 + 16, rw, MAP_PRIVATE, 0, EINVAL},
        {4 * 100 + 16, PROT_READ, MAP_SHARED, 0, EACCES},
        {4 * 100 + 16, PROT_WRITE, MAP_SHARED, 0, EACCES},
    };
    const int fd = hdsp_open(test::node_path(0).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (const Case &c : cases) {
        errno = 0;
        void *m = hdsp_mmap(nullptr, c.length, c.prot, c.flags, fd, c.offset);
        EXPECT_EQ(m == MAP_FAILED ? errno : 0, c.error) << "length " << c.length;
        if (m != MAP_FAILED) {
            EXPECT_EQ(hdsp_ctl_mappings(), 1);
            // Both ends of the ring are there, readable and writable.
            static_cast<volatile char *>(m)[c.length - 1] = 7;
            // The byte written was the last one, so the first must still be zero as in a fresh
            // ring. The accesses are volatile so that the compiler cannot drop them.
            EXPECT_EQ(static_cast<volatile char *>(m)[0], 0);
            // The mapping is released on each pass because a node holds one at a time. If it
            // stayed, the next valid case would get EBUSY.
            EXPECT_EQ(hdsp_munmap(m, c.length), 0);
        }
        EXPECT_EQ(hdsp_ctl_mappings(), 0) << "length " << c.length;
    }
    hdsp_close(fd);
}

TEST_F(MappingTest, OneMappingPerNodeAndOnlyOfPortNodes)
{
    Ring r;
    // With N = 3000 the ring takes 4 * 3000 + 16 = 12016 bytes, which needs three 4096-byte pages.
    // That leaves a whole page in the middle for the partial unmap below.
    ASSERT_TRUE(r.open(2, 3000));   // three pages
    errno = 0;
    EXPECT_EQ(hdsp_mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    // The address is page aligned and lies inside the ring, so the system's own munmap could cut a
    // hole there. The driver must refuse, since a ring is released as a whole.
    EXPECT_EQ(hdsp_munmap(reinterpret_cast<char *>(r.base) + 4096, 4096), -1)
        << "part of a ring";
    EXPECT_EQ(errno, EINVAL);

    Master m;
    errno = 0;
    EXPECT_EQ(hdsp_mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0), MAP_FAILED);
    EXPECT_EQ(errno, ENODEV);

    // The protection asked for is the valid one, so the mode of the open decides here. In the
    // table of the test above it was the protection that caused EACCES.
    const int ro = hdsp_open(test::node_path(7).c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    errno = 0;
    EXPECT_EQ(hdsp_mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, ro, 0), MAP_FAILED);
    EXPECT_EQ(errno, EACCES) << "a node opened for reading only";
    hdsp_close(ro);

    // Unmapped, the node maps again.
    ASSERT_EQ(hdsp_munmap(r.base, r.bytes), 0);
    void *again = hdsp_mmap(nullptr, r.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
    ASSERT_NE(again, MAP_FAILED);
    // The new mapping may lie at another address, so the Ring has to be given it in place of the
    // one just released.
    r.base = static_cast<int32_t *>(again);
}

using AttachTest = DriverTest;

TEST_F(AttachTest, WordCountDirectionAndRingSize)
{
    struct Case {
        int channels;
        int32_t n;
        int32_t words;   // 0: N + 4
        int direction;
        unsigned long command;
        int error;
    };
    // The word count must be exactly N + 4: for N = 100 that is 104, and 100, 103 and 105 are
    // refused. The direction is 0 or 1. N must exceed the channel count, so with two channels 3 is
    // enough and 2 is not, and with four channels 5 is and 4 is not. N need not be a multiple of
    // the channels, as 1002 with four shows.
    const Case cases[] = {
        {2, 100, 0, 0, DRV_ATTACH_RING, 0},
        {2, 100, 0, 1, DRV_ATTACH_RING_STYLE1, 0},
        {4, 1002, 0, 1, DRV_ATTACH_RING, 0},
        {2, 100, 103, 0, DRV_ATTACH_RING, EINVAL},
        {2, 100, 105, 0, DRV_ATTACH_RING_STYLE1, EINVAL},
        {2, 100, 100, 0, DRV_ATTACH_RING, EINVAL},
        {2, 100, 0, 2, DRV_ATTACH_RING, EINVAL},
        {2, 100, 0, 255, DRV_ATTACH_RING, EINVAL},
        {2, 3, 0, 0, DRV_ATTACH_RING, 0},        // room for one frame
        {2, 2, 0, 0, DRV_ATTACH_RING, EINVAL},   // room for none
        {4, 5, 0, 1, DRV_ATTACH_RING, 0},
        {4, 4, 0, 1, DRV_ATTACH_RING, EINVAL},
    };
    for (const Case &c : cases) {
        Ring r;
        ASSERT_TRUE(r.open(c.channels, c.n));
        // Both indices are given odd values beforehand, so the zeros found after the attach must
        // have been written by the attach itself.
        r.store(ring::read_index, 77);
        r.store(ring::write_index, 78);
        ALattachrec rec = {c.words ? c.words : c.n + 4, static_cast<uint8_t>(c.direction), {}};
        const int error = outcome(hdsp_ioctl(r.fd, c.command, &rec));
        EXPECT_EQ(error, c.error) << "N " << c.n << " words " << rec.words << " direction "
                                  << c.direction;
        const hdsp_port_info i = r.info();
        EXPECT_EQ(i.attached, error == 0);
        if (error == 0) {
            EXPECT_EQ(r.read_index(), 0);
            EXPECT_EQ(r.write_index(), 0);
            // For N = 100 and two channels the fill word starts at 98, and for N = 3 it starts at
            // 1.
            EXPECT_EQ(r.fill(), c.n - c.channels) << "ready for one frame until told otherwise";
            EXPECT_EQ(i.direction, c.direction);
            EXPECT_EQ(outcome(hdsp_ioctl(r.fd, c.command, &rec)), EBUSY) << "attached twice";
        }
    }
    Ring unmapped;
    unmapped.fd = hdsp_open(test::node_path(0).c_str(), O_RDWR);
    // The record is valid for N = 100 and direction 0, so the missing mapping is the one thing
    // left to refuse.
    ALattachrec rec = {104, 0, {}};
    EXPECT_EQ(outcome(hdsp_ioctl(unmapped.fd, DRV_ATTACH_RING, &rec)), EINVAL) << "no mapping";
}

TEST_F(AttachTest, NameFrameInfoAndStatusOfAFreshPort)
{
    Ring r;
    ASSERT_TRUE(r.open(2, 41));
    ALportnamerec name;
    // The bytes behind the terminator stay 'x', so the driver must stop at the terminator and not
    // take the whole field as the name.
    memset(&name, 'x', sizeof name);
    strcpy(name.name, "microphone");
    name.number = 2;
    EXPECT_EQ(hdsp_ioctl(r.fd, DRV_SET_PORT_NAME, &name), 0);
    EXPECT_STREQ(r.info().name, "microphone");
    memset(name.name, 'y', sizeof name.name);   // no terminator: 19 characters kept
    EXPECT_EQ(hdsp_ioctl(r.fd, DRV_SET_PORT_NAME, &name), 0);
    EXPECT_EQ(std::string(r.info().name), std::string(19, 'y'));

    // The words start at 9 so that the zero in word 4 must come from the driver. The status
    // command therefore has to succeed on a port that is not attached yet.
    int32_t s[DRV_STATUS_WORDS] = {9, 9, 9, 9, 9};
    r.status(s);
    EXPECT_EQ(s[4], 0) << "status word 4: not attached";
    ALframeinforec fi;
    memset(&fi, 0x55, sizeof fi);
    EXPECT_EQ(hdsp_ioctl(r.fd, DRV_GET_FRAME_INFO, &fi), 0);
    EXPECT_EQ(fi.frames, 0);
    // Attaching is what turns word 4 from 0 to 1. No time is advanced in between, so words 0 and 1
    // are still zero.
    ASSERT_EQ(r.attach(0), 0);
    r.status(s);
    const int32_t expected[DRV_STATUS_WORDS] = {0, 0, 2, 48000, 1};
    for (int i = 0; i < DRV_STATUS_WORDS; ++i)
        EXPECT_EQ(s[i], expected[i]) << "status word " << i;
}

using ParamsTest = DriverTest;

// A request of commands 4 and 5 from pairs.
ALparamreq request(std::initializer_list<int32_t> pairs)
{
    ALparamreq req;
    // Words that are not set keep the pattern 0x5a, so a driver that read past the count would
    // meet parameter numbers that do not exist.
    memset(&req, 0x5a, sizeof req);
    // The count includes its own word: the pair {3, 80} gives the words 3, 3, 80. The list must
    // not be longer than the 31 pairs a record holds, since nothing here checks it.
    req.words[0] = static_cast<int32_t>(1 + pairs.size());
    int i = 1;
    for (int32_t w : pairs)
        req.words[i++] = w;
    return req;
}

int32_t get(const Master &m, int32_t param)
{
    // The single pair sits in words 1 and 2, and the driver replaces word 2 with the value. If the
    // command fails, the expectation reports it and the placeholder 0 is returned.
    ALparamreq req = request({param, 0});
    EXPECT_EQ(m.command(DRV_GET_PARAMS, &req), 0) << "parameter " << param;
    return req.words[2];
}

TEST_F(ParamsTest, SetAndGetEachParameter)
{
    Master m;
    const int32_t params[] = {3, 4, 13, 14, 20};
    // This runs before anything is set, so the current values must equal the defaults.
    // DRV_GET_DEFAULT returns the value as the result of the call, not in a record.
    for (int32_t p : params)
        EXPECT_EQ(get(m, p), hdsp_ioctl(m.fd, DRV_GET_DEFAULT, p)) << "parameter " << p;

    struct Case {
        int32_t param, value;
        int error;
    };
    // The cases share one driver state, each starting from what the one before left. Range alone
    // does not decide: 8 and 1 lie within 0 to 126 and are refused for parameter 3, as is 3 for
    // parameter 4. Parameter 20 is known but cannot be set, hence EPERM and not ENOENT.
    const Case cases[] = {
        {3, 80, 0},       {3, 12, 0},        {3, 126, 0},      {3, 1, EINVAL},
        {3, 200, EINVAL}, {3, -1, EINVAL},   {3, 8, EINVAL},   {4, 1, 0},
        {4, 4, 0},        {4, 3, EINVAL},    {4, -2, EINVAL},  {13, 0, 0},
        {13, 8388607, 0}, {13, 8388608, EINVAL}, {13, -1, EINVAL}, {14, 32767, 0},
        {20, 0, EPERM},   {7, 0, ENOENT},    {0, 0, ENOENT},   {-1, 0, ENOENT},
    };
    for (const Case &c : cases) {
        // Reading an unknown parameter would fail the expectation inside get, so those cases skip
        // the comparison before and after.
        const int32_t before = c.error == ENOENT ? 0 : get(m, c.param);
        ALparamreq req = request({c.param, c.value});
        EXPECT_EQ(outcome(m.command(DRV_SET_PARAMS, &req)), c.error)
            << "(" << c.param << ", " << c.value << ")";
        if (c.error != ENOENT) {
            EXPECT_EQ(get(m, c.param), c.error ? before : c.value)
                << "(" << c.param << ", " << c.value << ")";
        }
        EXPECT_EQ(get(m, 20), get(m, 3)) << "the hardware reports the input rate";
    }

    // A refused request changes nothing, not even its good pairs.
    ALparamreq req = request({3, 80, 4, 1, 13, 5});
    ASSERT_EQ(m.command(DRV_SET_PARAMS, &req), 0);
    // The first pair is good and the second is out of range. Parameter 3 must keep 80, so the
    // driver has to check the whole request before it stores anything.
    req = request({3, 0, 13, -5});
    EXPECT_EQ(outcome(m.command(DRV_SET_PARAMS, &req)), EINVAL);
    EXPECT_EQ(get(m, 3), 80);
    req = request({3, 4, 99, 0});
    EXPECT_EQ(outcome(m.command(DRV_SET_PARAMS, &req)), ENOENT);
    EXPECT_EQ(get(m, 3), 80);
    // The zeros are placeholders that differ from the stored values. Results come back in the
    // order asked, 13 before 4, in words 2, 4 and 6.
    req = request({3, 0, 13, 0, 4, 0});
    EXPECT_EQ(outcome(hdsp_ioctl(m.fd, DRV_GET_PARAMS, &req)), 0);
    EXPECT_EQ(req.words[2], 80);
    EXPECT_EQ(req.words[4], 5);
    EXPECT_EQ(req.words[6], 1);
    // Parameter 3 is known and comes first, yet its placeholder 123 must survive. A get checks all
    // its numbers before it writes, just as a set does.
    req = request({3, 123, 99, 0});
    EXPECT_EQ(outcome(m.command(DRV_GET_PARAMS, &req)), ENOENT);
    EXPECT_EQ(req.words[2], 123) << "a refused get writes nothing";
}

TEST_F(ParamsTest, ForcedValuesBypassTheChecksOfCommandFour)
{
    Master m;
    // Each of these values lies outside what DRV_SET_PARAMS accepts, so finding it with a get
    // shows that the checks were passed by.
    const int32_t forced[][2] = {{3, 200}, {4, -2}, {13, -5}, {14, 8388608}};
    for (const auto &f : forced) {
        ASSERT_EQ(hdsp_ctl_force_param(f[0], f[1]), 0) << f[0];
        EXPECT_EQ(get(m, f[0]), f[1]) << f[0];
    }
    EXPECT_EQ(get(m, 20), 200) << "the hardware reports the input rate";
    // Parameter 20 follows parameter 3 and has no value of its own to force. The error is ENOENT
    // here, where the set command gives EPERM.
    EXPECT_EQ(outcome(hdsp_ctl_force_param(20, 0)), ENOENT);
    EXPECT_EQ(outcome(hdsp_ctl_force_param(7, 0)), ENOENT);
}

TEST_F(ParamsTest, RequestWordCount)
{
    Master m;
    // A valid count is odd, one word plus whole pairs, and runs from 1 to 63. Zero and -1 are too
    // small, 2, 62 and 64 are even, and 65 is odd but too large.
    for (int32_t count : {0, 2, 62, 64, -1, 65}) {
        ALparamreq req = request({3, 80});
        req.words[0] = count;
        EXPECT_EQ(outcome(m.command(DRV_SET_PARAMS, &req)), EINVAL) << count;
        EXPECT_EQ(outcome(m.command(DRV_GET_PARAMS, &req)), EINVAL) << count;
    }
    // An empty request, and a full one of 31 pairs.
    int32_t one = 1;
    // A single word is enough memory here, because the count 1 says that no pair follows and the
    // driver must not look further.
    EXPECT_EQ(m.command(DRV_SET_PARAMS, &one), 0);
    EXPECT_EQ(m.command(DRV_GET_PARAMS, &one), 0);
    ALparamreq req;
    req.words[0] = DRV_PARAM_WORDS;
    // The same parameter is set 31 times, to 1, 3 and so on up to 61. The last pair fills words 61
    // and 62, the end of the record.
    for (int i = 1; i < DRV_PARAM_WORDS; i += 2) {
        req.words[i] = 13;
        req.words[i + 1] = i;
    }
    EXPECT_EQ(m.command(DRV_SET_PARAMS, &req), 0);
    EXPECT_EQ(get(m, 13), 61) << "the last pair wins";
}

TEST_F(ParamsTest, CatalogQueryRangeNameAndDefault)
{
    Master m;
    struct Entry {
        int32_t param, kind, minimum, maximum, fallback;
    };
    // The order of the entries is part of the test: the query must return the parameters in this
    // order, and kCount and the buffer size follow from the table.
    const Entry catalog[] = {
        {3, HDSP_KIND_RATE, 0, 126, 0},
        {4, HDSP_KIND_RATE, 0, 126, 0},
        {13, HDSP_KIND_MULTIPLIER, 0, 8388607, 8388607},
        {14, HDSP_KIND_MULTIPLIER, 0, 8388607, 8388607},
        {20, HDSP_KIND_READONLY_RATE, 0, 126, 0},
        {100, HDSP_KIND_LEVEL, 0, 255, 255},
        {101, HDSP_KIND_LEVEL, 0, 255, 255},
        {102, HDSP_KIND_LEVEL, 0, 255, 0},
        {103, HDSP_KIND_LEVEL, 0, 255, 0},
        {104, HDSP_KIND_CHOICE, 0, 1, 0},
        {105, HDSP_KIND_CHOICE, 0, 1, 0},
        {106, HDSP_KIND_CHOICE, 0, 2, 0},
        {107, HDSP_KIND_READONLY_COUNT, 0, 8, 0},
        {108, HDSP_KIND_READONLY_COUNT, 0, 8, 0},
    };
    constexpr int kCount = static_cast<int>(std::size(catalog));
    // Two words more than the catalog needs act as a guard. They must still hold -7 even when the
    // length given covers them.
    int32_t buffer[2 * kCount + 2];
    for (int32_t length : {0, 1, 2, 3, 6, 10, 12, 2 * kCount - 1, 2 * kCount, 2 * kCount + 2}) {
        for (int32_t &w : buffer)
            w = -7;
        ALqueryrec q = {buffer, length};
        // The result is the full number of parameters whatever the length, so a caller can ask
        // with length 0 first and then size its buffer.
        EXPECT_EQ(m.command(DRV_QUERY_PARAMS, &q), kCount) << length;
        // Only whole pairs are written. Length 3 gives one pair and leaves the third word alone,
        // 27 gives 13 pairs, and 30 is capped at the 14 that exist.
        const int pairs = std::min(length / 2, kCount);
        for (int i = 0; i < 2 * kCount + 2; ++i) {
            const int32_t want = i / 2 >= pairs ? -7 : i % 2 ? catalog[i / 2].kind : catalog[i / 2].param;
            EXPECT_EQ(buffer[i], want) << "length " << length << " word " << i;
        }
    }
    // A null buffer is accepted as long as the length leaves nothing to write. With length 2 the
    // same null gives EFAULT.
    ALqueryrec q = {nullptr, 0};
    EXPECT_EQ(m.command(DRV_QUERY_PARAMS, &q), kCount);
    q = {nullptr, 2};
    EXPECT_EQ(outcome(m.command(DRV_QUERY_PARAMS, &q)), EFAULT);
    q = {buffer, -2};
    EXPECT_EQ(outcome(m.command(DRV_QUERY_PARAMS, &q)), EINVAL);

    for (const Entry &e : catalog) {
        // No entry has the maximum 12345, so a matching value afterwards must have been written by
        // the driver.
        ALminmaxrec mm = {e.param, 12345};
        EXPECT_EQ(m.command(DRV_GET_MINMAX, &mm), 0);
        EXPECT_EQ(mm.minimum, e.minimum) << e.param;
        EXPECT_EQ(mm.maximum, e.maximum) << e.param;
        EXPECT_EQ(hdsp_ioctl(m.fd, DRV_GET_DEFAULT, e.param), e.fallback) << e.param;
        char name[DRV_NAME_BYTES];
        memset(name, 'x', sizeof name);
        ALparamnamerec nr = {e.param, name};
        EXPECT_EQ(m.command(DRV_GET_PARAM_NAME, &nr), 0);
        // strnlen keeps the search inside the array even if the driver left out the terminator.
        // The loop below then requires zeros up to the end, so none of the 'x' bytes may remain.
        const size_t len = strnlen(name, sizeof name);
        EXPECT_GT(len, 0u) << e.param;
        EXPECT_LT(len, sizeof name) << e.param << ": at most 31 characters";
        for (size_t i = len; i < sizeof name; ++i)
            EXPECT_EQ(name[i], 0) << e.param << ": byte " << i;
    }
    // These numbers lie in the gaps and just outside the ends of the catalog, such as 99 before
    // 100 and 109 after 108. A failed command must leave the caller's record and name buffer as
    // they were.
    for (int32_t unknown : {0, 1, 10, 11, 21, -3, 99, 109}) {
        ALminmaxrec mm = {unknown, 12345};
        EXPECT_EQ(outcome(m.command(DRV_GET_MINMAX, &mm)), ENOENT) << unknown;
        EXPECT_EQ(mm.maximum, 12345) << "untouched";
        char name[DRV_NAME_BYTES] = "kept";
        ALparamnamerec nr = {unknown, name};
        EXPECT_EQ(outcome(m.command(DRV_GET_PARAM_NAME, &nr)), ENOENT) << unknown;
        EXPECT_STREQ(name, "kept");
        EXPECT_EQ(outcome(hdsp_ioctl(m.fd, DRV_GET_DEFAULT, unknown)), ENOENT) << unknown;
    }
    ALparamnamerec nr = {3, nullptr};
    EXPECT_EQ(outcome(m.command(DRV_GET_PARAM_NAME, &nr)), EFAULT);
}

using FaultTest = DriverTest;

TEST_F(FaultTest, FailsTheNthCallFromNowThenLetsCallsThrough)
{
    Master m;
    struct Case {
        int nth, err, count;
        std::vector<int> errors;   // of calls 1, 2, ...
    };
    // With nth 2 and count 3, call 1 passes, calls 2 to 4 fail and call 5 passes again. A count of
    // -1 keeps failing until the faults are cleared.
    const Case cases[] = {
        {1, EIO, 1, {EIO, 0, 0}},
        {5, ENOMEM, 1, {0, 0, 0, 0, ENOMEM, 0}},
        {2, EBUSY, 3, {0, EBUSY, EBUSY, EBUSY, 0}},
        {3, EPERM, -1, {0, 0, EPERM, EPERM, EPERM, EPERM, EPERM, EPERM}},
    };
    for (const Case &c : cases) {
        // Faults are cleared before each case, and once more after the loop because the last case
        // would otherwise go on failing calls.
        hdsp_ctl_clear_faults();
        ASSERT_EQ(hdsp_ctl_fail(DRV_ALLOCATE_PORT, c.nth, c.err, c.count), 0);
        for (size_t call = 0; call < c.errors.size(); ++call) {
            int32_t node = -1;
            EXPECT_EQ(outcome(m.command(DRV_ALLOCATE_PORT, &node)), c.errors[call])
                << "fault at " << c.nth << " x " << c.count << ", call " << call + 1;
            // Each successful call gives node 0 again, since nothing opens it. After a failure the
            // -1 set beforehand must still be there.
            EXPECT_EQ(node, c.errors[call] ? -1 : 0) << "a failed command does nothing";
        }
    }
    hdsp_ctl_clear_faults();

    // A failed set changes nothing; other commands are not counted.
    ASSERT_EQ(hdsp_ctl_fail(DRV_SET_PARAMS, 2, EIO, 1), 0);
    ALparamreq req = request({3, 0});
    // This get must not use up the count. If it did, the set of 80 that follows would be the
    // second call and would fail in place of the set of 4.
    EXPECT_EQ(outcome(m.command(DRV_GET_PARAMS, &req)), 0);
    req = request({3, 80});
    EXPECT_EQ(m.command(DRV_SET_PARAMS, &req), 0);
    req = request({3, 4});
    EXPECT_EQ(outcome(m.command(DRV_SET_PARAMS, &req)), EIO);
    EXPECT_EQ(get(m, 3), 80);
}

TEST_F(FaultTest, OpensAndMappings)
{
    // Both faults are armed at once and count separately. The two master opens below leave the
    // port count alone, so it is the second port open that fails.
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_PORT, 2, EACCES, 1), 0);
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_MASTER, 1, ENOMEM, 1), 0);
    EXPECT_EQ(outcome(hdsp_open(test::master_path(), O_RDWR)), ENOMEM);
    const int master = hdsp_open(test::master_path(), O_RDWR);
    EXPECT_GE(master, 0);
    const int first = hdsp_open(test::node_path(0).c_str(), O_RDWR);
    EXPECT_GE(first, 0);
    EXPECT_EQ(outcome(hdsp_open(test::node_path(1).c_str(), O_RDWR)), EACCES);
    const int third = hdsp_open(test::node_path(1).c_str(), O_RDWR);
    EXPECT_GE(third, 0) << "the failed open left the node free";
    EXPECT_EQ(hdsp_ctl_descriptors(), 3);

    // Each fault lasts for one call and is armed again for the next error number. The mapping
    // itself is valid, as the same call shows once no fault is left.
    for (int err : {ENOMEM, EBUSY, EFBIG, EACCES}) {
        ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_MMAP, 1, err, 1), 0);
        errno = 0;
        EXPECT_EQ(hdsp_mmap(nullptr, 4 * 41 + 16, PROT_READ | PROT_WRITE, MAP_SHARED, first, 0),
                  MAP_FAILED);
        EXPECT_EQ(errno, err);
        EXPECT_EQ(hdsp_ctl_mappings(), 0);
    }
    void *ring = hdsp_mmap(nullptr, 4 * 41 + 16, PROT_READ | PROT_WRITE, MAP_SHARED, first, 0);
    EXPECT_NE(ring, MAP_FAILED);
    EXPECT_EQ(hdsp_munmap(ring, 4 * 41 + 16), 0);

    // Each row breaks one argument: two have an unknown target, the others have nth 0, error 0,
    // count 0 and count -2. Of the negative counts, -1 is the one with a meaning.
    const int bad[][4] = {{100 + 4, 1, EIO, 1}, {-1, 1, EIO, 1}, {2, 0, EIO, 1},
                          {2, 1, 0, 1},        {2, 1, EIO, 0},  {2, 1, EIO, -2}};
    for (const auto &b : bad)
        EXPECT_EQ(outcome(hdsp_ctl_fail(b[0], b[1], b[2], b[3])), EINVAL) << b[0] << " " << b[1];
    hdsp_close(master);
    hdsp_close(first);
    hdsp_close(third);
}

TEST_F(FaultTest, AFailingCloseStillReleasesTheDescriptor)
{
    // The fault is set for the second close, so the first shows a normal one. A caller that gets
    // EIO must not close again, because the number is already released and may be in use elsewhere
    // by then.
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_CLOSE, 2, EIO, 1), 0);
    const int a = hdsp_open(test::master_path(), O_RDWR);
    const int b = hdsp_open(test::master_path(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(outcome(hdsp_close(a)), 0);
    EXPECT_EQ(outcome(hdsp_close(b)), EIO) << "the second close fails";
    EXPECT_EQ(hdsp_ctl_descriptors(), 0) << "and releases its descriptor all the same";
    EXPECT_EQ(outcome(hdsp_close(b)), EBADF) << "no longer a descriptor";
}

using LogTest = DriverTest;

TEST_F(LogTest, RecordsEachCommandWithItsArgumentWords)
{
    Master m;
    Ring r;
    ASSERT_TRUE(r.open(2, 100));
    // Whatever opening the ring has logged is dropped here, so that entry 0 is the port name
    // command.
    hdsp_ctl_clear_log();

    ALportnamerec name;
    memset(&name, 'z', sizeof name);
    strcpy(name.name, "speaker");
    name.number = 2;
    hdsp_ioctl(r.fd, DRV_SET_PORT_NAME, &name);
    r.attach(1, DRV_ATTACH_RING_STYLE1);
    ALparamreq req = request({3, 80, 13, 7});
    m.command(DRV_SET_PARAMS, &req);
    int32_t count = 6;
    hdsp_ioctl(r.fd, DRV_FLUSH, &count);
    int32_t buffer[4];
    ALqueryrec q = {buffer, 4};
    m.command(DRV_QUERY_PARAMS, &q);
    ALminmaxrec mm = {13, 0};
    m.command(DRV_GET_MINMAX, &mm);
    char text[DRV_NAME_BYTES];
    ALparamnamerec nr = {99, text};
    m.command(DRV_GET_PARAM_NAME, &nr);
    hdsp_ioctl(m.fd, DRV_GET_DEFAULT, 14);
    // The count 1 would be refused with EINVAL on a port not yet attached. The log must show
    // EBUSY, so the check for an attached port comes before the check of the value.
    hdsp_ioctl(r.fd, DRV_SET_CHANNELS, 1);
    int32_t status[DRV_STATUS_WORDS];
    hdsp_ioctl(r.fd, DRV_GET_STATUS, status);

    struct Want {
        int fd, command, result, error;
        std::vector<int32_t> words;
    };
    // The words are what the caller passed in, not what came back: the attach logs 100 + 4 and the
    // direction, a set logs its whole request, and a status command has no input words. Pointers
    // are logged as their low 32 bits. Failed commands are logged too, with result -1 and the
    // error number.
    const Want want[] = {
        {r.fd, DRV_SET_PORT_NAME, 0, 0, {2}},
        {r.fd, DRV_ATTACH_RING_STYLE1, 0, 0, {104, 1}},
        {m.fd, DRV_SET_PARAMS, 0, 0, {5, 3, 80, 13, 7}},
        {r.fd, DRV_FLUSH, 0, 0, {6}},
        {m.fd, DRV_QUERY_PARAMS, 14, 0, {test::low32(buffer), 4}},
        {m.fd, DRV_GET_MINMAX, 0, 0, {13}},
        {m.fd, DRV_GET_PARAM_NAME, -1, ENOENT, {99, test::low32(text)}},
        {m.fd, DRV_GET_DEFAULT, 8388607, 0, {14}},
        {r.fd, DRV_SET_CHANNELS, -1, EBUSY, {1}},
        {r.fd, DRV_GET_STATUS, 0, 0, {}},
    };
    const size_t n = std::size(want);
    // Room for one entry more than expected lets a surplus command show up as a wrong count
    // instead of being cut off.
    std::vector<hdsp_log_entry> log(n + 1);
    ASSERT_EQ(hdsp_ctl_log(log.data(), log.size()), n);
    for (size_t i = 0; i < n; ++i) {
        const hdsp_log_entry &e = log[i];
        EXPECT_EQ(e.fd, want[i].fd) << "entry " << i;
        EXPECT_EQ(e.node, e.fd == m.fd ? HDSP_MASTER_NODE : r.info().node) << "entry " << i;
        EXPECT_EQ(e.command, want[i].command) << "entry " << i;
        EXPECT_EQ(e.result, want[i].result) << "entry " << i;
        EXPECT_EQ(e.error, want[i].error) << "entry " << i;
        EXPECT_EQ(std::vector<int32_t>(e.words, e.words + e.nwords), want[i].words)
            << "entry " << i << ", command " << e.command;
    }
    EXPECT_STREQ(log[0].name, "speaker");
    hdsp_ctl_clear_log();
    EXPECT_EQ(hdsp_ctl_log(nullptr, 0), 0u);
}

using CloseTest = DriverTest;

TEST_F(CloseTest, ClosingANodeEndsItsPortClosingTheMasterDoesNot)
{
    Ring kept;
    kept.start(0, 2, 41);
    {
        Master m;
    }
    ASSERT_EQ(hdsp_ctl_advance(3, 0), 0);
    EXPECT_EQ(kept.info().frames, 3) << "closing the master ended nothing";

    Ring r;
    r.start(0, 2, 41);
    ASSERT_EQ(hdsp_ctl_advance(3, 0), 0);
    const int node = r.info().node;
    ASSERT_EQ(hdsp_close(r.fd), 0);
    // The old number is kept for the lookup below, and the Ring gives it up so that it does not
    // hold a descriptor that is already closed.
    const int fd = r.fd;
    r.fd = -1;
    hdsp_port_info i;
    EXPECT_EQ(outcome(hdsp_ctl_port_info(fd, &i)), EBADF);
    ASSERT_EQ(hdsp_ctl_advance(3, 0), 0);
    // Three frames of two channels moved the index to 6 before the close. If the port were still
    // served, the second advance would have taken it to 12.
    EXPECT_EQ(r.write_index(), 6) << "the ring stays mapped, but is served no more";
    // The node is free for a new port.
    Master m;
    int32_t next = -1;
    ASSERT_EQ(m.command(DRV_ALLOCATE_PORT, &next), 0);
    EXPECT_EQ(next, node);
    // The closed port's ring still counts as mapped beside the other one, although its node is
    // already free. Closing a descriptor does not release its mapping.
    EXPECT_EQ(hdsp_ctl_mappings(), 2);
    EXPECT_EQ(hdsp_munmap(r.base, r.bytes), 0);
    r.base = nullptr;
    EXPECT_EQ(hdsp_ctl_mappings(), 1);

    // Unmapping an attached ring ends its port as well.
    ASSERT_EQ(hdsp_munmap(kept.base, kept.bytes), 0);
    kept.base = nullptr;
    // The descriptor is still open, so the port can be asked about, but without its ring it is no
    // longer attached.
    EXPECT_FALSE(kept.info().attached);
}

TEST_F(CloseTest, ResetClosesWhatIsLeftAndSaysHowMuch)
{
    const int master = hdsp_open(test::master_path(), O_RDWR);
    Ring r;
    r.start(1, 2, 41);
    ASSERT_GE(master, 0);
    // Three things are left at this point: the master descriptor, the port descriptor and the
    // ring's mapping.
    EXPECT_EQ(hdsp_ctl_reset(), 3);
    EXPECT_EQ(fcntl(master, F_GETFD), -1);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0);
    EXPECT_EQ(hdsp_ctl_mappings(), 0);
    // The reset has already released both, so the Ring must forget them. A later release could
    // otherwise hit a descriptor or an address that has been given out again.
    r.base = nullptr;
    r.fd = -1;
}

} // namespace
