/*
 * records.h: the library's records and the tables it exports.  Nothing here
 * is part of the public interface, but the records and tables are the
 * library's exported data, so their layouts are fixed.
 */
#ifndef AL_RECORDS_H
#define AL_RECORDS_H

#include <stdint.h>

#include "audio.h"
#include "kernels.h"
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
static_assert(HDSP_MAX_RING_WORDS == 2 * AL_MAX_QUEUESIZE + 1,
              "the driver serves the ring of the largest queue on a mono port of style 0");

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

#ifdef __cplusplus
}

namespace al {

/* The rate codes that the symbolic rates AL_RATE_AES_48000 (-2) ..
 * AL_RATE_AES_32000 (-7) name, in that order.  AL_INPUT_AES_SYNC and
 * AL_OUTPUT_AES_SYNC, which the library serves itself, set and read the
 * first of them through the driver's rate parameters. */
constexpr int symbolic_rate_codes[] = {12, 28, 44, 60, 92, 14};
constexpr int symbolic_rate_count = sizeof symbolic_rate_codes / sizeof symbolic_rate_codes[0];

/* Whether a configuration's format and width name a layout the kernels serve. */
inline bool has_layout(const ALconfigrec *c)
{
    return c->sampfmt == AL_SAMPFMT_FLOAT || c->sampfmt == AL_SAMPFMT_DOUBLE ||
           c->width == AL_SAMPLE_8 || c->width == AL_SAMPLE_16 || c->width == AL_SAMPLE_24;
}

} // namespace al
#endif

#endif /* AL_RECORDS_H */
