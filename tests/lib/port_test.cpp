// Ports: ring sizing, the open sequence and its failures, closing, reading
// and changing a port's configuration, and the kernels a port gets.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"
#include "records.h"
#include "support.h"
#include "wire.h"

namespace {

using test::driver_log;

// Open descriptors of the whole process, to see that a failed open leaves none.
int process_fds()
{
    // The count also takes in "." and ".." and the descriptor opendir itself holds, so it is a few
    // too high by a constant amount. Only the difference between two calls means anything.
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Looks a kernel up by its exported name in the global symbol scope, so that a test can compare
// addresses without declaring the functions. A name that is not exported gives null.
void *kernel(const std::string &name)
{
    return dlsym(RTLD_DEFAULT, name.c_str());
}

// Gives each test a reset driver on the manual clock and a new configuration c. A test that
// changes c between opens is changing the same record, so settings carry over until configure is
// called again.
struct PortTest : testing::Test {
    ALconfig c = nullptr;
    void SetUp() override
    {
        hdsp_ctl_reset();
        ASSERT_EQ(hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL), 0);
        c = ALnewconfig();
    }
    void TearDown() override
    {
        ALfreeconfig(c);
        hdsp_ctl_reset();
    }
    // The defaults for width and format select 16-bit integer samples, the layout of the "_16"
    // kernels. Every call sets all five fields, so that a loop of cases inherits nothing from the
    // case before.
    void configure(int channels, int queue, int style, int width = 2, int format = 1)
    {
        ASSERT_EQ(ALsetchannels(c, channels), 0);
        ASSERT_EQ(ALsetqueuesize(c, queue), 0);
        ASSERT_EQ(ALsetportstyle(c, style), 0);
        ASSERT_EQ(ALsetwidth(c, width), 0);
        ASSERT_EQ(ALsetsampfmt(c, format), 0);
    }
};

TEST_F(PortTest, DefaultPortNeedsNoConfiguration)
{
    ALport p = ALopenport("microphone", "r", nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->magic, 48001);
    // The default queue of 100000 samples over two channels needs 100000 words, and port style 0
    // adds one. The mapping is 4 x 100001 bytes of ring plus 16 bytes for four header words,
    // 400020 in all.
    EXPECT_EQ(p->ring_words, 100001);
    EXPECT_EQ(p->mapped_length, 400020);
    EXPECT_EQ(p->hw_channels, 2);
    EXPECT_EQ(p->config.channels, 2);
    EXPECT_EQ(p->config.queuesize, 100000);
    EXPECT_EQ(reinterpret_cast<void *>(p->bulk), kernel("_ALReadStereoFromStereo_16"));
    EXPECT_STREQ(p->name, "microphone");
    EXPECT_EQ(p->direction, 0);

    hdsp_port_info info;
    // From here the driver's own record of the port is compared with the library's: both must mean
    // the same memory, or one side would move indices that the other never sees.
    ASSERT_EQ(hdsp_ctl_port_info(ALgetfd(p), &info), 0);
    EXPECT_TRUE(info.attached);
    EXPECT_EQ(info.ring_words, 100001);
    EXPECT_EQ(reinterpret_cast<void *>(info.ring), p->base);
    // The header lies in front of the samples: word 0 is the read index, word 1 the write index,
    // word 3 the fill, and the data start at word 4.
    EXPECT_EQ(p->read_index, info.ring + 0);
    EXPECT_EQ(p->write_index, info.ring + 1);
    EXPECT_EQ(p->fill, info.ring + 3);
    EXPECT_EQ(p->data, info.ring + 4);
    EXPECT_STREQ(info.name, "microphone");
    EXPECT_EQ(ALcloseport(p), 0);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0) << "closing ends the port";
    EXPECT_EQ(hdsp_ctl_mappings(), 0);
}

