/*
 * Valid C that meets the converting forms of audio.h: compiled, never run.
 * ctest runs this tree's C compiler on it at several language levels, every
 * warning an error and incompatible pointer types among them, so that a
 * long buffer routed to an int function fails as surely as a form the
 * macros cannot take.  Each group below is a way programs are written.
 */
#include "audio.h"

/*
 * A program's own declarations after the header's: without a prototype, as
 * programs from before prototypes declare them (C23 reads () as (void), so
 * there they would declare something else), and with one, the name in
 * parentheses.
 */
#if !defined(__STDC_VERSION__) || __STDC_VERSION__ < 202000L
extern int ALsetparams();
extern int ALgetparams();
extern int ALqueryparams();
extern int ALgetstatus();
extern int ALgetminmax();
extern int ALgetframenumber();
extern int ALgetframetime();
extern ALerrorhandler ALseterrorhandler();
#endif
extern int (ALsetparams)(int, int *, int);
extern int (ALgetparams)(int device, int *buffer, int length);
extern int (ALgetstatus)(ALport, int *, int);
extern int (ALgetminmax)(int, int, int *, int *);
extern int (ALgetframenumber)(ALport, int64_t *);

/* The functions as values: their names with no call after them. */
int (*const header_forms_set)(int, int *, int) = ALsetparams;
int (*const header_forms_get)(int, int *, int) = &ALgetparams;
int (*const header_forms_query)(int, int *, int) = ALqueryparams;
int (*const header_forms_status)(ALport, int *, int) = &ALgetstatus;
int (*const header_forms_minmax)(int, int, int *, int *) = ALgetminmax;
int (*const header_forms_frames)(ALport, int64_t *) = ALgetframenumber;
int (*const header_forms_time)(ALport, int64_t *, int64_t *) = &ALgetframetime;
ALerrorhandler (*const header_forms_handler)(ALerrorhandler) = ALseterrorhandler;

/* Error handlers as programs declare them: the code as an int or a long,
 * and (before C23) defined without a prototype. */
static void header_forms_int_handler(int code, const char *format, ...)
{
    (void)code;
    (void)format;
}
static void header_forms_long_handler(long code, const char *format, ...)
{
    (void)code;
    (void)format;
}
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 202000L)
static void header_forms_kr_handler(code, format) long code; char *format;
{
    (void)code;
    (void)format;
}
#endif

int header_forms_calls(ALport port);

int header_forms_calls(ALport port)
{
    int ipv[4], ilo, ihi, rc;
    long lpv[4], llo, lhi;
    int64_t frames, when;
    unsigned long long ullframes, ullwhen;
#if LONG_MAX > 0x7fffffffL
    unsigned long ulframes, ulwhen;
#endif

    ipv[0] = lpv[0] = AL_INPUT_RATE;
    ipv[1] = lpv[1] = AL_RATE_8000;
    ipv[2] = lpv[2] = AL_OUTPUT_RATE;
    ipv[3] = lpv[3] = AL_RATE_8000;

    /* int and long buffers, and null pointers. */
    rc = ALsetparams(AL_DEFAULT_DEVICE, ipv, 4);
    rc |= ALsetparams(AL_DEFAULT_DEVICE, lpv, 4);
    rc |= ALgetparams(AL_DEFAULT_DEVICE, ipv, 4);
    rc |= ALgetparams(AL_DEFAULT_DEVICE, lpv, 4);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, 0, 0);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, NULL, 0);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, lpv, 4);
    rc |= ALgetstatus(port, ipv, 4);
    rc |= ALgetstatus(port, lpv, 4);
    rc |= ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, &ilo, &ihi);
    rc |= ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, &llo, &lhi);
    rc |= ALgetframenumber(port, &frames);
    rc |= ALgetframenumber(port, &ullframes);
    rc |= ALgetframetime(port, &frames, &when);
    rc |= ALgetframetime(port, &ullframes, &ullwhen);
#if LONG_MAX > 0x7fffffffL
    rc |= ALgetframenumber(port, &ulframes);
    rc |= ALgetframetime(port, &ulframes, &ulwhen);
#endif

    /* Arguments that are expressions of every kind, each evaluated once. */
    rc |= ALsetparams(-1, ipv + 2, (int)(sizeof ipv / sizeof ipv[0]) - 2);
    rc |= ALgetparams(*&ipv[0] ? AL_DEFAULT_DEVICE : 0, &lpv[0], 2);
    rc |= ALgetstatus(*&port, &ipv[1], -2);

    /* Handlers of each kind, null pointers, and what comes back. */
    {
        ALerrorhandler previous = ALseterrorhandler(header_forms_long_handler);
        ALseterrorhandler(&header_forms_long_handler);
        ALseterrorhandler(header_forms_int_handler);
        ALseterrorhandler(0);
        ALseterrorhandler(NULL);
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 202000L)
        ALseterrorhandler(header_forms_kr_handler);
#endif
        ALseterrorhandler(*&previous);
    }

    /* A name in parentheses calls the function itself. */
    rc |= (ALsetparams)(AL_DEFAULT_DEVICE, ipv, 2);

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
    /* Compound literals: the commas inside their braces are no argument
     * separators.  A literal of longs is a long buffer. */
    rc |= ALsetparams(AL_DEFAULT_DEVICE, (int[]){AL_INPUT_RATE, 8000}, 2);
    rc |= ALsetparams(AL_DEFAULT_DEVICE, (long[]){AL_INPUT_RATE, 8000, AL_OUTPUT_RATE, 8000}, 4);
    rc |= ALgetparams(AL_DEFAULT_DEVICE, (int[]){AL_INPUT_RATE, 0, AL_OUTPUT_RATE, 0}, 4);
    rc |= ALgetparams(AL_DEFAULT_DEVICE, (long[]){AL_INPUT_RATE, 0}, 2);
    rc |= ALqueryparams(AL_DEFAULT_DEVICE, (int[]){0, 0, 0, 0}, 4);
    rc |= ALgetstatus(port, (int[]){1, 0, 2, 0}, 4);
    rc |= ALgetstatus(port, (long[]){1, 0, 2, 0}, 4);
    rc |= ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, &(int){0}, &(int){0});
    rc |= ALgetminmax(AL_DEFAULT_DEVICE, AL_INPUT_RATE, (long[]){0, 1}, (long[]){0, 1});
    rc |= ALgetframenumber(port, (int64_t[]){0, 0});
    rc |= ALgetframenumber(port, (unsigned long long[]){0, 0});
    rc |= ALgetframetime(port, (int64_t[]){0, 0}, &(int64_t){0});
    rc |= ALgetframetime(port, (unsigned long long[]){0, 0}, (unsigned long long[]){0, 0});
#endif
    return rc;
}
