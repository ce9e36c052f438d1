// Sequences of library calls decoded from the input, on the driver's manual
// clock with its faults, checked after every call.
//
// The input is a list of operations: one byte naming the operation, then
// the bytes of its arguments (each argument a byte that picks a value from
// a table of edge values, or an escape byte followed by four raw bytes).
// Handles are picked from the live configurations and ports, null, a
// record of the other kind, or a buffer of garbage.
//
// After every call: a call that reports (the error handler ran) reports
// once, returns its failure value and leaves that code as the error number;
// a call that returns its failure value has reported, unless the value is a
// legitimate result; a call that succeeds reports nothing; a setter changes
// its field alone and a refused one changes nothing; a refused open leaves
// no descriptor or mapping behind.  At the end of an input every port is
// closed and every configuration freed, and the driver must hold no
// descriptor or mapping: leaks are the sanitizer's to find.
//
// An input does the same on every run: the clock is the driver's manual
// one, moved by the input and, while a transfer waits, by the fuzzer's own
// hdsp_select and hdsp_poll (below), with no thread of its own; the real
// time only stamps frame counts, which nothing branches on; the driver
// settings of the environment are removed.
//
// AL_FUZZ_HOSTILE_CALLS adds the calls that only a library checking its
// handles and arguments survives: freed configurations and closed ports,
// null buffers with positive counts, null result pointers, a transfer in
// the wrong direction and fill points and status lengths at the ends of the
// int range.
#include <dlfcn.h>
#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <vector>

#include "audio.h"
#include "hdsp_control.h"
#include "wire.h"

#ifndef AL_FUZZ_HOSTILE_CALLS
#define AL_FUZZ_HOSTILE_CALLS 1
#endif

namespace {

// ---- the input ----

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    uint32_t raw32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // A value from table, or with the escape byte (0xff) four raw bytes.
    template <size_t N> int pick(const int (&table)[N])
    {
        const uint8_t b = byte();
        if (b == 0xff)
            return static_cast<int>(raw32());
        return table[b % N];
    }
    double pick_double()
    {
        static const double table[] = {
            1.0, -1.0, 0.0, -0.0, 3.0, 0.5, 8388608.0, 1e-300,
            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), DBL_MAX, DBL_MIN,
            std::numeric_limits<double>::denorm_min()};
        const uint8_t b = byte();
        if (b == 0xff) {
            const uint64_t bits = static_cast<uint64_t>(raw32()) << 32 | raw32();
            double v;
            memcpy(&v, &bits, sizeof v);
            return v;
        }
        return table[b % std::size(table)];
    }

private:
    const uint8_t *p_, *end_;
};

const int kInts[] = {0, 1, 2, 3, 4, -1, -2, 5, 8, 16, 32, 64, 100, 101, 7,
                     262139, 262140, 100000, INT_MAX, INT_MIN, 1000, 33, 99, 255, 256};
const int kCounts[] = {0, 1, 2, 3, 4, 5, 8, 12, 16, 100, 101, 200, 400, 401, -1, -4, 7, 64, 1000};
const int kLengths[] = {0, 1, 2, 3, 4, 6, 8, 10, 62, 64, 66, -1, -2, 5};
const int kParams[] = {3, 4, 10, 11, 13, 14, 20, 100, 101, 102, 103, 104, 105, 106, 107, 108,
                       0, 1, 2, 5, 12, 15, 19, 21, 99, 109, -1};
const int kValues[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 0, 1, 2, -1, -2, -7, -8,
                       255, 256, 128, 7999, 48001, 100000, INT_MAX, INT_MIN};
const int kDevices[] = {AL_DEFAULT_DEVICE, AL_DEFAULT_DEVICE, AL_DEFAULT_DEVICE, 0, 2, -1};

// ---- the invariants ----

int g_reports;
int g_code;

void record(int code, const char *, ...)
{
    ++g_reports;
    g_code = code;
}

[[noreturn]] void fault(const char *call, const char *what)
{
    fprintf(stderr, "%s: %s (reports %d, code %d, errno %d)\n", call, what, g_reports, g_code,
            errno);
    abort();
}

void before()
{
    g_reports = 0;
    g_code = -1;
    errno = 0;
}

