/*
 * hdsp_control.h: the audio driver's test control interface.
 *
 * For the project's tests, fuzzers and benchmarks only: exported by the
 * driver they link (control/libhdsp.so of the build tree), never by the
 * shipped libhdsp.so nor by AudioCapt.so.  Every call is thread-safe.  Calls that can fail return -1
 * and set errno.
 */
#ifndef HDSP_CONTROL_H
#define HDSP_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "hdsp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The node number of the master device in the log and the port records
 * below (the port nodes are 0 .. HDSP_PORT_NODES - 1, wire.h). */
#define HDSP_MASTER_NODE (-1)

/*
 * Back to the state of a freshly loaded driver: every driver descriptor is
 * closed, every ring unmapped, the clock thread stopped, the parameters,
 * faults, log and capture cleared, the output sink set to nothing and the
 * settings unread (the next first open reads them again).  Returns how many
 * descriptors and mappings were still open; whoever held them must not use
 * them afterwards.
 */
HDSP_API int hdsp_ctl_reset(void);

/* ---- the clock ---- */

/* speed > 0: the clock thread runs at speed times real time (1.0 is real
 * time; its period shrinks with the speed, from 10 ms down to 0.5 ms).
 * speed 0 (HDSP_CLOCK_MANUAL): no thread; frames move only by
 * hdsp_ctl_advance.  Overrides HDSP_CLOCK_SPEED until the next reset.
 * EINVAL for a negative, infinite or NaN speed. */
#define HDSP_CLOCK_MANUAL 0.0
HDSP_API int hdsp_ctl_set_clock(double speed);
HDSP_API double hdsp_ctl_clock_speed(void);
/* 1 while the clock thread exists (from the first attached port to the last). */
HDSP_API int hdsp_ctl_clock_running(void);
/* The periods the clock thread has run since the driver was loaded.  While
 * the clock runs at a speed, a side whose source or sink is a device that
 * paces it (an ALSA PCM) is moved by that device's thread, period by period,
 * and the clock thread runs no period while every side is so paced or idle
 * (no write port attached to an output it would pace). */
HDSP_API long hdsp_ctl_clock_periods(void);
/* The period and buffer, in the device's frames, that the device of the
 * input (stream 0) or the output (stream 1) has now: an ALSA PCM's, as it
 * took them.  ENODEV when that side's source or sink has none; EINVAL for a
 * bad stream or a null pointer. */
HDSP_API int hdsp_ctl_device_buffer(int stream, long *period, long *buffer);
/* Manual clock only (else EBUSY): move input_frames at the input side and
 * output_frames at the output side through the same code as one period of
 * the thread, then update readiness.  EINVAL for a negative count. */
HDSP_API int hdsp_ctl_advance(long input_frames, long output_frames);
/* Manual clock only (else EBUSY): run the clock thread's own period code
 * for periods periods of period_ns each on a time line of the manual
 * clock's own, as if the thread ran at speed 1 with no delay: each side
 * moves what its device gives or takes, or what the software clock makes due
 * at its rate.  The time line starts at the monotonic time of the first run
 * after a reset and goes on from where the last run left it, whatever the
 * real time meanwhile; it stamps the ports' frame counts, and a rate set
 * between two runs takes effect at its present.  The software clock goes on
 * from run to run; after hdsp_ctl_advance or hdsp_ctl_set_clock it starts
 * again from the frames moved so far (none is moved twice).  EINVAL for a
 * negative count or a period of 0 or below. */
HDSP_API int hdsp_ctl_run(long periods, long period_ns);
/* Manual clock only (else EBUSY): time passes on the time line of
 * hdsp_ctl_run by ns with no period run, as it passes on the thread clock
 * between two periods: the frames it makes due are moved by the next run's
 * first period, or at once by a rate set meanwhile, which moves them at the
 * old rate before the new one takes effect.  EINVAL for ns below 0. */
HDSP_API int hdsp_ctl_pass_time(long ns);

/* ---- sources and sinks ---- */

/* Choose the input as HDSP_INPUT does ("tone", "tone:HZ", "silence",
 * "ramp", "file:PATH"); overrides HDSP_INPUT until the next reset.  EINVAL
 * when bad. */
