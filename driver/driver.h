// The user-space audio driver's state, shared by the seam, the commands, the
// clock and the control interface.
//
// Threads, and what each owns:
//   - the program's threads, in the seam's and the control interface's
//     calls: they change the State under the driver's lock, and do the long
//     work of a call (reading the settings and making their source and sink,
//     making a source's change, starting and joining threads, completing a
//     sink's output) with it released;
//   - the clock thread (one at a time, of the current generation): runs its
//     periods under the driver's lock and owns nothing outside it; it
//     paces the sides that no device paces, and sleeps without a period
//     (until a section raises clock_kicks) while there are none to pace;
//   - the I/O threads of the threaded sources and sinks (threaded_io.h):
//     each owns its file or device and its side of the source's or sink's
//     state, and shares the rest with the clock's side through atomics and a FrameFifo
//     (fifo.h); the clock's side of a source or sink is the State's.  The
//     thread of a device that paces its side (an ALSA PCM, the clock at a
//     speed) runs that side's periods itself (device_period): it takes the
//     driver's lock with none of its source's or sink's locks held, moves
//     the frames between its FIFO and the rings as the clock would (the
//     clock's side of the source or sink, under the lock), and releases it
//     before it reads or writes the device again.
//
// The locks, in the order they are taken (a lock is never taken while a
// later one in this list is held):
//   - Driver::settings_mu: the one thread reading the settings at a first
//     open (read_settings), held while it makes their source and sink;
//   - Driver::mu, the driver's lock: guards the State and the Driver's
//     other members but settings_mu and the records of readiness (ready);
//     held for short, bounded
//     sections, through a Section wherever the section may take something
//     out of service.  While it is held nothing opens a file or a device,
//     starts or joins a thread, resamples, prints, or, in the clock's
//     period, allocates (the tests' capture sink excepted, which grows as
//     it fills);
//   - Readiness::mu, one for each port: guards that port's record of
//     readiness (its descriptor's counter), taken by hdsp_select and
//     hdsp_poll alone and by the driver under its lock;
//   - the locks of the sources and sinks (the wake-ups of their threads,
//     their exits, their requests): taken under the driver's lock for a
//     store and a notify at most, never the other way round (a device
//     thread holds none of them when it takes the driver's lock);
//   - the stall points' lock of the test control interface (a thread may
//     reach a stall point with any of the above held).
// The rings are shared with the library without a lock, by the rule of
// ring.h.
#ifndef HDSP_DRIVER_H
#define HDSP_DRIVER_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hdsp_control.h"
#include "io.h"
#include "wire.h"