// failed: the call returned its failure value; may_succeed_so: that value
// is also a legitimate result of the call.
// API_FUZZ_TRACE=1 in the environment prints every checked call, to
// follow what an input does.
const bool g_trace = getenv("API_FUZZ_TRACE") != nullptr;

void after(const char *call, bool failed, bool may_succeed_so = false)
{
    const int e = errno;
    if (g_trace)
        fprintf(stderr, "%s: %s, code %d\n", call, failed ? "failure value" : "success",
                g_reports ? g_code : -1);
    if (g_reports > 1)
        fault(call, "reported more than once");
    if (g_reports == 1) {
        if (!failed)
            fault(call, "reported a failure and returned success");
        if (g_code < 0 || g_code >= AL_NERRORS || !_ALerrortab[g_code])
            fault(call, "reported a code with no message");
        if (e != g_code)
            fault(call, "the error number is not the code reported");
    } else if (failed && !may_succeed_so) {
        fault(call, "returned its failure value without reporting");
    }
}

// ---- the objects ----

constexpr int kSlots = 8;

struct Port {
    ALport port = nullptr;
    int direction = 0;  // 0 read, 1 write
    int channels = 2;
    int sample_bytes = 2;
    int queuesize = 100000;
};

struct State {
    ALconfig configs[kSlots] = {};
    Port ports[kSlots];
    // A record of no kind: the first word is neither magic.
    alignas(8) unsigned char garbage[64] = {};
#if AL_FUZZ_HOSTILE_CALLS
    std::vector<void *> stale;   // freed configurations and closed ports
#endif
    // A driver fault has been armed since the faults were last cleared: it
    // may still be waiting for its nth call, so any later call that opens
    // the master or sends a command may fail of it.
    bool faults_armed = false;
};

State *g;

int sample_bytes_of(int width, int sampfmt)
{
    if (sampfmt == AL_SAMPFMT_FLOAT)
        return 4;
    if (sampfmt == AL_SAMPFMT_DOUBLE)
        return 8;
    return width == AL_SAMPLE_8 ? 1 : width == AL_SAMPLE_16 ? 2 : 4;
}

// A handle for a function that checks its handle.
void *pick_handle(Input &in, bool want_port)
{
    const uint8_t b = in.byte();
    const int slot = (b >> 3) % kSlots;
    switch (b & 7) {
    case 0: case 1: case 2: case 3:
        return want_port ? static_cast<void *>(g->ports[slot].port) : g->configs[slot];
    case 4:
        return nullptr;
    case 5: // a record of the other kind
        return want_port ? static_cast<void *>(g->configs[slot]) : g->ports[slot].port;
    case 6:
        return g->garbage;
    default:
#if AL_FUZZ_HOSTILE_CALLS
        if (!g->stale.empty())
            return g->stale[b % g->stale.size()];
#endif
        return want_port ? static_cast<void *>(g->ports[slot].port) : g->configs[slot];
    }
}

// A live port, for the functions that do not check theirs.
Port *pick_live_port(Input &in)
{
    const int start = in.byte() % kSlots;
    for (int i = 0; i < kSlots; ++i) {
        Port &p = g->ports[(start + i) % kSlots];
        if (p.port)
            return &p;
    }
    return nullptr;
}

// The first slot whose handle is null, or null when all are taken.
template <class T, class F> T *free_slot(T (&slots)[kSlots], F handle)
{
    for (T &slot : slots)
        if (!handle(slot))
            return &slot;
    return nullptr;
}

// ---- configurations ----

struct ConfigView {
    int queuesize, width, sampfmt, channels, device, portstyle;
    double floatmax;
    bool operator==(const ConfigView &o) const
    {
        return queuesize == o.queuesize && width == o.width && sampfmt == o.sampfmt &&
               channels == o.channels && device == o.device && portstyle == o.portstyle &&
               memcmp(&floatmax, &o.floatmax, sizeof floatmax) == 0;
    }
};

// The getters of a live configuration, which never fail.
ConfigView view(ALconfig c)
{
    ConfigView v;
    before();
    v.queuesize = ALgetqueuesize(c);
    v.width = ALgetwidth(c);
    v.sampfmt = ALgetsampfmt(c);
    v.channels = ALgetchannels(c);
    v.floatmax = ALgetfloatmax(c);
    v.device = ALgetdevice(c);
    v.portstyle = ALgetportstyle(c);
    if (g_reports)
        fault("configuration getters", "a getter of a live configuration failed");
    return v;
}