TEST_F(PortTest, RingSizeFollowsQueueChannelsAndStyle)
{
    // The expected ring is queue x hw / channels, rounded up, plus one word on style 0. For four
    // channels over two with a queue of 1001 that is 2002 / 4 = 500.5, so 501 words on style 1 and
    // 502 on style 0.
    struct Case {
        int channels, queue, style;
        bool refuse_channels; // the driver refuses the caller's channel count
        int hw, ring_words;
    };
    const Case cases[] = {
        {1, 1000, 0, false, 2, 2001}, // the driver always refuses one channel
        {1, 1000, 1, false, 2, 2000},
        {2, 1000, 0, false, 2, 1001},
        {2, 2, 0, false, 2, 3},
        {4, 1001, 0, false, 4, 1002},
        {4, 1001, 0, true, 2, 502},
        {4, 1001, 1, true, 2, 501},
        {1, 262139, 0, false, 2, 524279},
        {4, 262139, 1, false, 4, 262139},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "channels " << k.channels << " queue " << k.queue
                                        << " style " << k.style << " refused " << k.refuse_channels);
        configure(k.channels, k.queue, k.style);
        // The log is compared as a whole below, so it must hold nothing but this case's open.
        hdsp_ctl_clear_log();
        if (k.refuse_channels) {
            // The fault lasts for one call only: the caller's count is refused and the second
            // request, for two channels, goes through.
            ASSERT_EQ(hdsp_ctl_fail(DRV_SET_CHANNELS, 1, EINVAL, 1), 0);
        }
        ALport p = ALopenport("sizes", "w", c);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->hw_channels, k.hw);
        EXPECT_EQ(p->ring_words, k.ring_words);
        EXPECT_EQ(p->mapped_length, 4 * k.ring_words + 16);
        hdsp_port_info info;
        ASSERT_EQ(hdsp_ctl_port_info(p->fd, &info), 0);
        EXPECT_EQ(info.channels, k.hw);
        EXPECT_EQ(info.ring_words, k.ring_words);
        EXPECT_EQ(info.direction, 1);

        // Command 10 with the caller's count, again with 2 after a refusal;
        // then the name, then the attach by style with N + 4 and the direction.
        std::vector<int> commands;
        // Entries of the master device are left out below, which leaves the commands sent to the
        // port's own node, in order.
        std::vector<hdsp_log_entry> log = driver_log();
        for (const hdsp_log_entry &e : log)
            if (e.node != HDSP_MASTER_NODE)
                commands.push_back(e.command);
        std::vector<int> expected = {10};
        // The hardware count differs from the caller's exactly in the cases where the first
        // request was refused, whether by the injected fault or because one channel was asked for.
        if (k.channels != k.hw) {
            expected.push_back(10);
        }
        expected.push_back(8);
        expected.push_back(k.style ? 18 : 3);
        EXPECT_EQ(commands, expected);
        // The attach closes the open sequence, so it is the last entry. Its size counts the header
        // too: a ring of 2001 words is attached as 2005, and 2005 x 4 = 8020 bytes is also the
        // mapped length.
        const hdsp_log_entry &attach = log.back();
        EXPECT_EQ(attach.words[0], k.ring_words + 4);
        EXPECT_EQ(attach.words[1], 1);
        EXPECT_EQ(ALcloseport(p), 0);
    }
}

TEST_F(PortTest, DirectionIsItsFirstCharacter)
{
    test::ReportLog log;
    struct Case {
        const char *direction;
        int expected; // -1: refused
    };
    // Only the first character decides, and its case matters: "rubbish" opens for reading while
    // "R" is refused. The empty string has no first character to match and is refused as well.
    const Case cases[] = {{"r", 0}, {"read", 0}, {"rubbish", 0}, {"w", 1}, {"write", 1},
                          {"x", -1}, {"R", -1}, {"", -1}, {"W", -1}};
    for (const Case &k : cases) {
        log.clear();
        ALport p = ALopenport("dir", k.direction, nullptr);
        if (k.expected < 0) {
            EXPECT_EQ(p, nullptr) << '"' << k.direction << '"';
            ASSERT_EQ(log.reports().size(), 1u);
            EXPECT_EQ(log.reports()[0].code, ALE_INVALID_DIRECTION);
            EXPECT_EQ(log.reports()[0].name, "ALopenport");
            EXPECT_EQ(log.reports()[0].svalue, k.direction);
            EXPECT_EQ(hdsp_ctl_descriptors(), 0);
        } else {
            ASSERT_NE(p, nullptr) << '"' << k.direction << '"';
            EXPECT_EQ(p->direction, k.expected);
            ALcloseport(p);
        }
    }
    log.clear();
    EXPECT_EQ(ALopenport("dir", nullptr, nullptr), nullptr) << "a null direction is refused";
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_DIRECTION);
}

