// Sources and sinks: where the hardware's input frames come from and where
// its output frames go.  A frame is HDSP_HW_CHANNELS words, each a signed
// 24-bit sample in a 32-bit word.  The clock and the commands call these
// with the driver's lock held, so none of them may block, open anything,
// resample or print, nor allocate in read and write: a source or sink that
// talks to a file or a sound device does its I/O on a thread of its own and
// hands frames over through a lock-free single-producer single-consumer
// buffer (fifo.h): the threaded source and sink of threaded_io.h, which
// every such backend uses.  What a restart or a rate change costs on the
// clock's side is made as a SourceChange, without the lock.  A slow disk or
// device shows as counted frames of silence (a source's buffer ran dry) or
// dropped frames (a sink's buffer was full), never as a clock that waits.
// Such a source or sink is made without the lock and joins its thread when
// destroyed, so it is never destroyed with the driver's lock held.
#ifndef HDSP_IO_H
#define HDSP_IO_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wire.h"

namespace hdsp {

constexpr int kFrameWords = HDSP_HW_CHANNELS;
// A frame word holds a signed 24-bit sample: full scale is kSampleMin .. kSampleMax.
constexpr int32_t kSampleMax = 8388607;
constexpr int32_t kSampleMin = -kSampleMax - 1;

// Counts of a source or sink that does its I/O on a thread of its own.
struct IoCounts {
    int64_t starved = 0;   // source: frames of silence the clock got for want of frames
    int64_t dropped = 0;   // sink: frames dropped because its buffer was full, or because its
                           // file could not take them (a full disk, another program's lock)
    int64_t frames = 0;    // frames the clock got from the source, or handed to the sink
    int64_t xruns = 0;     // device errors recovered (xruns, suspends)
};

class Source;

// What a restart or a rate change of a source costs on the clock's side (a
// resampler, the first frames at the new rate), made without the driver's
// lock.  The driver calls make() with the lock released, then install() with
// it held again, on the source that left the change, while that source is
// still in service; install() does nothing when a later change has
// overtaken this one.  make() uses only what the change holds, never the
// source, which may be taken out of service meanwhile.
class SourceChange {
public:
    virtual ~SourceChange() = default;
    virtual void make() = 0;
    virtual void install(Source &source) = 0;
};

// The runs of frames a source hands the clock in place (Source::pull): a
// reference to the clock's callable, so that a pull copies and allocates
// nothing of its own.
class FrameRuns {
public:
    template <class F>
    explicit FrameRuns(F &f)
        : f_(&f), call_([](void *g, int32_t *words, size_t n) { (*static_cast<F *>(g))(words, n); })
    {
    }
    void operator()(int32_t *words, size_t n) const { call_(f_, words, n); }

private:
    void *f_;
    void (*call_)(void *, int32_t *, size_t);
};

class Source {
public:
    virtual ~Source() = default;
    // The clock starts: the next frame is frame 0 again.
    virtual void restart() {}
    // The input rate has changed to rate.  The driver says so before it
    // reads at a new rate, also to a source put in service at a rate other
    // than the one it was made for.
    virtual void rate_changed(int) {}
    // The change the last restart or rate_changed left to make (the driver
    // takes it after each of those calls), or null.
    virtual std::unique_ptr<SourceChange> take_change() { return nullptr; }
    // From such a change until it is installed.  Meanwhile, at a side the
    // software clock paces, the clock takes no frames from the source: they
    // stay due and are taken by the first period after the change is
    // installed, so that a session or a new rate starts with its first
    // frames, not with silence.
    virtual bool changing() const { return false; }
    // The next count frames at rate frames per second.
    virtual void read(int32_t *frames, size_t count, int rate) = 0;
    // The clock's way in: the next count frames at rate, handed to take in
    // one or more runs, in order, each in place: words the clock may change
    // (it scales them by the input attenuation) and that are the source's
    // again once take returns.  scratch holds count frames and is the
    // clock's; a source that makes its frames there makes frame i at
    // scratch + i * kFrameWords (the default reads them all there).  A
    // threaded source hands its buffer's own slots.
    virtual void pull(size_t count, int rate, int32_t *scratch, FrameRuns take)
    {
        read(scratch, count, rate);
        take(scratch, count);
    }
    // The last port has closed: the clock will read nothing until the next
    // restart.  A device stops capturing, so that it neither overruns nor
    // keeps stale audio meanwhile.
    virtual void stop() {}
    // A source that is the clock of the input side (a sound device): the
    // frames it has given that the clock has not taken yet, all of which the
    // clock takes in its period at time t (the clock's monotonic time, or
    // the manual clock's own); -1 for a source the software clock paces.
    // The clock asks at the start of every period, whether or not a read
    // port is attached (hdsp_ctl_advance does not ask: it moves its counts).
    virtual int64_t device_frames(int64_t /*t*/) { return -1; }
    // A device whose own thread is the clock of the input side: while the
    // clock runs at a speed (not the manual clock) and a session is on, that
    // thread runs the side's part of each period itself (device_period),
    // and the clock thread leaves the side alone.
    virtual bool paces_itself() const { return false; }
    // The smallest queue of the ports attached, in frames, as a port
    // attaches: what a device sizes its period and buffer from (at the start
    // of its next session).
    virtual void size_for(int64_t /*queue_frames*/) {}
    // A device's period and buffer now, in its frames; false for a source
    // that has none.
    virtual bool buffering(int64_t * /*period*/, int64_t * /*buffer*/) const { return false; }
    // A threaded source: its counts, and whether its thread has caught up
    // (its buffer full, or all of its input in the buffer).
    virtual bool threaded() const { return false; }
    virtual IoCounts counts() const { return {}; }
    virtual bool settled() { return true; }
    // Out of service for good, the driver's lock released: a source with a
    // thread of its own asks it to stop and waits up to wait_ms for it.
    // True: the source may be destroyed (its destructor's join returns at
    // once).  False: the thread is in a read that has not returned (a
    // stalled pipe's may never return) and is let go, the counts reported;
    // the source must then never be destroyed, since that thread uses it.
    virtual bool let_go(int /*wait_ms*/) { return true; }
};

class Sink {
public:
    virtual ~Sink() = default;
    // count frames played at rate frames per second; from_ring[i] is 1 when a
    // port's ring supplied frame i, 0 when it is silence filling an underrun.
    virtual void write(const int32_t *frames, const unsigned char *from_ring, size_t count,
                       int rate) = 0;
    // The last port has closed: returns what completes the output (the
    // frames handed over written, the file finalised), to be called after
    // the driver's lock is released, or an empty function.
    virtual std::function<void()> finish() { return {}; }
    // A sink that is the clock of the output side (a sound device): the
    // frames it is ready to take in the clock's period at time t, all of
    // which the clock plays then; -1 for a sink the software clock paces.
    // Asked every period as the source is; while no write port is attached
    // nothing is played (write is not called).
    virtual int64_t device_frames(int64_t /*t*/) { return -1; }
    // As the source's: a device whose own thread is the clock of the output
    // side, and what it sizes its buffering from.
    virtual bool paces_itself() const { return false; }
    virtual void size_for(int64_t /*queue_frames*/) {}
    virtual bool buffering(int64_t * /*period*/, int64_t * /*buffer*/) const { return false; }
    // A port has been attached or detached (under the driver's lock: a
    // notify at most), so that a device thread idle for want of a write
    // port looks again.
    virtual void ports_changed() {}
    virtual bool threaded() const { return false; }
    virtual IoCounts counts() const { return {}; }
    // Every frame handed over has been written.
    virtual bool settled() { return true; }
};

// The driver's side of a device that paces its side from its own thread
// (paces_itself), called by that thread with none of its own locks held:
// takes the driver's lock and runs the side's part of a period at the time
// now, for what the device gives or takes (device_frames), or, where it has
// failed or moved nothing for a while, for what the software clock makes
// due; paced.  Else nothing moved: by_the_clock on the manual clock (the
// frames go through the device's buffer, at the clock's calls), idle with
// no session or for a source or sink no longer in service (nothing to do
// until a request or a port tells the thread).  A sink's frames reach it by
// its write, under that lock.
enum class Pacing { paced, by_the_clock, idle };
Pacing device_period(const Source &source);
Pacing device_period(const Sink &sink);

struct Backend;

// A setting as HDSP_INPUT or HDSP_OUTPUT spells it: a kind (a row of
// backend.h), and after a ':' an argument taken verbatim to the end of the
// value ("" when there is none).  A setting made by no parse is the
// default: the first row of its direction with no argument.
struct Setting {
    const Backend *backend = nullptr;
    std::string arg;
};
using InputSetting = Setting;
using OutputSetting = Setting;

// Each parse returns null when the text is good (and fills *out), else the
// reason it is not.
const char *parse_input(const char *text, InputSetting *out);
const char *parse_output(const char *text, OutputSetting *out);
// Parses a positive clock speed (a decimal number up to 10000); false if bad.
bool parse_speed(const char *text, double *out);

// The source or sink of a setting, made for frames at rate (the hardware's
// input or output rate now); null when it cannot be had, with the reason.
// A sink's null with no reason is output to nothing.
std::unique_ptr<Source> make_source(const InputSetting &setting, int rate, std::string *reason);
std::unique_ptr<Sink> make_sink(const OutputSetting &setting, int rate, std::string *reason);
// The source of the default input setting, which a fresh driver reads.
std::unique_ptr<Source> make_default_source();

int32_t ramp_word(uint64_t frame, int channel);

// The stall points of the test control interface (HDSP_STALL_*), here with
// the sources and sinks that reach them.  stall_point waits while a test
// holds the point armed; set_stall arms or disarms it (false for an unknown
// point); wait_stall waits up to timeout_ms until count threads have reached
// it since it was armed (false if they have not); stall_count gives how
// many have (-1 for an unknown point).
void stall_point(int point);
bool set_stall(int point, bool armed);
bool wait_stall(int point, int count, int timeout_ms);
int stall_count(int point);

} // namespace hdsp

#endif
