// The host's sound system as the hardware's input and output (alsa-lib).
// Built where alsa-lib is found.
#ifndef HDSP_ALSA_IO_H
#define HDSP_ALSA_IO_H

#include <memory>
#include <string>

#include "io.h"

namespace hdsp {

// A source capturing from the PCM named pcm ("default" when empty), opened
// now at rate frames per second, so that a PCM that will not open or
// refuses every format is a bad setting.
std::unique_ptr<Source> make_alsa_source(const std::string &pcm, int rate, std::string *reason);
// Null when the PCM "default" opens now for capture (capture true) or
// playback, without blocking, and is closed at once; else alsa-lib's reason.
const char *probe_alsa_default(bool capture);
// A sink playing to the PCM named pcm, opened now at rate.
std::unique_ptr<Sink> make_alsa_sink(const std::string &pcm, int rate, std::string *reason);

} // namespace hdsp

#endif
