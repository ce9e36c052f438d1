/*
 * audio.h: the AL audio-port interface.
 *
 * The model.  A configuration (ALconfig) describes a port before it exists:
 * its queue size, sample width or float format, channels and floatmax.
 * ALopenport copies one into a port (ALport) on the audio hardware: a read
 * port brings samples from the hardware's input to the caller, a write port
 * takes them to its output.  Each port has a ring of 32-bit words shared
 * with the audio driver, which fills a read port's ring and drains a write
 * port's at the hardware's rate.  ALreadsamps and ALwritesamps convert
 * between the caller's layout and the ring's words and block until the
 * ring has the samples, or the room for them; the queue functions watch and
 * steer a ring without moving samples, and ALgetfd gives a port's
 * descriptor for the caller's own select or poll.  The device parameters
 * (rates, attenuations and the driver's own) belong to the hardware, are
 * shared by all its ports and go through the driver's master device; there
 * is one device, AL_DEFAULT_DEVICE.  Counts are in samples, every channel
 * counted, where a function says no other unit.
 *
 * Samples are interleaved, one per channel in each frame: a signed char
 * (AL_SAMPLE_8), a short (AL_SAMPLE_16) or an int from -8388608 to 8388607
 * (AL_SAMPLE_24) under AL_SAMPFMT_TWOSCOMP; a float (AL_SAMPFMT_FLOAT) or a
 * double (AL_SAMPFMT_DOUBLE) from -floatmax to floatmax.
 *
 * Errors.  Every function reports a failure the same way: it stores an
 * error code (the AL_BAD_* names below) as the calling thread's error
 * number (errno, read with oserror()), calls the installed error handler
 * with the code, the message format from _ALerrortab, its own name and at
 * most one value, and returns -1, a null pointer or 0.0.  It reports once,
 * for the first check that fails, and a failed call changes nothing.
 *
 * Threads.  The library creates no threads.  Its only locks guard its
 * tables of the open ports and the live configurations, held for a lookup
 * or a change of the table and never across a wait (and the capture
 * method's first call runs once, the other threads making it at the same
 * time waiting for it).  A configuration or a port is used by one thread
 * at a time (except as ALcloseport and the queue functions say); different
 * ones may be used by different threads at once.  The error number is per
 * thread; the error handler is one pointer for the process, read and
 * replaced atomically (see
 * ALseterrorhandler).  The driver runs each command under its own lock, so
 * ports may be opened and parameters read and set from several threads.
 *
 * Fork.  A child of fork() starts with an audio driver of its own, as a
 * new process would: the ports it opens work as in any process.  The ports
 * it inherited are the parent's (their rings are shared with the parent's
 * ports): the child may close them with ALcloseport, which releases only
 * the child's copy and leaves the parent's port streaming, and must make no
 * other call on them; a transfer there would move the parent's samples.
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
 * null sample buffer or result pointer is refused as AL_BAD_PVBUFFER, with
 * the address 0 as value), AL_BAD_COUNT_NEG (13; a negative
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
#define AL_PARAM_KIND_LEVEL 4          /* a level, 0 to 255 (gains, input attenuations) */
#define AL_PARAM_KIND_CHOICE 5         /* one of a few values (mute, monitor, input source) */
#define AL_PARAM_KIND_READONLY_COUNT 6 /* a count the driver reports (ports in use) */

/*
 * ==== The functions ======================================================
 *
 * Each function below is documented in one block:
 *   Does      what it does
 *   Params    each parameter
 *   Returns   the result on success, and the failure value
 *   Errors    the codes it can report (AL_BAD_* names, with their numbers)
 *   Blocks    whether the call can wait, and on what
 *   Threads   what it allows from several threads
 * A function reports at most one code, that of the first check it fails,
 * in the order listed.  "The port check" is AL_BAD_PORT (1), with the
 * handle as value, for a handle that is null or not an open port; "the
 * configuration check" is AL_BAD_CONFIG (2) likewise for a configuration.
 * Both checks look the handle up in the library's table of the ports now
 * open or set of the configurations now live, and read nothing through a
 * handle that is not there: a closed port, a freed configuration, a handle
 * of the other kind or any other pointer fails the check and is left alone.
 * One case is beyond them: once a port is closed or a configuration freed,
 * the next ALopenport or ALnewconfig may get a record at the same address,
 * and the old handle, equal to the new one, then reaches the new record.
 * Drop a handle when you close or free it.
 */

/*
 * ALerrorhandler: the type of an error handler, called once per failure
 * with the code, the message format (_ALerrortab[code]), then the
 * reporting function's name and, for the codes that carry one, a value: an
 * int for every "%d" format, a string for codes 4 (the master device path)
 * and 5 (the direction string).  Its result is ignored.
 *
 * A handler may take the code as a long instead, as many programs declare
 * theirs: void handler(long code, const char *format, ...).  ALseterrorhandler
 * takes either kind (below) and the library calls each with the type of code
 * it was declared with; the other arguments are the same.
 *
 * _ALerror: the installed handler; null means none.  Initially the default
 * handler, which prints "_ALerror: code=<code in hex> " and then the
 * message to the standard error stream, one line per failure.  A handler
 * taking a long is held here as its address converted to ALerrorhandler.
 * _ALerrortab: the message formats by code; entries 12, 13 and 20 are null.
 */
typedef void (*ALerrorhandler)(int code, const char *format, ...);

AL_API extern ALerrorhandler _ALerror;
AL_API extern const char *_ALerrortab[AL_NERRORS];

