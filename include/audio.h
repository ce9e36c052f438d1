/*
 * audio.h: the AL audio-port interface.
 *
 * Configurations describe a port before it exists; ports stream samples
 * between the caller and the audio hardware through a ring shared with the
 * audio driver; device parameters are read and set through the driver's
 * master device.  Every function reports failure the same way: it stores an
 * error code (below) as the calling thread's error number (errno), calls the
 * installed error handler with the code, the message format from
 * _ALerrortab, its own name and at most one value, and returns -1, a null
 * handle or 0.0.
 *
 * Where a handle or a buffer address is handed to the error handler as the
 * value of a "%d" format, it is passed as an int holding the low 32 bits of
 * the pointer.  On 32-bit platforms that is the pointer itself; on 64-bit
 * hosts the upper half is dropped, so the printed number identifies the
 * handle only up to its low 32 bits.
 */
#ifndef AUDIO_H
#define AUDIO_H

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>

#if defined(AL_BUILDING_LIBRARY)
#define AL_API __attribute__((visibility("default")))
#else
#define AL_API
#endif

/* inline where the language has it: C99, C++, or GCC and clang in C89 mode. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define _AL_INLINE inline
#elif defined(__GNUC__)
#define _AL_INLINE __inline__
#else
#define _AL_INLINE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handles: opaque pointers to the library's records. */
typedef struct ALconfigrec *ALconfig;
typedef struct ALportrec *ALport;

/* Error codes, stored as the thread's error number. 12, 13 and 20 are unused. */
enum {
    ALE_NOT_IMPLEMENTED = 0,
    ALE_INVALID_PORT = 1,
    ALE_INVALID_CONFIG = 2,
    ALE_INVALID_DEVICE = 3,
    ALE_DEVICE_ACCESS = 4,
    ALE_INVALID_DIRECTION = 5,
    ALE_OUT_OF_MEMORY = 6,
    ALE_NO_PORTS = 7,
    ALE_INVALID_WIDTH = 8,
    ALE_ILLEGAL_STATE = 9,
    ALE_INVALID_QUEUESIZE = 10,
    ALE_INVALID_FILLPOINT = 11,
    ALE_INVALID_PVBUFFER = 14,
    ALE_NEGATIVE_BUFFERLENGTH = 15,
    ALE_ODD_BUFFERLENGTH = 16,
    ALE_INVALID_CHANNELS = 17,
    ALE_INVALID_PARAM = 18,
    ALE_INVALID_SAMPFMT = 19,
    ALE_TRANSFER_SIZE = 21,
    ALE_ZERO_FLOATMAX = 22,
    ALE_INVALID_PORTSTYLE = 23
};
#define AL_NERRORS 24

/*
 * The error numbers under the names callers compare oserror() with after a
 * failure, as macros (so that #ifdef finds them).  Each equals the code the
 * library raises for that failure.  Three name failures this library never
 * reports and take the codes no failure raises: AL_BAD_BUFFER_NULL (12; a
 * null sample buffer is not checked), AL_BAD_COUNT_NEG (13; a negative
 * sample count is refused as AL_BAD_TRANSFER_SIZE) and AL_BAD_RATE (20; a
 * rate the hardware cannot run is rounded to the nearest rate it can, and a
 * value that names no rate leaves the rate as it is).
 */
#define AL_BAD_NOT_IMPLEMENTED 0   /* ALgetframenumber, ALgetframetime */
#define AL_BAD_PORT 1
#define AL_BAD_CONFIG 2
#define AL_BAD_DEVICE 3
#define AL_BAD_DEVICE_ACCESS 4
#define AL_BAD_DIRECTION 5
#define AL_BAD_OUT_OF_MEM 6
#define AL_BAD_NO_PORTS 7
#define AL_BAD_WIDTH 8
#define AL_BAD_ILLEGAL_STATE 9
#define AL_BAD_QSIZE 10
#define AL_BAD_FILLPOINT 11
#define AL_BAD_BUFFER_NULL 12      /* never raised */
#define AL_BAD_COUNT_NEG 13        /* never raised */
#define AL_BAD_PVBUFFER 14
#define AL_BAD_BUFFERLENGTH_NEG 15
#define AL_BAD_BUFFERLENGTH_ODD 16
#define AL_BAD_CHANNELS 17
#define AL_BAD_PARAM 18
#define AL_BAD_SAMPFMT 19
#define AL_BAD_RATE 20             /* never raised */
#define AL_BAD_TRANSFER_SIZE 21
#define AL_BAD_FLOATMAX 22
#define AL_BAD_PORTSTYLE 23

