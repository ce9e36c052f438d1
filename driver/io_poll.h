// How long a source's or sink's I/O thread sleeps at most before it looks
// for work again when nobody has told it of any.  Each thread has its own
// interval; a test may set one for all of them (hdsp_ctl_set_poll_ms), so
// that what a thread does only after a wake-up cannot happen by its poll,
// and a test can see when a thread has gone to sleep.
#ifndef HDSP_IO_POLL_H
#define HDSP_IO_POLL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hdsp {

// normal, or the interval a test has set (set_io_poll; 0: normal again).
std::chrono::milliseconds io_poll(std::chrono::milliseconds normal);
void set_io_poll(long ms);
// Counts a sleep of an I/O thread that waits for work, as it begins, under
// the lock that its wake-up takes; the count since the driver was loaded.
void count_io_sleep();
long io_sleep_count();

// The wake-up of an I/O thread: it sleeps at most its poll (or the interval
// the test control chose), and wakes at once when told.  Being told is
// remembered until the thread next sleeps, so that a tell that comes while
// it is busy ends its next sleep at once: a thread that waited on its stop
// request alone slept out every tell, which made each last close wait out a
// poll and left the first frames of a restart or a rate change to the next
// one.  Telling takes the lock only for the store, so it never blocks the
// clock beyond that and a futex wake.
struct Waker {
    std::mutex mu;
    std::condition_variable cv;
    bool told = false;   // under mu
    void sleep(std::chrono::milliseconds poll, const std::atomic<bool> &stop)
    {
        std::unique_lock<std::mutex> lock(mu);
        count_io_sleep();
        cv.wait_for(lock, io_poll(poll),
                    [&] { return told || stop.load(std::memory_order_acquire); });
        told = false;
    }
    // Waits ms milliseconds, or until stop is raised (a tell does not end it).
    void pause(std::chrono::milliseconds ms, const std::atomic<bool> &stop)
    {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, ms, [&] { return stop.load(std::memory_order_acquire); });
    }
    void tell()
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            told = true;
        }
        cv.notify_one();
    }
};

} // namespace hdsp

#endif
