/*
 * audio_private.h: records, tables and kernel declarations shared inside
 * the library.  Nothing here is part of the public interface, but the
 * records and tables are the library's exported data, so their layouts are
 * fixed.  What the library shares with the driver is elsewhere: the seam
 * (hdsp.h), the driver's commands and records (wire.h) and the ring
 * (ring.h), which this header includes.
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
#include "ring.h"
#include "wire.h"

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
    char name[DRV_PORT_NAME_BYTES]; /* at most 19 characters, always terminated */
    ALbulkkernel bulk;     /* bulk kernel slot */
    ALwrapkernel wrap;     /* wrap kernel slot */
    int sample_bytes;      /* bytes per caller sample: 1, 2, 4 or 8 */
    int channel_shift;     /* log2 of the caller channels */
    int hw_channel_shift;  /* log2 of the hardware channels */
};


#ifdef __cplusplus
extern "C" {
#endif

/* The defaults: ALnewconfig copies this record, ALopenport opens with it for
 * a null configuration.  It is a configuration of its own, live for the
 * life of the library (audio.h, Configurations): the set functions change
 * it, ALfreeconfig refuses it. */
AL_API extern ALconfigrec _ALdefault_config;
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

/* The thread's system error number; audio.h has oserror(). */
static inline void setoserror(int e) { errno = e; }

#ifdef __cplusplus
namespace al {

/* The rate codes that the symbolic rates AL_RATE_AES_48000 (-2) ..
 * AL_RATE_AES_32000 (-7) name, in that order.  AL_INPUT_AES_SYNC and
 * AL_OUTPUT_AES_SYNC, which the library serves itself, set and read the
 * first of them through the driver's rate parameters. */
constexpr int symbolic_rate_codes[] = {12, 28, 44, 60, 92, 14};
constexpr int symbolic_rate_count = sizeof symbolic_rate_codes / sizeof symbolic_rate_codes[0];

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
/* The installed handler, loaded atomically (error.cpp). */
ALerrorhandler error_handler();
/* Whether handler was installed as one taking the code as a long. */
bool takes_long(ALerrorhandler handler);
/* A handler's address as a handler of another kind: through void (*)(void),
 * which converts to and from every function pointer type. */
template <class To, class From>
inline To handler_cast(From handler)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(handler));
}
/* Keeps the message of the calling thread's report, formatted from format
 * and the rest as the default handler prints it after its prefix. */
void remember(const char *format, ...);
/* The calling thread's last report's message without its line end; empty
 * before the thread's first. */
const char *last_message();

template <class... Value>
inline void report(int code, const char *name, Value... value)
{
    static_assert(sizeof...(Value) <= 1, "a report carries at most one value");
    setoserror(code);
    remember(_ALerrortab[code], name, value...);
    ALerrorhandler handler = error_handler();
    if (!handler)
        return;
    if (takes_long(handler))
        handler_cast<_ALlongerrorhandler>(handler)(code, _ALerrortab[code], name, value...);
    else
        handler(code, _ALerrortab[code], name, value...);
}

/*
 * The live configurations: every record ALnewconfig or ALgetconfig has made
 * and ALfreeconfig has not yet freed (lib/handles.cpp), and _ALdefault_config,
 * which is live for the life of the library and never in the set (so that
 * remove_config refuses it).  A handle is a configuration when it is one of
 * these; nothing is read through any other.  add_config reports nothing:
 * false means no memory for the entry.
 */
bool add_config(const ALconfigrec *config);
bool is_config(const void *handle);
/* Removes the handle from the set; false when the set did not hold it. */
bool remove_config(const void *handle);

/* The configuration check: reports code 2 with the handle when it fails. */
inline bool bad_config(const void *config, const char *name)
{
    if (is_config(config))
        return false;
    report(ALE_INVALID_CONFIG, name, handle_value(config));
    return true;
}

/* A port's ring indices (R, W) at one look: its own index loaded relaxed,
 * the driver's with acquire (ring.h). */