HDSP_API int hdsp_ctl_set_input(const char *setting);
/* Choose the output as HDSP_OUTPUT does ("none" or "file:PATH"), with the
 * file options of the environment (HDSP_OUTPUT_FORMAT, HDSP_OUTPUT_CHANNELS)
 * as they are now; overrides HDSP_OUTPUT until the next reset.  A file is
 * made when a write port's ring first supplies a frame, at the output rate
 * in force then, as with HDSP_OUTPUT.  EINVAL when the setting is bad or the
 * file cannot be written, a lock on it included (the lock of an output that
 * this call replaces too: it is released only once the call has made the new
 * one).  hdsp_ctl_set_input takes "file:PATH" too, with HDSP_INPUT_LOOP read
 * now (EINVAL when the file cannot be read). */
HDSP_API int hdsp_ctl_set_output(const char *setting);

/* The names of every environment setting the driver reads (HDSP_INPUT,
 * HDSP_OUTPUT, HDSP_CLOCK_SPEED and the options of its backends), up to max
 * of them into names; returns how many there are.  Static strings. */
HDSP_API int hdsp_ctl_settings(const char **names, int max);

/* A simulated sound device as the input (HDSP_SIM_INPUT), the output
 * (HDSP_SIM_OUTPUT) or both, overriding HDSP_INPUT and HDSP_OUTPUT until
 * the next reset.  It runs at ratio times the side's rate of the clock's
 * time (the monotonic time on the thread clock, the time line of
 * hdsp_ctl_run on the manual clock) and has a buffer of buffer_frames frames.
 * Capture makes frames from the first period after the clock starts and
 * loses those that find the buffer full, counting one input xrun for each
 * period that loses some (an overrun); the frames the clock takes beyond
 * what the buffer holds are silence, counted as input_starved.  Its frames
 * are the ramp (hdsp_ramp_word), counted from the start of the clock in the
 * order the clock takes them.  Playback starts consuming with the first
 * frames handed to it, counts one output xrun for each period in which its
 * buffer runs dry (an underrun), drops the frames handed to it beyond its
 * room (output_dropped) and stops when the last port closes.  device_clock 1:
 * the device is the clock of its side; 0: the software clock paces it.  It
 * does no I/O and has no thread (input_threaded and output_threaded are 0).
 * hdsp_ctl_advance moves exactly its counts, and the device sees no time
 * pass.  EINVAL for sides outside 1 .. 3, a ratio not above 0 or above 10,
 * or a buffer below one frame. */
#define HDSP_SIM_INPUT 1
#define HDSP_SIM_OUTPUT 2
HDSP_API int hdsp_ctl_sim_device(int sides, double ratio, long buffer_frames, int device_clock);

/* The counts of the input and output when they do their I/O on threads of
 * their own (files, ALSA PCMs) or are the simulated device; all 0 for the
 * others. */
struct hdsp_io_stats {
    int input_threaded;      /* 1: the input has a thread and buffer of its own */
    int output_threaded;
    int64_t input_frames;    /* frames the clock took from the input's buffer */
    int64_t input_starved;   /* frames of silence the clock got because that buffer was
                                empty before the input's end (a file played once ends) */
    int64_t output_frames;   /* frames the clock handed to the output's buffer */
    int64_t output_dropped;  /* frames dropped because that buffer was full, or because the
                                output file could not take them (a write that failed,
                                another program's lock on it) */
    int64_t input_xruns;     /* ALSA: device errors of the input recovered (xruns, suspends);
                                the simulated device: its overruns */
    int64_t output_xruns;    /* ALSA: the same of the output; the simulated device: its
                                underruns */
};
HDSP_API int hdsp_ctl_io_stats(struct hdsp_io_stats *stats);
/* Wait until the input's thread has caught up (its buffer full, or the
 * whole input in it) and the output's thread has taken every frame handed
 * to it (written it, or counted it dropped; a resampler may still hold the
 * last few); 0, or ETIMEDOUT after timeout_ms.  For tests on the manual clock,
 * which move frames faster than a file thread may keep up. */