bool is_live_config(const void *h)
{
    for (ALconfig c : g->configs)
        if (c && c == h)
            return true;
    return false;
}

void op_config_set(Input &in)
{
    const ALconfig c = static_cast<ALconfig>(pick_handle(in, false));
    const int which = in.byte() % 7;
    const bool live = is_live_config(c);
    ConfigView was{};
    if (live)
        was = view(c);
    ConfigView want = was;
    int rc;
    before();
    if (which == 4) {
        const double v = in.pick_double();
        rc = ALsetfloatmax(c, v);
        want.floatmax = v;
    } else {
        const int v = in.pick(kInts);
        switch (which) {
        case 0: rc = ALsetqueuesize(c, v); want.queuesize = v; break;
        case 1: rc = ALsetwidth(c, v); want.width = v; break;
        case 2: rc = ALsetsampfmt(c, v); want.sampfmt = v; break;
        case 3: rc = ALsetchannels(c, v); want.channels = v; break;
        case 5: rc = ALsetdevice(c, v); want.device = v; break;
        default: rc = ALsetportstyle(c, v); want.portstyle = v; break;
        }
    }
    after("a configuration setter", rc == -1);
    if (rc != 0 && rc != -1)
        fault("a configuration setter", "returned neither 0 nor -1");
    if (!live)
        return;
    const ConfigView now = view(c);
    if (!(now == (rc == 0 ? want : was)))
        fault("a configuration setter", rc == 0 ? "the field did not take the value or another changed"
                                                : "a refused value changed the configuration");
}

void op_config_get(Input &in)
{
    const ALconfig c = static_cast<ALconfig>(pick_handle(in, false));
    const int which = in.byte() % 7;
    before();
    if (which == 4) {
        const double v = ALgetfloatmax(c);
        after("ALgetfloatmax", v == 0.0);
    } else {
        int v;
        switch (which) {
        case 0: v = ALgetqueuesize(c); break;
        case 1: v = ALgetwidth(c); break;
        case 2: v = ALgetsampfmt(c); break;
        case 3: v = ALgetchannels(c); break;
        case 5: v = ALgetdevice(c); break;
        default: v = ALgetportstyle(c); break;
        }
        after("a configuration getter", v == -1);
    }
}

void op_newconfig()
{
    before();
    const ALconfig c = ALnewconfig();
    after("ALnewconfig", c == nullptr);
    if (!c)
        return;
    if (ALconfig *slot = free_slot(g->configs, [](ALconfig h) { return h; })) {
        *slot = c;
        return;
    }
    before();
    after("ALfreeconfig", ALfreeconfig(c) == -1);
}

void forget(void *h)
{
#if AL_FUZZ_HOSTILE_CALLS
    g->stale.push_back(h);
#else
    (void)h;
#endif
}

void op_freeconfig(Input &in)
{
    const ALconfig c = static_cast<ALconfig>(pick_handle(in, false));
    const bool live = is_live_config(c);
    before();
    const int rc = ALfreeconfig(c);
    after("ALfreeconfig", rc == -1);
    if (live != (rc == 0))
        fault("ALfreeconfig", live ? "refused a live configuration" : "freed what is no configuration");
    for (ALconfig &slot : g->configs)
        if (slot && slot == c && rc == 0) {
            slot = nullptr;
            forget(c);
        }
}

// ---- ports ----

Port *port_of(const void *h)
{
    for (Port &p : g->ports)
        if (p.port && p.port == h)
            return &p;
    return nullptr;
}

