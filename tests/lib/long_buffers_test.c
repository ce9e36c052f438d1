/*
 * A program in the old style: long parameter, range and status buffers,
 * unsigned long long frame counts, error handlers that take the code as a
 * long, the names and oserror().  Built as C89
 * with GNU extensions, as C11 and as C++ (long_buffers_test.cpp), each time
 * with incompatible pointer types an error; on the driver's manual clock.
 * The long forms must give what the int forms give, and refuse a value that
 * does not fit 32 bits rather than cut it down.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "audio.h"
#include "hdsp_control.h"

/* Old sources pick this interface by these tests. */
#if !defined(AL_OUTPUT_RATE) || !defined(AL_INPUT_RATE) || !defined(AL_SAMPFMT_TWOSCOMP) || \
    !defined(AL_RATE_22050) || !defined(AL_BAD_PVBUFFER) || defined(AL_RESOURCE) ||         \
    defined(AL_NO_ELEM)
#error "the names old sources test for"
#endif

static int failures = 0;
static int last_code = -1;

/* Each argument is evaluated once. */
static void CHECK_EQ(const char *what, int64_t got, int64_t want)
{
    if (got != want) {
        fprintf(stderr, "FAILED: %s: got %ld, want %ld\n", what, (long)got, (long)want);
        ++failures;
    }
}

static void record(long code, const char *format, ...)
{
    (void)format;
    last_code = (int)code;
}

/* What the last call of one of the handlers below received. */
enum { NONE, LONG_HANDLER, INT_HANDLER, KR_HANDLER };
static struct {
    int kind;
    long code;
    const char *format;
    char name[32];
    long number;    /* the value of a "%d" format */
    char text[32];  /* a string value */
} seen;

static void forget(void)
{
    memset(&seen, 0, sizeof seen);
    seen.code = seen.number = -1;
}

static void keep(int kind, long code, const char *format, va_list args)
{
    const char *s;
    seen.kind = kind;
    seen.code = code;
    seen.format = format;
    s = va_arg(args, const char *);
    strncpy(seen.name, s ? s : "(null)", sizeof seen.name - 1);
    if (code == AL_BAD_DEVICE_ACCESS || code == AL_BAD_DIRECTION) {
        s = va_arg(args, const char *);
        strncpy(seen.text, s ? s : "(null)", sizeof seen.text - 1);
    } else if (strstr(format, "%d")) {
        seen.number = va_arg(args, int);
    }
}

static void long_handler(long code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    keep(LONG_HANDLER, code, format, args);
    va_end(args);
}

static void int_handler(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    keep(INT_HANDLER, code, format, args);
    va_end(args);
}

/* Defined as programs from before prototypes define theirs. */
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 202000L)
#define HAVE_KR_HANDLER 1
static void kr_handler(code, format, name)
long code;
char *format;
char *name;
{
    seen.kind = KR_HANDLER;
    seen.code = code;
    seen.format = format;
    strncpy(seen.name, name, sizeof seen.name - 1);
}
#endif

static long output_rate(void)
{
    int pv[2];
    pv[0] = AL_OUTPUT_RATE;
    pv[1] = 0;
    CHECK_EQ("int ALgetparams", ALgetparams(AL_DEFAULT_DEVICE, pv, 2), 0);
    return pv[1];
}

static void parameters(void)
{
    long pv[4], lo, hi;
    int ipv[4], ilo, ihi, n, i;
    long query[64];
    int iquery[64];

    lo = hi = -1;
    pv[0] = AL_OUTPUT_RATE;
    pv[1] = AL_RATE_22050;
    pv[2] = AL_INPUT_RATE;
    pv[3] = AL_RATE_44100;
    CHECK_EQ("ALsetparams long", ALsetparams(AL_DEFAULT_DEVICE, pv, 4), 0);
    CHECK_EQ("output rate after a long ALsetparams", output_rate(), AL_RATE_22050);
    pv[1] = pv[3] = 0;
    CHECK_EQ("ALgetparams long", ALgetparams(AL_DEFAULT_DEVICE, pv, 4L), 0);
    CHECK_EQ("output rate, long buffer", pv[1], AL_RATE_22050);
    CHECK_EQ("input rate, long buffer", pv[3], AL_RATE_44100);
    CHECK_EQ("parameter word kept", pv[2], AL_INPUT_RATE);

    CHECK_EQ("ALgetminmax long", ALgetminmax(AL_DEFAULT_DEVICE, AL_LEFT_OUTPUT_ATTEN, &lo, &hi), 0);
    CHECK_EQ("ALgetminmax int", ALgetminmax(AL_DEFAULT_DEVICE, AL_LEFT_OUTPUT_ATTEN, &ilo, &ihi), 0);
    CHECK_EQ("minimum", lo, ilo);
    CHECK_EQ("maximum", hi, ihi);
    CHECK_EQ("a range", hi > lo, 1);

    n = ALqueryparams(AL_DEFAULT_DEVICE, 0, 0);
    CHECK_EQ("parameters listed", n > 0 && n < 32, 1);
    memset(query, 0x55, sizeof query);
    CHECK_EQ("ALqueryparams long", ALqueryparams(AL_DEFAULT_DEVICE, query, 64), n);
    CHECK_EQ("ALqueryparams int", ALqueryparams(AL_DEFAULT_DEVICE, iquery, 64), n);
    for (i = 0; i < 2 * n; ++i)
        CHECK_EQ("query word", query[i], iquery[i]);
    CHECK_EQ("a word after the listed pairs untouched", query[2 * n], query[63]);

    /* Pairs the library rewrites: an attenuation index round-trips. */
    ipv[0] = AL_RIGHT_OUTPUT_ATTEN;
    ipv[1] = 37;
    CHECK_EQ("ALsetparams int", ALsetparams(AL_DEFAULT_DEVICE, ipv, 2), 0);
    pv[0] = AL_RIGHT_OUTPUT_ATTEN;
    pv[1] = -12345;
    CHECK_EQ("ALgetparams long atten", ALgetparams(AL_DEFAULT_DEVICE, pv, 2), 0);
    CHECK_EQ("attenuation index", pv[1], 37);
}

