// The driver's settings and its test control interface.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "backend.h"
#include "driver.h"
#include "io_poll.h"
#include "ring.h"
#include "wire.h"

namespace hdsp {

namespace {

int fail(int err)
{
    errno = err;
    return -1;
}

void bad_setting(const char *name, const char *value, const char *reason)
{
    fprintf(stderr, "hdsp: %s=\"%s\" is not valid: %s\n", name, value, reason);
}

// At a normal exit of the process, a source or sink with a thread of its
// own is taken out of service.  The sink is destroyed, which completes an
// output file whose ports were never closed.  The source is let go without
// a wait: its thread may be in a read that never returns (a pipe whose
// writer stalls), and joining it would hang the exit; what that thread uses
// is its own and is never destroyed.  A static object of a library that is
// never unloaded (linked with -z nodelete, since its threads run its code),
// so that this runs at the exit only; the driver itself is never destroyed.
struct ExitFlush {
    ~ExitFlush()
    {
        Section s(driver());
        if (s.d.source && s.d.source->threaded()) {
            s.retire(std::move(s.d.source), 0);
            ++s.d.source_serial;
        }
        if (s.d.sink && s.d.sink->threaded())
            s.retire(std::move(s.d.sink));
    }
};

void arm_exit_flush()
{
    static ExitFlush hook;
}

// The frames a capture buffer took (hdsp_ctl_capture_start), at most max:
// they stay readable once its sink is out of service, until the next capture
// or a reset.
struct Captured {
    explicit Captured(size_t max_frames) : max(max_frames) {}
    size_t max;
    std::vector<int32_t> words;
    std::vector<unsigned char> flags;
};

// A sink like any other: the driver knows it only as its sink.
class CaptureSink : public Sink {
public:
    explicit CaptureSink(std::shared_ptr<Captured> into) : into_(std::move(into)) {}
    void write(const int32_t *frames, const unsigned char *from_ring, size_t count,
               int) override
    {
        Captured &c = *into_;
        const size_t keep = std::min(count, c.max - c.flags.size());
        c.words.insert(c.words.end(), frames, frames + keep * kFrameWords);
        c.flags.insert(c.flags.end(), from_ring, from_ring + keep);
    }

private:
    std::shared_ptr<Captured> into_;
};

// The control interface's own record of the capture it made, guarded by the
// driver's lock: the frames, and the sink while it is the one in service.
// It belongs to one driver: a forked child's fresh driver has none.
struct CaptureRecord {
    const Driver *owner = nullptr;
    const Sink *in_service = nullptr;
    std::shared_ptr<Captured> frames;
};
CaptureRecord capture_record;

CaptureRecord &capture_of(const Driver &d)
{
    if (capture_record.owner != &d)
        capture_record = CaptureRecord{&d, nullptr, nullptr};
    return capture_record;
}

// The sink of the output setting in force, out of service once the lock is
// released; a capture buffer stays readable.
void retire_sink(Section &s)
{
    Driver &d = s.d;
    CaptureRecord &c = capture_of(d);
    if (d.sink && d.sink.get() == c.in_service)
        c.in_service = nullptr;
    s.retire(std::move(d.sink));
}

Port *port_of(Driver &d, int fd)
{
    const auto it = d.fds.find(fd);
    return it == d.fds.end() || it->second == kMaster ? nullptr : &d.ports[it->second];
}

// The software clock starts on the time line as the thread's does when it
// starts: from the frames moved so far, at the line's present.  Once on it,
// it goes on from run to run as the thread's goes on from period to period.
// False, with EBUSY, on the thread clock: the line is the manual clock's.
bool join_time_line(Driver &d)
{
    if (d.speed != 0.0) {
        errno = EBUSY;
        return false;
    }
    if (d.virtual_ns < 0)
        d.virtual_ns = now_ns();
    if (!d.on_line) {
        d.in.base_ns = d.out.base_ns = d.virtual_ns;
        d.in.base_frames = d.in.done;
        d.out.base_frames = d.out.done;
        d.on_line = true;
    }
    return true;
}

} // namespace

void dispose(std::unique_ptr<Source> source, int wait_ms)
{
    if (!source || source->let_go(wait_ms))
        return;
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    try {
        d.left_behind.push_back(source.get());
    } catch (const std::bad_alloc &) {
        // Not kept reachable, and still never destroyed.
    }
    (void)source.release();
}

namespace {

std::string bad_line(const char *name, const std::string &value, const std::string &reason)
{
    return std::string("hdsp: ") + name + "=\"" + value + "\" is not valid: " + reason + "\n";
}

// One side's setting read from the environment, and what it made.
template <class Made> struct SideRead {
    std::unique_ptr<Made> made;
    SideSetting setting;
};

// The setting of one side (HDSP_INPUT with side kInput, HDSP_OUTPUT with
// kOutput), or with it unset the host's default device where it opens and
// the side's first row (the tone, no output) where it does not.  A setting
// that is not valid, or whose source or sink cannot be made, is kept as
// such; a null sink with no reason is output to nothing.
template <class Made, class Setting>
SideRead<Made> read_side(unsigned side, int rate,
                         const char *(*parse)(const char *, Setting *),
                         std::unique_ptr<Made> (*make)(const Setting &, int, std::string *))
{
    SideRead<Made> r;
    SideSetting &s = r.setting;
    s.read = true;
    Setting setting;
    const char *text = getenv(side == kInput ? "HDSP_INPUT" : "HDSP_OUTPUT");
    if (text && *text) {
        s.origin = DRV_FROM_ENVIRONMENT;
        s.text = text;
        if (const char *why = parse(text, &setting)) {
            s.bad = true;
            s.why = why;
        } else if (!(r.made = make(setting, rate, &s.why)) && !s.why.empty()) {
            s.bad = true;
        }
        return r;
    }
    s.origin = DRV_FROM_DEFAULT;
    s.text = default_setting(side, &s.why);
    std::string reason;
    if (s.text != fallback_kind(side)) {
        // The host's device opened: it is made when a port of the side
        // first needs it, and the side is silence in, nothing out until then.
        s.deferred = true;
        if (side == kInput && !parse("silence", &setting))
            r.made = make(setting, rate, &reason);
        return r;
    }
    r.made = make(Setting{}, rate, &reason);
    return r;
}

// A deferred default device made: the device itself where it serves, else
// the side's first row, with the reason.
template <class Made, class Setting>
std::unique_ptr<Made> make_default(unsigned side, int rate, SideSetting *s,
                                   const char *(*parse)(const char *, Setting *),
                                   std::unique_ptr<Made> (*make)(const Setting &, int, std::string *))
{
    Setting setting;
    std::string reason;
    std::unique_ptr<Made> made;
    s->deferred = false;
    if (!parse(s->text.c_str(), &setting) && ((made = make(setting, rate, &reason)) || reason.empty()))
        return made;
    // The device opened for the probe and then would not serve.
    s->text = fallback_kind(side);
    s->why = "no sound device: " + reason;
    return make(Setting{}, rate, &reason);
}

SideSetting chosen(const char *text)
{
    SideSetting s;
    s.text = text;
    s.origin = DRV_FROM_CONTROL;
    s.read = true;
    return s;
}

} // namespace

bool settings_in_force(const Driver &d)
{
    return d.options_read && (d.input_chosen || d.input_setting.read) &&
           (d.output_chosen || d.output_setting.read);
}

bool side_usable(Section &s, int side)
{
    const SideSetting &setting = side == 0 ? s.d.input_setting : s.d.output_setting;
    if (!setting.bad)
        return true;
    s.say(bad_line(side == 0 ? "HDSP_INPUT" : "HDSP_OUTPUT", setting.text, setting.why));
    return false;
}

void make_deferred_side(Driver &d, int side)
{
    std::lock_guard<std::mutex> one_reader(d.settings_mu);
    SideSetting setting;
    int rate;
    uint64_t resets;
    {
        std::lock_guard<std::mutex> lock(d.mu);
        const SideSetting &now = side == 0 ? d.input_setting : d.output_setting;
        if (!now.deferred || (side == 0 ? d.input_chosen : d.output_chosen))
            return;
        setting = now;
        rate = side == 0 ? input_hz(d) : output_hz(d);
        resets = d.resets;
    }
    std::unique_ptr<Source> source;
    std::unique_ptr<Sink> sink;
    if (side == 0)
        source = make_default<Source, InputSetting>(kInput, rate, &setting, parse_input, make_source);
    else
        sink = make_default<Sink, OutputSetting>(kOutput, rate, &setting, parse_output, make_sink);
    if ((source && source->threaded()) || (sink && sink->threaded()))
        arm_exit_flush();
    Section s(d);
    SideSetting &now = side == 0 ? d.input_setting : d.output_setting;
    // A reset or a choice through the control interface meanwhile stands.
    if (d.resets == resets && now.deferred && !(side == 0 ? d.input_chosen : d.output_chosen)) {
        now = std::move(setting);
        if (source)
            replace_source(s, std::move(source));
        if (side == 1) {
            retire_sink(s);
            d.sink = std::move(sink);
        }
    }
    s.retire(std::move(source));
    s.retire(std::move(sink));
}

// The driver's own settings, read at the first open of one of its nodes (the
// master device, as the library opens it first) since the driver was loaded
// or reset.  A bad clock speed or backend option fails that open, with its
// line; the next open reads them again.  A bad HDSP_INPUT or HDSP_OUTPUT
// fails nothing here: it is kept, and fails only what needs its side
// (side_usable), so that the other side still works; each open reads that
// side again until it is good.
//
// Read, and their source and sink made, with the driver's lock released:
// making them opens files and devices, reads the start of an input file and
// starts threads, and a bad one prints its line.  One first open reads them
// at a time (settings_mu); another waits for it there and then finds them
// read.  What they make is put in service under the lock, unless a reset
// came meanwhile (they are then read again) or a source or sink was chosen
// through the control interface meanwhile (that choice stands, and what was
// made for the setting is taken out of service).
int read_settings(Driver &d)
{
    std::lock_guard<std::mutex> one_reader(d.settings_mu);
    for (;;) {
        bool read_options, speed_chosen, read_in, read_out;
        int in_rate, out_rate;
        uint64_t resets;
        {
            std::lock_guard<std::mutex> lock(d.mu);
            if (d.settings_read)
                return 0;
            read_options = !d.options_read;
            speed_chosen = d.speed_chosen;
            read_in = !d.input_chosen && (!d.input_setting.read || d.input_setting.bad);
            read_out = !d.output_chosen && (!d.output_setting.read || d.output_setting.bad);
            in_rate = input_hz(d);
            out_rate = output_hz(d);
            resets = d.resets;
        }
        double speed = 1.0;
        if (read_options) {
            const char *name, *value;
            if (const char *why = check_options(&name, &value)) {
                bad_setting(name, value, why);
                return fail(EINVAL);
            }
            const char *text = getenv("HDSP_CLOCK_SPEED");
            if (!speed_chosen && text && *text && !parse_speed(text, &speed)) {
                bad_setting("HDSP_CLOCK_SPEED", text, "expected a speed above 0 and at most 10000");
                return fail(EINVAL);
            }
        }
        SideRead<Source> in;
        SideRead<Sink> out;
        if (read_in)
            in = read_side<Source, InputSetting>(kInput, in_rate, parse_input, make_source);
        if (read_out)
            out = read_side<Sink, OutputSetting>(kOutput, out_rate, parse_output, make_sink);
        if ((in.made && in.made->threaded()) || (out.made && out.made->threaded()))
            arm_exit_flush();
        Section s(d);
        if (d.resets != resets) {
            s.retire(std::move(in.made));
            s.retire(std::move(out.made));
            continue;
        }
        // A side not valid keeps the source in service (no read port
        // attaches to it) and outputs to nothing.
        if (read_in && !d.input_chosen) {
            if (in.made)
                replace_source(s, std::move(in.made));
            d.input_setting = std::move(in.setting);
        }
        if (read_out && !d.output_chosen) {
            retire_sink(s);
            d.sink = std::move(out.made);
            d.output_setting = std::move(out.setting);
        }
        s.retire(std::move(in.made));
        s.retire(std::move(out.made));
        if (read_options) {
            if (!d.speed_chosen)
                d.speed = speed;
            d.options_read = true;
        }
        d.settings_read = !d.input_setting.bad && !d.output_setting.bad;
        return 0;
    }
}

} // namespace hdsp