void op_openport(Input &in)
{
    static const char *const names[] = {"fuzz", "", nullptr, "a name longer than nineteen characters"};
    static const char *const directions[] = {"r", "w", "read", "write", "x", "", nullptr, "R"};
    const char *name = names[in.byte() % std::size(names)];
    const char *direction = directions[in.byte() % std::size(directions)];
    const uint8_t cfg_choice = in.byte();
    const ALconfig c = cfg_choice % 3 == 0 ? nullptr : static_cast<ALconfig>(pick_handle(in, false));
    const int descriptors = hdsp_ctl_descriptors(), mappings = hdsp_ctl_mappings();
    ConfigView cv{100000, AL_SAMPLE_16, AL_SAMPFMT_TWOSCOMP, AL_STEREO, AL_DEFAULT_DEVICE, 0, 1.0};
    if (is_live_config(c))
        cv = view(c);
    before();
    const ALport p = ALopenport(name, direction, c);
    after("ALopenport", p == nullptr);
    if (!p) {
        if (hdsp_ctl_descriptors() != descriptors || hdsp_ctl_mappings() != mappings)
            fault("ALopenport", "a refused open left a descriptor or a mapping behind");
        return;
    }
    Port *slot = free_slot(g->ports, [](const Port &q) { return q.port; });
    Port info;
    info.port = p;
    info.direction = direction[0] == 'w';
    info.channels = cv.channels;
    info.sample_bytes = sample_bytes_of(cv.width, cv.sampfmt);
    info.queuesize = cv.queuesize;
    if (slot) {
        *slot = info;
        return;
    }
    before();
    after("ALcloseport", ALcloseport(p) == -1);
}

void op_closeport(Input &in)
{
    void *h = pick_handle(in, true);
    Port *live = port_of(h);
    before();
    const int rc = ALcloseport(static_cast<ALport>(h));
    after("ALcloseport", rc == -1);
    if ((live != nullptr) != (rc == 0))
        fault("ALcloseport", live ? "refused an open port" : "closed what is no port");
    if (live) {
        forget(h);
        *live = Port{};
    }
}

void op_getconfig(Input &in)
{
    void *h = pick_handle(in, true);
    before();
    const ALconfig c = ALgetconfig(static_cast<ALport>(h));
    after("ALgetconfig", c == nullptr);
    if (!c)
        return;
    if (!port_of(h))
        fault("ALgetconfig", "gave a configuration of what is no port");
    const ConfigView v = view(c);
    if (v.channels != port_of(h)->channels || v.queuesize != port_of(h)->queuesize)
        fault("ALgetconfig", "the configuration is not the port's");
    before();
    after("ALfreeconfig", ALfreeconfig(c) == -1);
}

void op_setconfig(Input &in)
{
    void *h = pick_handle(in, true);
    const ALconfig c = static_cast<ALconfig>(pick_handle(in, false));
    Port *live = port_of(h);
    before();
    const int rc = ALsetconfig(static_cast<ALport>(h), c);
    after("ALsetconfig", rc == -1);
    if (rc != 0 || !live)
        return;
    const ConfigView want = view(c);
    before();
    const ALconfig now = ALgetconfig(live->port);
    after("ALgetconfig", now == nullptr);
    if (!now)
        return;
    const ConfigView got = view(now);
    before();
    after("ALfreeconfig", ALfreeconfig(now) == -1);
    if (got.width != want.width || got.sampfmt != want.sampfmt ||
        memcmp(&got.floatmax, &want.floatmax, sizeof got.floatmax) != 0)
        fault("ALsetconfig", "the port did not take the configuration's layout");
    live->sample_bytes = sample_bytes_of(want.width, want.sampfmt);
}

void op_getfd(Input &in)
{
    void *h = pick_handle(in, true);
    before();
    const int fd = ALgetfd(static_cast<ALport>(h));
    after("ALgetfd", fd == -1);
    if ((fd >= 0) != (port_of(h) != nullptr))
        fault("ALgetfd", "a descriptor for what is no port, or none for a port");
}

