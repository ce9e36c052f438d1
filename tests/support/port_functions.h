// Every function of audio.h that takes a port, each with arguments that
// would be good for an open port: the suites that hand these functions
// handles that are not open ports go through this one list.  handles_test
// checks it against audio.h, so a port function added there and not here
// fails it.
#ifndef TESTS_PORT_FUNCTIONS_H
#define TESTS_PORT_FUNCTIONS_H

#include <stdint.h>

#include <functional>
#include <vector>

#include "audio.h"

namespace test {

struct PortFunction {
    const char *name;
    std::function<int(ALport)> call;
};

// What the calls write through their pointers, for the test to check that a
// refused call wrote nothing: samples all 0, frames and time 0, status[1] -1.
struct PortCallOutputs {
    int16_t samples[8] = {};
    int64_t frames = 0;
    int64_t time = 0;
    int status[2] = {0, -1};
};

// The calls, writing into out; config is a live configuration for
// ALsetconfig.
inline std::vector<PortFunction> port_functions(PortCallOutputs &out, ALconfig config)
{
    return {
        {"ALcloseport", [](ALport p) { return ALcloseport(p); }},
        {"ALgetconfig", [](ALport p) { return ALgetconfig(p) ? 0 : -1; }},
        {"ALsetconfig", [config](ALport p) { return ALsetconfig(p, config); }},
        {"ALgetfd", [](ALport p) { return ALgetfd(p); }},
        {"ALreadsamps", [&out](ALport p) { return ALreadsamps(p, out.samples, 4); }},
        {"ALwritesamps", [&out](ALport p) { return ALwritesamps(p, out.samples, 4); }},
        {"ALgetfilled", [](ALport p) { return ALgetfilled(p); }},
        {"ALgetfillable", [](ALport p) { return ALgetfillable(p); }},
        {"ALgetfillpoint", [](ALport p) { return ALgetfillpoint(p); }},
        {"ALsetfillpoint", [](ALport p) { return ALsetfillpoint(p, 10); }},
        {"ALflush", [](ALport p) { return ALflush(p, 2); }},
        {"ALgetframenumber", [&out](ALport p) { return ALgetframenumber(p, &out.frames); }},
        {"ALgetframetime",
         [&out](ALport p) { return ALgetframetime(p, &out.frames, &out.time); }},
        {"ALgetstatus", [&out](ALport p) { return ALgetstatus(p, out.status, 2); }},
    };
}

} // namespace test

#endif
