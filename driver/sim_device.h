// A simulated sound device for tests: a capture and a playback side that
// run on a crystal of their own, ratio times the hardware rate of the
// clock's time t, each with a bounded buffer as a sound card has.  It does
// no I/O and has no thread: its state is computed from t, under the
// driver's lock, when the clock asks it for its frames.
#ifndef HDSP_SIM_DEVICE_H
#define HDSP_SIM_DEVICE_H

#include <stdint.h>

#include <memory>

#include "io.h"

namespace hdsp {

struct SimOptions {
    double ratio = 1.0;        // the device's rate over the side's rate
    int64_t buffer = 0;        // frames its buffer holds
    bool clock = true;         // false: the software clock paces it (device_frames gives -1)
};

// Capture: makes frames at its rate from the first time the clock asks after
// a restart, and loses those that find its buffer full (one xrun for each
// period that loses some).  Its frames are the ramp (ramp_word), counted
// from the restart in the order the clock takes them.  The frames the clock
// takes beyond what the buffer holds are silence, counted as starved.
std::unique_ptr<Source> make_sim_source(const SimOptions &options, int rate);
// Playback: starts consuming at its rate with the first frames handed to it,
// counts an xrun for each period in which its buffer runs dry, and drops
// (and counts) the frames handed to it beyond its room.  It stops at the end
// of a session (the last port closed) and starts again with the next frames.
std::unique_ptr<Sink> make_sim_sink(const SimOptions &options, int rate);

} // namespace hdsp

#endif