namespace hdsp {

constexpr int kPorts = HDSP_PORT_NODES;
constexpr int kMaster = HDSP_MASTER_NODE;
constexpr size_t kLogKept = 4096;
constexpr size_t kChunk = 256;   // frames the clock moves at a time
// Input frames the monitor holds for the output: what one side may run ahead
// of the other between two periods, about 85 ms at 48000 Hz.  Beyond it the
// oldest are not heard.
constexpr size_t kMonitorFrames = 4096;

// What a port's eventfd says: its counter is 0 (writable, not readable), 1
// (readable and writable) or the maximum (readable, not writable).
enum class Counter { zero, one, max };

struct Port {
    int fd = -1;              // -1 while the node is closed
    bool fd_writable = false; // opened for writing: the ring may be mapped writable
    int channels = 2;         // h, words of one hardware frame
    int32_t *ring = nullptr;  // the mapping, null until mapped
    size_t map_bytes = 0;
    int32_t n = 0;            // N, data words
    bool attached = false;
    int direction = 0;        // 0 read, 1 write
    int32_t own = 0;          // the driver's index: W of a read port, R of a write port
    int64_t frames = 0;       // F since the attach
    int64_t stamp_ns = 0;     // when F last moved
    // A port whose side a device paces: the frame its converter played
    // (write port) or took (read port) at dac_ns, for command 19, kept from
    // going backwards; dac says the side's device paced the last period.
    int64_t dac_frames = 0;
    int64_t dac_ns = 0;
    bool dac = false;
    int64_t told_frames = 0;  // the most command 19 has given, frame and time
    int64_t told_ns = 0;
    int32_t overruns = 0;     // frames dropped, read ring full
    int32_t underruns = 0;    // frames of silence, write ring empty (both saturate)
    int64_t offered = 0;      // frames the clock offered: F plus those lost
    char name[DRV_PORT_NAME_BYTES] = {};
};

// The readiness of an attached port's descriptor, kept apart from the State
// so that hdsp_select and hdsp_poll bring it up to date without the driver's
// lock: a caller about to wait has just moved its index or fill word, and
// the descriptor must say what the ring says now, but the clock may hold the
// lock for a whole period.  The ring's layout is copied here while the port
// is attached (it cannot change then); both indices are read from the ring
// itself, where the driver publishes its own.  The eventfd's counter is set
// by a read and then a write, so its changes need one thread at a time: mu,
// held for that alone and never while the driver's lock is taken (the
// driver takes mu under its lock, the waiting caller takes mu alone).
struct Readiness {
    // The attached port's descriptor, -1 while the node has none attached:
    // what a waiting caller looks at first, with no lock.
    std::atomic<int> fd{-1};
    std::mutex mu;              // guards fd's changes and everything below
    int32_t *ring = nullptr;    // null while not attached
    int32_t n = 0;
    int channels = 2;
    int direction = 0;
    Counter counter = Counter::zero;
    int64_t ready_ns = 0;       // when the descriptor last became ready
};

// One side of the hardware clock (input or output).  Where the software clock
// paces the side, the frames due at time t are base_frames + floor((t -
// base_ns) x rate x speed / 1e9); done counts those already moved.  Where a
// device is the clock of the side, each period moves what the device gives
// or takes and sets the base to that period's time and done.
struct SideClock {
    int64_t base_ns = 0;
    int64_t base_frames = 0;
    int64_t done = 0;
};

struct Fault {
    int target;
    int skip;   // calls to let through first
    int err;
    int count;  // failures left; -1 for ever
};

// An empty vector with room for n words.
inline std::vector<int32_t> words_of_room(size_t n)
{
    std::vector<int32_t> v;
    v.reserve(n);
    return v;
}

// The setting in force on one side, as command 21 tells it.
struct SideSetting {
    std::string text;                  // as HDSP_INPUT or HDSP_OUTPUT spell it
    int origin = DRV_FROM_DEFAULT;     // DRV_FROM_* (wire.h)
    bool read = false;                 // read, or chosen through the control interface
    bool bad = false;                  // not valid: what needs the side fails, saying why
    std::string why;                   // a default's reason, or why it is not valid
    // The host's default device, which opened when probed, not yet made: a
    // program that never opens a port of this side does not open the device
    // (a player does not record the microphone).  Made by the first attach
    // of a port of the side (make_deferred_side); until then the side is
    // silence in, nothing out.
    bool deferred = false;
};

// Everything the driver holds that a reset returns to these values: a fresh
// State is a freshly loaded driver.
struct State {
    Port ports[kPorts];
    std::unordered_map<int, int> fds;  // descriptor -> node (kMaster or 0 .. 7)
    int next_alloc = 0;                // where command 2 looks first when all are busy

    // Parameters: the rate codes of the input and output rates, the
    // multipliers of the left and right attenuations.
    int32_t input_code = 0;
    int32_t output_code = 0;
    int32_t atten_left = DRV_ATTEN_UNITY;
    int32_t atten_right = DRV_ATTEN_UNITY;
    // The driver's own parameters (wire.h), as the commands set them: the
    // output's gains, the input's attenuations (levels), mute, monitor and
    // the input source.  The port counts are counted when asked for.
    int32_t gain_left = DRV_LEVEL_MAX;
    int32_t gain_right = DRV_LEVEL_MAX;
    int32_t input_atten_left = 0;
    int32_t input_atten_right = 0;
    int32_t mute = DRV_MUTE_OFF;
    int32_t monitor = DRV_MONITOR_OFF;
    int32_t input_source = DRV_INPUT_MIC;