/*
 * ALseterrorhandler
 * Does      installs the handler called at every failure.  With no handler
 *           (null) failures print nothing and still set the error number
 *           and return their failure values.
 * Params    handler  the new handler, or null for none: an ALerrorhandler,
 *                    or a handler taking the code as a long (in C also one
 *                    defined without a prototype, as in
 *                    void handler(code, format) long code; char *format;
 *                    which is called as one taking a long).  In C a _Generic
 *                    selection on the argument's type picks the kind, in C++
 *                    an overload; either way the call compiles without a
 *                    conversion or a warning.  The name is then a macro, as
 *                    those of the functions under "long buffers" below are,
 *                    and a program's own declaration of it is taken as
 *                    theirs are.
 * Returns   the handler installed before (null included); never fails.  It
 *           is an ALerrorhandler whatever kind it is: one that takes a long
 *           comes back as its address converted.  Handed back to
 *           ALseterrorhandler (or stored in _ALerror), it is installed again
 *           as the kind it was first installed as, for the library remembers
 *           every handler installed as taking a long; to call it yourself,
 *           convert it back to its own type first.
 * Errors    none.
 * Blocks    no.
 * Threads   the handler is one process-wide pointer, _ALerror itself, read
 *           atomically at every report and replaced atomically: a report
 *           on another thread reaches the old handler or the new one, whole,
 *           and one that follows the replacement in that thread's order (a
 *           report made after it has seen something stored after the
 *           replacement) reaches the new one.  A program that reads or
 *           assigns _ALerror by name does so without that guarantee.  The
 *           handler runs on the thread that failed.
 */
AL_API ALerrorhandler ALseterrorhandler(ALerrorhandler handler);

/* The forms behind ALseterrorhandler for the other kinds of handler, and the
 * report of a failure that this header's converting forms find themselves;
 * called through the header, not by name. */
typedef void (*_ALlongerrorhandler)(long code, const char *format, ...);
AL_API ALerrorhandler _ALseterrorhandler_long(_ALlongerrorhandler handler);
#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 202000L)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstrict-prototypes"
#endif
typedef void (*_ALkrerrorhandler)();
AL_API ALerrorhandler _ALseterrorhandler_kr(_ALkrerrorhandler handler);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#endif
AL_API void _ALreport(int code, const char *name, int values, int value);

/*
 * ---- Configurations ----
 * A configuration is a heap record the caller owns from ALnewconfig or
 * ALgetconfig until ALfreeconfig.  Its functions touch that record alone:
 * they never block, and different configurations may be used by different
 * threads at once; one configuration, by one thread at a time (the get
 * functions alone may run side by side).
 *
 * One configuration is the library's: _ALdefault_config, the record of the
 * defaults (exported data, declared in lib/records.h), live for the life
 * of the library.  Every function here takes its address as a
 * configuration; what the set functions store in it is what ALnewconfig
 * copies and what ALopenport opens with when given no configuration, so
 * those two read it as the get functions do (not while another thread sets
 * it).  ALfreeconfig refuses it with AL_BAD_CONFIG (2), for it was never
 * allocated, and it stays.
 */

/*
 * ALnewconfig
 * Does      makes a configuration with the defaults: a queue of 100000
 *           samples, AL_SAMPLE_16, AL_SAMPFMT_TWOSCOMP, AL_STEREO,
 *           floatmax 1.0, AL_DEFAULT_DEVICE, port style 0.
 * Params    none.
 * Returns   the configuration, which the caller frees with ALfreeconfig;
 *           or null.
 * Errors    AL_BAD_OUT_OF_MEM (6).
 * Blocks    no.
 * Threads   any number at once.
 */
AL_API ALconfig ALnewconfig(void);

