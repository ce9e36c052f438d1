/*
 * audio_private.h: records, tables, driver commands and kernel declarations
 * shared inside the library.  Nothing here is part of the public interface,
 * but the records and tables are the library's exported data and wire
 * formats, so their layouts are fixed.
 */
#ifndef AUDIO_PRIVATE_H
#define AUDIO_PRIVATE_H

#include <errno.h>
#include <stdlib.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#endif

#include "audio.h"

static_assert(sizeof(int) == 4, "the interface's numbers are 32-bit ints");

/* Magic numbers in the first word of every record. */
enum {
    AL_PORT_MAGIC = 48001,
    AL_CONFIG_MAGIC = 48002,
    AL_CLOSED_PORT_MAGIC = 48018
};

/* Limits of a configuration's queue size: 1 .. AL_MAX_QUEUESIZE samples. */
#define AL_MAX_QUEUESIZE 262139

/* Configuration record; the field order is fixed. */
struct ALconfigrec {
    int magic;          /* AL_CONFIG_MAGIC */
    int queuesize;      /* caller samples, all channels counted */
    int width;          /* AL_SAMPLE_8, _16, _24 (32 and 64 are stored too) */
    int sampfmt;        /* AL_SAMPFMT_TWOSCOMP, _FLOAT, _DOUBLE */
    int channels;       /* 1, 2 or 4 */
    double floatmax;    /* float sample value that means full scale */
    int device;         /* always AL_DEFAULT_DEVICE */
    unsigned portstyle : 1; /* ring size and attach command of the port */
};

/* Rows of the rate table: driver rate code, rate in Hz, AES-sync flag. */
struct ALratetabrec {
    int code;
    int hz;
    int sync;
};

/*
 * Conversion kernels.  A bulk kernel converts count frames (mono and
 * four-channel kernels) or count samples (stereo kernels) between the caller's
 * buffer and ring words that do not wrap; a wrap kernel converts the one
 * frame whose words straddle the end of the ring: words_left of them from
 * ring onward, the rest from ring_start.  The caller buffer is read by write
 * kernels and written by read kernels.
 */
typedef void (*ALbulkkernel)(void *buffer, int32_t *ring, int count, double floatmax);
typedef void (*ALwrapkernel)(void *buffer, int32_t *ring, int words_left, int32_t *ring_start,
                             double floatmax);

/* ==== Conversion kernels ==================================================
 *
 * The seventy kernels, one row each: exported name, family, caller layout
 * (i8, i16, i24: 8-, 16- and 24-bit integers; f, d: single and double
 * floats) and kind (bulk or wrap).  The declarations below, the definitions
 * in lib/xfers_*.cpp and al::kernel_table are all generated from these rows.
 * Within a family the layouts run 8, 16, 24, f, d.
 */
#define AL_MONO_KERNELS(X)                                             \
    X(_ALWriteMonoToStereo_8t, WriteMonoToStereo, i8, bulk)            \
    X(_ALWriteMonoToStereo_8w, WriteMonoToStereo, i8, wrap)            \
    X(_ALWriteMonoToStereo_16t, WriteMonoToStereo, i16, bulk)          \
    X(_ALWriteMonoToStereo_16w, WriteMonoToStereo, i16, wrap)          \
    X(_ALWriteMonoToStereo_24t, WriteMonoToStereo, i24, bulk)          \
    X(_ALWriteMonoToStereo_24w, WriteMonoToStereo, i24, wrap)          \
    X(_ALWriteMonoToStereo_ft, WriteMonoToStereo, f, bulk)             \
    X(_ALWriteMonoToStereo_fw, WriteMonoToStereo, f, wrap)             \
    X(_ALWriteMonoToStereo_dt, WriteMonoToStereo, d, bulk)             \
    X(_ALWriteMonoToStereo_dw, WriteMonoToStereo, d, wrap)             \
    X(_ALReadMonoFromStereo_8t, ReadMonoFromStereo, i8, bulk)          \
    X(_ALReadMonoFromStereo_8w, ReadMonoFromStereo, i8, wrap)          \
    X(_ALReadMonoFromStereo_16t, ReadMonoFromStereo, i16, bulk)        \
    X(_ALReadMonoFromStereo_16w, ReadMonoFromStereo, i16, wrap)        \
    X(_ALReadMonoFromStereo_24t, ReadMonoFromStereo, i24, bulk)        \
    X(_ALReadMonoFromStereo_24w, ReadMonoFromStereo, i24, wrap)        \
    X(_ALReadMonoFromStereo_ft, ReadMonoFromStereo, f, bulk)           \
    X(_ALReadMonoFromStereo_fw, ReadMonoFromStereo, f, wrap)           \
    X(_ALReadMonoFromStereo_dt, ReadMonoFromStereo, d, bulk)           \
    X(_ALReadMonoFromStereo_dw, ReadMonoFromStereo, d, wrap)

