/*
 * ring.h: the ring a port shares between the library and the audio driver.
 *
 * A port's mapping is N + 4 native 32-bit words: four header words, then the
 * N data words from word 4.  Each word of the header has one writer:
 *
 *   word  field         read port             write port
 *   0     read_index    R: the library        R: the driver
 *   1     write_index   W: the driver         W: the library
 *   2     reserved      nobody reads or writes it
 *   3     fill          the library: N minus the wake-up threshold, in words
 *   4..   data          the driver            the library
 *
 * The driver also stores both indices (0) and the fill word (N - h, ready for
 * one hardware frame) once, at the attach, before the library uses the ring;
 * and the test control's hdsp_ctl_set_indices stores both indices, for tests
 * that stand in for the library.
 *
 * The words from R up to, not including, W are queued; one word always stays
 * empty, so that a full ring (N - 1 queued) differs from an empty one.
 *
 * Ordering.  The two sides run on different threads and share the words
 * without a lock, so every access to a header word is atomic and goes
 * through the helpers below:
 *   - the other side's index: load_acquire, before touching the words it
 *     covers, so that the data (or the room) it stands for is complete;
 *   - one's own index: store_release, after the data words are written (or,
 *     by the consumer, read), so that the other side never sees an index
 *     before the words it covers;
 *   - one's own index, loaded by its writer: load_relaxed.  Its value is the
 *     writer's own last store, so no ordering is needed, but the other thread
 *     loads the word at the same time: a plain load would be a data race.
 *   - the fill word: the library stores it with store_release and loads it
 *     with load_relaxed, as its own index; the driver loads it with
 *     load_relaxed.  That suffices because nothing is read through it: it is
 *     only a hint about when to wake the library, and the driver judges
 *     readiness again every clock period and in hdsp_select and hdsp_poll, so
 *     a value seen late delays one wake-up decision and corrupts nothing.
 */
#ifndef AL_RING_H
#define AL_RING_H

#include <stdint.h>

/* The header words as the library's record holds them; the data words follow. */
struct ALringhdr {
    int32_t read_index;
    int32_t write_index;
    int32_t reserved;   /* neither side reads or writes it */
    int32_t fill;       /* N minus the wake-up threshold, in words */
};

#ifdef __cplusplus
#include <atomic>
#include <cstddef>

static_assert(sizeof(ALringhdr) == 16, "ring header: four 32-bit words");

namespace ring {

/* Word numbers within the mapping. */
enum : int {
    read_index = offsetof(ALringhdr, read_index) / 4,   /* 0 */
    write_index = offsetof(ALringhdr, write_index) / 4, /* 1 */
    reserved = offsetof(ALringhdr, reserved) / 4,       /* 2 */
    fill = offsetof(ALringhdr, fill) / 4,               /* 3 */
    data = sizeof(ALringhdr) / 4                        /* 4, the first data word */
};
static_assert(read_index == 0 && write_index == 1 && reserved == 2 && fill == 3 && data == 4,
              "ring header word numbers");

/* The words of the mapping of a ring of n data words. */
constexpr int32_t mapped_words(int32_t n) { return n + data; }

inline int32_t load_acquire(int32_t *word)
{
    return std::atomic_ref<int32_t>(*word).load(std::memory_order_acquire);
}

inline int32_t load_relaxed(int32_t *word)
{
    return std::atomic_ref<int32_t>(*word).load(std::memory_order_relaxed);
}

inline void store_release(int32_t *word, int32_t value)
{
    std::atomic_ref<int32_t>(*word).store(value, std::memory_order_release);
}

/* Words from index from up to, not including, to in a ring of n words: the
 * queued words are queued(R, W, n). */
inline int queued(int from, int to, int n)
{
    const int d = to - from;
    return d < 0 ? d + n : d;
}

/* Words the producer may still write: N - 1 less the queued words. */
inline int room(int read, int write, int n)
{
    return queued(write, read - 1, n);
}

} // namespace ring
#endif

#endif /* AL_RING_H */
