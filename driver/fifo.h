// A lock-free single-producer single-consumer FIFO of hardware frames: how a
// file or device thread hands frames to the clock (a source) or takes them
// from it (a sink) without either side ever waiting for the other.
//
// The capacity is a power of two of frames.  Two 32-bit counters, each
// written by one side only, count the frames pushed (write) and popped
// (read) since the FIFO was made; they wrap, and write - read, taken modulo
// 2^32, is the number queued (never more than the capacity, so the capacity
// is at most 2^31 frames).  A frame's slot is its counter modulo the
// capacity.
//
// Ordering, as in seam/ring.h:
//   - the other side's counter: acquire, before touching the slots it covers,
//     so that the frames (or the room) it stands for are complete;
//   - one's own counter: stored with release, after the frames are written
//     (producer) or read (consumer), so the other side never sees a counter
//     before the slots it covers;
//   - one's own counter, loaded by its writer: relaxed (its own last store),
//     but atomic, since the other side loads it at the same time.
// The consumer may also drop frames (discard_to), which is a pop whose frames
// are not read: the same release store.
#ifndef HDSP_FIFO_H
#define HDSP_FIFO_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace hdsp {

template <int Words>
class FrameFifo {
public:
    // capacity_log2: the capacity is 2^capacity_log2 frames (at most 2^31).
    explicit FrameFifo(int capacity_log2)
        : mask_((uint32_t{1} << capacity_log2) - 1),
          slots_(std::make_unique<int32_t[]>(static_cast<size_t>(mask_ + 1) * Words))
    {
    }
    FrameFifo(const FrameFifo &) = delete;
    FrameFifo &operator=(const FrameFifo &) = delete;

    size_t capacity() const { return static_cast<size_t>(mask_) + 1; }

    // Producer: frames free now.
    size_t room() const
    {
        return capacity() - (write_.load(std::memory_order_relaxed) -
                             read_.load(std::memory_order_acquire));
    }
    // Producer: queues at most count frames; returns how many it queued.
    size_t push(const int32_t *frames, size_t count)
    {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        const uint32_t r = read_.load(std::memory_order_acquire);
        const size_t n = std::min(count, capacity() - static_cast<uint32_t>(w - r));
        for (size_t i = 0; i < n; ++i)
            std::copy_n(frames + i * Words, Words, slot(w + static_cast<uint32_t>(i)));
        write_.store(w + static_cast<uint32_t>(n), std::memory_order_release);
        return n;
    }
    // Producer: the count of frames pushed so far (its own counter).
    uint32_t pushed() const { return write_.load(std::memory_order_relaxed); }

    // Consumer: frames queued now.
    size_t queued() const
    {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }
    // Consumer: takes at most count frames; returns how many it took.
    size_t pop(int32_t *frames, size_t count)
    {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        const uint32_t w = write_.load(std::memory_order_acquire);
        const size_t n = std::min(count, static_cast<size_t>(w - r));
        for (size_t i = 0; i < n; ++i)
            std::copy_n(slot(r + static_cast<uint32_t>(i)), Words, frames + i * Words);
        read_.store(r + static_cast<uint32_t>(n), std::memory_order_release);
        return n;
    }
    // Consumer: the count of frames popped or dropped so far (its own counter).
    uint32_t popped() const { return read_.load(std::memory_order_relaxed); }
    // Consumer: drops every frame queued before the producer's counter stood
    // at pushed (a value pushed() returned), none after it.
    void discard_to(uint32_t pushed)
    {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        if (static_cast<int32_t>(pushed - r) > 0)
            read_.store(pushed, std::memory_order_release);
    }
    // Consumer: drops every frame queued now.
    void discard_all() { discard_to(write_.load(std::memory_order_acquire)); }

private:
    int32_t *slot(uint32_t counter) { return slots_.get() + static_cast<size_t>(counter & mask_) * Words; }
    const int32_t *slot(uint32_t counter) const
    {
        return slots_.get() + static_cast<size_t>(counter & mask_) * Words;
    }

    const uint32_t mask_;
    std::unique_ptr<int32_t[]> slots_;
    // Apart, so that the two sides do not share a cache line.
    alignas(64) std::atomic<uint32_t> write_{0};
    alignas(64) std::atomic<uint32_t> read_{0};
};

} // namespace hdsp

#endif