HDSP_API int hdsp_ctl_io_settle(int timeout_ms);
/* The longest the input's and the output's I/O threads sleep before they
 * look for work again when nobody has told them of any: ms milliseconds
 * (ms > 0), or each thread's own interval (ms 0; 10 ms for a file's, 5 ms
 * for an ALSA PCM's, a second for an ALSA PCM's thread with nothing to do
 * until it is told: a capture between sessions, a playback with no session
 * or no write port at real time).  A thread is told of every request of the clock (a
 * start, a stop, a rate change, a finish, its end), so with a very long
 * interval what it does at once is only what a wake-up makes it do.  Read by
 * a thread at each sleep; honoured by the file and ALSA PCM threads.
 * Cleared by hdsp_ctl_reset.  EINVAL for ms < 0. */
HDSP_API int hdsp_ctl_set_poll_ms(long ms);
/* The sleeps those threads have begun, waiting for work, since the driver
 * was loaded.  A thread counts a sleep under the lock its wake-up takes, so
 * once the count has grown past what it was before a thread's last work,
 * that thread waits to be told (or for its poll). */
HDSP_API long hdsp_ctl_io_sleeps(void);

/* The ramp source's word for a frame and channel: the low 24 bits of
 * (4 x frame + channel) x 0x10101, sign-extended.  Frame 0 is the first the
 * clock moves after it starts. */
HDSP_API int32_t hdsp_ramp_word(uint64_t frame, int channel);
/* Send the output to a capture buffer of at most max_frames frames (emptied
 * now); frames beyond it are not kept.  Overrides HDSP_OUTPUT until the next
 * reset. */
HDSP_API int hdsp_ctl_capture_start(size_t max_frames);
/* Output to nothing again (a file output chosen since stays); the captured
 * frames stay readable. */
HDSP_API void hdsp_ctl_capture_stop(void);
/* Frames captured so far. */
HDSP_API size_t hdsp_ctl_capture_count(void);
/* Copy captured frames first .. first + count - 1 (HDSP_HW_CHANNELS words
 * each) into frames, and, when from_ring is not null, one byte per frame: 1
 * when a write port's ring supplied it, 0 when it is silence that filled an
 * underrun.  Returns the frames copied. */
HDSP_API size_t hdsp_ctl_capture_read(int32_t *frames, unsigned char *from_ring, size_t first,
                                      size_t count);

/* ---- fault injection ---- */

/* Targets beside the command numbers (0 to 99). */
#define HDSP_FAULT_OPEN_MASTER 100
#define HDSP_FAULT_OPEN_PORT 101
#define HDSP_FAULT_MMAP 102
#define HDSP_FAULT_CLOSE 103   /* hdsp_close of a driver descriptor */
/* Make the nth call from now (1: the next) to the target fail with errno err,
 * and count - 1 calls after it (count -1: every call from then on).  The
 * failing call does nothing else, except a failing close: it releases the
 * descriptor all the same, as close(2) does when it reports EIO, and then
 * returns -1.  Commands are logged all the same.  EINVAL for a bad target,
 * nth < 1, err < 1 or count of 0 or below -1. */
HDSP_API int hdsp_ctl_fail(int target, int nth, int err, int count);
HDSP_API void hdsp_ctl_clear_faults(void);
/* Where the driver has ALSA: the next count snd_pcm_readi calls of the
 * capture thread (stream 0) or snd_pcm_writei calls of the playback thread
 * (stream 1) return -err and move nothing, as a device error would; the
 * thread handles them as it handles the device's own (an xrun -EPIPE or a
 * suspend -ESTRPIPE recovered on the real PCM, any other error the end of
 * its I/O).  Count 0 clears.  Not cleared by hdsp_ctl_reset or
 * hdsp_ctl_clear_faults.  EINVAL for a bad stream, err < 1 or count < 0;
 * ENOSYS, whatever the arguments, where the driver has no ALSA. */
HDSP_API int hdsp_ctl_alsa_fault(int stream, int err, int count);

/* ---- the driver's lock, and stalls ---- */

/* hold 1: take the driver's lock, as the driver's own code takes it, and
 * keep it until the same thread calls this with hold 0; so a test shows that
 * a call goes on without it.  EDEADLK when this thread holds it already,
 * EPERM for a release by a thread that does not hold it. */
HDSP_API int hdsp_ctl_hold_lock(int hold);

