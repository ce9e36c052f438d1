// The threaded source and sink: what every backend whose I/O may block (a
// file, a sound device) shares, so that a backend supplies only its device's
// I/O (open, read or write a block, recover, close) and its sample format.
//
// A threaded source or sink has a thread of its own (IoThread) that does the
// device's I/O, converts between the device's samples and the driver's words
// (resampling where the rates differ, only the device's channels), and hands
// frames to or takes them from the clock through a FrameFifo (fifo.h) in
// place: the thread converts straight into the FIFO's free slots, the clock
// delivers straight out of its queued ones (Source::pull), and the sink's
// thread converts straight out of them into the device's format.
//
// The FIFO is the hop between a thread and the clock that paces the side:
// the software clock for files, and the manual clock for every device.  A
// device that is the clock of its side (ThreadOptions::paced) paces it from
// its own thread while the clock runs at a speed: after each read of a
// period the capture thread takes the driver's lock and runs the input
// side's part of a period for exactly those frames (device_period, io.h),
// and the playback thread, when the device has room for a period, runs the
// output side's mix for a period and writes it to the device.  The FIFO is
// then only the thread's own buffer between its conversion and the rings,
// filled and drained by the one thread, and the device's calls are made
// with the driver's lock released.
//
// The rate-change protocol, one for every threaded source.  A restart (the
// start of a session), a stop (its end, for a device that stops between
// sessions) and a rate change are requests: the clock gives where to go on
// from, whether to run and at which rate, and raises the request number.
//   - A request drops every frame made before it: what the FIFO holds when
//     the request is made, and whatever the thread pushes until it has
//     acknowledged it, none of which reaches the clock.
//   - It keeps every frame made after it: the thread, seeing the request,
//     goes to its start (a file seeks; a device starts afresh or stops),
//     makes a resampler for the new rate, notes how many frames it had
//     pushed and raises the acknowledged number; the clock drops exactly the
//     frames pushed before that note and gets all of those after.
//   - Until the acknowledgement the clock gets nothing from the FIFO (the
//     first frames a device made at once from memory excepted: a file's
//     head, below), silence counted as starved frames.
// A file serves a request among its first frames at once on the clock's
// side (InputDevice::heads), and its thread, fed the same frames, drops the
// ones the head already gave.  The head is made without the driver's lock:
// the request is raised under it, its head made by the source's change
// (Source::take_change) once the lock is released, and installed under the
// lock again, which only then tells the thread of the request (where its
// frames follow the head's).  Meanwhile the source is changing, and the
// clock takes none of its frames.
//
// A finish (the end of a session, Sink::finish) is a request too: the clock
// notes how many frames it had pushed; the thread writes those, flushes its
// resampler, completes the device (a file closed, a PCM played out) and
// reports the finish done, which the returned function waits for.
#ifndef HDSP_THREADED_IO_H
#define HDSP_THREADED_IO_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "io.h"
#include "io_poll.h"
#include "resample.h"

namespace hdsp {

// ---- a device's samples ----

// The samples of a device's block I/O, interleaved, in the host's order:
//   s16   16 bits: the word w is written as w >> 8, a sample s read as s x 256
//   s32   32 bits, the word in the top 24: w << 8 and s >> 8
//   f32   a float of full scale 1.0: w / 2^23, and read back scaled by 2^23
//         and clipped as the float kernels do (word_of_scaled)
//   word  the driver's own word
// So a 16-bit sample passes through the driver unchanged either way.
enum class Sample { s16, s32, f32, word };

struct DeviceFormat {
    Sample sample = Sample::word;
    int channels = kFrameWords;
    int rate = 48000;   // the device's own, where it has one
    size_t frame_bytes() const;
};

// n frames of c samples into frames of w words: word channel h takes sample
// channel h mod c where c < w (one channel feeds every word, two feed 0 1 0
// 1), else h (the samples' channels from w on are dropped).
void words_from(Sample s, const void *samples, int c, size_t n, int32_t *words, int w);
// n frames of w words into frames of c <= w samples: channel ch takes word ch.
void words_to(Sample s, const int32_t *words, int w, size_t n, void *samples, int c);

// ---- the thread ----

// A source's or sink's I/O thread: its stop request, its wake-up (Waker) and
// the notice that it has left its body, which let_go waits for.
class IoThread {
public:
    explicit IoThread(std::chrono::milliseconds poll) : poll_(poll) {}
    ~IoThread();
    IoThread(const IoThread &) = delete;
    IoThread &operator=(const IoThread &) = delete;

    // Runs body on the thread, then let_go_body if let_go gave up on it
    // (the body's last user of what it used is then the thread itself).
    template <class Body, class LetGo>
    void start(Body body, LetGo let_go_body)
    {
        thread_ = std::thread([this, body, let_go_body] {
            body();
            if (exit())
                let_go_body();
        });
    }
    bool stopping() const { return stop_.load(std::memory_order_acquire); }
    // Wakes the thread now, or ends its next sleep at once.
    void tell() { waker_.tell(); }
    // Sleeps until told, asked to stop, or its poll (or ms) has passed.
    void sleep() { waker_.sleep(poll_, stop_); }
    void sleep(std::chrono::milliseconds ms) { waker_.sleep(ms, stop_); }
    // Waits ms, or until asked to stop (a tell does not end it).
    void pause(std::chrono::milliseconds ms) { waker_.pause(ms, stop_); }
    // Asks the thread to stop and joins it.
    void stop_and_join();
    // Asks it to stop and waits up to wait_ms for its body to end: true when
    // it did (a join returns at once); false when it did not, and the thread
    // is let go (detached).
    bool stop_and_wait(int wait_ms);

private:
    bool exit();   // true: let go

