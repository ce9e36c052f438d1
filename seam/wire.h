/*
 * wire.h: the audio driver's wire format, shared by the library and the
 * driver: its device nodes, the commands it takes through ioctl on them (as
 * the request number), their argument records, the parameters it serves, and
 * the sizes of its frames and rings.
 *
 * The records are 32-bit words in native byte order; a 64-bit value is one
 * native 64-bit integer (most significant word first on a big-endian host);
 * a record that holds an address holds it as the host's natural pointer-sized
 * field.  Commands 10 and 17 take their argument by value, every other
 * command the address of its record.  A negative result is a failure with
 * errno set.
 */
#ifndef AL_WIRE_H
#define AL_WIRE_H

#include <stddef.h>
#include <stdint.h>

/* The master device, and the port nodes: the prefix, then the node number
 * 0 .. HDSP_PORT_NODES - 1 in decimal. */
#define DRV_MASTER_PATH "/dev/hdsp/hdsp0master"
#define DRV_PORT_PATH_PREFIX "/dev/hdsp/hdsp0r"
#define HDSP_PORT_NODES 8

/* The words of a frame of the hardware, at its inputs and outputs; a port
 * takes 2 or all of them (command 10). */
#define HDSP_HW_CHANNELS 4

/* The largest N a port's ring may have (commands 3 and 18), and the bytes
 * of its mapping: the ring of the largest queue (262139) on a mono port of
 * style 0, 2 x 262139 + 1 words, the largest any configuration needs. */
#define HDSP_MAX_RING_WORDS 524279
#define HDSP_MAX_MAP_BYTES (4 * HDSP_MAX_RING_WORDS + 16)

enum {
    DRV_ALLOCATE_PORT = 2,       /* master: int32_t out: a port-node number */
    DRV_ATTACH_RING = 3,         /* port: ALattachrec */
    DRV_SET_PARAMS = 4,          /* master: ALparamreq */
    DRV_GET_PARAMS = 5,          /* master: ALparamreq, value words filled */
    DRV_GET_STATUS = 6,          /* port: int32_t[DRV_STATUS_WORDS] out */
    DRV_SET_PORT_NAME = 8,       /* port: ALportnamerec */
    DRV_SET_CHANNELS = 10,       /* port: the channel count, by value */
    DRV_GET_FRAME_INFO = 11,     /* port: ALframeinforec out */
    DRV_FLUSH = 12,              /* write port: int32_t count */
    DRV_QUERY_PARAMS = 14,       /* master: ALqueryrec; result: parameters */
    DRV_GET_MINMAX = 15,         /* master: ALminmaxrec */
    DRV_GET_PARAM_NAME = 16,     /* master: ALparamnamerec */
    DRV_GET_DEFAULT = 17,        /* master: the parameter, by value; result: default */
    DRV_ATTACH_RING_STYLE1 = 18, /* port: ALattachrec */
    DRV_GET_FRAME_TIME = 19,     /* port: ALframetimerec out */
    DRV_GET_BACKEND = 20,        /* master: ALbackendrec: by index, a backend's kind,
                                    sides, forms, and whether it is built in or why not */
    DRV_GET_SETTING = 21         /* master: ALsettingrec: the input's or the output's
                                    setting in force, where it came from, and why */
};

#define DRV_STATUS_WORDS 5
#define DRV_PARAM_WORDS 63   /* request record: word count + at most 31 pairs */
#define DRV_NAME_BYTES 32    /* a parameter name with its terminator */
#define DRV_PORT_NAME_BYTES 20  /* a port name with its terminator */
#define DRV_KIND_BYTES 16       /* a backend's kind with its terminator */
#define DRV_FORM_BYTES 32       /* a form of a setting with its terminator */
#define DRV_FORMS 3             /* the forms of a setting a backend has, at most */
#define DRV_REASON_BYTES 64     /* why a side of a backend is not built in */
#define DRV_SETTING_BYTES 256   /* a setting's text, or its reason, with its terminator */

