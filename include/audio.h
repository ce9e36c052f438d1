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

#include <stdint.h>

#if defined(AL_BUILDING_LIBRARY)
#define AL_API __attribute__((visibility("default")))
#else
#define AL_API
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

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_H */