/*
 * oserror(): the calling thread's error number, where the library stores
 * the code of a failure.  Defined here unless the C library has one: define
 * AL_HAVE_OSERROR before including this header to use that instead.
 */
#if !defined(oserror) && !defined(AL_HAVE_OSERROR)
static _AL_INLINE int oserror(void) { return errno; }
#endif

/* Sample widths (sample format AL_SAMPFMT_TWOSCOMP) and sample formats. */
#define AL_SAMPLE_8 1
#define AL_SAMPLE_16 2
#define AL_SAMPLE_24 4
#define AL_SAMPFMT_TWOSCOMP 1
#define AL_SAMPFMT_FLOAT 32
#define AL_SAMPFMT_DOUBLE 64

/* Channel counts and the only device. */
#define AL_MONO 1
#define AL_STEREO 2
#define AL_4CHANNEL 4
#define AL_DEFAULT_DEVICE 1

/*
 * Device parameters, the first word of each (parameter, value) pair of
 * ALsetparams and ALgetparams and the parameter of ALgetminmax,
 * ALgetdefault and ALgetname.
 */
#define AL_INPUT_RATE 3          /* Hz, or a symbolic rate below */
#define AL_OUTPUT_RATE 4         /* Hz, or a symbolic rate below */
#define AL_INPUT_AES_SYNC 10     /* AL_AES_SYNC_ON: the input rate follows the AES input */
#define AL_OUTPUT_AES_SYNC 11    /* AL_AES_SYNC_ON: the output rate follows the AES input */
#define AL_LEFT_OUTPUT_ATTEN 13  /* output channels 0 and 2: 0 passes the sample, 255 mutes */
#define AL_RIGHT_OUTPUT_ATTEN 14 /* output channels 1 and 3: the same */
#define AL_HW_INPUT_RATE 20      /* read only: the rate the input clock runs at */

/*
 * Parameters of the audio driver's own, beside the hardware's (rates,
 * output attenuations): numbered from 100, apart from the hardware's, and
 * passed by ALsetparams and ALgetparams as they are.
 * - AL_LEFT_SPEAKER_GAIN, AL_RIGHT_SPEAKER_GAIN: the output's left (even)
 *   and right (odd) channels, 0 (silence) to 255 (unchanged, the default),
 *   linear in amplitude: gain g scales by (g x 32767) / 8388607, about
 *   g / 256, and 255 by exactly 1; on top of the output attenuations.
 * - AL_LEFT_INPUT_ATTEN, AL_RIGHT_INPUT_ATTEN: the input's left and right
 *   channels before any read port gets them, 0 (unchanged, the default) to
 *   255 (silence): attenuation a scales as gain 255 - a does.
 * - AL_SPEAKER_MUTE_CTL: AL_SPEAKER_MUTE_ON silences the output.
 * - AL_MONITOR_CTL: AL_MONITOR_ON mixes the input into the output while
 *   both run at one rate and a write port is open; off by default.
 * - AL_INPUT_SOURCE: AL_INPUT_MIC (the default), AL_INPUT_LINE or
 *   AL_INPUT_DIGITAL; kept and read back, it changes nothing here.
 * - AL_INPUT_COUNT, AL_OUTPUT_COUNT: the read and the write ports open now,
 *   read-only (setting one fails as setting any read-only parameter does);
 *   their maximum (ALgetminmax) is the number of ports, so the ports still
 *   free are that maximum less both counts.
 * A value outside a parameter's range fails the whole ALsetparams call.
 */
#define AL_LEFT_SPEAKER_GAIN 100
#define AL_RIGHT_SPEAKER_GAIN 101
#define AL_LEFT_INPUT_ATTEN 102
#define AL_RIGHT_INPUT_ATTEN 103
#define AL_SPEAKER_MUTE_CTL 104
#define AL_MONITOR_CTL 105
#define AL_INPUT_SOURCE 106
#define AL_INPUT_COUNT 107
#define AL_OUTPUT_COUNT 108
#define AL_SPEAKER_MUTE_OFF 0
#define AL_SPEAKER_MUTE_ON 1
#define AL_MONITOR_OFF 0
#define AL_MONITOR_ON 1
#define AL_INPUT_MIC 0
#define AL_INPUT_LINE 1
#define AL_INPUT_DIGITAL 2