/*
 * ALfreeconfig
 * Does      frees a configuration; ports opened with it are not affected.
 * Params    config  the configuration; invalid afterwards
 * Returns   0, or -1.
 * Errors    AL_BAD_CONFIG (2), a second free of the same handle included
 *           (unless a new configuration has been made at its address since).
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALfreeconfig(ALconfig config);

/*
 * ALsetqueuesize, ALgetqueuesize
 * Does      set and get the queue size: how many samples (every channel
 *           counted) a port's ring holds.  A read port holds up to that
 *           many unread samples (the driver drops newer ones when it is
 *           full), a write port up to that many unplayed ones.
 * Params    config  the configuration
 *           size    1 to 262139
 * Returns   set: 0, or -1; get: the size, or -1.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_QSIZE (10) for a size out of range.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetqueuesize(ALconfig config, int size);
AL_API int ALgetqueuesize(ALconfig config);

/*
 * ALsetwidth, ALgetwidth
 * Does      set and get the width of an integer sample: AL_SAMPLE_8 (a
 *           signed char), AL_SAMPLE_16 (a short) or AL_SAMPLE_24 (an int
 *           from -8388608 to 8388607).  The width is unused under
 *           AL_SAMPFMT_FLOAT and AL_SAMPFMT_DOUBLE.  32 and 64 are accepted
 *           but name no integer layout: ALopenport and ALsetconfig refuse
 *           them under AL_SAMPFMT_TWOSCOMP.
 * Params    config  the configuration
 *           width   AL_SAMPLE_8, AL_SAMPLE_16, AL_SAMPLE_24, 32 or 64
 * Returns   set: 0, or -1; get: the width, or -1.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_WIDTH (8) for any other width.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetwidth(ALconfig config, int width);
AL_API int ALgetwidth(ALconfig config);

/*
 * ALsetsampfmt, ALgetsampfmt
 * Does      set and get the sample format: AL_SAMPFMT_TWOSCOMP (integers of
 *           the width above), AL_SAMPFMT_FLOAT (float) or AL_SAMPFMT_DOUBLE
 *           (double, both scaled by floatmax).
 * Params    config  the configuration
 *           format  one of the three
 * Returns   set: 0, or -1; get: the format, or -1.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_SAMPFMT (19) for any other format.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetsampfmt(ALconfig config, int format);
AL_API int ALgetsampfmt(ALconfig config);

/*
 * ALsetchannels, ALgetchannels
 * Does      set and get the samples per frame, interleaved in the caller's
 *           buffers.  A mono read port gives the mean of the hardware's two
 *           channels; a four-channel port runs on four hardware channels
 *           where the driver has them and on two otherwise.
 * Params    config    the configuration
 *           channels  AL_MONO, AL_STEREO or AL_4CHANNEL
 * Returns   set: 0, or -1; get: the channels, or -1.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_CHANNELS (17) for any other count.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetchannels(ALconfig config, int channels);
AL_API int ALgetchannels(ALconfig config);

/*
 * ALsetfloatmax, ALgetfloatmax
 * Does      set and get the float value that means full scale for the float
 *           and double formats: samples from -floatmax to floatmax; written
 *           samples beyond it clip.
 * Params    config    the configuration
 *           floatmax  any value but zero (-0.0 included); NaN and the
 *                     infinities are kept as they are
 * Returns   set: 0, or -1; get: floatmax, or 0.0 on failure.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_FLOATMAX (22) for zero.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetfloatmax(ALconfig config, double floatmax);
AL_API double ALgetfloatmax(ALconfig config);

/*
 * ALsetdevice, ALgetdevice
 * Does      set and get the device; there is one, AL_DEFAULT_DEVICE.
 * Params    config  the configuration
 *           device  AL_DEFAULT_DEVICE
 * Returns   set: 0, or -1; get: the device, or -1.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_DEVICE (3) for any other device.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetdevice(ALconfig config, int device);
AL_API int ALgetdevice(ALconfig config);

/*
 * ALsetportstyle, ALgetportstyle
 * Does      set and get the port style: 0, a ring of one word more than
 *           the queue needs, so that a full queue fits; 1, a ring of just
 *           the queue's words (it holds one word less).
 * Params    config  the configuration
 *           style   0 or 1
 * Returns   set: 0, or -1; get: the style, or -1.
 * Errors    AL_BAD_CONFIG (2); set: AL_BAD_PORTSTYLE (23) for any other style.
 * Blocks    no.
 * Threads   one thread at a time per configuration.
 */
AL_API int ALsetportstyle(ALconfig config, int style);
AL_API int ALgetportstyle(ALconfig config);

/*
 * ---- Ports ----
 * A port is owned by the caller from ALopenport until ALcloseport.  The
 * library takes no lock for it: one thread at a time uses a port, except
 * that ALgetfilled, ALgetfillable and ALgetfillpoint only read and may
 * watch a port on which another thread streams, and that ALcloseport may
 * close a port under calls on other threads (see there).  Different ports
 * may be used by different threads at once.
 */

/*
 * ALopenport
 * Does      opens a port on the audio hardware: asks the driver for a port
 *           node (the driver has eight), agrees the hardware channels, maps
 *           the ring and attaches it.  A failing open releases all it had
 *           acquired before it reports.
 * Params    name       a label, at most 19 characters (longer ones are cut);
 *                      null for none
 *           direction  a string whose first character is 'r' (read: from
 *                      the hardware to the caller) or 'w' (write)
 *           config     the port's configuration, or null for the defaults
 *                      (see ALnewconfig); it is copied, so the caller may
 *                      free it at once
 * Returns   the port, or null.
 * Errors    the configuration check, for a config that is not null;
 *           AL_BAD_DIRECTION (5) with the string; AL_BAD_WIDTH (8) for a
 *           width 32 or 64 under AL_SAMPFMT_TWOSCOMP; AL_BAD_OUT_OF_MEM (6);
 *           AL_BAD_DEVICE_ACCESS (4) when the driver's master device cannot
 *           be opened (a wrong driver setting, for one); AL_BAD_NO_PORTS (7)
 *           when every port node is in use, or when 32 ports are open in
 *           the process (the library's table of them); AL_BAD_QSIZE (10)
 *           with the queue size when the ring would not hold one hardware
 *           frame beside the word a ring keeps empty (a stereo queue of 1,
 *           or 2 under port style 1; a mono queue of 1 under port style 1;
 *           a four-channel queue below 4, or 5 under port style 1, and
 *           below 3, or 5, when the driver serves two hardware channels),
 *           or when the driver refuses the ring as too large;
 *           AL_BAD_ILLEGAL_STATE (9) for another refusal of the driver.
 * Blocks    no (it waits only for the driver's lock).
 * Threads   several threads may open ports at once.
 */
AL_API ALport ALopenport(const char *name, const char *direction, ALconfig config);

/*
 * ALcloseport
 * Does      closes a port and frees its record.  Samples still queued on a
 *           write port are not played: wait for ALgetfilled to reach 0
 *           first.  From its start the port is closed to every other call:
 *           a call that begins fails the port check, and a call inside the
 *           port (ALreadsamps or ALwritesamps waiting or moving samples, or
 *           any other) returns -1 with AL_BAD_PORT (1); the record, the
 *           ring and the descriptor are released once no call is inside.
 * Params    port  the port; invalid afterwards
 * Returns   0, or -1.
 * Errors    the port check; a second close of the same handle, or one
 *           while another thread is closing the port, fails it.
 * Blocks    until the calls inside the port have returned (a waiting
 *           transfer is woken at once), and when it closes the last open
 *           port, until the driver's output is complete (an output file
 *           written, a sound device drained).
 * Threads   any thread may close a port while others use it.  Not from an
 *           error handler called by a function on the same port: the close
 *           would wait for that call.  A select or poll of your own on the
 *           port's descriptor (ALgetfd) is not woken; do not wait on it
 *           past the close.
 */