/*
 * The parameters the driver serves, as the pairs of commands 4 and 5 and the
 * argument of commands 15 to 17 name them.  A rate parameter's value is a
 * rate code; an attenuation's is a multiplier from 0 (mute) to
 * DRV_ATTEN_UNITY (the sample unchanged).
 */
enum {
    DRV_PARAM_INPUT_RATE = 3,
    DRV_PARAM_OUTPUT_RATE = 4,
    DRV_PARAM_LEFT_ATTEN = 13,     /* output channels 0 and 2 */
    DRV_PARAM_RIGHT_ATTEN = 14,    /* output channels 1 and 3 */
    DRV_PARAM_HW_INPUT_RATE = 20,  /* the code the input clock runs at; read-only */

    /* The driver's own, numbered from 100 so that they stay clear of the
     * hardware's numbers and of those the library maps onto them (10, 11).
     * Their values pass the library untranslated. */
    DRV_PARAM_LEFT_GAIN = 100,     /* level: output channels 0 and 2 */
    DRV_PARAM_RIGHT_GAIN = 101,    /* level: output channels 1 and 3 */
    DRV_PARAM_LEFT_INPUT_ATTEN = 102,  /* level: input channels 0 and 2 */
    DRV_PARAM_RIGHT_INPUT_ATTEN = 103, /* level: input channels 1 and 3 */
    DRV_PARAM_MUTE = 104,          /* DRV_MUTE_OFF or DRV_MUTE_ON */
    DRV_PARAM_MONITOR = 105,       /* DRV_MONITOR_OFF or DRV_MONITOR_ON */
    DRV_PARAM_INPUT_SOURCE = 106,  /* DRV_INPUT_MIC, _LINE or _DIGITAL */
    DRV_PARAM_INPUT_COUNT = 107,   /* read ports in use; read-only */
    DRV_PARAM_OUTPUT_COUNT = 108   /* write ports in use; read-only */
};

#define DRV_ATTEN_UNITY 8388607
/* DRV_PARAM_OUTPUT_RATE only: the output clock follows the input rate. */
#define DRV_RATE_FOLLOW_INPUT 1

/* A gain or an input attenuation is a level from 0 to DRV_LEVEL_MAX: a gain
 * of DRV_LEVEL_MAX and an attenuation of 0 pass the sample unchanged. */
#define DRV_LEVEL_MAX 255
enum { DRV_MUTE_OFF = 0, DRV_MUTE_ON = 1 };
enum { DRV_MONITOR_OFF = 0, DRV_MONITOR_ON = 1 };
enum { DRV_INPUT_MIC = 0, DRV_INPUT_LINE = 1, DRV_INPUT_DIGITAL = 2 };

/*
 * The rate codes of the rate parameters and the rates in Hz the hardware runs
 * at for them, with the AES-sync flag of each code: rows 0 to 31 the plain
 * rates from the highest down, rows 32 to 47 the sync rates.
 */
#define DRV_RATE_CODES(X) \
    X(0, 48000, 0) X(4, 44100, 0) X(2, 32000, 0) X(6, 29400, 0) \
    X(16, 24000, 0) X(20, 22050, 0) X(32, 16000, 0) X(18, 16000, 0) \
    X(36, 14700, 0) X(22, 14700, 0) X(48, 12000, 0) X(52, 11025, 0) \
    X(34, 10667, 0) X(38, 9800, 0) X(64, 9600, 0) X(68, 8820, 0) \
    X(80, 8000, 0) X(50, 8000, 0) X(84, 7350, 0) X(54, 7350, 0) \
    X(96, 6857, 0) X(66, 6400, 0) X(100, 6300, 0) X(112, 6000, 0) \
    X(70, 5880, 0) X(116, 5512, 0) X(82, 5333, 0) X(86, 4900, 0) \
    X(98, 4571, 0) X(102, 4200, 0) X(114, 4000, 0) X(118, 3675, 0) \
    X(12, 48000, 1) X(28, 24000, 1) X(44, 16000, 1) X(60, 12000, 1) \
    X(76, 9600, 1) X(92, 8000, 1) X(108, 6857, 1) X(124, 6000, 1) \
    X(14, 32000, 1) X(30, 16000, 1) X(46, 10667, 1) X(62, 8000, 1) \
    X(78, 6300, 1) X(94, 5333, 1) X(110, 4571, 1) X(126, 4000, 1)