void op_transfer(Input &in, bool write)
{
    Port *p = pick_live_port(in);
    int count = in.pick(kCounts);
    const uint8_t flags = in.byte();
    if (!p)
        return;
    // A port of the other direction is tried only when the flags ask for it.
    const bool wrong_direction = p->direction != write;
#if AL_FUZZ_HOSTILE_CALLS
    if (wrong_direction && !(flags & 1))
        return;
    const bool null_buffer = flags & 2;
#else
    const bool null_buffer = false;
    if (wrong_direction)
        return;
#endif
    // A few queues' worth at most, so that the clock's moves end it soon.
    const long most = 4L * (p->queuesize > 0 ? p->queuesize : 1) + 1000;
    if (count > most)
        count = static_cast<int>(most);
    std::vector<unsigned char> buffer(count > 0 ? static_cast<size_t>(count) * p->sample_bytes : 0);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i * 131 + flags);
    void *b = null_buffer || buffer.empty() ? nullptr : buffer.data();
    const bool whole = p->channels != 4 || count % 4 == 0;
    // A transfer that needs more than the queue holds now waits, and its
    // wait moves the clock (hdsp_select below).
    before();
    const int rc = write ? ALwritesamps(p->port, b, count) : ALreadsamps(p->port, b, count);
    after(write ? "ALwritesamps" : "ALreadsamps", rc == -1);
    if (rc == 0 && (count < 0 || !whole))
        fault(write ? "ALwritesamps" : "ALreadsamps", "took a count it must refuse");
    if (rc == -1 && count >= 0 && whole && !wrong_direction && !null_buffer)
        fault(write ? "ALwritesamps" : "ALreadsamps", "refused a transfer it must make");
}

void op_fill_counts(Input &in)
{
    Port *p = pick_live_port(in);
    if (!p)
        return;
    before();
    const int filled = ALgetfilled(p->port);
    const int fillable = ALgetfillable(p->port);
    if (g_reports)
        fault("ALgetfilled", "reported a failure; it never fails");
    if (filled < 0 || fillable < 0)
        fault("ALgetfilled", "a negative count");
}

void op_fillpoint(Input &in)
{
    void *h = pick_handle(in, true);
    int v = in.pick(kInts);
    const bool set = in.byte() & 1;
#if !AL_FUZZ_HOSTILE_CALLS
    // The conversion to ring words overflows beyond these.
    if (v > (1 << 28) || v < -(1 << 28))
        v %= 1 << 28;
#endif
    before();
    if (set) {
        after("ALsetfillpoint", ALsetfillpoint(static_cast<ALport>(h), v) == -1);
    } else {
        // -1 is a fill point like any other.
        after("ALgetfillpoint", ALgetfillpoint(static_cast<ALport>(h)) == -1, port_of(h) != nullptr);
    }
}

void op_flush(Input &in)
{
    void *h = pick_handle(in, true);
    const int count = in.pick(kCounts);
    before();
    const int rc = ALflush(static_cast<ALport>(h), count);
    after("ALflush", rc == -1);
    if (rc == 0 && count < 0)
        fault("ALflush", "took a negative count");
}

// A result pointer, or null where the input asks for it and the hostile
// calls are decoded.
template <class T> T *result_pointer(T *p, bool null)
{
    return AL_FUZZ_HOSTILE_CALLS && null ? nullptr : p;
}

void op_frames(Input &in)
{
    void *h = pick_handle(in, true);
    const uint8_t how = in.byte();
    int64_t frames = -12345, time = -12345;
    int64_t *fp = result_pointer(&frames, how & 2), *tp = result_pointer(&time, how & 4);
    const char *call = how & 1 ? "ALgetframetime" : "ALgetframenumber";
    before();
    const int rc = how & 1 ? ALgetframetime(static_cast<ALport>(h), fp, tp)
                           : ALgetframenumber(static_cast<ALport>(h), fp);
    after(call, rc == -1);
    if (rc == -1 && (frames != -12345 || time != -12345))
        fault(call, "stored a result and failed");
    if (rc == 0 && (how & 1) && (frames < 0 || time < 0))
        fault("ALgetframetime", "a negative frame count or time");
}

void op_status(Input &in)
{
    void *h = pick_handle(in, true);
    int length = in.pick(kLengths);
    const uint8_t how = in.byte();
#if !AL_FUZZ_HOSTILE_CALLS
    if (length == INT_MIN)
        length = -1;
#endif
    // Exactly the ints the length says, and at least one.
    const size_t n = length > 0 ? (length > 256 ? 256 : static_cast<size_t>(length)) : 1;
    if (length > 256)
        length = 256;
    std::vector<int> buffer(n);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = i % 2 ? -7 : in.byte() % 7 - 1;
    const std::vector<int> was = buffer;
    int *b = result_pointer(buffer.data(), how & 1);
    before();
    const int rc = ALgetstatus(static_cast<ALport>(h), b, length);
    after("ALgetstatus", rc == -1);
    for (size_t i = 0; i < n; ++i) {
        const bool filled = rc == 0 && i % 2 && i < static_cast<size_t>(length > 0 ? length : 0) &&
                            was[i - 1] >= 0 && was[i - 1] < 5;
        if (!filled && buffer[i] != was[i])
            fault("ALgetstatus", "changed a word it does not fill");
    }
}