TEST_F(PortTest, NameKeepsAtMostNineteenCharacters)
{
    // Letters a to s are the nineteen that survive. A null name is accepted and stored as the
    // empty string, unlike a null direction, which fails the open.
    const char *thirty = "abcdefghijklmnopqrstuvwxyz0123";
    struct Case {
        const char *name;
        const char *stored;
    };
    const Case cases[] = {{thirty, "abcdefghijklmnopqrs"}, {"micro", "micro"}, {"", ""}, {nullptr, ""}};
    for (const Case &k : cases) {
        hdsp_ctl_clear_log();
        ALport p = ALopenport(k.name, "r", nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, k.stored);
        hdsp_port_info info;
        ASSERT_EQ(hdsp_ctl_port_info(p->fd, &info), 0);
        EXPECT_STREQ(info.name, k.stored);
        for (const hdsp_log_entry &e : driver_log())
            if (e.command == DRV_SET_PORT_NAME) {
                EXPECT_STREQ(e.name, k.stored);
                EXPECT_EQ(e.words[0], 2) << "the word after the name";
            }
        ALcloseport(p);
    }
}

// Every failure of the open sequence reports its code and value and leaves
// no descriptor, mapping or record behind.
TEST_F(PortTest, FailedOpensReleaseEverything)
{
    // The queue of 1000 differs from the default 100000, so the value reported for EFBIG must come
    // from this configuration. Style 0 matters too, because the attach command depends on the
    // style and the attach faults below name one of the two.
    configure(1, 1000, 0);
    struct Case {
        const char *what;
        // The target is a driver command or one of the HDSP_FAULT points. The fault begins at its
        // nth call, sets errno to err and lasts for count calls, or without end when count is -1.
        int target, nth, err, count;
        int code;
        bool has_value; // the queue size
    };
    const Case cases[] = {
        {"master open", HDSP_FAULT_OPEN_MASTER, 1, ENOENT, 1, ALE_DEVICE_ACCESS, false},
        {"every node open", HDSP_FAULT_OPEN_PORT, 1, EBUSY, -1, ALE_NO_PORTS, false},
        {"allocation", DRV_ALLOCATE_PORT, 1, EIO, 1, ALE_ILLEGAL_STATE, false},
        {"mapping ENOMEM", HDSP_FAULT_MMAP, 1, ENOMEM, 1, ALE_OUT_OF_MEMORY, false},
        {"mapping EBUSY", HDSP_FAULT_MMAP, 1, EBUSY, 1, ALE_NO_PORTS, false},
        {"mapping EFBIG", HDSP_FAULT_MMAP, 1, EFBIG, 1, ALE_INVALID_QUEUESIZE, true},
        {"mapping EACCES", HDSP_FAULT_MMAP, 1, EACCES, 1, ALE_ILLEGAL_STATE, false},
        {"attach ENOMEM", DRV_ATTACH_RING, 1, ENOMEM, 1, ALE_OUT_OF_MEMORY, false},
        {"attach EBUSY", DRV_ATTACH_RING, 1, EBUSY, 1, ALE_NO_PORTS, false},
        {"attach EIO", DRV_ATTACH_RING, 1, EIO, 1, ALE_ILLEGAL_STATE, false},
    };
    test::ReportLog log;
    // Taken after the fixture and the log are set up, so whatever they hold open is part of the
    // baseline.
    const int fds_before = process_fds();
    for (const Case &k : cases) {
        log.clear();
        // Without this the endless node fault of the second case would also strike the cases after
        // it, which would then fail too early in the sequence.
        hdsp_ctl_clear_faults();
        ASSERT_EQ(hdsp_ctl_fail(k.target, k.nth, k.err, k.count), 0) << k.what;
        // Cleared so that a code left by the previous case cannot satisfy the check. After a
        // failed open errno holds the library's code, not the system's: EIO from the attach
        // arrives as ALE_ILLEGAL_STATE.
        errno = 0;
        EXPECT_EQ(ALopenport("fail", "r", c), nullptr) << k.what;
        EXPECT_EQ(errno, k.code) << k.what;
        ASSERT_EQ(log.reports().size(), 1u) << k.what;
        const test::Report &r = log.reports()[0];
        EXPECT_EQ(r.code, k.code) << k.what;
        EXPECT_EQ(r.name, "ALopenport");
        if (k.code == ALE_DEVICE_ACCESS) {
            EXPECT_EQ(r.svalue, "/dev/hdsp/hdsp0master");
        }
        if (k.has_value) {
            EXPECT_EQ(r.ivalue, 1000) << k.what;
        }
        EXPECT_EQ(hdsp_ctl_descriptors(), 0) << k.what;
        EXPECT_EQ(hdsp_ctl_mappings(), 0) << k.what;
        EXPECT_EQ(process_fds(), fds_before) << k.what;
    }
}

