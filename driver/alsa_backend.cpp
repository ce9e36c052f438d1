// The row of the ALSA backend (alsa, alsa:PCM, in and out); the PCMs
// themselves are alsa_io.cpp's, where the build has alsa-lib.
#include "backend.h"
#include "alsa_io.h"

#include <errno.h>

#include "hdsp_control.h"

namespace hdsp {

namespace {

#if HDSP_HAVE_ALSA
std::unique_ptr<Source> (*const alsa_source)(const std::string &, int, std::string *) =
    make_alsa_source;
std::unique_ptr<Sink> (*const alsa_sink)(const std::string &, int, std::string *) = make_alsa_sink;
const char *const absent = nullptr;
#else
std::unique_ptr<Source> (*const alsa_source)(const std::string &, int, std::string *) = nullptr;
std::unique_ptr<Sink> (*const alsa_sink)(const std::string &, int, std::string *) = nullptr;
const char *const absent = "ALSA is not built into this driver";
#endif

} // namespace

// Any argument names a PCM, none the default one.
extern const Backend alsa_backend = {
    "alsa", kInput | kOutput, {"alsa", "alsa:PCM"}, nullptr, alsa_source, alsa_sink, absent, absent,
    {}};

} // namespace hdsp

#if !HDSP_HAVE_ALSA
// No PCM here to fail: the call is there for a test to link in every build.
extern "C" int hdsp_ctl_alsa_fault(int, int, int)
{
    errno = ENOSYS;
    return -1;
}
#endif
