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
//
// In place.  Besides push and pop, which copy, each side may work in the
// slots themselves: the producer asks for the free slots (write_regions),
// fills some and publishes them (commit); the consumer asks for the queued
// ones (read_regions), uses them and hands them back (release).  The slots
// are one or two runs, the second from the first slot on where the counters
// wrap.  Between the two calls the slots are that side's alone (the other
// side's counter does not cover them), so the consumer may also change the
// frames it reads, as the clock scales its input.
#ifndef HDSP_FIFO_H
#define HDSP_FIFO_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace hdsp {

// Slots of a FIFO in place: first_frames frames at first, then
// second_frames at second (the slots from the start, after a wrap).
struct FrameRegions {
    int32_t *first = nullptr;
    size_t first_frames = 0;
    int32_t *second = nullptr;
    size_t second_frames = 0;
    size_t frames() const { return first_frames + second_frames; }
};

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
    // Producer: the free slots, at most count frames of them, to fill in
    // place and publish with commit.
    FrameRegions write_regions(size_t count)
    {
        const uint32_t w = write_.load(std::memory_order_relaxed);
        const uint32_t r = read_.load(std::memory_order_acquire);
        return regions(w, std::min(count, capacity() - static_cast<uint32_t>(w - r)));
    }
    // Producer: publishes the first n frames of the last write_regions.
    void commit(size_t n)
    {
        write_.store(write_.load(std::memory_order_relaxed) + static_cast<uint32_t>(n),
                     std::memory_order_release);
    }
    // Producer: queues at most count frames; returns how many it queued.
    size_t push(const int32_t *frames, size_t count)
    {
        const FrameRegions to = write_regions(count);
        std::copy_n(frames, to.first_frames * Words, to.first);
        std::copy_n(frames + to.first_frames * Words, to.second_frames * Words, to.second);
        commit(to.frames());
        return to.frames();
    }
    // Producer: the count of frames pushed so far (its own counter).
    uint32_t pushed() const { return write_.load(std::memory_order_relaxed); }

    // Consumer: frames queued now.
    size_t queued() const
    {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }
    // Consumer: the queued frames, at most count of them, to use in place
    // and hand back with release.
    FrameRegions read_regions(size_t count)
    {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        const uint32_t w = write_.load(std::memory_order_acquire);
        return regions(r, std::min(count, static_cast<size_t>(w - r)));
    }
    // Consumer: hands back the first n frames of the last read_regions.
    void release(size_t n)
    {
        read_.store(read_.load(std::memory_order_relaxed) + static_cast<uint32_t>(n),
                    std::memory_order_release);
    }
    // Consumer: takes at most count frames; returns how many it took.
    size_t pop(int32_t *frames, size_t count)
    {
        const FrameRegions from = read_regions(count);
        std::copy_n(from.first, from.first_frames * Words, frames);
        std::copy_n(from.second, from.second_frames * Words, frames + from.first_frames * Words);
        release(from.frames());
        return from.frames();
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
    // n slots from the one of counter at on.
    FrameRegions regions(uint32_t at, size_t n)
    {
        const size_t from = at & mask_;
        const size_t first = std::min(n, capacity() - from);
        return FrameRegions{slots_.get() + from * Words, first, slots_.get(), n - first};
    }

    const uint32_t mask_;
    std::unique_ptr<int32_t[]> slots_;
    // Apart, so that the two sides do not share a cache line.
    alignas(64) std::atomic<uint32_t> write_{0};
    alignas(64) std::atomic<uint32_t> read_{0};
};

} // namespace hdsp

#endif