    // Settings: read at the first open, unless the control interface chose.
    // settings_read once every one is read and valid; a side whose setting
    // is not valid is read again at each open until it is, and the clock's
    // speed and the backends' options once they are.
    bool settings_read = false;
    bool options_read = false;
    bool input_chosen = false;
    bool output_chosen = false;
    bool speed_chosen = false;
    SideSetting input_setting{"tone", DRV_FROM_DEFAULT, false, false, {}};
    SideSetting output_setting{"none", DRV_FROM_DEFAULT, false, false, {}};
    // The default input until the settings or the control interface choose another.
    std::unique_ptr<Source> source = make_default_source();
    std::unique_ptr<Sink> sink;        // null: output to nothing

    // The clock.
    double speed = 1.0;                // 0: manual
    SideClock in, out;
    // The manual clock's time line (hdsp_ctl_run): its present, -1 before its
    // first run; on_line while in and out have their bases on it.
    int64_t virtual_ns = -1;
    bool on_line = false;
    std::vector<int32_t> in_frames = std::vector<int32_t>(kChunk * kFrameWords);
    std::vector<int32_t> out_frames = std::vector<int32_t>(kChunk * kFrameWords);
    std::vector<int64_t> mix = std::vector<int64_t>(kChunk * kFrameWords);
    std::vector<unsigned char> from_ring = std::vector<unsigned char>(kChunk);
    // The input frames the monitor has yet to mix into the output, oldest
    // first from monitor_head, monitor_count of them (kMonitorFrames at most;
    // sized only while the monitor is heard, its room allocated with the
    // State so that no period allocates).
    std::vector<int32_t> monitor_frames = words_of_room(kMonitorFrames * kFrameWords);
    size_t monitor_head = 0;
    size_t monitor_count = 0;

    std::vector<Fault> faults;
    std::vector<hdsp_log_entry> log;   // the first kLogKept commands since the clear
    size_t logged = 0;                 // commands since the clear
    std::vector<std::pair<void *, size_t>> orphans;  // rings of closed nodes, still mapped
};

// The State, the lock that guards it and the clock thread, which outlive a
// reset.  The generation only ever grows, so that a retired thread that has
// not yet seen it change can never take a later thread's generation for its own.
struct Driver : State {
    std::mutex mu;
    std::condition_variable wake;      // wakes the clock thread when it must stop, or look again
    uint64_t generation = 0;           // a clock thread runs while its generation is current
    bool thread_running = false;
    // Raised by every section under the lock while the clock thread runs:
    // a clock asleep (every side paced by its device, or idle) looks again
    // at what it paces.
    uint64_t clock_kicks = 0;
    uint64_t clock_periods = 0;        // periods the clock thread has run since the load
    std::thread thread;
    Driver *parent = nullptr;          // in a forked child, the parent's driver, left alone
    // Sources whose thread was let go in a read that did not return: never
    // destroyed, since that thread may still use them; kept reachable.
    std::vector<Source *> left_behind;
    uint64_t resets = 0;               // hdsp_ctl_reset calls so far
    uint64_t source_serial = 0;        // sources put in service so far
    Readiness ready[kPorts];           // of the port nodes, as ports
    // Held by the one thread that reads the settings and makes their source
    // and sink (read_settings), without the lock above: taken before it,
    // never while it is held.
    std::mutex settings_mu;
};


Driver &driver();

// Destroys a source taken out of service, with the lock released; one whose
// thread does not stop within wait_ms goes to the driver's left_behind
// instead (Source::let_go).
void dispose(std::unique_ptr<Source> source, int wait_ms);
// How long a replaced or reset source's thread is waited for: a file thread
// sees the stop at once unless it is in a read, and a disk's read returns
// well within it; a read from a stalled pipe never does.
constexpr int kStopWaitMs = 1000;

// The driver's lock, held from construction until unlock() (or the
// destructor), and what the code run under it hands over for later: each is
// released once the lock is, in this order.
//   0. A change of the source in service (SourceChange): made, then
//      installed under the lock again if that source is still in service.
//   1. A clock thread to start (start_clock): made now, and kept as the
//      driver's thread if its generation is still the current one.
//   2. A clock thread taken out of service: joined (it needs the lock to see
//      that it must stop).
//   3. What completes a sink's output at the end of a session: called (it
//      waits for the sink's thread).
//   4. Sources taken out of service: disposed of (dispose: their thread is
//      asked to stop and waited for up to the wait given).
//   5. Sinks taken out of service: destroyed (each joins its thread).
// So nothing a section takes out of service is released under the lock
// whatever order its code declares things in.  Code that needs the lock and
// may take something out of service takes a Section, never the Driver alone.
class Section {
public:
    explicit Section(Driver &driver) : d(driver), lock_(driver.mu) {}
    ~Section() { unlock(); }
    Section(const Section &) = delete;
    Section &operator=(const Section &) = delete;