/* Stereo ports have no wrap kernel; their names follow their own pattern. */
#define AL_STEREO_KERNELS(X)                                           \
    X(_ALWriteStereoToStereo_8t, WriteStereoToStereo, i8, bulk)        \
    X(_ALWriteStereoToStereo_16t, WriteStereoToStereo, i16, bulk)      \
    X(_ALWriteStereoToStereo_24t, WriteStereoToStereo, i24, bulk)      \
    X(_ALWriteStereoToStereo_f, WriteStereoToStereo, f, bulk)          \
    X(_ALWriteStereoToStereo_d, WriteStereoToStereo, d, bulk)          \
    X(_ALReadStereoFromStereo_8, ReadStereoFromStereo, i8, bulk)       \
    X(_ALReadStereoFromStereo_16, ReadStereoFromStereo, i16, bulk)     \
    X(_ALReadStereoFromStereo_24, ReadStereoFromStereo, i24, bulk)     \
    X(_ALReadStereoFromStereo_f, ReadStereoFromStereo, f, bulk)        \
    X(_ALReadStereoFromStereo_d, ReadStereoFromStereo, d, bulk)

#define AL_4CHAN_KERNELS(X)                                            \
    X(_ALWrite4ChanTo2Chan_8t, Write4ChanTo2Chan, i8, bulk)            \
    X(_ALWrite4ChanTo2Chan_8w, Write4ChanTo2Chan, i8, wrap)            \
    X(_ALWrite4ChanTo2Chan_16t, Write4ChanTo2Chan, i16, bulk)          \
    X(_ALWrite4ChanTo2Chan_16w, Write4ChanTo2Chan, i16, wrap)          \
    X(_ALWrite4ChanTo2Chan_24t, Write4ChanTo2Chan, i24, bulk)          \
    X(_ALWrite4ChanTo2Chan_24w, Write4ChanTo2Chan, i24, wrap)          \
    X(_ALWrite4ChanTo2Chan_ft, Write4ChanTo2Chan, f, bulk)             \
    X(_ALWrite4ChanTo2Chan_fw, Write4ChanTo2Chan, f, wrap)             \
    X(_ALWrite4ChanTo2Chan_dt, Write4ChanTo2Chan, d, bulk)             \
    X(_ALWrite4ChanTo2Chan_dw, Write4ChanTo2Chan, d, wrap)             \
    X(_ALWrite4ChanTo4Chan_8t, Write4ChanTo4Chan, i8, bulk)            \
    X(_ALWrite4ChanTo4Chan_8w, Write4ChanTo4Chan, i8, wrap)            \
    X(_ALWrite4ChanTo4Chan_16t, Write4ChanTo4Chan, i16, bulk)          \
    X(_ALWrite4ChanTo4Chan_16w, Write4ChanTo4Chan, i16, wrap)          \
    X(_ALWrite4ChanTo4Chan_24t, Write4ChanTo4Chan, i24, bulk)          \
    X(_ALWrite4ChanTo4Chan_24w, Write4ChanTo4Chan, i24, wrap)          \
    X(_ALWrite4ChanTo4Chan_ft, Write4ChanTo4Chan, f, bulk)             \
    X(_ALWrite4ChanTo4Chan_fw, Write4ChanTo4Chan, f, wrap)             \
    X(_ALWrite4ChanTo4Chan_dt, Write4ChanTo4Chan, d, bulk)             \
    X(_ALWrite4ChanTo4Chan_dw, Write4ChanTo4Chan, d, wrap)             \
    X(_ALRead4ChanFromStereo_8t, Read4ChanFromStereo, i8, bulk)        \
    X(_ALRead4ChanFromStereo_8w, Read4ChanFromStereo, i8, wrap)        \
    X(_ALRead4ChanFromStereo_16t, Read4ChanFromStereo, i16, bulk)      \
    X(_ALRead4ChanFromStereo_16w, Read4ChanFromStereo, i16, wrap)      \
    X(_ALRead4ChanFromStereo_24t, Read4ChanFromStereo, i24, bulk)      \
    X(_ALRead4ChanFromStereo_24w, Read4ChanFromStereo, i24, wrap)      \
    X(_ALRead4ChanFromStereo_ft, Read4ChanFromStereo, f, bulk)         \
    X(_ALRead4ChanFromStereo_fw, Read4ChanFromStereo, f, wrap)         \
    X(_ALRead4ChanFromStereo_dt, Read4ChanFromStereo, d, bulk)         \
    X(_ALRead4ChanFromStereo_dw, Read4ChanFromStereo, d, wrap)         \
    X(_ALRead4ChanFrom4Chan_8t, Read4ChanFrom4Chan, i8, bulk)          \
    X(_ALRead4ChanFrom4Chan_8w, Read4ChanFrom4Chan, i8, wrap)          \
    X(_ALRead4ChanFrom4Chan_16t, Read4ChanFrom4Chan, i16, bulk)        \
    X(_ALRead4ChanFrom4Chan_16w, Read4ChanFrom4Chan, i16, wrap)        \
    X(_ALRead4ChanFrom4Chan_24t, Read4ChanFrom4Chan, i24, bulk)        \
    X(_ALRead4ChanFrom4Chan_24w, Read4ChanFrom4Chan, i24, wrap)        \
    X(_ALRead4ChanFrom4Chan_ft, Read4ChanFrom4Chan, f, bulk)           \
    X(_ALRead4ChanFrom4Chan_fw, Read4ChanFrom4Chan, f, wrap)           \
    X(_ALRead4ChanFrom4Chan_dt, Read4ChanFrom4Chan, d, bulk)           \
    X(_ALRead4ChanFrom4Chan_dw, Read4ChanFrom4Chan, d, wrap)