AL_API int ALcloseport(ALport port);

/*
 * ALgetconfig
 * Does      makes a new configuration holding the port's.
 * Params    port  the port
 * Returns   the configuration, which the caller frees with ALfreeconfig;
 *           or null.
 * Errors    the port check; AL_BAD_OUT_OF_MEM (6).
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API ALconfig ALgetconfig(ALport port);

/*
 * ALsetconfig
 * Does      changes the sample width, format and floatmax of an open port
 *           to those of config; the samples already queued keep their
 *           values.  Queue size, channels and device cannot change.
 * Params    port    the port
 *           config  a configuration with the port's queue size, channels
 *                   and device
 * Returns   0, or -1; nothing changes on failure.
 * Errors    the port check, then the configuration check; AL_BAD_DEVICE
 *           (3), AL_BAD_QSIZE (10) or AL_BAD_CHANNELS (17), with config's
 *           value, when that value differs from the port's; AL_BAD_WIDTH
 *           (8) for a width 32 or 64 under AL_SAMPFMT_TWOSCOMP.
 * Blocks    no.
 * Threads   not while another thread transfers on the port.
 */
AL_API int ALsetconfig(ALport port, ALconfig config);

/*
 * ALgetfd
 * Does      gives the port's descriptor, for the caller's own select or
 *           poll beside other descriptors: a read port's is readable, a
 *           write port's writable, while the ring holds at least the fill
 *           point's samples or room for them (ALsetfillpoint).  Only wait
 *           on it: do not read, write or close it.
 * Params    port  the port
 * Returns   the descriptor, or -1.
 * Errors    the port check.
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API int ALgetfd(ALport port);

/*
 * ALreadsamps, ALwritesamps
 * Does      move count samples from the port's ring into buffer (read
 *           port) or from buffer into the ring (write port), converting
 *           between the configuration's layout and the hardware's words.
 * Params    port    an open port of that direction
 *           buffer  count samples in the configuration's layout, the
 *                   channels of a frame side by side; may be null when
 *                   count is 0
 *           count   samples, every channel counted; on a four-channel port
 *                   a multiple of 4; 0 returns at once
 * Returns   0 once all count samples have moved, or -1.
 * Errors    in this order: the port check, also when ALcloseport closes
 *           the port while the call waits or moves samples (some may have
 *           moved); AL_BAD_TRANSFER_SIZE (21) for a negative count, or one
 *           that is not whole frames of a four-channel port;
 *           AL_BAD_ILLEGAL_STATE (9) at once for a port of the other
 *           direction, whatever the count; AL_BAD_PVBUFFER (14) with the
 *           address 0 for a null buffer and a count above 0 (nothing moved
 *           on any of these but the close).
 * Blocks    until all count samples have moved: while the ring has none
 *           to read or no room to write, the call stores a fill point and
 *           waits on the port's descriptor, with no timeout.  The driver
 *           moves frames at the port's rate, so a call of n frames takes
 *           about n / rate seconds once the queue is empty (read) or full
 *           (write).  A signal does not end the wait; ALcloseport on
 *           another thread does.
 * Threads   one thread per port; other ports stream in other threads.
 */
AL_API int ALreadsamps(ALport port, void *buffer, int count);
AL_API int ALwritesamps(ALport port, const void *buffer, int count);

/*
 * ALgetfilled, ALgetfillable
 * Does      count the samples (every channel counted) in the queue now:
 *           filled, those waiting to be read (read port) or to be played
 *           (write port); fillable, the room left.  A write port has played
 *           all it was given when ALgetfilled is 0.
 * Params    port  an open port
 * Returns   the count, or -1.
 * Errors    the port check.
 * Blocks    no.
 * Threads   they only read, and may watch a port another thread streams on.
 */
AL_API int ALgetfilled(ALport port);
AL_API int ALgetfillable(ALport port);