/* Points where a thread of the driver's work can be made to wait, as if that
 * work took long, so that a test can show what other calls do meanwhile. */
#define HDSP_STALL_BUILD 1          /* a source or sink made from a setting (the
                                       settings read at a first open,
                                       hdsp_ctl_set_input, hdsp_ctl_set_output) */
#define HDSP_STALL_SOURCE_CHANGE 2  /* a file input making the first frames of a
                                       session (when it is made, at a new
                                       session, at a new input rate) */
/* armed 1: from now on every thread that reaches the point waits there until
 * the point is disarmed (armed 0, or hdsp_ctl_reset), and the count of
 * threads that have reached it starts again from 0.  EINVAL for an unknown
 * point. */
HDSP_API int hdsp_ctl_stall(int point, int armed);
/* Wait until at least count threads have reached the point since it was
 * last armed (those that waited and, once it was disarmed, those that went
 * on through it): 0, or ETIMEDOUT after timeout_ms.  EINVAL for an unknown
 * point. */
HDSP_API int hdsp_ctl_stall_wait(int point, int count, int timeout_ms);
/* The threads that have reached the point since it was last armed. */
HDSP_API int hdsp_ctl_stall_count(int point);

/* ---- parameters ---- */

/* Store value as parameter 3, 4, 13 or 14 without the checks of command 4
 * (ENOENT for any other parameter), so that a test can see what a reader
 * makes of a rate code or multiplier that the hardware could report but
 * command 4 refuses to set.  A rate takes effect at once, as with command 4;
 * a code without a rate stops that side of the clock. */
HDSP_API int hdsp_ctl_force_param(int param, int32_t value);

/* ---- the command log ---- */

struct hdsp_log_entry {
    int fd;
    int node;          /* HDSP_MASTER_NODE or 0 .. 7 */
    int command;
    int result;        /* what hdsp_ioctl returned */
    int error;         /* errno when result < 0, else 0 */
    int nwords;
    int32_t words[63]; /* the argument words (see below) */
    char name[20];     /* command 8: the name (at most 19 characters), zero-filled */
};
/* The argument words: by-value commands their value; commands 3 and 18 the
 * word count and the direction byte; 4 and 5 the request's used words; 8 the
 * word after the name; 12 the count; 14 the low 32 bits of the buffer address
 * and the length; 15 the parameter; 16 the parameter and the low 32 bits of
 * the name address; commands whose record is only filled in (2, 6, 11, 19),
 * a null address and an unknown command none.  Copies at most max entries
 * from the oldest and returns the number of commands logged since the last
 * clear (the first 4096 of them are kept). */
HDSP_API size_t hdsp_ctl_log(struct hdsp_log_entry *entries, size_t max);
HDSP_API void hdsp_ctl_clear_log(void);

/* ---- ports and descriptors ---- */

struct hdsp_port_info {
    int node;
    int channels;        /* hardware channels agreed by command 10 */
    int mapped;
    int attached;
    int direction;       /* 0 read, 1 write, once attached */
    int32_t ring_words;  /* N */
    int32_t *ring;       /* the mapping: header words 0 to 3, data from word 4 */
    int64_t frames;      /* the frame count F of command 11 */
    int64_t stamp_ns;    /* the monotonic time at which F was last moved */
    int64_t offered;     /* frames the clock has offered the port: F + overruns, or F + underruns */
    int32_t overruns;
    int32_t underruns;
    char name[20];
    int64_t ready_ns;    /* the monotonic time at which the descriptor last became
                            ready (readable, or writable for a write port) */
};
/* Everything at one moment, for a descriptor of a port node (else EBADF). */
HDSP_API int hdsp_ctl_port_info(int fd, struct hdsp_port_info *info);
/* Put both indices of an attached port's ring (EINVAL outside 0 .. N - 1),
 * the driver's own included, then update readiness. */
HDSP_API int hdsp_ctl_set_indices(int fd, int32_t read_index, int32_t write_index);
/* Open driver descriptors (master and port nodes) and mapped rings. */
HDSP_API int hdsp_ctl_descriptors(void);
HDSP_API int hdsp_ctl_mappings(void);

#ifdef __cplusplus
}
#endif

#endif /* HDSP_CONTROL_H */