/* A long that does not fit 32 bits is refused with AL_BAD_PVBUFFER, before
 * anything reaches the driver; cut to 32 bits it would be a valid pair. */
static void refusals(void)
{
#if LONG_MAX > 0x7fffffffL
    static const struct {
        const char *what;
        int word;     /* the word that does not fit */
        int get;      /* ALgetparams rather than ALsetparams */
    } cases[] = {
        {"set: value above 2^31", 1, 0},
        {"set: parameter above 2^31", 0, 0},
        {"get: parameter above 2^31", 0, 1},
    };
    size_t k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        long pv[2];
        pv[0] = AL_OUTPUT_RATE;
        pv[1] = AL_RATE_44100;
        pv[cases[k].word] += 0x100000000L;
        hdsp_ctl_clear_log();
        last_code = -1;
        CHECK_EQ(cases[k].what,
                 cases[k].get ? ALgetparams(AL_DEFAULT_DEVICE, pv, 2)
                              : ALsetparams(AL_DEFAULT_DEVICE, pv, 2), -1);
        CHECK_EQ(cases[k].what, oserror(), AL_BAD_PVBUFFER);
        CHECK_EQ(cases[k].what, last_code, AL_BAD_PVBUFFER);
        CHECK_EQ("no command sent", hdsp_ctl_log(0, 0), 0);
        CHECK_EQ("buffer unchanged", pv[1] - (cases[k].word == 1 ? 0x100000000L : 0), AL_RATE_44100);
        CHECK_EQ("output rate unchanged", output_rate(), AL_RATE_22050);
    }
    {
        /* A value word of ALgetparams carries nothing in: it is filled. */
        long pv[2];
        pv[0] = AL_OUTPUT_RATE;
        pv[1] = 0x7fffffffL + 0x7fffffffL;
        CHECK_EQ("get with a wide value word", ALgetparams(AL_DEFAULT_DEVICE, pv, 2), 0);
        CHECK_EQ("its value", pv[1], AL_RATE_22050);
    }
#endif
    {
        /* The checks the function makes itself, reported as it reports them. */
        long pv[4];
        pv[0] = AL_OUTPUT_RATE;
        pv[1] = AL_RATE_8000;
        CHECK_EQ("odd length", ALsetparams(AL_DEFAULT_DEVICE, pv, 3), -1);
        CHECK_EQ("odd length code", oserror(), AL_BAD_BUFFERLENGTH_ODD);
        CHECK_EQ("bad device", ALgetparams(AL_DEFAULT_DEVICE + 1, pv, 2), -1);
        CHECK_EQ("bad device code", oserror(), AL_BAD_DEVICE);
        CHECK_EQ("negative length", ALqueryparams(AL_DEFAULT_DEVICE, pv, -2), -1);
        CHECK_EQ("negative length code", oserror(), AL_BAD_BUFFERLENGTH_NEG);
        CHECK_EQ("output rate unchanged", output_rate(), AL_RATE_22050);
    }
}