/*
 * ALgetfillpoint, ALsetfillpoint
 * Does      get and set the fill point, in samples: the level at which the
 *           port's descriptor becomes ready (ALgetfd), samples queued on a
 *           read port or room on a write port.  Every wait of ALreadsamps
 *           and ALwritesamps sets it anew.
 * Params    port       the port
 *           fillpoint  samples; no range is checked, but a fill point
 *                      whose ring words leave the int range is clamped:
 *                      the words to N - 2147483647 .. 2147483647, N the
 *                      ring's words, and get gives the clamped value back
 * Returns   get: the fill point, or -1; set: 0, or -1.
 * Errors    the port check.
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API int ALgetfillpoint(ALport port);
AL_API int ALsetfillpoint(ALport port, int fillpoint);

/*
 * ALflush
 * Does      discards queued samples, the oldest first: up to count ring
 *           words (hardware samples: two a frame on a mono or stereo port),
 *           as far as the queue holds them, in whole hardware frames so
 *           that the channels keep their places: a mono or four-channel
 *           read port rounds count down to a multiple of the hardware
 *           channels (an odd count, on two), and on a write port the driver
 *           drops whole frames of what it holds.  A stereo read port, which
 *           reads word by word, drops words as counted.
 * Params    port   the port
 *           count  ring words, 0 or more
 * Returns   0, or -1.
 * Errors    the port check; AL_BAD_FILLPOINT (11) for a negative count;
 *           write port: AL_BAD_ILLEGAL_STATE (9) when the driver refuses.
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API int ALflush(ALport port, int count);

/*
 * ALgetframenumber
 * Does      gives the number of the next frame the caller reads (read port)
 *           or writes (write port), counted by the driver from the port's
 *           first frame: the frames the driver has moved, less (read) or
 *           plus (write) those queued.
 * Params    port         the port
 *           framenumber  where the number is stored
 * Returns   0, or -1 (nothing stored).
 * Errors    the port check; AL_BAD_PVBUFFER (14) with the address 0 for a
 *           null framenumber; AL_BAD_NOT_IMPLEMENTED (0) when the driver
 *           cannot count.
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API int ALgetframenumber(ALport port, int64_t *framenumber);

/*
 * ALgetframetime
 * Does      gives a frame count of the port and the time it was reached:
 *           the frames the driver has moved, and the CLOCK_MONOTONIC time
 *           in nanoseconds at which the last of them moved.  On a port
 *           whose side is a sound device that runs in real time (ALSA, on
 *           a clock that is not the manual one), the count is instead that of the device's converter
 *           at the returned time: on a write port the frames the DAC has
 *           played, those taken from the ring less those still held below
 *           it (in the device and in the driver's resampler), never more
 *           than the frames taken; on a read port the frames the ADC has
 *           taken, those put into the ring plus those still held below
 *           it, never fewer.  It never goes backwards.
 *           How a program gets the whole latency: ALgetfilled stays the
 *           count of the ring alone; the frame number of the next frame
 *           written (ALgetframenumber) less this count, over the rate, is
 *           the time from the returned time until that frame is heard,
 *           ring and device together: it is heard at
 *           time + (number - framenumber) * 1e9 / rate nanoseconds.
 *           On a read port the next frame read was taken at
 *           time - (framenumber - number) * 1e9 / rate.
 * Params    port         the port
 *           framenumber  where the frame count is stored
 *           time         where the time is stored
 * Returns   0, or -1 (nothing stored).
 * Errors    the port check; AL_BAD_PVBUFFER (14) with the address 0 when
 *           either pointer is null; AL_BAD_NOT_IMPLEMENTED (0) when the
 *           driver cannot count.
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API int ALgetframetime(ALport port, int64_t *framenumber, int64_t *time);

/*
 * ALgetstatus
 * Does      reads the port's status: buffer holds (item, value) pairs, and
 *           the value of each known item is filled in: 0 the overruns
 *           (frames the driver dropped because a read port's ring was full),
 *           1 the underruns (frames of silence played because a write
 *           port's ring was empty), 2 the port's rate in Hz, 3 whether the
 *           ring is attached (1 or 0), 4 the hardware channels.  Other
 *           items, and an odd last word, are left as they are.
 * Params    port    the port
 *           buffer  length ints; may be null when length is below 2
 *           length  ints in buffer; below 2 (negative included) no pair
 *                   is walked
 * Returns   0, or -1 (buffer unchanged).
 * Errors    the port check; AL_BAD_PVBUFFER (14) with the address 0 for a
 *           null buffer with a length of 2 or more; AL_BAD_ILLEGAL_STATE
 *           (9) when the driver refuses.
 * Blocks    no.
 * Threads   one thread at a time per port.
 */
AL_API int ALgetstatus(ALport port, int *buffer, int length);

/*
 * ---- Device parameters ----
 * The hardware's global parameters, shared by every port and process that
 * uses the driver.  Each of these functions opens the driver's master
 * device on entry and closes it before it returns.  They never wait for
 * audio; the driver runs each request whole under its lock, so they may be
 * called from several threads at once (ALgetname's answer excepted).
 * device is always AL_DEFAULT_DEVICE.  The checks run in this order: the
 * device, AL_BAD_DEVICE (3); for the buffer functions, a null buffer
 * AL_BAD_PVBUFFER (14), a negative length AL_BAD_BUFFERLENGTH_NEG (15), an
 * odd one AL_BAD_BUFFERLENGTH_ODD (16); then the open of the master
 * device, AL_BAD_DEVICE_ACCESS (4) with its path.
 */

/*
 * ALsetparams
 * Does      sets parameters: buffer holds (parameter, value) pairs, of
 *           which the first 31 are sent to the driver in one request and
 *           the rest ignored.  The driver takes the request whole or not
 *           at all.  AL_INPUT_RATE, AL_OUTPUT_RATE: a rate in Hz, rounded
 *           to the nearest rate the hardware runs on its own clock (the
 *           lower one when halfway; below 3675 Hz, the lowest, 3675 Hz), so
 *           that a rate in Hz never turns AES sync on, or a symbolic rate;
 *           a value that names no
 *           rate (0, a negative value that is no symbolic rate, or
 *           AL_RATE_FOLLOW_INPUT for the input) leaves that pair out.  AL_INPUT_AES_SYNC, AL_OUTPUT_AES_SYNC: AL_AES_SYNC_ON
 *           sets that rate to follow the AES input; AL_AES_SYNC_OFF leaves
 *           the pair out.  The attenuations: an index, 0 to 255, values
 *           beyond taking the nearest end.  Other parameters reach the
 *           driver as they are.
 * Params    device  AL_DEFAULT_DEVICE
 *           buffer  length ints, read only
 *           length  ints in buffer, even
 * Returns   0, or -1 (no parameter changed).
 * Errors    the checks above; AL_BAD_ILLEGAL_STATE (9) when the driver
 *           refuses the request: a parameter it does not know, a read-only
 *           one, or a value out of its range.
 * Blocks    no.
 * Threads   any number at once.
 */
AL_API int ALsetparams(int device, int *buffer, int length);

