// The row of the ALSA backend (alsa, alsa:PCM, in and out); the PCMs
// themselves are alsa_io.cpp's, where the build has alsa-lib.
#include "backend.h"
#include "alsa_io.h"

#include <errno.h>

#include "hdsp_control.h"

namespace hdsp {

namespace {

#if HDSP_HAVE_ALSA
const char *probe(unsigned side)
{
    return probe_alsa_default(side == kInput);
}
std::unique_ptr<Source> (*const alsa_source)(const std::string &, int, std::string *) =
    make_alsa_source;
std::unique_ptr<Sink> (*const alsa_sink)(const std::string &, int, std::string *) = make_alsa_sink;
const char *const absent = nullptr;
#else
std::unique_ptr<Source> (*const alsa_source)(const std::string &, int, std::string *) = nullptr;
std::unique_ptr<Sink> (*const alsa_sink)(const std::string &, int, std::string *) = nullptr;
const char *const absent = "ALSA is not built into this driver";
const char *probe(unsigned)
{
    return absent;
}
#endif

// HDSP_LATENCY: what the device may hold, in milliseconds, in place of the
// ports' queues (alsa_io.cpp sizes its period and buffer from it).
const char *check_latency(const char *value)
{
    long ms = 0;
    for (const char *c = value; *c; ++c) {
        if (*c < '0' || *c > '9' || ms > 10000)
            return "expected a whole number of milliseconds from 1 to 10000";
        ms = ms * 10 + (*c - '0');
    }
    return ms >= 1 && ms <= 10000 ? nullptr : "expected a whole number of milliseconds from 1 to 10000";
}

} // namespace

// Any argument names a PCM, none the default one.
extern const Backend alsa_backend = {
    "alsa", kInput | kOutput, {"alsa", "alsa:PCM"}, nullptr, alsa_source, alsa_sink, absent, absent,
    {{"HDSP_LATENCY", check_latency}}, probe};

} // namespace hdsp

#if !HDSP_HAVE_ALSA
// No PCM here to fail: the call is there for a test to link in every build.
extern "C" int hdsp_ctl_alsa_fault(int, int, int)
{
    errno = ENOSYS;
    return -1;
}
#endif