TEST_F(PortTest, NodeSearchGivesUpAfterHundredOpens)
{
    test::ReportLog log;
    hdsp_ctl_clear_log();
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_PORT, 1, EBUSY, -1), 0);
    EXPECT_EQ(ALopenport("busy", "r", nullptr), nullptr);
    // Each attempt asks the master for a node before trying to open it, so the number of allocate
    // commands is the number of attempts.
    EXPECT_EQ(test::commands(DRV_ALLOCATE_PORT).size(), 100u);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_NO_PORTS);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0) << "the master device is closed";

    // Command 2 failing at the fifth attempt, after four failed node opens.
    hdsp_ctl_clear_faults();
    hdsp_ctl_clear_log();
    log.clear();
    ASSERT_EQ(hdsp_ctl_fail(HDSP_FAULT_OPEN_PORT, 1, EBUSY, 4), 0);
    // The two faults count separately, and the count starts afresh despite the hundred allocations
    // above. Attempts one to four fail at the node and go on; the fifth fails at the allocation,
    // which ends the search at once.
    ASSERT_EQ(hdsp_ctl_fail(DRV_ALLOCATE_PORT, 5, EIO, 1), 0);
    EXPECT_EQ(ALopenport("busy", "r", nullptr), nullptr);
    EXPECT_EQ(test::commands(DRV_ALLOCATE_PORT).size(), 5u);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_ILLEGAL_STATE);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0);
}

TEST_F(PortTest, AllNodesInUse)
{
    configure(2, 100, 0);
    std::vector<ALport> ports;
    // Readers and writers alternate because both draw on the same set of nodes.
    for (int i = 0; i < HDSP_PORT_NODES; ++i) {
        ports.push_back(ALopenport("one of eight", i % 2 ? "w" : "r", c));
        ASSERT_NE(ports.back(), nullptr) << i;
    }
    test::ReportLog log;
    EXPECT_EQ(ALopenport("ninth", "r", c), nullptr);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_NO_PORTS);
    // A node from the middle is released while its neighbours stay open, so the next open has to
    // find the gap.
    EXPECT_EQ(ALcloseport(ports[3]), 0);
    ports[3] = ALopenport("again", "r", c);
    EXPECT_NE(ports[3], nullptr) << "a closed node serves again";
    for (ALport p : ports)
        ALcloseport(p);
}

TEST_F(PortTest, BadHandles)
{
    test::ReportLog log;
    // A record starts with its magic number, 48001 for a port and 48002 for a configuration. This
    // one is a configuration by its magic, so taking it for a port must fail on that number.
    alignas(8) int fake_config[16] = {48002};
    ALport as_port = reinterpret_cast<ALport>(fake_config);
    struct Fn {
        const char *name;
        int (*call)(ALport);
    };
    // The captureless lambdas bring the last two calls to the common signature. ALsetconfig is
    // given a null configuration as well, yet the port must be the one reported, which fixes that
    // the port is checked first.
    const Fn fns[] = {
        {"ALcloseport", ALcloseport},
        {"ALgetfd", ALgetfd},
        {"ALgetconfig", [](ALport p) { return ALgetconfig(p) ? 0 : -1; }},
        {"ALsetconfig", [](ALport p) { return ALsetconfig(p, nullptr); }},
    };
    for (const Fn &f : fns)
        for (ALport h : {static_cast<ALport>(nullptr), as_port}) {
            log.clear();
            EXPECT_EQ(f.call(h), -1) << f.name;
            ASSERT_EQ(log.reports().size(), 1u) << f.name;
            EXPECT_EQ(log.reports()[0].code, ALE_INVALID_PORT) << f.name;
            EXPECT_EQ(log.reports()[0].name, f.name);
            EXPECT_EQ(log.reports()[0].ivalue, test::low32(h)) << f.name;
        }
    log.clear();
    // The same mistake the other way round: a port's magic where a configuration is expected.
    alignas(8) int fake_port[16] = {48001};
    EXPECT_EQ(ALopenport("x", "r", reinterpret_cast<ALconfig>(fake_port)), nullptr);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_CONFIG);
}

