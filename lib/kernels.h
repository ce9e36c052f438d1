/*
 * kernels.h: the conversion kernels as the library and its tests see them:
 * their types, the seventy rows they are made from, their declarations and
 * the tables of them.  How they convert is in xfers.h.
 */
#ifndef AL_KERNELS_H
#define AL_KERNELS_H

#include <stdint.h>

#include "audio.h"

/*
 * A bulk kernel converts count frames (mono and four-channel kernels) or
 * count samples (stereo kernels) between the caller's buffer and ring words
 * that do not wrap; a wrap kernel converts the one frame whose words
 * straddle the end of the ring: words_left of them from ring onward, the
 * rest from ring_start.  The caller buffer is read by write kernels and
 * written by read kernels.
 */
typedef void (*ALbulkkernel)(void *buffer, int32_t *ring, int count, double floatmax);
typedef void (*ALwrapkernel)(void *buffer, int32_t *ring, int words_left, int32_t *ring_start,
                             double floatmax);

/*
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

/* Sets a port's kernel slots, bytes per caller sample and channel shifts. */
AL_API void _ALassignfuncs(ALport port);
#ifdef __cplusplus
}

namespace al {

/* The most frames (samples, on a stereo port) that ALreadsamps and
 * ALwritesamps hand one bulk kernel call; the port's index is published
 * after every block. */
constexpr int max_block = 100;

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

#endif /* AL_KERNELS_H */