/* Rates in Hz, as the rate parameters take and give them. */
#define AL_RATE_8000 8000
#define AL_RATE_11025 11025
#define AL_RATE_16000 16000
#define AL_RATE_22050 22050
#define AL_RATE_32000 32000
#define AL_RATE_44100 44100
#define AL_RATE_48000 48000

/*
 * Symbolic rates, the values below zero that the rate parameters take and
 * give in place of Hz: the output clock following the input's (output rate
 * only), and the rates that follow the clock of the AES input, under the
 * rate they have when that clock runs at 48000 Hz.  Reading a rate gives
 * them back.
 */
#define AL_RATE_FOLLOW_INPUT (-1)
#define AL_RATE_AES_48000 (-2)
#define AL_RATE_AES_24000 (-3)
#define AL_RATE_AES_16000 (-4)
#define AL_RATE_AES_12000 (-5)
#define AL_RATE_AES_8000 (-6)
#define AL_RATE_AES_32000 (-7)

/* Values of AL_INPUT_AES_SYNC and AL_OUTPUT_AES_SYNC (any value but 0 sets). */
#define AL_AES_SYNC_OFF 0
#define AL_AES_SYNC_ON 1

/* Attenuation indices of AL_LEFT_OUTPUT_ATTEN and AL_RIGHT_OUTPUT_ATTEN. */
#define AL_ATTEN_NONE 0
#define AL_ATTEN_MUTE 255

/* What ALqueryparams gives, beside each parameter, as its kind. */
#define AL_PARAM_KIND_RATE 1           /* a rate, settable */
#define AL_PARAM_KIND_ATTEN 2          /* an attenuation, settable */
#define AL_PARAM_KIND_READONLY_RATE 3  /* a rate the hardware reports */

/*
 * Error handler: the code, the message format (an entry of _ALerrortab),
 * then the reporting function's name and, for the codes that carry one, a
 * value: an int for every "%d" format, a string for codes 4 and 5.
 * The default handler prints "_ALerror: code=<hex> " and then the message
 * to the standard error stream.  A null handler means no output; the error
 * number is set all the same.
 */
typedef void (*ALerrorhandler)(int code, const char *format, ...);

AL_API extern ALerrorhandler _ALerror;
AL_API extern const char *_ALerrortab[AL_NERRORS];

AL_API ALerrorhandler ALseterrorhandler(ALerrorhandler handler);

/* Configurations. */
AL_API ALconfig ALnewconfig(void);
AL_API int ALfreeconfig(ALconfig config);
AL_API int ALsetqueuesize(ALconfig config, int size);
AL_API int ALgetqueuesize(ALconfig config);
AL_API int ALsetwidth(ALconfig config, int width);
AL_API int ALgetwidth(ALconfig config);
AL_API int ALsetsampfmt(ALconfig config, int format);
AL_API int ALgetsampfmt(ALconfig config);
AL_API int ALsetchannels(ALconfig config, int channels);
AL_API int ALgetchannels(ALconfig config);
AL_API int ALsetfloatmax(ALconfig config, double floatmax);
AL_API double ALgetfloatmax(ALconfig config);
AL_API int ALsetdevice(ALconfig config, int device);
AL_API int ALgetdevice(ALconfig config);
AL_API int ALsetportstyle(ALconfig config, int style);
AL_API int ALgetportstyle(ALconfig config);

/*
 * Ports.  direction: a string whose first character is 'r' (read: samples
 * flow from the hardware to the caller) or 'w' (write).  name: a label of at
 * most 19 characters.  config: null for the default configuration; it is
 * copied, so the caller may free it at once.
 */
AL_API ALport ALopenport(const char *name, const char *direction, ALconfig config);
AL_API int ALcloseport(ALport port);
AL_API ALconfig ALgetconfig(ALport port);
AL_API int ALsetconfig(ALport port, ALconfig config);
AL_API int ALgetfd(ALport port);

/*
 * Streaming.  count is in caller samples, every channel counted; each call
 * blocks until all of them have moved.  A four-channel port takes whole
 * frames only (code 21); a negative count is refused the same way.
 */
AL_API int ALreadsamps(ALport port, void *buffer, int count);
AL_API int ALwritesamps(ALport port, const void *buffer, int count);