    Driver &d;

    void retire(std::thread thread);
    void retire(std::unique_ptr<Source> source, int wait_ms = kStopWaitMs);
    void retire(std::unique_ptr<Sink> sink);
    void finish(std::function<void()> complete);
    // A line for stderr, said once the lock is released (nothing prints
    // under it).
    void say(std::string line) { said_ += line; }
    // The clock thread of generation, reserved under the lock (thread_running
    // set), made once the lock is released.
    void start_clock(uint64_t generation);
    // Takes the change the source in service has left to make (after a
    // restart or a rate change), to make it once the lock is released and
    // install it under the lock again (released first of all).
    void adopt_change();

    // Releases the lock, then everything handed over; errno is left as the
    // section's code left it.  Returns 0, or the errno of a clock thread that
    // could not be made (the clock is then not running).  Only the first
    // call does anything.
    int unlock();

private:
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<SourceChange> change_;
    uint64_t change_serial_ = 0;       // the source_serial of the source that left it
    uint64_t start_ = 0;               // the generation to start, 0 for none
    std::thread thread_;
    std::function<void()> finish_;
    // Two of each: the most any section takes out of service (an old one and
    // one made and not used).
    std::unique_ptr<Source> sources_[2];
    int source_wait_ms_[2] = {};
    std::unique_ptr<Sink> sinks_[2];
    std::string said_;
};

// Reads the settings unless they are read, and puts their source and sink
// in service; expects the lock not to be held.  0, or -1 with errno (a bad
// clock speed or backend option; a side's bad setting is kept instead).
int read_settings(Driver &d);
// Whether what needs the input (side 0) or the output (side 1) may go on:
// false, with the side's bad-setting line said through s, when its setting
// is not valid.
bool side_usable(Section &s, int side);
// Makes a side's deferred default device (SideSetting::deferred), with the
// driver's lock released; nothing where the side is not deferred.
void make_deferred_side(Driver &d, int side);
// Whether every setting has been read (or chosen) since the load or the last
// reset, valid or not; expects the lock to be held.
bool settings_in_force(const Driver &d);

// All of these expect the lock to be held.
int64_t now_ns();
int input_hz(const Driver &d);
int output_hz(const Driver &d);
int hz_of_code(int32_t code);
bool check_fault(Driver &d, int target, int *err);
// Brings the readiness of an attached port's descriptor up to date with its
// ring; nothing for a port not attached.
void update_readiness(Driver &d, const Port &p);
// The same without the driver's lock, for the descriptor fd (nothing when
// the port of the record no longer has it).
void update_readiness(Readiness &r, int fd);
// An attached port's readiness, published as it is attached and withdrawn
// (its descriptor made neither readable nor writable) as it is detached.
void publish_readiness(Driver &d, const Port &p);
void withdraw_readiness(Driver &d, const Port &p);
Readiness &readiness_of(Driver &d, const Port &p);
void attached_changed(Section &s, bool started_one);
void rebase_clocks(Driver &d, int64_t t);
// Moves in_frames at the input side and out_frames at the output side, the
// ports stamped with time t, then updates every port's readiness.
void move_frames(Driver &d, int64_t in_frames, int64_t out_frames, int64_t t);
// One period of the clock at time t, the software clock running at speed
// times real time.
void clock_period(Driver &d, int64_t t, double speed);
void detach(Section &s, Port &p);
// Puts source in service in place of the one in force, which s takes out of
// service, and tells it the input rate in force.
void replace_source(Section &s, std::unique_ptr<Source> source);
// Tells the source in service that the input rate is the one in force now.
void tell_input_rate(Section &s);
void retire_thread(Section &s);
void start_thread_if_needed(Section &s);
int attached_count(const Driver &d);
int ioctl_command(Section &s, int fd, int node, unsigned long request, void *arg);

} // namespace hdsp

#endif