/* What DRV_QUERY_PARAMS says of each parameter, beside its number. */
enum {
    HDSP_KIND_RATE = 1,         /* read-write rate code */
    HDSP_KIND_MULTIPLIER = 2,   /* read-write attenuation multiplier, 0 to DRV_ATTEN_UNITY */
    HDSP_KIND_READONLY_RATE = 3, /* rate code that the hardware reports; not settable */
    HDSP_KIND_LEVEL = 4,        /* read-write level, 0 to DRV_LEVEL_MAX */
    HDSP_KIND_CHOICE = 5,       /* read-write choice of a few values, minimum to maximum */
    HDSP_KIND_READONLY_COUNT = 6 /* a count the driver reports; not settable */
};

/* Commands 3 and 18: the word count of the whole mapping (N + 4), then the
 * direction in one byte (0 read, 1 write); the three bytes after it carry
 * nothing. */
struct ALattachrec {
    int32_t words;
    uint8_t direction;
    uint8_t pad[3];
};

/* Command 8: the port name with its terminator (the bytes after it carry
 * nothing), then the number 2. */
struct ALportnamerec {
    char name[DRV_PORT_NAME_BYTES];
    int32_t number;
};

/* Command 11: the frame count and the two ring indices, taken at one moment. */
struct ALframeinforec {
    int64_t frames;
    int32_t read_index;
    int32_t write_index;
};

/* Command 19: three 64-bit values; the library uses the first and the third. */
struct ALframetimerec {
    int64_t frames;
    int64_t reserved;
    int64_t nanoseconds;
};

/* Commands 4 and 5: word 0 the words used (1 + 2 x pairs), then the pairs
 * (parameter, value). */
struct ALparamreq {
    int32_t words[DRV_PARAM_WORDS];
};

/* Command 14: the caller's buffer of (parameter, kind) pairs and its length
 * in integers. */
struct ALqueryrec {
    int32_t *buffer;
    int32_t length;
};

/* Command 15: the parameter goes in as minimum; minimum and maximum come out. */
struct ALminmaxrec {
    int32_t minimum;
    int32_t maximum;
};

/* Command 16: the parameter and the address of a DRV_NAME_BYTES buffer. */
struct ALparamnamerec {
    int32_t param;
    char *name;
};

/* Command 20: the backend whose index (0 up, in the order the driver's
 * messages list the kinds in) goes in; out come its kind as HDSP_INPUT and
 * HDSP_OUTPUT spell it, the settings that may name it (DRV_BACKEND_INPUT,
 * DRV_BACKEND_OUTPUT; neither for one that only a test's driver chooses),
 * its forms (up to DRV_FORMS of them, the rest empty), and for each
 * side why this driver has no source or no sink of it (empty: built in, or
 * no such side).  Every text is zero-terminated and zero after. */
enum { DRV_BACKEND_INPUT = 1, DRV_BACKEND_OUTPUT = 2 };
struct ALbackendrec {
    int32_t index;
    int32_t sides;
    char kind[DRV_KIND_BYTES];
    char forms[DRV_FORMS][DRV_FORM_BYTES];
    char no_input[DRV_REASON_BYTES];
    char no_output[DRV_REASON_BYTES];
};

/* Command 21: the side (DRV_SETTING_INPUT, DRV_SETTING_OUTPUT) goes in; out
 * come where the side's setting came from (DRV_FROM_ENVIRONMENT: HDSP_INPUT
 * or HDSP_OUTPUT; DRV_FROM_DEFAULT: neither was set; DRV_FROM_CONTROL: chosen
 * through the test control interface), whether it is valid (0: it is not,
 * and what needs the side fails), the setting as HDSP_INPUT or HDSP_OUTPUT
 * would spell it ("alsa:default", "tone", "none", ...; cut to fit), and why:
 * for a default, why it was chosen ("the host's sound device", "no sound
 * device: ..."), for a setting that is not valid, the reason; else empty.
 * Every text is zero-terminated and zero after. */