/* The queue, in caller samples; the frame number and time as the driver counts. */
AL_API int ALgetfilled(ALport port);
AL_API int ALgetfillable(ALport port);
AL_API int ALgetfillpoint(ALport port);
AL_API int ALsetfillpoint(ALport port, int fillpoint);
AL_API int ALflush(ALport port, int count);
AL_API int ALgetframenumber(ALport port, int64_t *framenumber);
AL_API int ALgetframetime(ALport port, int64_t *framenumber, int64_t *time);
AL_API int ALgetstatus(ALport port, int *buffer, int length);

/*
 * Device parameters: a buffer of (parameter, value) pairs, its length in
 * ints (even).  Rates are in Hz or symbolic (negative) values, attenuations
 * are indices 0 (none) to 255 (silence).
 */
AL_API int ALsetparams(int device, int *buffer, int length);
AL_API int ALgetparams(int device, int *buffer, int length);
AL_API int ALqueryparams(int device, int *buffer, int length);
AL_API int ALgetminmax(int device, int param, int *minimum, int *maximum);
AL_API int ALgetdefault(int device, int param);
AL_API char *ALgetname(int device, int param);


/*
 * ==== long buffers and 64-bit frame counts ================================
 *
 * Programs written where long is 32 bits pass long buffers to the parameter
 * and status functions, long minimum and maximum to ALgetminmax and frame
 * counts of any 64-bit type to ALgetframenumber and ALgetframetime.  These
 * calls compile unchanged here: in C a _Generic selection on the buffer's
 * type (in C++ an overload) routes them to the converting forms below, which
 * copy the values into 32-bit ints, call the function and copy the results
 * back; the lengths are the same.  A call with int buffers and int64_t
 * pointers is the call of the function itself, the same code as without
 * these forms.  The exported functions are the 32-bit ones only.
 *
 * - ALsetparams: a word that does not fit 32 bits refuses the whole request
 *   with AL_BAD_PVBUFFER (the buffer's address as value) before anything is
 *   sent.  ALgetparams: so does a parameter word; a value word is a result,
 *   and one that does not fit is sent to the driver as 0.
 * - ALgetstatus: an item that does not fit 32 bits names no status word and
 *   is skipped, as any such item; a value word that does not fit and that the
 *   call does not fill comes back 0.
 * - ALgetframetime in C: both pointers of one type.
 * - Out of reach: taking the address of one of these functions as a pointer
 *   to a function of the long types (the address is that of the 32-bit
 *   function), and, in C, calling one through a name in parentheses, as
 *   (ALsetparams)(...), which bypasses the selection.
 * - Where long is 32 bits the same forms copy; every value fits there.
 * - A buffer longer than _AL_LONG_STACK_WORDS ints is converted on the heap;
 *   when that memory cannot be had the call fails with AL_BAD_OUT_OF_MEM.
 */

/* Pairs ALsetparams and ALgetparams serve of a buffer; pairs after them are
 * left as they are. */
#define _AL_PARAM_PAIRS 31
#define _AL_LONG_STACK_WORDS 64

/* long long is C99 and C++11; GCC and clang take it in every mode. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wlong-long"
#endif
typedef long long _ALllong;
typedef unsigned long long _ALullong;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* A failure found by a converting form, reported as the library reports. */
static _AL_INLINE int _ALlong_report(int code, const char *name, const void *address)
{
    ALerrorhandler handler = _ALerror;
    errno = code;
    if (handler) {
        if (code == AL_BAD_PVBUFFER)
            handler(code, _ALerrortab[code], name,
                    (int)(unsigned int)(uintptr_t)address);
        else
            handler(code, _ALerrortab[code], name);
    }
    return -1;
}

static _AL_INLINE int _ALlong_fits(long v)
{
    return v >= INT_MIN && v <= INT_MAX;
}

/* Room for n ints: the caller's stack array when it is large enough. */
static _AL_INLINE int *_ALlong_scratch(int *stack, int n, const char *name)
{
    int *p = stack;
    if (n > _AL_LONG_STACK_WORDS &&
        !(p = (int *)malloc((size_t)n * sizeof(int))))
        _ALlong_report(AL_BAD_OUT_OF_MEM, name, 0);
    return p;
}

static _AL_INLINE void _ALlong_release(int *stack, int *p)
{
    if (p != stack)
        free(p);
}

/* Whether the buffer arguments are ones the function refuses itself (then
 * it is called with them, so that it reports as it does). */
static _AL_INLINE int _ALlong_refused(int device, const long *buffer, int length)
{
    return device != AL_DEFAULT_DEVICE || !buffer || length < 0 || (length & 1);
}