/*
 * ALgetparams
 * Does      reads parameters: for each of the first 31 (parameter, value)
 *           pairs of buffer, stores the parameter's value in the value
 *           word; the rest are left as they are.  Rates read back in Hz or
 *           as the symbolic rate that was set; the AES sync parameters as
 *           AL_AES_SYNC_ON or _OFF; the attenuations as indices 0 to 255.
 * Params    device  AL_DEFAULT_DEVICE
 *           buffer  length ints
 *           length  ints in buffer, even
 * Returns   0, or -1 (buffer unchanged).
 * Errors    the checks above; AL_BAD_ILLEGAL_STATE (9) when the driver
 *           refuses, as for a parameter it does not know.
 * Blocks    no.
 * Threads   any number at once.
 */
AL_API int ALgetparams(int device, int *buffer, int length);

/*
 * ALqueryparams
 * Does      lists the driver's parameters: fills buffer with (parameter,
 *           kind) pairs, as many as fit: the kind of a parameter named above
 *           is an AL_PARAM_KIND_* value.
 * Params    device  AL_DEFAULT_DEVICE
 *           buffer  length ints; may be null when length is 0
 *           length  ints in buffer, even; 0 asks only how many there are
 * Returns   the number of parameters the driver has (which may be more
 *           than the buffer holds), or -1.
 * Errors    the checks above (a null buffer only with a length above 0);
 *           AL_BAD_ILLEGAL_STATE (9) when the driver refuses.
 * Blocks    no.
 * Threads   any number at once.
 */
AL_API int ALqueryparams(int device, int *buffer, int length);