void op_params(Input &in)
{
    const int device = in.pick(kDevices);
    int length = in.pick(kLengths);
    const uint8_t how = in.byte();
    if (length > 256)
        length = 256;
    const size_t n = length > 0 ? static_cast<size_t>(length) : 1;
    std::vector<int> buffer(n);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = i % 2 ? in.pick(kValues) : in.pick(kParams);
    const std::vector<int> was = buffer;
    int *b = how & 8 ? nullptr : buffer.data();
    before();
    int rc;
    switch (how % 3) {
    case 0:
        rc = ALsetparams(device, b, length);
        after("ALsetparams", rc == -1);
        if (buffer != was)
            fault("ALsetparams", "wrote into its buffer");
        // The driver's own levels and choices read back as they were set.
        if (rc == 0 && length == 2 && b && buffer[0] >= AL_LEFT_SPEAKER_GAIN &&
            buffer[0] <= AL_INPUT_SOURCE) {
            int pair[2] = {buffer[0], -12345};
            before();
            const int got = ALgetparams(device, pair, 2);
            after("ALgetparams", got == -1);
            // Each call opens the master afresh: an armed fault may fail the
            // read after the set succeeded.
            if (got == -1 && !g->faults_armed)
                fault("ALsetparams", "a driver parameter set cannot be read back");
            if (got == 0 && pair[1] != buffer[1])
                fault("ALsetparams", "a driver parameter does not read back as set");
        }
        break;
    case 1:
        rc = ALgetparams(device, b, length);
        after("ALgetparams", rc == -1);
        if (rc == -1 && buffer != was)
            fault("ALgetparams", "changed its buffer and failed");
        for (size_t i = 0; rc == 0 && i < n; i += 2)
            if (buffer[i] != was[i])
                fault("ALgetparams", "changed a parameter word");
        break;
    default:
        rc = ALqueryparams(device, length == 0 && (how & 16) ? nullptr : b, length);
        after("ALqueryparams", rc == -1);
        if (rc == -1 && buffer != was)
            fault("ALqueryparams", "changed its buffer and failed");
        break;
    }
}

void op_describe(Input &in)
{
    const int device = in.pick(kDevices);
    const int param = in.pick(kParams);
    const uint8_t how = in.byte();
    before();
    switch (how % 3) {
    case 0: {
        int lo = -12345, hi = -12345;
        int *lp = result_pointer(&lo, how & 4), *hp = result_pointer(&hi, how & 8);
        const int rc = ALgetminmax(device, param, lp, hp);
        after("ALgetminmax", rc == -1);
        if (rc == -1 && (lo != -12345 || hi != -12345))
            fault("ALgetminmax", "stored a range and failed");
        if (rc == 0 && lo > hi)
            fault("ALgetminmax", "a range whose minimum is above its maximum");
        break;
    }
    case 1: {
        const int v = ALgetdefault(device, param);
        after("ALgetdefault", v == -1);
        if (v < -1)
            fault("ALgetdefault", "a negative default");
        break;
    }
    default: {
        const char *name = ALgetname(device, param);
        after("ALgetname", name == nullptr);
        if (name && strnlen(name, 32) == 32)
            fault("ALgetname", "a name that fills its 32 bytes unterminated");
        break;
    }
    }
}

// ---- the driver ----

void op_clock(Input &in)
{
    const long input = in.byte() * 16L, output = in.byte() * 16L;
    if (hdsp_ctl_advance(input, output) != 0)
        fault("hdsp_ctl_advance", "the manual clock refused to move");
}