    const std::chrono::milliseconds poll_;
    std::atomic<bool> stop_{false};
    Waker waker_;
    std::mutex mu_;                 // guards the two below
    std::condition_variable exit_cv_;
    bool exited_ = false;           // the body has ended
    bool let_go_ = false;           // stop_and_wait gave up waiting for it
    std::thread thread_;
};

// What a failed read or write of a device came to: the device has failed
// (its I/O ends, and the software clock paces its side), an xrun or a
// suspend recovered (counted), or nothing to count (try again).
enum class Recovery { failed, xrun, again };

// What a backend's thread and its side are like.
struct ThreadOptions {
    std::string what;                 // the end-of-service line's name: "file PATH", "ALSA PCM NAME"
    const char *thread = "file";      // whose thread fell behind: "file", "device"
    size_t block = 1024;              // frames the thread reads or writes at a time, at most
    std::chrono::milliseconds poll{10};   // how long a thread with nothing to do sleeps
    bool paced = false;               // a device that is the clock of its side (device_frames)
    // Source: a device that stops between sessions (a stop is a request).
    bool stops = false;
    // Sink: takes the frames from the first a port's ring supplied on (the
    // silence of underruns before it is not written).
    bool from_program = false;
    int ahead_ms = 20;                // sink, paced: the frames kept queued before the device
    // Sink, at a finish or at the end: a device that takes no frame this long
    // gets no more of them (its writes return 0 for ever: a stopped server).
    std::chrono::milliseconds give_up{500};
};

// ---- a source's device ----

// Where a request asks the thread to go on from, and how.
struct SourceRequest {
    int64_t from = 0;   // the device's own position (a file frame)
    bool run = true;    // false: read nothing (a device stopped between sessions)
    int rate = 0;       // the input rate its frames are made at
    // The smallest queue of the ports, in frames at the hardware rate, that
    // a device sizes its buffering from as it starts; 0: its default.
    int64_t queue = 0;
    // The sessions started so far: a number the device has not served is
    // the start of a session, even where the thread never saw the stop
    // before it (the requests between served at once).
    uint32_t session = 0;
};

// The first frames of a request that a device makes at once on the clock's
// side, from memory (InputDevice::head).
struct SourceHead {
    int64_t from = 0;    // where the thread reads on from
    int64_t skip = 0;    // frames of the thread's output it drops (the head's again)
    bool all = false;    // the request has no frames beyond the head
};

// What a device makes a request's first frames of at once, from memory:
// read only, made before the source is, and shared with the source's
// changes, which make heads of it without the driver's lock and may outlive
// the source and its device (taken out of service meanwhile).
class HeadMaker {
public:
    virtual ~HeadMaker() = default;
    // Appends to head the first hardware frames of r made at once, if any.
    virtual SourceHead head(const SourceRequest &r, WordBuffer &head) const = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;   // closes the device
    DeviceFormat format;                // set before the source is made
    // Set before the source is made, or null: no request has a head.
    std::shared_ptr<const HeadMaker> heads;

    // The thread's.
    // Goes to a request's start (a file seeks; a device starts afresh or stops).
    virtual void start(const SourceRequest &r) = 0;
    // Reads up to n frames into samples; the frames read, 0 at the end of
    // the input (a file played once), or a negative error for recover.
    virtual long read(void *samples, size_t n) = 0;
    virtual Recovery recover(long /*err*/, IoThread &) { return Recovery::failed; }
    // The frames it reads at a time since its last start (its period), 0
    // for the block of its options.
    virtual size_t period() const { return 0; }
    // Its period and buffer now, read on any thread (Source::buffering).
    virtual bool buffering(int64_t * /*period*/, int64_t * /*buffer*/) const { return false; }

    // The clock's, under the driver's lock; it reads only what the device
    // made before the source was (the thread never changes it).
    // The device's position that the request r's frame played stands for.
    virtual int64_t position(const SourceRequest & /*r*/, int64_t /*played*/) const { return 0; }
};

// ---- a sink's device ----

class OutputDevice {
public:
    virtual ~OutputDevice() = default;   // closes the device (a file's lock released)
    DeviceFormat format;                 // its samples and channels; its rate, if fixed

    // All the thread's.
    // The device's rate for frames played at rate, the device made ready for
    // them (a file not made yet is made now); 0 when it cannot take them,
    // which fails it.
    virtual int open_for(int /*rate*/) { return format.rate; }
    // Writes up to n frames; the frames written, or a negative error for
    // recover.  0 or a short count: the device takes no more now.
    virtual long write(const void *samples, size_t n) = 0;
    virtual Recovery recover(long /*err*/, IoThread &) { return Recovery::failed; }
    // The frames it takes now without a wait (a device that paces its side
    // is handed a period when it has room for one); a negative value where
    // it cannot tell, so that a write finds out.
    virtual long room() { return -1; }
    // Sizes its buffering for ports whose smallest queue is queue frames (0:
    // its default), while nothing written waits in it (at its start, after a
    // finish); its period now, 0 for the block of its options.
    virtual size_t size_for(int64_t /*queue*/) { return 0; }
    virtual bool buffering(int64_t * /*period*/, int64_t * /*buffer*/) const { return false; }
    // What was written is complete: at a finish, and at the end of the
    // thread (a file closed, its header final; a PCM played out).
    virtual void finish() = 0;
};

std::unique_ptr<Source> make_threaded_source(std::unique_ptr<InputDevice> device,
                                             const ThreadOptions &options, int rate);
std::unique_ptr<Sink> make_threaded_sink(std::unique_ptr<OutputDevice> device,
                                         const ThreadOptions &options, int rate);

} // namespace hdsp

#endif