/*
 * ALgetminmax, ALgetdefault, ALgetname
 * Does      give a parameter's range, default and name as the driver
 *           states them, untranslated: a rate parameter's range is the
 *           driver's rate codes and an attenuation's its multipliers
 *           (ALgetparams gives Hz and indices).
 * Params    device   AL_DEFAULT_DEVICE
 *           param    a parameter ALqueryparams lists
 *           minimum, maximum  where the range is stored
 * Returns   ALgetminmax: 0, or -1 (nothing stored); ALgetdefault: the
 *           default, never negative, or -1; ALgetname: the name in a
 *           32-byte buffer of the library's, or null.
 * Errors    the device check; ALgetminmax: AL_BAD_PVBUFFER (14) with the
 *           address 0 for a null minimum or maximum; the open; AL_BAD_PARAM
 *           (18) with param for a parameter the driver does not know;
 *           AL_BAD_ILLEGAL_STATE (9) for another refusal.
 * Blocks    no.
 * Threads   any number at once, but ALgetname's buffer is one for the
 *           process: every successful call, in any thread, overwrites it.
 *           Copy the name before another call can run.
 */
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
 * - The names are function-like macros (variadic) in C, and in C++ on ELF
 *   targets of GCC and clang; a name with no call after it is the function
 *   itself (&ALsetparams, a pointer initialised with it, auto in C++).  A
 *   buffer written as a compound literal is one argument, its commas
 *   included, and a compound literal of longs is a long buffer.  A program's
 *   own declaration of one: in C++ any declaration; in C one without a
 *   prototype (extern int ALgetparams();), or one with a prototype whose
 *   name is in parentheses (extern int (ALsetparams)(int, int *, int);).
 *   A prototype with the bare name meets the macro, whose selection is an
 *   expression and no declarator, and does not compile: in C a type reaches
 *   only such a selection, and the preprocessor cannot tell a list of types
 *   from a list of arguments.  C90 with -pedantic warns that the empty
 *   argument list of a declaration without a prototype is undefined there.
 * - Out of reach: taking the address of one of these functions as a pointer
 *   to a function of the long types (the address is that of the 32-bit
 *   function), and, in C, calling one through a name in parentheses, as
 *   (ALsetparams)(...), which bypasses the selection.
 * - In C, a compiler without __builtin_choose_expr (of neither GCC nor
 *   clang) splits a compound literal's commas: there the buffer is passed as
 *   a name or an address.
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
    _ALreport(code, name, code == AL_BAD_PVBUFFER,
              (int)(unsigned int)(uintptr_t)address);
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
    int lo = 0, hi = 0;
    /* A null result goes through as null, for the function to refuse. */
    const int rc = ALgetminmax(device, param, minimum ? &lo : 0, maximum ? &hi : 0);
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
        int64_t f = 0;                                                         \
        const int rc = ALgetframenumber(port, frames ? &f : 0);                \
        if (rc >= 0)                                                           \
            *frames = (type)f;                                                 \
        return rc;                                                             \
    }                                                                          \
    static _AL_INLINE int _ALgetframetime_##suffix(ALport port, type *frames,   \
                                                  type *time)                  \
    {                                                                          \
        int64_t f = 0, t = 0;                                                  \
        const int rc = ALgetframetime(port, frames ? &f : 0, time ? &t : 0);   \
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

/*
 * C++: overloads, templates so that a null pointer constant (0, NULL,
 * nullptr) still picks the int function.  On ELF targets of GCC and clang
 * the overloads are not the functions' names but _ALcall_ names that the
 * function-like macros below send calls to, beside a declaration of the
 * function itself under that name (its symbol the function's): a function's
 * name where no call follows it (&ALsetparams, a pointer initialised with
 * it) is then that one function, and a program's own declaration of one
 * (extern "C" int ALsetparams(int, int *, int);) declares it again.
 * Elsewhere the overloads carry the functions' names.
 */
template <class T> struct _ALlong_only {};
template <> struct _ALlong_only<long> { typedef int type; };
template <class T> struct _ALwide_only {};
template <> struct _ALwide_only<_ALllong> { typedef int type; };
template <> struct _ALwide_only<_ALullong> { typedef int type; };
#if LONG_MAX > 0x7fffffffL
template <> struct _ALwide_only<long> { typedef int type; };
template <> struct _ALwide_only<unsigned long> { typedef int type; };
#endif

#if defined(__ELF__) && defined(__GNUC__) && !defined(AL_BUILDING_LIBRARY)
#define _AL_CALL_NAMES 1
#define _AL_CALLS(name) _ALcall_##name
extern "C" {
int _ALcall_setparams(int device, int *buffer, int length) __asm__("ALsetparams");
int _ALcall_getparams(int device, int *buffer, int length) __asm__("ALgetparams");
int _ALcall_queryparams(int device, int *buffer, int length) __asm__("ALqueryparams");
int _ALcall_getstatus(ALport port, int *buffer, int length) __asm__("ALgetstatus");
int _ALcall_getminmax(int device, int param, int *minimum, int *maximum)
    __asm__("ALgetminmax");
int _ALcall_getframenumber(ALport port, int64_t *frames) __asm__("ALgetframenumber");
int _ALcall_getframetime(ALport port, int64_t *frames, int64_t *time)
    __asm__("ALgetframetime");
ALerrorhandler _ALcall_seterrorhandler(ALerrorhandler handler) __asm__("ALseterrorhandler");
}
#else
#define _AL_CALLS(name) AL##name
#endif

#define _AL_LONG_OVERLOAD(name, form, first)                                         \
    template <class T>                                                                \
    inline typename _ALlong_only<T>::type _AL_CALLS(name)(first a, T *buffer, int length) \
    {                                                                                 \
        return form(a, buffer, length);                                               \
    }
_AL_LONG_OVERLOAD(setparams, _ALlong_setparams, int)
_AL_LONG_OVERLOAD(getparams, _ALlong_getparams, int)
_AL_LONG_OVERLOAD(queryparams, _ALlong_queryparams, int)
_AL_LONG_OVERLOAD(getstatus, _ALlong_getstatus, ALport)
#undef _AL_LONG_OVERLOAD
template <class T>
inline typename _ALlong_only<T>::type _AL_CALLS(getminmax)(int device, int param, T *minimum,
                                                           T *maximum)
{
    return _ALlong_getminmax(device, param, minimum, maximum);
}
template <class T>
inline typename _ALwide_only<T>::type _AL_CALLS(getframenumber)(ALport port, T *frames)
{
    int64_t f = 0;
    const int rc = ALgetframenumber(port, frames ? &f : 0);
    if (rc >= 0)
        *frames = static_cast<T>(f);
    return rc;
}
template <class T, class U>
inline typename _ALwide_only<T>::type _AL_CALLS(getframetime)(ALport port, T *frames, U *time)
{
    int64_t f = 0, t = 0;
    const typename _ALwide_only<U>::type rc =
        ALgetframetime(port, frames ? &f : 0, time ? &t : 0);
    if (rc >= 0) {
        *frames = static_cast<T>(f);
        *time = static_cast<U>(t);
    }
    return rc;
}
/* A handler taking a long; a template, so that a null pointer constant picks
 * the function itself. */
template <class T> struct _ALlong_handler_only {};
template <> struct _ALlong_handler_only<long> { typedef ALerrorhandler type; };
template <class T>
inline typename _ALlong_handler_only<T>::type _AL_CALLS(seterrorhandler)(
    void (*handler)(T code, const char *format, ...))
{
    return _ALseterrorhandler_long(handler);
}
#undef _AL_CALLS

#ifdef _AL_CALL_NAMES
/* Variadic, so that the commas of a braced argument split nothing. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvariadic-macros"
#define ALsetparams(...) _ALcall_setparams(__VA_ARGS__)
#define ALgetparams(...) _ALcall_getparams(__VA_ARGS__)
#define ALqueryparams(...) _ALcall_queryparams(__VA_ARGS__)
#define ALgetstatus(...) _ALcall_getstatus(__VA_ARGS__)
#define ALgetminmax(...) _ALcall_getminmax(__VA_ARGS__)
#define ALgetframenumber(...) _ALcall_getframenumber(__VA_ARGS__)
#define ALgetframetime(...) _ALcall_getframetime(__VA_ARGS__)
#define ALseterrorhandler(...) _ALcall_seterrorhandler(__VA_ARGS__)
#pragma GCC diagnostic pop
#endif

#elif (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L) || \
    (defined(__GNUC__) && __GNUC__ >= 5) || defined(__clang__)

/*
 * C: a _Generic selection on one argument's type picks the function that
 * the call's arguments go to.  The macros are variadic (GCC and clang take
 * that in C89 too), and the argument looked at is split from the others by
 * the compiler, as a call's arguments are (__builtin_choose_expr, where the
 * compiler has it): the preprocessor splits at every comma outside
 * parentheses, a compound literal's braces included, and a buffer written
 * as one, (int[]){AL_INPUT_RATE, 8000}, is then one argument all the same.
 * Neither the selection nor the argument it looks at is evaluated: each
 * argument is evaluated once, by the call.
 *
 * A name with no arguments at all, as a declaration without a prototype
 * (extern int ALgetparams();) has it, stays that declaration: the function
 * itself, no selection.
 */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvariadic-macros"
#endif

#define _AL_REST(first, ...) __VA_ARGS__
#define _AL_REST2(first, ...) _AL_REST(__VA_ARGS__)
#if defined(__GNUC__) || defined(__clang__)
#define _AL_FIRST_OF(...) __builtin_choose_expr(1, __VA_ARGS__)
#else
#define _AL_FIRST_OF(...) _AL_FIRST_OF_(__VA_ARGS__, ~)
#define _AL_FIRST_OF_(first, ...) first
#endif
/* The second of three arguments, the third of four, the second of two. */
#define _AL_ARG2_OF_3(...) _AL_FIRST_OF(_AL_REST(__VA_ARGS__))
#define _AL_ARG3_OF_4(...) _AL_FIRST_OF(_AL_REST2(__VA_ARGS__))
#define _AL_ARG2_OF_2(...) (_AL_REST(__VA_ARGS__))

/* 1 for no arguments (one empty one), else 0: the second of "the arguments,
 * _AL_PROBE" is _AL_PROBE, whose comma _AL_IS_PROBE sees, only when there
 * is no comma among the arguments; every call has one. */
#define _AL_PROBE ~, 1
#define _AL_SECOND(a, b, ...) b
#define _AL_IS_PROBE(...) _AL_SECOND(__VA_ARGS__, 0, ~)
#define _AL_NO_ARGS(...) _AL_IS_PROBE(_AL_SECOND(__VA_ARGS__, _AL_PROBE, ~))
#define _AL_CAT(a, b) _AL_CAT_(a, b)
#define _AL_CAT_(a, b) a##b

/* name(arguments) through select(name, form, the argument pick gives), or
 * name() for none. */
#define _AL_CALL(name, select, form, pick, ...) \
    _AL_CAT(_AL_CALL_, _AL_NO_ARGS(__VA_ARGS__))(name, select, form, pick, __VA_ARGS__)
#define _AL_CALL_0(name, select, form, pick, ...) select(name, form, pick(__VA_ARGS__))(__VA_ARGS__)
#define _AL_CALL_1(name, select, form, pick, ...) name()

/* The same for a function of one argument, which has no comma to look for:
 * 1 only when _AL_COMMA meets a () of its own, as no argument but none
 * brings it. */
#define _AL_COMMA(...) ,
#define _AL_THIRD(a, b, c, ...) c
#define _AL_HAS_COMMA(...) _AL_THIRD(__VA_ARGS__, 1, 0, ~)
#define _AL_CAT3(a, b, c) _AL_CAT3_(a, b, c)
#define _AL_CAT3_(a, b, c) a##b##c
#define _AL_EMPTY_00 0
#define _AL_EMPTY_01 0
#define _AL_EMPTY_10 1
#define _AL_EMPTY_11 0
#define _AL_NO_ARG(...) \
    _AL_CAT3(_AL_EMPTY_, _AL_HAS_COMMA(_AL_COMMA __VA_ARGS__ ()), _AL_HAS_COMMA(_AL_COMMA __VA_ARGS__))
#define _AL_CALL_ONE(name, select, ...) \
    _AL_CAT(_AL_CALL_, _AL_NO_ARG(__VA_ARGS__))(name, select, ~, _AL_ONLY_ARG, __VA_ARGS__)
#define _AL_ONLY_ARG(...) (__VA_ARGS__)

/* __extension__: _Generic is C11; GCC and clang take it in every mode. */
#define _AL_LONG_OR(name, longform, p) (__extension__ _Generic((p), long *: longform, default: name))
/* int64_t first, so that it is the function itself whichever type it is. */
#define _AL_BY_FRAME_TYPE(name, unused, p)                                        \
    (__extension__ _Generic((p), int64_t *: name,                                 \
                            default: _Generic((p), _ALllong *: _##name##_ll,      \
                                              _ALullong *: _##name##_ull,         \
                                              _AL_LONG_FRAME_FORMS(name)          \
                                              default: name)))

#define ALsetparams(...) \
    _AL_CALL(ALsetparams, _AL_LONG_OR, _ALlong_setparams, _AL_ARG2_OF_3, __VA_ARGS__)
#define ALgetparams(...) \
    _AL_CALL(ALgetparams, _AL_LONG_OR, _ALlong_getparams, _AL_ARG2_OF_3, __VA_ARGS__)
#define ALqueryparams(...) \
    _AL_CALL(ALqueryparams, _AL_LONG_OR, _ALlong_queryparams, _AL_ARG2_OF_3, __VA_ARGS__)
#define ALgetstatus(...) \
    _AL_CALL(ALgetstatus, _AL_LONG_OR, _ALlong_getstatus, _AL_ARG2_OF_3, __VA_ARGS__)
#define ALgetminmax(...) \
    _AL_CALL(ALgetminmax, _AL_LONG_OR, _ALlong_getminmax, _AL_ARG3_OF_4, __VA_ARGS__)
#define ALgetframenumber(...) \
    _AL_CALL(ALgetframenumber, _AL_BY_FRAME_TYPE, ~, _AL_ARG2_OF_2, __VA_ARGS__)
#define ALgetframetime(...) \
    _AL_CALL(ALgetframetime, _AL_BY_FRAME_TYPE, ~, _AL_ARG2_OF_3, __VA_ARGS__)

/* The handler's kind by its type: one taking a long, one defined without a
 * prototype (before C23, which has none), or else an ALerrorhandler. */
#if !defined(__STDC_VERSION__) || __STDC_VERSION__ < 202000L
#define _AL_KR_HANDLER _ALkrerrorhandler: _ALseterrorhandler_kr,
#else
#define _AL_KR_HANDLER
#endif
#define _AL_BY_HANDLER_TYPE(name, unused, p)                                   \
    (__extension__ _Generic((p), _ALlongerrorhandler: _ALseterrorhandler_long, \
                            _AL_KR_HANDLER default: name))
#define ALseterrorhandler(...) _AL_CALL_ONE(ALseterrorhandler, _AL_BY_HANDLER_TYPE, __VA_ARGS__)

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif

#endif /* AUDIO_H */