struct ring_indices {
    int read;
    int write;
};

inline ring_indices indices(ALport port)
{
    if (port->direction == 0)
        return {ring::load_relaxed(port->read_index), ring::load_acquire(port->write_index)};
    return {ring::load_acquire(port->read_index), ring::load_relaxed(port->write_index)};
}

inline int queued_words(ALport port)
{
    const ring_indices i = indices(port);
    return ring::queued(i.read, i.write, port->ring_words);
}

inline int free_words(ALport port)
{
    const ring_indices i = indices(port);
    return ring::room(i.read, i.write, port->ring_words);
}

/* The most frames (samples, on a stereo port) that ALreadsamps and
 * ALwritesamps hand one bulk kernel call; the port's index is published
 * after every block. */
constexpr int max_block = 100;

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
    if (!add_config(config)) {
        free(config);
        report(ALE_OUT_OF_MEMORY, name);
        return nullptr;
    }
    return config;
}

/*
 * The open ports: a table of slots, each holding an open port's handle (or
 * null) and a state word, the calls inside that port plus slot_closing while
 * the slot is free or its port is closing.  A call enters its port by
 * finding the handle in the table and counting itself in; ALcloseport sets
 * slot_closing, so that no call enters any more, wakes the calls inside, and
 * releases the port once the count is back to zero.  The handles are only
 * compared: nothing is read through a handle the table does not hold.
 * Opening and closing change the slots under a lock; entering takes none.
 */
constexpr int max_open_ports = 32;
constexpr int slot_closing = 1 << 30;

struct alignas(64) port_slot_state {
    std::atomic<int> word{slot_closing};
};
extern std::atomic<ALport> open_ports[max_open_ports];
extern port_slot_state port_states[max_open_ports];

/* Puts an opened port into a free slot; false when every slot is taken. */
bool add_port(ALport port);
/* Marks the port's slot closing: its slot, or -1 when the port is not open
 * or another thread is closing it.  Reports nothing. */
int begin_close(ALport port);
/* Waits until no call is inside the slot's port, then frees the slot. */
void end_close(int slot);

inline void leave_port(int slot)
{
    // The last call out of a closing port wakes its closer.
    if (port_states[slot].word.fetch_sub(1, std::memory_order_release) == slot_closing + 1)
        port_states[slot].word.notify_all();
}

/* The slot of an open port, counted in, or -1. */
inline int enter_port(ALport port)
{
    if (!port)
        return -1;
    for (int i = 0; i < max_open_ports; ++i) {
        if (open_ports[i].load(std::memory_order_acquire) != port)
            continue;
        const int old = port_states[i].word.fetch_add(1, std::memory_order_seq_cst);
        // The slot may have been freed and given to another port between the
        // two looks at it: the second look, after counting in, decides.
        if (!(old & slot_closing) && open_ports[i].load(std::memory_order_acquire) == port)
            return i;
        leave_port(i);
        return -1;
    }
    return -1;
}

/*
 * The port check and the port's use, for the length of one call: the check
 * reports code 1 with the handle when the handle is not an open port (or
 * the port is closing), and the port is not released while the object lives.
 */
class port_call {
public:
    port_call(ALport port, const char *name) : port_(port), slot_(enter_port(port))
    {
        if (slot_ < 0)
            report(ALE_INVALID_PORT, name, handle_value(port));
    }
    ~port_call()
    {
        if (slot_ >= 0)
            leave_port(slot_);
    }
    port_call(const port_call &) = delete;
    port_call &operator=(const port_call &) = delete;

    explicit operator bool() const { return slot_ >= 0; }
    ALport port() const { return port_; }
    /* Whether ALcloseport has begun on the port; a running call then ends. */
    bool closing() const
    {
        return port_states[slot_].word.load(std::memory_order_relaxed) & slot_closing;
    }

private:
    ALport port_;
    int slot_;
};

} // namespace al
#endif

#endif /* AUDIO_PRIVATE_H */