TEST_F(PortTest, IntegerWidthsWithoutKernelsAreRefused)
{
    test::ReportLog log;
    // The setter accepts 32, so the width is refused only when the open looks for a kernel.
    ASSERT_EQ(ALsetwidth(c, 32), 0);
    EXPECT_EQ(ALopenport("wide", "r", c), nullptr);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_WIDTH);
    EXPECT_EQ(log.reports()[0].ivalue, 32);
    EXPECT_EQ(hdsp_ctl_descriptors(), 0);

    // As floats the width does not matter.
    ASSERT_EQ(ALsetsampfmt(c, 32), 0);
    ALport p = ALopenport("wide", "r", c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sample_bytes, 4);

    // Back to integers through ALsetconfig: refused, the port keeps its kernels.
    ALconfig ints = ALgetconfig(p);
    ASSERT_EQ(ALsetsampfmt(ints, 1), 0);
    ASSERT_EQ(ALsetwidth(ints, 64), 0);
    log.clear();
    EXPECT_EQ(ALsetconfig(p, ints), -1);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_WIDTH);
    EXPECT_EQ(p->config.sampfmt, 32);
    EXPECT_EQ(reinterpret_cast<void *>(p->bulk), kernel("_ALReadStereoFromStereo_f"));
    ALfreeconfig(ints);
    ALcloseport(p);
}

TEST_F(PortTest, SetconfigChecksInOrderAndSwitchesKernels)
{
    configure(1, 1000, 0);
    ALport p = ALopenport("out", "w", c);
    ASSERT_NE(p, nullptr);
    // Mono over two hardware channels has a pair of kernels: the "t" one for the bulk, the "w" one
    // for a frame that straddles the end of the ring.
    EXPECT_EQ(reinterpret_cast<void *>(p->bulk), kernel("_ALWriteMonoToStereo_16t"));
    EXPECT_EQ(reinterpret_cast<void *>(p->wrap), kernel("_ALWriteMonoToStereo_16w"));
    EXPECT_EQ(p->sample_bytes, 2);

    ALconfig other = ALgetconfig(p);
    ASSERT_NE(other, nullptr);
    // The comparison covers the whole record, magic included, so the copy must match byte for
    // byte.
    EXPECT_EQ(memcmp(other, c, sizeof(ALconfigrec)), 0) << "the configuration it was opened with";
    ASSERT_EQ(ALsetwidth(other, 1), 0);
    ASSERT_EQ(ALsetfloatmax(other, 4.0), 0);
    EXPECT_EQ(ALsetconfig(p, other), 0);
    EXPECT_EQ(reinterpret_cast<void *>(p->bulk), kernel("_ALWriteMonoToStereo_8t"));
    EXPECT_EQ(reinterpret_cast<void *>(p->wrap), kernel("_ALWriteMonoToStereo_8w"));
    EXPECT_EQ(p->sample_bytes, 1);
    EXPECT_EQ(p->config.floatmax, 4.0);
    ALfreeconfig(other);
    other = ALgetconfig(p);
    EXPECT_EQ(ALgetwidth(other), 1) << "ALgetconfig shows the new layout";
    EXPECT_EQ(*reinterpret_cast<int *>(other), 48002);

    // A different port style is neither compared nor copied.
    unsigned char before[sizeof(ALportrec)];
    // The snapshot is taken after the last change that is meant to take effect. Every later
    // ALsetconfig in this test must leave the port's record identical to it, those that are
    // refused included.
    memcpy(before, p, sizeof before);
    ASSERT_EQ(ALsetportstyle(other, 1), 0);
    EXPECT_EQ(ALsetconfig(p, other), 0);
    EXPECT_EQ(memcmp(before, p, sizeof before), 0);

    // Device, then queue size, then channels.
    struct Case {
        const char *what;
        int device, queue, channels;
        int code, value;
    };
    // The port has device 1, queue 1000 and one channel, and the first three cases each depart
    // from that in one field. The last departs in all of them, and the device must be the one
    // reported.
    const Case cases[] = {
        {"queue size", 1, 999, 1, ALE_INVALID_QUEUESIZE, 999},
        {"channels", 1, 1000, 2, ALE_INVALID_CHANNELS, 2},
        {"device", 2, 1000, 1, ALE_INVALID_DEVICE, 2},
        {"all three", 2, 999, 2, ALE_INVALID_DEVICE, 2},
    };
    test::ReportLog log;
    for (const Case &k : cases) {
        other->device = k.device; // ALsetdevice accepts only 1
        other->queuesize = k.queue;
        other->channels = k.channels;
        log.clear();
        EXPECT_EQ(ALsetconfig(p, other), -1) << k.what;
        ASSERT_EQ(log.reports().size(), 1u) << k.what;
        EXPECT_EQ(log.reports()[0].code, k.code) << k.what;
        EXPECT_EQ(log.reports()[0].ivalue, k.value) << k.what;
        EXPECT_EQ(memcmp(before, p, sizeof before), 0) << k.what;
    }
    ALfreeconfig(other);
    log.clear();
    EXPECT_EQ(ALgetconfig(reinterpret_cast<ALport>(c)), nullptr);
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].code, ALE_INVALID_PORT);
    ALcloseport(p);
}