static _AL_INLINE int _ALlong_setparams(int device, long *buffer, int length)
{
    int stack[_AL_LONG_STACK_WORDS], *words, i, rc;
    if (_ALlong_refused(device, buffer, length))
        return ALsetparams(device, buffer ? stack : 0, length);
    for (i = 0; i < length; ++i)
        if (!_ALlong_fits(buffer[i]))
            return _ALlong_report(AL_BAD_PVBUFFER, "ALsetparams", buffer);
    if (!(words = _ALlong_scratch(stack, length, "ALsetparams")))
        return -1;
    for (i = 0; i < length; ++i)
        words[i] = (int)buffer[i];
    rc = ALsetparams(device, words, length);
    _ALlong_release(stack, words);
    return rc;
}

static _AL_INLINE int _ALlong_getparams(int device, long *buffer, int length)
{
    int words[2 * _AL_PARAM_PAIRS], i, rc;
    if (_ALlong_refused(device, buffer, length))
        return ALgetparams(device, buffer ? words : 0, length);
    if (length > 2 * _AL_PARAM_PAIRS)
        length = 2 * _AL_PARAM_PAIRS;
    for (i = 0; i < length; i += 2) {
        if (!_ALlong_fits(buffer[i]))
            return _ALlong_report(AL_BAD_PVBUFFER, "ALgetparams", buffer);
        words[i] = (int)buffer[i];
        words[i + 1] = _ALlong_fits(buffer[i + 1]) ? (int)buffer[i + 1] : 0;
    }
    rc = ALgetparams(device, words, length);
    if (rc >= 0)
        for (i = 0; i < length; ++i)
            buffer[i] = words[i];
    return rc;
}

static _AL_INLINE int _ALlong_queryparams(int device, long *buffer, int length)
{
    int stack[_AL_LONG_STACK_WORDS], *words, i, rc;
    if (device != AL_DEFAULT_DEVICE || !buffer || length <= 0 || (length & 1))
        return ALqueryparams(device, buffer ? stack : 0, length);
    if (!(words = _ALlong_scratch(stack, length, "ALqueryparams")))
        return -1;
    rc = ALqueryparams(device, words, length);
    /* The result is the number of parameters; that many pairs are filled,
     * as far as the buffer goes. */
    for (i = 0; rc > 0 && i < length && i < 2 * rc; ++i)
        buffer[i] = words[i];
    _ALlong_release(stack, words);
    return rc;
}

static _AL_INLINE int _ALlong_getstatus(ALport port, long *buffer, int length)
{
    int stack[_AL_LONG_STACK_WORDS], *words, i, rc;
    if (!buffer || length < 2)
        return ALgetstatus(port, buffer ? stack : 0, length);
    if (!(words = _ALlong_scratch(stack, length, "ALgetstatus")))
        return -1;
    for (i = 0; i < length; ++i)
        words[i] = _ALlong_fits(buffer[i]) ? (int)buffer[i] : (i & 1) ? 0 : -1;
    rc = ALgetstatus(port, words, length);
    if (rc >= 0)
        for (i = 1; i < length; i += 2)
            buffer[i] = words[i];
    _ALlong_release(stack, words);
    return rc;
}

static _AL_INLINE int _ALlong_getminmax(int device, int param, long *minimum, long *maximum)
{
    int lo, hi;
    const int rc = ALgetminmax(device, param, &lo, &hi);
    if (rc >= 0) {
        *minimum = lo;
        *maximum = hi;
    }
    return rc;
}

/* The frame functions for a 64-bit type other than int64_t. */
#define _AL_FRAME_FORMS(suffix, type)                                          \
    static _AL_INLINE int _ALgetframenumber_##suffix(ALport port, type *frames) \
    {                                                                          \
        int64_t f;                                                             \
        const int rc = ALgetframenumber(port, &f);                             \
        if (rc >= 0)                                                           \
            *frames = (type)f;                                                 \
        return rc;                                                             \
    }                                                                          \
    static _AL_INLINE int _ALgetframetime_##suffix(ALport port, type *frames,   \
                                                  type *time)                  \
    {                                                                          \
        int64_t f, t;                                                          \
        const int rc = ALgetframetime(port, &f, &t);                           \
        if (rc >= 0) {                                                         \
            *frames = (type)f;                                                 \
            *time = (type)t;                                                   \
        }                                                                      \
        return rc;                                                             \
    }