void op_fault(Input &in)
{
    static const int targets[] = {HDSP_FAULT_OPEN_MASTER, HDSP_FAULT_OPEN_PORT, HDSP_FAULT_MMAP,
                                  HDSP_FAULT_CLOSE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                  12, 13, 14, 15, 16, 17, 18, 19, 20};
    static const int errors[] = {EIO, ENOMEM, EBUSY, EINVAL, EFAULT, ENODEV, 27, EINTR};
    const int target = targets[in.byte() % std::size(targets)];
    const int nth = 1 + in.byte() % 4;
    const int err = errors[in.byte() % std::size(errors)];
    const int count = in.byte() & 1 ? -1 : 1;
    if (hdsp_ctl_fail(target, nth, err, count) == 0)
        g->faults_armed = true;
}

void op_driver_setting(Input &in)
{
    // Settings that open no file: the fuzzer must not write where it runs.
    static const char *const inputs[] = {"tone", "tone:1", "tone:24000", "tone:24001", "tone:0",
                                         "tone:", "silence", "ramp", "bogus", "", "tone:1x"};
    switch (in.byte() % 4) {
    case 0:
        hdsp_ctl_set_input(inputs[in.byte() % std::size(inputs)]);
        break;
    case 1: {
        // The attenuations only: a rate code without a rate stops that
        // side of the clock, and a transfer would wait for ever.
        static const int params[] = {13, 14, 5};
        hdsp_ctl_force_param(params[in.byte() % std::size(params)], in.pick(kInts));
        break;
    }
    case 2:
        hdsp_ctl_sim_device(in.byte() % 5, (in.byte() % 24) * 0.5, in.byte() * 8L, in.byte() & 1);
        break;
    default:
        hdsp_ctl_clear_faults();
        g->faults_armed = false;
        break;
    }
}

void other_handler(int, const char *, ...) {}

// Another handler, or none, for one failing call: it still fails as it
// should, and the handler comes back as it was.
void op_handler(Input &in)
{
    const ALerrorhandler mine = &record;
    const ALerrorhandler other = in.byte() & 1 ? nullptr : &other_handler;
    if (ALseterrorhandler(other) != mine)
        fault("ALseterrorhandler", "did not give back the handler installed before");
    before();
    if (ALsetqueuesize(nullptr, 5) != -1 || errno != AL_BAD_CONFIG || g_reports)
        fault("ALsetqueuesize", "a failure under another handler");
    if (ALseterrorhandler(mine) != other)
        fault("ALseterrorhandler", "did not give back the handler installed before");
}

void cleanup()
{
    hdsp_ctl_clear_faults();
    ALseterrorhandler(&record);
    for (Port &p : g->ports)
        if (p.port) {
            before();
            after("ALcloseport", ALcloseport(p.port) == -1);
            if (g_reports)
                fault("ALcloseport", "could not close an open port at the end");
        }
    for (ALconfig &c : g->configs)
        if (c) {
            before();
            after("ALfreeconfig", ALfreeconfig(c) == -1);
        }
#if AL_FUZZ_HOSTILE_CALLS
    g->stale.clear();
#endif
    const int left = hdsp_ctl_reset();
    if (left != 0)
        fault("the driver", "descriptors or mappings left open after every port closed");
}

// The driver's own calls, for the waits below.
template <class F> F next_definition(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "api_fuzz: no %s beyond the fuzzer's own\n", name);
        abort();
    }
    return reinterpret_cast<F>(f);
}

// The frames the clock moves for one wait before it gives up: four times
// the largest ring.
constexpr long kClockStep = 512;
constexpr long kMostWaitFrames = 4L * HDSP_MAX_RING_WORDS;

} // namespace