// The kernels of every direction, channel count, hardware channel count and
// layout, by their exported names.
TEST_F(PortTest, KernelsByDirectionChannelsAndLayout)
{
    // The width picks the kernel for format 1 only. The float and double rows keep width 2, which
    // has no effect on them.
    struct Layout {
        int format, width;
        const char *suffix;
    };
    const Layout layouts[] = {{1, 1, "8"}, {1, 2, "16"}, {1, 4, "24"}, {32, 2, "f"}, {64, 2, "d"}};
    // Runs parallel to layouts by index. The 24-bit layout takes four bytes per sample, since its
    // caller samples are 32-bit integers.
    const int sample_bytes[] = {1, 2, 4, 4, 8};
    struct Family {
        const char *direction;
        int channels;
        bool refuse; // driver refuses the channel count
        const char *family;
        bool pair;
        // The shift is the base-two logarithm of the caller's channel count: 0 for one, 1 for two,
        // 2 for four.
        int hw, channel_shift;
    };
    const Family families[] = {
        {"w", 1, false, "_ALWriteMonoToStereo_", true, 2, 0},
        {"w", 2, false, "_ALWriteStereoToStereo_", false, 2, 1},
        {"w", 4, true, "_ALWrite4ChanTo2Chan_", true, 2, 2},
        {"w", 4, false, "_ALWrite4ChanTo4Chan_", true, 4, 2},
        {"r", 1, false, "_ALReadMonoFromStereo_", true, 2, 0},
        {"r", 2, false, "_ALReadStereoFromStereo_", false, 2, 1},
        {"r", 4, true, "_ALRead4ChanFromStereo_", true, 2, 2},
        {"r", 4, false, "_ALRead4ChanFrom4Chan_", true, 4, 2},
    };
    for (const Family &f : families)
        for (int l = 0; l < 5; ++l) {
            const Layout &layout = layouts[l];
            std::string bulk = std::string(f.family) + layout.suffix;
            std::string wrap;
            // Four channels over two with 24-bit samples give "_ALWrite4ChanTo2Chan_24t" and
            // "_ALWrite4ChanTo2Chan_24w". Stereo reads keep the bare name, as in
            // "_ALReadStereoFromStereo_16".
            if (f.pair) {
                wrap = bulk + "w";
                bulk += "t";
            } else if (f.direction[0] == 'w' && layout.format == 1) {
                bulk += "t"; // the integer stereo write kernels end in t
            }
            SCOPED_TRACE(bulk);
            configure(f.channels, 64, 0, layout.width, layout.format);
            if (f.refuse) {
                ASSERT_EQ(hdsp_ctl_fail(DRV_SET_CHANNELS, 1, EINVAL, 1), 0);
            }
            ALport p = ALopenport("kernels", f.direction, c);
            ASSERT_NE(p, nullptr);
            // Checked before the comparison, so that a missing export is told apart from a port
            // that chose the wrong kernel.
            ASSERT_NE(kernel(bulk), nullptr) << "exported";
            EXPECT_EQ(reinterpret_cast<void *>(p->bulk), kernel(bulk));
            if (f.pair)
                EXPECT_EQ(reinterpret_cast<void *>(p->wrap), kernel(wrap));
            else
                EXPECT_EQ(p->wrap, nullptr) << "stereo ports have no wrap kernel";
            EXPECT_EQ(p->hw_channels, f.hw);
            EXPECT_EQ(p->hw_channel_shift, f.hw == 4 ? 2 : 1);
            EXPECT_EQ(p->channel_shift, f.channel_shift);
            EXPECT_EQ(p->sample_bytes, sample_bytes[l]);
            // The loops open 8 x 5 = 40 ports, far more than there are nodes, so each must be
            // closed before the next.
            ALcloseport(p);
        }
}

} // namespace
