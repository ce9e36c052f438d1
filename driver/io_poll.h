// How long a source's or sink's I/O thread sleeps at most before it looks
// for work again when nobody has told it of any.  Each thread has its own
// interval; a test may set one for all of them (hdsp_ctl_set_poll_ms), so
// that what a thread does only after a wake-up cannot happen by its poll,
// and a test can see when a thread has gone to sleep.
#ifndef HDSP_IO_POLL_H
#define HDSP_IO_POLL_H

#include <chrono>

namespace hdsp {

// normal, or the interval a test has set (set_io_poll; 0: normal again).
std::chrono::milliseconds io_poll(std::chrono::milliseconds normal);
void set_io_poll(long ms);
// Counts a sleep of an I/O thread that waits for work, as it begins, under
// the lock that its wake-up takes; the count since the driver was loaded.
void count_io_sleep();
long io_sleep_count();

} // namespace hdsp

#endif