#define AL_KERNELS(X) AL_MONO_KERNELS(X) AL_STEREO_KERNELS(X) AL_4CHAN_KERNELS(X)

/* The families, in the order of the rows: the part of each name after "_AL". */
#define AL_KERNEL_FAMILIES(X) \
    X(WriteMonoToStereo)      \
    X(ReadMonoFromStereo)     \
    X(WriteStereoToStereo)    \
    X(ReadStereoFromStereo)   \
    X(Write4ChanTo2Chan)      \
    X(Write4ChanTo4Chan)      \
    X(Read4ChanFromStereo)    \
    X(Read4ChanFrom4Chan)

/* The layouts, in the order of the rows within a family, each with the part
 * of a kernel's name that stands for it. */
#define AL_KERNEL_LAYOUTS(X) \
    X(i8, "8")               \
    X(i16, "16")             \
    X(i24, "24")             \
    X(f, "f")                \
    X(d, "d")

/* The function types that ALbulkkernel and ALwrapkernel point to. */
typedef void ALbulkfunc(void *buffer, int32_t *ring, int count, double floatmax);
typedef void ALwrapfunc(void *buffer, int32_t *ring, int words_left, int32_t *ring_start,
                        double floatmax);

#ifdef __cplusplus
extern "C" {
#endif
#define AL_DECLARE_KERNEL(name, family, layout, kind) AL_API AL##kind##func name;
AL_KERNELS(AL_DECLARE_KERNEL)
#undef AL_DECLARE_KERNEL
#ifdef __cplusplus
}