using namespace hdsp;

extern "C" {

int hdsp_ctl_reset(void)
{
    // First, so that a thread a test left stalled goes on (it may hold the
    // driver's lock).
    for (int point : {HDSP_STALL_BUILD, HDSP_STALL_SOURCE_CHANGE})
        set_stall(point, false);
    std::vector<std::pair<void *, size_t>> unmaps;
    std::vector<int> closes;
    int left;
    State fresh;   // made before the lock: it makes its default input
    std::shared_ptr<Captured> captured;   // freed once the lock is released
    {
        Section s(driver());
        Driver &d = s.d;
        left = static_cast<int>(d.fds.size() + d.orphans.size());
        for (Port &p : d.ports) {
            if (p.attached)
                detach(s, p);
            if (p.ring) {
                unmaps.emplace_back(p.ring, p.map_bytes);
                ++left;
            }
        }
        for (const auto &fd : d.fds)
            closes.push_back(fd.first);
        unmaps.insert(unmaps.end(), d.orphans.begin(), d.orphans.end());
        retire_thread(s);
        // Destroying the source or the sink joins its thread: both go with
        // the section.
        s.retire(std::move(d.source));
        s.retire(std::move(d.sink));
        static_cast<State &>(d) = std::move(fresh);
        capture_of(d).in_service = nullptr;
        captured.swap(capture_of(d).frames);
        ++d.resets;
        ++d.source_serial;
        set_io_poll(0);
    }
    for (const auto &m : unmaps)
        ::munmap(m.first, m.second);
    for (int fd : closes)
        ::close(fd);
    return left;
}

int hdsp_ctl_set_clock(double speed)
{
    if (!(speed >= 0.0) || isinf(speed))
        return fail(EINVAL);
    Section s(driver());
    Driver &d = s.d;
    retire_thread(s);
    d.speed = speed;
    d.speed_chosen = true;
    d.on_line = false;
    start_thread_if_needed(s);
    if (const int err = s.unlock())
        return fail(err);
    return 0;
}

double hdsp_ctl_clock_speed(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    return d.speed;
}

int hdsp_ctl_clock_running(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    return d.thread_running;
}

long hdsp_ctl_clock_periods(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    return static_cast<long>(d.clock_periods);
}

int hdsp_ctl_device_buffer(int stream, long *period, long *buffer)
{
    if (stream < 0 || stream > 1 || !period || !buffer)
        return fail(EINVAL);
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    int64_t p = 0, b = 0;
    const bool has = stream == 0 ? d.source && d.source->buffering(&p, &b)
                                 : d.sink && d.sink->buffering(&p, &b);
    if (!has)
        return fail(ENODEV);
    *period = static_cast<long>(p);
    *buffer = static_cast<long>(b);
    return 0;
}

int hdsp_ctl_advance(long input_frames, long output_frames)
{
    if (input_frames < 0 || output_frames < 0)
        return fail(EINVAL);
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    if (d.speed != 0.0)
        return fail(EBUSY);
    // Frames moved by hand: the time line's software clock starts again
    // from them at its next run, so that none is moved twice.
    d.on_line = false;
    d.in.done += input_frames;
    d.out.done += output_frames;
    move_frames(d, input_frames, output_frames, now_ns());
    return 0;
}

int hdsp_ctl_run(long periods, long period_ns)
{
    if (periods < 0 || period_ns <= 0)
        return fail(EINVAL);
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    if (!join_time_line(d))
        return -1;
    for (long i = 0; i < periods; ++i) {
        d.virtual_ns += period_ns;
        clock_period(d, d.virtual_ns, 1.0);
    }
    return 0;
}

int hdsp_ctl_pass_time(long ns)
{
    if (ns < 0)
        return fail(EINVAL);
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    if (!join_time_line(d))
        return -1;
    d.virtual_ns += ns;
    return 0;
}

int hdsp_ctl_set_input(const char *setting)
{
    InputSetting input;
    const char *name, *value;
    if (!setting || parse_input(setting, &input) || check_options(&name, &value))
        return fail(EINVAL);
    try {
        Driver &d = driver();
        int rate;
        {
            std::lock_guard<std::mutex> lock(d.mu);
            rate = input_hz(d);
        }
        // Made without the lock (it may open a file or a device): the clock
        // never waits for it.
        std::string reason;
        auto source = make_source(input, rate, &reason);
        if (!source)
            return fail(EINVAL);
        if (source->threaded())
            arm_exit_flush();
        SideSetting record = chosen(setting);
        Section s(d);
        replace_source(s, std::move(source));
        d.input_chosen = true;
        d.input_setting = std::move(record);
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    return 0;
}

int hdsp_ctl_set_output(const char *setting)
{
    OutputSetting output;
    const char *name, *value;
    if (!setting || parse_output(setting, &output) || check_options(&name, &value))
        return fail(EINVAL);
    try {
        Driver &d = driver();
        int rate;
        {
            std::lock_guard<std::mutex> lock(d.mu);
            rate = output_hz(d);
        }
        std::string reason;
        std::unique_ptr<Sink> sink;
        if (!(sink = make_sink(output, rate, &reason)) && !reason.empty())
            return fail(EINVAL);
        if (sink && sink->threaded())
            arm_exit_flush();
        SideSetting record = chosen(setting);
        Section s(d);
        retire_sink(s);
        d.sink = std::move(sink);
        d.output_chosen = true;
        d.output_setting = std::move(record);
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    return 0;
}

int hdsp_ctl_settings(const char **names, int max)
{
    int n = 0;
    const auto add = [&](const char *name) {
        if (names && n < max)
            names[n] = name;
        ++n;
    };
    for (const char *name : {"HDSP_INPUT", "HDSP_OUTPUT", "HDSP_CLOCK_SPEED"})
        add(name);
    size_t count;
    const Backend *const *rows = backends(&count);
    for (size_t i = 0; i < count; ++i)
        for (const Backend::Option &o : rows[i]->options)
            if (o.name)
                add(o.name);
    return n;
}

int hdsp_ctl_sim_device(int sides, double ratio, long buffer_frames, int device_clock)
{
    if (sides < 1 || sides > (HDSP_SIM_INPUT | HDSP_SIM_OUTPUT) || !(ratio > 0.0) ||
        ratio > 10.0 || buffer_frames < 1)
        return fail(EINVAL);
    // The simulated device is the row of kind "sim", which no setting names.
    const Backend *sim = nullptr;
    size_t count;
    const Backend *const *rows = backends(&count);
    for (size_t i = 0; i < count; ++i)
        if (strcmp(rows[i]->kind, "sim") == 0)
            sim = rows[i];
    if (!sim)
        return fail(ENOSYS);
    char arg[64];
    snprintf(arg, sizeof arg, "%a %ld %d", ratio, buffer_frames, device_clock != 0);
    std::string reason;
    try {
        Section s(driver());
        Driver &d = s.d;
        if (sides & HDSP_SIM_INPUT) {
            replace_source(s, sim->source(arg, input_hz(d), &reason));
            d.input_chosen = true;
            d.input_setting = chosen("sim");
        }
        if (sides & HDSP_SIM_OUTPUT) {
            auto sink = sim->sink(arg, output_hz(d), &reason);
            retire_sink(s);
            d.sink = std::move(sink);
            d.output_chosen = true;
            d.output_setting = chosen("sim");
        }
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    return 0;
}

int hdsp_ctl_io_stats(struct hdsp_io_stats *stats)
{
    if (!stats)
        return fail(EFAULT);
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    *stats = hdsp_io_stats{};
    if (d.source) {
        const IoCounts c = d.source->counts();
        stats->input_threaded = d.source->threaded();
        stats->input_frames = c.frames;
        stats->input_starved = c.starved;
        stats->input_xruns = c.xruns;
    }
    if (d.sink) {
        const IoCounts c = d.sink->counts();
        stats->output_threaded = d.sink->threaded();
        stats->output_frames = c.frames;
        stats->output_dropped = c.dropped;
        stats->output_xruns = c.xruns;
    }
    return 0;
}

int hdsp_ctl_set_poll_ms(long ms)
{
    if (ms < 0)
        return fail(EINVAL);
    set_io_poll(ms);
    return 0;
}

long hdsp_ctl_io_sleeps(void)
{
    return io_sleep_count();
}

int hdsp_ctl_io_settle(int timeout_ms)
{
    const int64_t until = now_ns() + int64_t{timeout_ms} * 1000000;
    Driver &d = driver();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(d.mu);
            if ((!d.source || d.source->settled()) && (!d.sink || d.sink->settled()))
                return 0;
        }
        if (now_ns() >= until)
            return fail(ETIMEDOUT);
        usleep(1000);
    }
}

int32_t hdsp_ramp_word(uint64_t frame, int channel)
{
    return ramp_word(frame, channel);
}

int hdsp_ctl_capture_start(size_t max_frames)
{
    try {
        auto frames = std::make_shared<Captured>(max_frames);
        std::unique_ptr<Sink> sink = std::make_unique<CaptureSink>(frames);
        Section s(driver());
        Driver &d = s.d;
        retire_sink(s);
        CaptureRecord &c = capture_of(d);
        c.in_service = sink.get();
        // The frames of the capture before, freed once the lock is released.
        frames.swap(c.frames);
        d.sink = std::move(sink);
        d.output_chosen = true;
        d.output_setting = chosen("capture");
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    return 0;
}

void hdsp_ctl_capture_stop(void)
{
    Section s(driver());
    // Any other sink in force is left alone: only a capture buffer stops.
    if (s.d.sink && s.d.sink.get() == capture_of(s.d).in_service)
        retire_sink(s);
}

size_t hdsp_ctl_capture_count(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    const Captured *c = capture_of(d).frames.get();
    return c ? c->flags.size() : 0;
}

size_t hdsp_ctl_capture_read(int32_t *frames, unsigned char *from_ring, size_t first, size_t count)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    const Captured *c = capture_of(d).frames.get();
    if (!c || !frames || first >= c->flags.size())
        return 0;
    const size_t n = std::min(count, c->flags.size() - first);
    std::copy_n(c->words.begin() + static_cast<ptrdiff_t>(first * kFrameWords), n * kFrameWords,
                frames);
    if (from_ring)
        std::copy_n(c->flags.begin() + static_cast<ptrdiff_t>(first), n, from_ring);
    return n;
}

int hdsp_ctl_fail(int target, int nth, int err, int count)
{
    const bool command = target >= 0 && target < HDSP_FAULT_OPEN_MASTER;
    const bool other = target == HDSP_FAULT_OPEN_MASTER || target == HDSP_FAULT_OPEN_PORT ||
                       target == HDSP_FAULT_MMAP || target == HDSP_FAULT_CLOSE;
    if (!(command || other) || nth < 1 || err < 1 || count == 0 || count < -1)
        return fail(EINVAL);
    try {
        Driver &d = driver();
        std::lock_guard<std::mutex> lock(d.mu);
        d.faults.push_back(Fault{target, nth - 1, err, count});
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    return 0;
}

void hdsp_ctl_clear_faults(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    d.faults.clear();
}

int hdsp_ctl_hold_lock(int hold)
{
    static thread_local bool holding = false;
    Driver &d = driver();
    if (hold) {
        if (holding)
            return fail(EDEADLK);
        d.mu.lock();
        holding = true;
        return 0;
    }
    if (!holding)
        return fail(EPERM);
    holding = false;
    d.mu.unlock();
    return 0;
}

int hdsp_ctl_stall(int point, int armed)
{
    return set_stall(point, armed != 0) ? 0 : fail(EINVAL);
}

int hdsp_ctl_stall_wait(int point, int count, int timeout_ms)
{
    if (stall_count(point) < 0)
        return fail(EINVAL);
    return wait_stall(point, count, timeout_ms) ? 0 : fail(ETIMEDOUT);
}

int hdsp_ctl_stall_count(int point)
{
    const int n = stall_count(point);
    return n < 0 ? fail(EINVAL) : n;
}

int hdsp_ctl_force_param(int param, int32_t value)
{
    Section s(driver());
    Driver &d = s.d;
    int32_t *slot = param == DRV_PARAM_INPUT_RATE    ? &d.input_code
                    : param == DRV_PARAM_OUTPUT_RATE ? &d.output_code
                    : param == DRV_PARAM_LEFT_ATTEN  ? &d.atten_left
                    : param == DRV_PARAM_RIGHT_ATTEN ? &d.atten_right
                                                     : nullptr;
    if (!slot)
        return fail(ENOENT);
    rebase_clocks(d, now_ns());
    *slot = value;
    tell_input_rate(s);
    return 0;
}

size_t hdsp_ctl_log(struct hdsp_log_entry *entries, size_t max)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    if (entries)
        std::copy_n(d.log.begin(), std::min(max, d.log.size()), entries);
    return d.logged;
}

void hdsp_ctl_clear_log(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    d.log.clear();
    d.logged = 0;
}

int hdsp_ctl_port_info(int fd, struct hdsp_port_info *info)
{
    if (!info)
        return fail(EFAULT);
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    const Port *p = port_of(d, fd);
    if (!p)
        return fail(EBADF);
    *info = hdsp_port_info{};
    info->node = static_cast<int>(p - d.ports);
    info->channels = p->channels;
    info->mapped = p->ring != nullptr;
    info->attached = p->attached;
    info->direction = p->direction;
    info->ring_words = p->n;
    info->ring = p->ring;
    info->frames = p->frames;
    info->stamp_ns = p->stamp_ns;
    info->offered = p->offered;
    info->overruns = p->overruns;
    info->underruns = p->underruns;
    memcpy(info->name, p->name, sizeof info->name);
    Readiness &r = readiness_of(d, *p);
    std::lock_guard<std::mutex> ready(r.mu);
    info->ready_ns = r.ready_ns;
    return 0;
}

int hdsp_ctl_set_indices(int fd, int32_t read_index, int32_t write_index)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    Port *p = port_of(d, fd);
    if (!p)
        return fail(EBADF);
    if (!p->attached || read_index < 0 || read_index >= p->n || write_index < 0 ||
        write_index >= p->n)
        return fail(EINVAL);
    p->own = p->direction == 0 ? write_index : read_index;
    ring::store_release(p->ring + ring::read_index, read_index);
    ring::store_release(p->ring + ring::write_index, write_index);
    update_readiness(d, *p);
    return 0;
}

int hdsp_ctl_descriptors(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    return static_cast<int>(d.fds.size());
}

int hdsp_ctl_mappings(void)
{
    Driver &d = driver();
    std::lock_guard<std::mutex> lock(d.mu);
    int n = static_cast<int>(d.orphans.size());
    for (const Port &p : d.ports)
        n += p.ring != nullptr;
    return n;
}

} // extern "C"