_AL_FRAME_FORMS(ll, _ALllong)
_AL_FRAME_FORMS(ull, _ALullong)
#if LONG_MAX > 0x7fffffffL
_AL_FRAME_FORMS(l, long)
_AL_FRAME_FORMS(ul, unsigned long)
#define _AL_LONG_FRAME_FORMS(name) long *: _##name##_l, unsigned long *: _##name##_ul,
#else
#define _AL_LONG_FRAME_FORMS(name)
#endif
#undef _AL_FRAME_FORMS

#ifdef __cplusplus
}

/* The overloads: templates, so that a null pointer constant (0, NULL,
 * nullptr) still picks the int function. */
template <class T> struct _ALlong_only {};
template <> struct _ALlong_only<long> { typedef int type; };
template <class T> struct _ALwide_only {};
template <> struct _ALwide_only<_ALllong> { typedef int type; };
template <> struct _ALwide_only<_ALullong> { typedef int type; };
#if LONG_MAX > 0x7fffffffL
template <> struct _ALwide_only<long> { typedef int type; };
template <> struct _ALwide_only<unsigned long> { typedef int type; };
#endif

#define _AL_LONG_OVERLOAD(name, form, first)                                         \
    template <class T>                                                                \
    inline typename _ALlong_only<T>::type name(first a, T *buffer, int length)        \
    {                                                                                 \
        return form(a, buffer, length);                                               \
    }
_AL_LONG_OVERLOAD(ALsetparams, _ALlong_setparams, int)
_AL_LONG_OVERLOAD(ALgetparams, _ALlong_getparams, int)
_AL_LONG_OVERLOAD(ALqueryparams, _ALlong_queryparams, int)
_AL_LONG_OVERLOAD(ALgetstatus, _ALlong_getstatus, ALport)
#undef _AL_LONG_OVERLOAD
template <class T>
inline typename _ALlong_only<T>::type ALgetminmax(int device, int param, T *minimum, T *maximum)
{
    return _ALlong_getminmax(device, param, minimum, maximum);
}
template <class T>
inline typename _ALwide_only<T>::type ALgetframenumber(ALport port, T *frames)
{
    int64_t f;
    const int rc = ALgetframenumber(port, &f);
    if (rc >= 0)
        *frames = static_cast<T>(f);
    return rc;
}
template <class T, class U>
inline typename _ALwide_only<T>::type ALgetframetime(ALport port, T *frames, U *time)
{
    int64_t f, t;
    const typename _ALwide_only<U>::type rc = ALgetframetime(port, &f, &t);
    if (rc >= 0) {
        *frames = static_cast<T>(f);
        *time = static_cast<U>(t);
    }
    return rc;
}

#elif (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L) || \
    (defined(__GNUC__) && __GNUC__ >= 5) || defined(__clang__)

/* __extension__: _Generic is C11; GCC and clang take it in every mode. */
#define _AL_LONG_OR(p, longform, name) (__extension__ _Generic((p), long *: longform, default: name))
#define ALsetparams(device, buffer, length) \
    _AL_LONG_OR(buffer, _ALlong_setparams, ALsetparams)(device, buffer, length)
#define ALgetparams(device, buffer, length) \
    _AL_LONG_OR(buffer, _ALlong_getparams, ALgetparams)(device, buffer, length)
#define ALqueryparams(device, buffer, length) \
    _AL_LONG_OR(buffer, _ALlong_queryparams, ALqueryparams)(device, buffer, length)
#define ALgetstatus(port, buffer, length) \
    _AL_LONG_OR(buffer, _ALlong_getstatus, ALgetstatus)(port, buffer, length)
#define ALgetminmax(device, param, minimum, maximum) \
    _AL_LONG_OR(minimum, _ALlong_getminmax, ALgetminmax)(device, param, minimum, maximum)
/* int64_t first, so that it is the function itself whichever type it is. */
#define _AL_BY_FRAME_TYPE(p, name)                                                \
    (__extension__ _Generic((p), int64_t *: name,                                 \
                            default: _Generic((p), _ALllong *: _##name##_ll,      \
                                              _ALullong *: _##name##_ull,         \
                                              _AL_LONG_FRAME_FORMS(name)          \
                                              default: name)))
#define ALgetframenumber(port, frames) _AL_BY_FRAME_TYPE(frames, ALgetframenumber)(port, frames)
#define ALgetframetime(port, frames, time) \
    _AL_BY_FRAME_TYPE(frames, ALgetframetime)(port, frames, time)

#endif

#endif /* AUDIO_H */