// A wait of the library with no time limit (a transfer waiting for its
// ring) moves the manual clock, kClockStep frames on both sides at a time,
// until the driver finds a descriptor ready.  The fuzzer's definitions take
// the place of the driver's for the library, which calls them through the
// dynamic linker; the driver's are called through dlsym.  So a transfer
// moves the same frames at the same points on every run, which a thread
// moving the clock beside it would not (its coverage and the frames it
// moved depended on the scheduler).  A wait the clock cannot end (neither
// side moves) falls through to the driver's own after kMostWaitFrames, and
// hangs: the fuzzer's -timeout reports it.
extern "C" int hdsp_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                           struct timeval *timeout)
{
    using Select = int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
    static const Select driver_select = next_definition<Select>("hdsp_select");
    if (timeout)
        return driver_select(nfds, readfds, writefds, exceptfds, timeout);
    for (long moved = 0; moved < kMostWaitFrames; moved += kClockStep) {
        fd_set r, w, e;
        fd_set *sets[] = {readfds, writefds, exceptfds}, *copies[] = {&r, &w, &e};
        for (int i = 0; i < 3; ++i)
            if (sets[i])
                *copies[i] = *sets[i];
        struct timeval now = {0, 0};
        const int n = driver_select(nfds, readfds ? &r : nullptr, writefds ? &w : nullptr,
                                    exceptfds ? &e : nullptr, &now);
        if (n != 0) {
            for (int i = 0; n > 0 && i < 3; ++i)
                if (sets[i])
                    *sets[i] = *copies[i];
            return n;
        }
        if (hdsp_ctl_advance(kClockStep, kClockStep) != 0)
            fault("hdsp_ctl_advance", "the manual clock refused to move");
    }
    return driver_select(nfds, readfds, writefds, exceptfds, timeout);
}

extern "C" int hdsp_poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    using Poll = int (*)(struct pollfd *, nfds_t, int);
    static const Poll driver_poll = next_definition<Poll>("hdsp_poll");
    if (timeout >= 0)
        return driver_poll(fds, nfds, timeout);
    for (long moved = 0; moved < kMostWaitFrames; moved += kClockStep) {
        const int n = driver_poll(fds, nfds, 0);
        if (n != 0)
            return n;
        if (hdsp_ctl_advance(kClockStep, kClockStep) != 0)
            fault("hdsp_ctl_advance", "the manual clock refused to move");
    }
    return driver_poll(fds, nfds, timeout);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The driver's own settings from the environment would make it read or
    // write files, and any of them would make a run depend on where it ran:
    // every HDSP_ variable goes, and the fuzzer sets what it uses.  Nothing
    // is allocated here: the heap's history decides the addresses of the
    // records made later, which the library's lookups depend on.
    for (char **e = environ; *e;) {
        if (strncmp(*e, "HDSP_", 5) != 0) {
            ++e;
            continue;
        }
        char name[256];
        const size_t n = strcspn(*e, "=");
        if (n >= sizeof name)
            abort();
        memcpy(name, *e, n);
        name[n] = '\0';
        unsetenv(name);
        e = environ;
    }
    // The input and output chosen, as every test chooses them: never the
    // host's sound device, which would differ from machine to machine.
    setenv("HDSP_INPUT", "tone", 1);
    setenv("HDSP_OUTPUT", "none", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // On the heap, whose addresses the sanitizer's allocator gives the same
    // on every run, unlike the stack's: the library looks configurations up
    // by address, so the garbage record's address decides its path there.
    const auto state = std::make_unique<State>();
    g = state.get();
    Input in(data, size);
    // The garbage record: the input's first bytes, with a first word that
    // is no record's magic.
    for (unsigned char &c : state->garbage)
        c = in.byte();
    state->garbage[3] = state->garbage[2] = 0x7f;
    hdsp_ctl_reset();
    hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL);
    ALseterrorhandler(&record);
    int ops = 0;
    while (!in.empty() && ops++ < 256) {
        switch (in.byte() % 23) {
        case 0: op_newconfig(); break;
        case 1: op_freeconfig(in); break;
        case 2: case 3: op_config_set(in); break;
        case 4: op_config_get(in); break;
        case 5: case 6: op_openport(in); break;
        case 7: op_closeport(in); break;
        case 8: op_getconfig(in); break;
        case 9: op_setconfig(in); break;
        case 10: op_getfd(in); break;
        case 11: op_transfer(in, false); break;
        case 12: op_transfer(in, true); break;
        case 13: op_fill_counts(in); break;
        case 14: op_fillpoint(in); break;
        case 15: op_flush(in); break;
        case 16: op_frames(in); break;
        case 17: op_status(in); break;
        case 18: op_params(in); break;
        case 19: op_describe(in); break;
        case 20: op_clock(in); break;
        case 21: op_fault(in); break;
        default:
            if (in.byte() & 1)
                op_driver_setting(in);
            else
                op_handler(in);
            break;
        }
    }
    cleanup();
    g = nullptr;
    return 0;
}