enum { DRV_SETTING_INPUT = 0, DRV_SETTING_OUTPUT = 1 };
enum { DRV_FROM_ENVIRONMENT = 1, DRV_FROM_DEFAULT = 2, DRV_FROM_CONTROL = 3 };
struct ALsettingrec {
    int32_t side;
    int32_t origin;
    int32_t valid;
    int32_t reserved;
    char text[DRV_SETTING_BYTES];
    char why[DRV_SETTING_BYTES];
};

/* These hold on 32-bit big-endian MIPS and on x86_64 alike. */
static_assert(sizeof(ALattachrec) == 8 && offsetof(ALattachrec, direction) == 4,
              "attach record: word count, direction byte, 3 bytes");
static_assert(sizeof(ALportnamerec) == 24 && offsetof(ALportnamerec, number) == 20,
              "port-name record: 20 name bytes, one word");
static_assert(sizeof(ALframeinforec) == 16 && offsetof(ALframeinforec, read_index) == 8 &&
                  offsetof(ALframeinforec, write_index) == 12,
              "frame-info record: 64-bit count, then indices A and B");
static_assert(sizeof(ALframetimerec) == 24 && offsetof(ALframetimerec, nanoseconds) == 16,
              "frame-time record: six words, 64-bit values at bytes 0 and 16");
static_assert(sizeof(ALparamreq) == 4 * DRV_PARAM_WORDS, "request record: 63 words");
static_assert(offsetof(ALqueryrec, buffer) == 0 &&
                  offsetof(ALqueryrec, length) == sizeof(void *) &&
                  sizeof(ALqueryrec) == 2 * sizeof(void *),
              "query record: natural pointer field, then the length");
static_assert(sizeof(ALminmaxrec) == 8, "minmax record: two words");
static_assert(sizeof(ALbackendrec) == 8 + 16 + 3 * 32 + 2 * 64 &&
                  offsetof(ALbackendrec, kind) == 8 &&
                  offsetof(ALbackendrec, no_input) == 8 + 16 + 3 * 32,
              "backend record: index, sides, then the texts");
static_assert(sizeof(ALsettingrec) == 16 + 2 * 256 && offsetof(ALsettingrec, valid) == 8 &&
                  offsetof(ALsettingrec, text) == 16 && offsetof(ALsettingrec, why) == 16 + 256,
              "setting record: side, origin, valid, a reserved word, then the texts");
static_assert(offsetof(ALparamnamerec, name) == sizeof(void *) &&
                  sizeof(ALparamnamerec) == 2 * sizeof(void *),
              "name record: parameter, then the natural pointer field");

/* The public names of audio.h stand for the same parameters and kinds. */
#ifdef AUDIO_H
static_assert(AL_INPUT_RATE == DRV_PARAM_INPUT_RATE && AL_OUTPUT_RATE == DRV_PARAM_OUTPUT_RATE &&
                  AL_LEFT_OUTPUT_ATTEN == DRV_PARAM_LEFT_ATTEN &&
                  AL_RIGHT_OUTPUT_ATTEN == DRV_PARAM_RIGHT_ATTEN &&
                  AL_HW_INPUT_RATE == DRV_PARAM_HW_INPUT_RATE,
              "parameters: audio.h and the driver agree");
static_assert(AL_PARAM_KIND_RATE == HDSP_KIND_RATE && AL_PARAM_KIND_ATTEN == HDSP_KIND_MULTIPLIER &&
                  AL_PARAM_KIND_READONLY_RATE == HDSP_KIND_READONLY_RATE &&
                  AL_PARAM_KIND_LEVEL == HDSP_KIND_LEVEL && AL_PARAM_KIND_CHOICE == HDSP_KIND_CHOICE &&
                  AL_PARAM_KIND_READONLY_COUNT == HDSP_KIND_READONLY_COUNT,
              "parameter kinds: audio.h and the driver agree");
static_assert(DRV_PARAM_WORDS == 1 + 2 * _AL_PARAM_PAIRS, "pairs of one parameter request");
#endif

#endif /* AL_WIRE_H */
