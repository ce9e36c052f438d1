// Valid C++ that meets the converting forms of audio.h: compiled, never run
// (see header_forms_test.c).  The functions' names are those of single
// functions wherever no call follows them, a program may declare them
// again, and the long and wide forms are reached by calls.
#include <stddef.h>

#include <type_traits>

#include "audio.h"

// A program's own declarations after the header's.
extern "C" int ALsetparams(int, int *, int);
extern "C" {
int ALgetparams(int device, int *buffer, int length);
}
extern int ALqueryparams(int, int *, int);
int ALgetstatus(ALport, int *, int);
extern "C" int ALgetminmax(int, int, int *, int *);
extern "C" int ALgetframenumber(ALport, int64_t *);
extern "C" int ALgetframetime(ALport, int64_t *, int64_t *);

// The functions as values: deduced, so that the name must be one function.
auto header_forms_set = &ALsetparams;
auto header_forms_get = ALgetparams;
auto header_forms_query = &ALqueryparams;
auto header_forms_status = &ALgetstatus;
auto header_forms_minmax = &ALgetminmax;
auto header_forms_frames = &ALgetframenumber;
auto header_forms_time = &ALgetframetime;
static_assert(std::is_same<decltype(header_forms_set), int (*)(int, int *, int)>::value, "");
static_assert(std::is_same<decltype(header_forms_get), int (*)(int, int *, int)>::value, "");
static_assert(std::is_same<decltype(header_forms_status), int (*)(ALport, int *, int)>::value,
              "");
static_assert(std::is_same<decltype(header_forms_minmax), int (*)(int, int, int *, int *)>::value,
              "");
static_assert(std::is_same<decltype(header_forms_time), int (*)(ALport, int64_t *, int64_t *)>::value,
              "");
decltype(&ALgetframenumber) header_forms_frames_too = ALgetframenumber;

int header_forms_calls(ALport port);

int header_forms_calls(ALport port)
{
    int ipv[4] = {AL_INPUT_RATE, AL_RATE_8000, AL_OUTPUT_RATE, AL_RATE_8000}, ilo, ihi;
    long lpv[4] = {AL_INPUT_RATE, AL_RATE_8000, AL_OUTPUT_RATE, AL_RATE_8000}, llo, lhi;
    int64_t frames, when;
    unsigned long long ullframes, ullwhen;

    int rc = ALsetparams(AL_DEFAULT_DEVICE, ipv, 4);
    rc |= ALsetparams(AL_DEFAULT_DEVICE, lpv, 4);
    rc |= ::ALgetparams(AL_DEFAULT_DEVICE, ipv, 4);
    rc |= ::ALgetparams(AL_DEFAULT_DEVICE, lpv, 4);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, nullptr, 0);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, NULL, 0);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, 0, 0);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, lpv, 4);
    rc |= ALgetstatus(port, ipv, 4);
    rc |= ALgetstatus(port, lpv, 4);
    rc |= ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, &ilo, &ihi);
    rc |= ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, &llo, &lhi);
    rc |= ALgetframenumber(port, &frames);
    rc |= ALgetframenumber(port, &ullframes);
    rc |= ALgetframetime(port, &frames, &when);
    rc |= ALgetframetime(port, &ullframes, &ullwhen);
    rc |= ALgetframetime(port, &frames, &ullwhen);
    rc |= header_forms_set(AL_DEFAULT_DEVICE, ipv, 2);
    rc |= (ALgetstatus)(port, ipv, 2);
    return rc;
}