namespace al {

#define AL_KERNEL_ENUMERATOR(name, ...) name,
#define AL_KERNEL_COUNT_ONE(...) +1

/* Kernel families, in the order of the rows above. */
enum class kfamily : uint8_t { AL_KERNEL_FAMILIES(AL_KERNEL_ENUMERATOR) };
constexpr int kfamily_count = 0 AL_KERNEL_FAMILIES(AL_KERNEL_COUNT_ONE);

/* Caller sample layouts. */
enum class klayout : uint8_t { AL_KERNEL_LAYOUTS(AL_KERNEL_ENUMERATOR) };
constexpr int klayout_count = 0 AL_KERNEL_LAYOUTS(AL_KERNEL_COUNT_ONE);

#undef AL_KERNEL_ENUMERATOR
#undef AL_KERNEL_COUNT_ONE

enum class kkind : uint8_t { bulk, wrap };

/* One row of the kernel list; the pointer of its kind is set, the other null. */
struct kernel_entry {
    const char *name;
    kfamily family;
    klayout layout;
    kkind kind;
    ALbulkkernel bulk;
    ALwrapkernel wrap;
};
constexpr int kernel_count = 70;
extern const kernel_entry kernel_table[];

/*
 * The kernel slots a port of one family and layout gets, indexed
 * [family][layout]; wrap is null for the two stereo families.
 */
struct kernel_pair {
    ALbulkkernel bulk;
    ALwrapkernel wrap;
};
struct kernel_grid {
    kernel_pair slot[kfamily_count][klayout_count];
};
extern const kernel_grid kernel_pairs;

inline const kernel_pair &kernels_for(kfamily family, klayout layout)
{
    return kernel_pairs.slot[static_cast<int>(family)][static_cast<int>(layout)];
}

} // namespace al
#endif
/* ==== End of conversion kernels ========================================== */

/* The shared ring's header words; the data words follow. */
struct ALringhdr {
    int32_t read_index;
    int32_t write_index;
    int32_t reserved;   /* the library neither reads nor writes it */
    int32_t fill;       /* N minus the wake-up threshold, in words */
};

/* Port record; the field order is fixed. */
struct ALportrec {
    int magic;             /* AL_PORT_MAGIC while open */
    int mapped_length;     /* bytes of the ring mapping, header included */
    int ring_words;        /* N, the data words of the ring */
    void *base;            /* the mapping; null until attached */
    int32_t *read_index;   /* ring header word 0 */
    int32_t *write_index;  /* ring header word 1 */
    int32_t *fill;         /* ring header word 3 */
    int32_t *data;         /* ring word 4 */
    int fd;                /* the open port node */
    int direction;         /* 0 read, 1 write */
    ALconfigrec config;    /* copy of the configuration opened with */
    int hw_channels;       /* ring words per hardware frame: 2 or 4 */
    char name[20];         /* at most 19 characters, always terminated */
    ALbulkkernel bulk;     /* bulk kernel slot */
    ALwrapkernel wrap;     /* wrap kernel slot */
    int sample_bytes;      /* bytes per caller sample: 1, 2, 4 or 8 */
    int channel_shift;     /* log2 of the caller channels */
    int hw_channel_shift;  /* log2 of the hardware channels */
};

/* ===== driver commands and records ====================================== */
/*
 * The commands the audio driver takes through ioctl on its nodes, as the
 * request number, and their argument records.  The records are wire formats:
 * 32-bit words in native byte order; a 64-bit value is one native 64-bit
 * integer (most significant word first on a big-endian host); a record that
 * holds an address holds it as the host's natural pointer-sized field.
 * Commands 10 and 17 take their argument by value, every other command the
 * address of its record.  A negative result is a failure with errno set.
 */
#include <stddef.h>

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
    DRV_GET_FRAME_TIME = 19      /* port: ALframetimerec out */
};

#define DRV_STATUS_WORDS 5
#define DRV_PARAM_WORDS 63   /* request record: word count + at most 31 pairs */
#define DRV_NAME_BYTES 32    /* a parameter name with its terminator */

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
    char name[20];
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
static_assert(offsetof(ALparamnamerec, name) == sizeof(void *) &&
                  sizeof(ALparamnamerec) == 2 * sizeof(void *),
              "name record: parameter, then the natural pointer field");
/* ===== end of driver commands and records =============================== */

#ifdef __cplusplus
extern "C" {
#endif

AL_API extern const ALconfigrec _ALdefault_config;
AL_API extern const ALratetabrec _ALrate_table[48];
AL_API extern const int _ALrate_table_size;
AL_API extern const int _AL_atten_table[256];
AL_API extern const char *_ALhdsp0master;

/* ALgetparams on a master device the caller has opened; reports as ALgetparams. */
AL_API int _ALgetparamsFD(int fd, int *buffer, int length);

/* Sets a port's kernel slots, bytes per caller sample and channel shifts. */
AL_API void _ALassignfuncs(ALport port);

#ifdef __cplusplus
}
#endif

