// Valid C++ that meets the converting forms of audio.h: compiled, never run
// (see header_forms_test.c, whose forms are C++ too).  Beside them: the
// functions' names are those of single functions wherever no call follows
// them (auto takes their type), a program may declare them again in every
// way C++ has, and a mixed pair of frame pointers reaches the wide form.
#include <type_traits>

#include "header_forms_test.c"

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
extern "C" ALerrorhandler ALseterrorhandler(ALerrorhandler);

// The functions as values: deduced, so that the name must be one function.
auto header_forms_auto_set = &ALsetparams;
auto header_forms_auto_get = ALgetparams;
auto header_forms_auto_query = &ALqueryparams;
auto header_forms_auto_status = &ALgetstatus;
auto header_forms_auto_minmax = &ALgetminmax;
auto header_forms_auto_frames = &ALgetframenumber;
auto header_forms_auto_time = &ALgetframetime;
static_assert(std::is_same<decltype(header_forms_auto_set), int (*)(int, int *, int)>::value, "");
static_assert(std::is_same<decltype(header_forms_auto_get), int (*)(int, int *, int)>::value, "");
static_assert(std::is_same<decltype(header_forms_auto_status), int (*)(ALport, int *, int)>::value,
              "");
static_assert(std::is_same<decltype(header_forms_auto_minmax), int (*)(int, int, int *, int *)>::value,
              "");
static_assert(std::is_same<decltype(header_forms_auto_time), int (*)(ALport, int64_t *, int64_t *)>::value,
              "");
decltype(&ALgetframenumber) header_forms_decltype_frames = ALgetframenumber;
auto header_forms_auto_handler = &ALseterrorhandler;
static_assert(std::is_same<decltype(header_forms_auto_handler), ALerrorhandler (*)(ALerrorhandler)>::value,
              "");
#if __cplusplus >= 201703L
// A handler that throws nothing is one of its kind all the same.
static void header_forms_noexcept_handler(long, const char *, ...) noexcept {}
#endif

int header_forms_cxx_calls(ALport port);

int header_forms_cxx_calls(ALport port)
{
    int ipv[2] = {AL_INPUT_RATE, AL_RATE_8000};
    long lpv[2] = {AL_INPUT_RATE, AL_RATE_8000};
    int64_t frames;
    unsigned long long when;

    int rc = ::ALsetparams(AL_DEFAULT_DEVICE, lpv, 2);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, nullptr, 0);
    rc |= ALgetframetime(port, &frames, &when);
    rc |= header_forms_auto_set(AL_DEFAULT_DEVICE, ipv, 2);
    ALseterrorhandler(nullptr);
#if __cplusplus >= 201703L
    ALseterrorhandler(header_forms_noexcept_handler);
#endif
    header_forms_auto_handler(ALseterrorhandler(header_forms_long_handler));
    return rc;
}
