// A child of fork(): its driver starts afresh for what it opens, whatever the
// parent had open and running when it forked, and the parent's ports go on.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"
#include "driver_control.h"
#include "hdsp_control.h"

namespace {

const int kCount = 1000;

ALport open_mono(const char *direction)
{
    ALconfig config = ALnewconfig();
    if (!config)
        return nullptr;
    ALport port = nullptr;
    if (ALsetchannels(config, AL_MONO) == 0 && ALsetqueuesize(config, kCount) == 0)
        port = ALopenport("fork", direction, config);
    ALfreeconfig(config);
    return port;
}

// What the child found, as its exit status: 0 when every step held, else the
// step that failed.
enum Step {
    ok,
    manual_refused = 9,
    clock_inherited,
    descriptors_inherited,
    inherited_close_failed,
    open_failed,
    advance_failed,
    read_failed,
    not_the_tone,
    close_failed,
};

const char *step_name(int status)
{
    switch (status) {
    case manual_refused: return "the child's driver refused the manual clock";
    case clock_inherited: return "the child's driver says its clock runs before it opened a port";
    case descriptors_inherited: return "the child's driver counts the parent's descriptors or rings";
    case inherited_close_failed: return "ALcloseport of the inherited port failed in the child";
    case open_failed: return "the child's read port did not open";
    case advance_failed: return "hdsp_ctl_advance failed in the child";
    case read_failed: return "ALreadsamps failed in the child";
    case not_the_tone: return "the child read something other than the tone";
    case close_failed: return "the child's ALcloseport failed";
    default: return "unknown step";
    }
}

// The child's part: close its copy of the inherited port, open a read port
// of its own and read a block of the default input, the tone at a quarter of
// full scale, on a clock thread of its own or on the manual clock, stepped
// here.  A call that never returns is ended by the alarm, which the parent
// sees as the child killed by SIGALRM.
int child(ALport inherited, bool child_thread)
{
    alarm(120);
    if (!child_thread && hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL) != 0)
        return manual_refused;
    if (hdsp_ctl_clock_running() != 0)
        return clock_inherited;
    if (hdsp_ctl_descriptors() != 0 || hdsp_ctl_mappings() != 0)
        return descriptors_inherited;
    if (ALcloseport(inherited) != 0)
        return inherited_close_failed;
    ALport port = open_mono("r");
    if (!port)
        return open_failed;
    std::vector<short> samples(kCount);
    if (!child_thread && hdsp_ctl_advance(kCount, 0) != 0)
        return advance_failed;
    if (ALreadsamps(port, samples.data(), kCount) != 0)
        return read_failed;
    int peak = 0;
    for (short s : samples)
        peak = std::max(peak, abs(s));
    if (peak < 7500 || peak > 8192)
        return not_the_tone;
    if (ALcloseport(port) != 0)
        return close_failed;
    return ok;
}

// A transfer of two queues' worth on the parent's port, which returns only
// once its clock thread has moved frames.
int stream(ALport port, const char *direction)
{
    std::vector<short> block(2 * kCount);
    const int n = static_cast<int>(block.size());
    return direction[0] == 'r' ? ALreadsamps(port, block.data(), n)
                               : ALwritesamps(port, block.data(), n);
}

struct Case {
    const char *what;
    const char *direction;  // of the port the parent streams on while it forks
    bool child_thread;      // the child reads on a clock thread of its own
};

const Case cases[] = {
    {"parent reading, child on its clock thread", "r", true},
    {"parent writing, child on its clock thread", "w", true},
    {"parent reading, child on the manual clock", "r", false},
};

// qemu-user cannot start a thread in the child of a process that has
// several (it aborts in the new thread's set-up), so under the emulator
// the child steps its clock by hand.
#if defined(__mips__)
const bool emulated = true;
#else
const bool emulated = false;
#endif

TEST(Fork, ChildOpensAndReadsWhileTheParentStreams)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.child_thread && emulated) {
            printf("not under the emulator: %s\n", c.what);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(test::fresh_driver());
        ASSERT_EQ(hdsp_ctl_set_clock(1.0), 0);
        ALport port = open_mono(c.direction);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(hdsp_ctl_clock_running(), 1);
        // Streaming, so that the clock thread is past its start when the
        // process forks (a sanitizer's runtime may hold its allocator's lock
        // while a thread starts, and that lock would stay held in the child).
        ASSERT_EQ(stream(port, c.direction), 0);
        const int descriptors = hdsp_ctl_descriptors();
        const int mappings = hdsp_ctl_mappings();

        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0) << strerror(errno);
        if (pid == 0)
            exit(child(port, c.child_thread));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status))
            ADD_FAILURE() << "the child was killed by signal " << WTERMSIG(status)
                          << (WTERMSIG(status) == SIGALRM ? " (a call never returned)" : "");
        else
            EXPECT_EQ(WEXITSTATUS(status), 0) << step_name(WEXITSTATUS(status));

        // The parent's port is its own still: the child closed only its copy.
        EXPECT_EQ(hdsp_ctl_clock_running(), 1);
        EXPECT_EQ(hdsp_ctl_descriptors(), descriptors);
        EXPECT_EQ(hdsp_ctl_mappings(), mappings);
        EXPECT_EQ(stream(port, c.direction), 0);
        EXPECT_EQ(ALcloseport(port), 0);
        EXPECT_EQ(hdsp_ctl_clock_running(), 0);
    }
}

} // namespace