/* The thread's system error number. */
static inline int oserror(void) { return errno; }
static inline void setoserror(int e) { errno = e; }

#ifdef __cplusplus
namespace al {

/* The value a handle or address takes in a report: its low 32 bits. */
inline int handle_value(const void *p)
{
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

/*
 * The report step of every failing function: store the code as the thread's
 * error number, then hand code, message format, the function's name and the
 * value (if the code has one) to the installed handler, if there is one.
 * The caller returns its failure value after it.
 */
template <class... Value>
inline void report(int code, const char *name, Value... value)
{
    static_assert(sizeof...(Value) <= 1, "a report carries at most one value");
    setoserror(code);
    ALerrorhandler handler = _ALerror;
    if (handler)
        handler(code, _ALerrortab[code], name, value...);
}

/* A handle is valid when it is not null and its first word is the magic. */
inline bool has_magic(const void *handle, int magic)
{
    return handle && *static_cast<const int *>(handle) == magic;
}

/* The configuration check: reports code 2 with the handle when it fails. */
inline bool bad_config(const void *config, const char *name)
{
    if (has_magic(config, AL_CONFIG_MAGIC))
        return false;
    report(ALE_INVALID_CONFIG, name, handle_value(config));
    return true;
}

/*
 * Ring indices and the fill word are shared with the driver's thread.  The
 * other side's index is loaded with acquire ordering before the words it
 * covers are touched, and our own is published with release ordering after
 * we are done with them, so neither side sees an index before its data.
 */
inline int32_t load_acquire(int32_t *p)
{
    return std::atomic_ref<int32_t>(*p).load(std::memory_order_acquire);
}

inline void store_release(int32_t *p, int32_t v)
{
    std::atomic_ref<int32_t>(*p).store(v, std::memory_order_release);
}

/* Words from index `from` up to, not including, `to` in a ring of n words. */
inline int queued(int from, int to, int n)
{
    const int d = to - from;
    return d < 0 ? d + n : d;
}

inline int queued_words(ALport port)
{
    return queued(load_acquire(port->read_index), load_acquire(port->write_index), port->ring_words);
}

inline int free_words(ALport port)
{
    return queued(load_acquire(port->write_index), load_acquire(port->read_index) - 1,
                  port->ring_words);
}

/* Ring words to caller samples and back: mono ports count two words a
 * sample, four channels over two hardware channels two samples a word. */
inline int words_to_samples(ALport port, int words)
{
    if (port->config.channels == 1)
        return words / 2;
    if (port->config.channels == 4 && port->hw_channels == 2)
        return words * 2;
    return words;
}

inline int samples_to_words(ALport port, int samples)
{
    if (port->config.channels == 1)
        return samples * 2;
    if (port->config.channels == 4 && port->hw_channels == 2)
        return samples / 2;
    return samples;
}

/* Whether a configuration's format and width name a layout the kernels serve. */
inline bool has_layout(const ALconfigrec *c)
{
    return c->sampfmt == AL_SAMPFMT_FLOAT || c->sampfmt == AL_SAMPFMT_DOUBLE ||
           c->width == AL_SAMPLE_8 || c->width == AL_SAMPLE_16 || c->width == AL_SAMPLE_24;
}

/* A new configuration record holding a copy of src, or null after reporting
 * code 6 under name. */
inline ALconfig copy_config(const ALconfigrec &src, const char *name)
{
    ALconfig config = static_cast<ALconfig>(malloc(sizeof(ALconfigrec)));
    if (!config) {
        report(ALE_OUT_OF_MEMORY, name);
        return nullptr;
    }
    *config = src;
    config->magic = AL_CONFIG_MAGIC;
    return config;
}

/* The port check: reports code 1 with the handle when it fails. */
inline bool bad_port(const void *port, const char *name)
{
    if (has_magic(port, AL_PORT_MAGIC))
        return false;
    report(ALE_INVALID_PORT, name, handle_value(port));
    return true;
}

} // namespace al
#endif

#endif /* AUDIO_PRIVATE_H */