static void port_state(void)
{
    ALconfig c = ALnewconfig();
    ALport port;
    long status[6];
    int istatus[6], i;
    unsigned long long frames, frames2, when;
    unsigned long long *none_frames = 0;
    long hi, *none_long = 0;
    int64_t iframes, iwhen;
    short samples[200];

    ALsetchannels(c, AL_STEREO);
    ALsetwidth(c, AL_SAMPLE_16);
    ALsetqueuesize(c, 1000);
    port = ALopenport("old style", "w", c);
    ALfreeconfig(c);
    CHECK_EQ("port opens", port != 0, 1);
    if (!port)
        return;
    memset(samples, 0, sizeof samples);
    CHECK_EQ("write", ALwritesamps(port, samples, 200), 0);
    CHECK_EQ("advance", hdsp_ctl_advance(0, 30), 0);

    for (i = 0; i < 6; i += 2) {
        status[i] = istatus[i] = i / 2 + 1;
        status[i + 1] = istatus[i + 1] = -7;
    }
    CHECK_EQ("ALgetstatus long", ALgetstatus(port, status, 6), 0);
    CHECK_EQ("ALgetstatus int", ALgetstatus(port, istatus, 6), 0);
    for (i = 0; i < 6; ++i)
        CHECK_EQ("status word", status[i], istatus[i]);

    frames = frames2 = when = 0;
    CHECK_EQ("ALgetframenumber ull", ALgetframenumber(port, &frames), 0);
    CHECK_EQ("ALgetframenumber int64", ALgetframenumber(port, &iframes), 0);
    CHECK_EQ("frame number", (int64_t)frames, iframes);
    CHECK_EQ("frames queued or played", iframes >= 100, 1);
    CHECK_EQ("ALgetframetime ull", ALgetframetime(port, &frames2, &when), 0);
    CHECK_EQ("ALgetframetime int64", ALgetframetime(port, &iframes, &iwhen), 0);
    CHECK_EQ("frame of the time", (int64_t)frames2, iframes);
    CHECK_EQ("time", (int64_t)when, iwhen);
    /* A null result pointer of a converted form is refused as the plain
     * function refuses it, and nothing is written through it. */
    CHECK_EQ("ALgetframenumber null ull", ALgetframenumber(port, none_frames), -1);
    CHECK_EQ("its code", oserror(), AL_BAD_PVBUFFER);
    CHECK_EQ("ALgetframetime null ull", ALgetframetime(port, &frames2, none_frames), -1);
    CHECK_EQ("its code", oserror(), AL_BAD_PVBUFFER);
    CHECK_EQ("ALgetminmax null long", ALgetminmax(AL_DEFAULT_DEVICE, AL_OUTPUT_RATE, none_long, &hi), -1);
    CHECK_EQ("its code", oserror(), AL_BAD_PVBUFFER);
    CHECK_EQ("close", ALcloseport(port), 0);
}

/* A handler's address, of whatever kind, as one type for comparing and
 * storing (void (*)(void) converts to and from every function pointer). */
typedef void (*any_function)(void);
#define ADDRESS(handler) ((any_function)(handler))

/* One failing call, and what the handler installed then received. */
static void channels_refused(const char *what, ALconfig config, int kind)
{
    forget();
    CHECK_EQ(what, ALsetchannels(config, 3), -1);
    CHECK_EQ("the handler of that kind called", seen.kind, kind);
    CHECK_EQ("the error number", oserror(), AL_BAD_CHANNELS);
    if (kind == NONE)
        return;
    CHECK_EQ("its code", seen.code, AL_BAD_CHANNELS);
    CHECK_EQ("its format", seen.format == _ALerrortab[AL_BAD_CHANNELS], 1);
    CHECK_EQ("the reporting function", strcmp(seen.name, "ALsetchannels"), 0);
    if (kind != KR_HANDLER)
        CHECK_EQ("the value", seen.number, 3);
}

/* Handlers of each kind, installed, replaced and installed again; each
 * called with the code as the type it takes. */
static void handlers(void)
{
    ALconfig config = ALnewconfig();
    ALerrorhandler previous, returned;

    previous = ALseterrorhandler(long_handler);
    CHECK_EQ("the handler before returned", ADDRESS(previous) == ADDRESS(record), 1);
    channels_refused("a long handler", config, LONG_HANDLER);
    forget();
    CHECK_EQ("a bad direction", ALopenport("handlers", "q", config) == 0, 1);
    CHECK_EQ("its code", seen.code, AL_BAD_DIRECTION);
    CHECK_EQ("the string value", strcmp(seen.text, "q"), 0);
    forget();
    CHECK_EQ("no port", ALcloseport(0), -1);
    CHECK_EQ("its code", seen.code, AL_BAD_PORT);
    CHECK_EQ("its value", seen.number, 0);

    returned = ALseterrorhandler(&int_handler);
    CHECK_EQ("the long handler returned", ADDRESS(returned) == ADDRESS(long_handler), 1);
    channels_refused("an int handler", config, INT_HANDLER);

    /* The long handler as ALseterrorhandler returned it, and as a program
     * stores it in _ALerror: still called as it was declared. */
    CHECK_EQ("the int handler returned",
             ADDRESS(ALseterrorhandler(returned)) == ADDRESS(int_handler), 1);
    channels_refused("the returned long handler installed again", config, LONG_HANDLER);
    ALseterrorhandler(int_handler);
    _ALerror = (ALerrorhandler)ADDRESS(long_handler);
    channels_refused("a long handler stored in _ALerror", config, LONG_HANDLER);
#ifdef HAVE_KR_HANDLER
    ALseterrorhandler(kr_handler);
    channels_refused("a handler without a prototype", config, KR_HANDLER);
#endif

    ALseterrorhandler(NULL);
    channels_refused("no handler", config, NONE);
    ALseterrorhandler(previous);
    ALfreeconfig(config);
}

int main(void)
{
    hdsp_ctl_reset();
    if (hdsp_ctl_set_clock(HDSP_CLOCK_MANUAL) != 0)
        return 2;
    ALseterrorhandler(record);
    parameters();
    refusals();
    port_state();
    handlers();
    hdsp_ctl_reset();
    if (failures)
        return 1;
    printf("long buffers: ok\n");
    return 0;
}
