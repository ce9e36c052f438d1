/*
 * AudioCapture.h: the native method `capture` of the Java class
 * AudioCapture.
 *
 * A virtual machine of the stub style calls Java_AudioCapture_capture_stub
 * with a pointer to its argument stack for the call; the stub hands the
 * arguments to AudioCapture_capture.  Current JVMs call the JNI entry
 * Java_AudioCapture_capture instead (AudioCaptureJNI.cpp), which runs the
 * same implementation.
 */
#ifndef AUDIOCAPTURE_H
#define AUDIOCAPTURE_H

#include <stdint.h>

#include "audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One slot of the argument stack: a 32-bit integer or a handle.  On a
 * 32-bit platform that is one 32-bit word; on a 64-bit host a slot is as
 * wide as a pointer and an integer sits in its `i` member.
 *
 * The slots of `capture`: 0 the AudioCapture object, 1 the short array,
 * 2 the sample count.
 */
typedef union ACstackslot {
    int32_t i;
    void *p;
} ACstackslot;

/* An array handle: its first word is the address of the array's elements. */
typedef struct ACarray {
    void *elements;
} ACarray;

/* Reads slots 0 to 2, calls AudioCapture_capture, drops its result and
 * returns stack unchanged (the method has no result to push).  env is not
 * used. */
AL_API ACstackslot *Java_AudioCapture_capture_stub(ACstackslot *stack, void *env);

/* Reads count 16-bit mono samples at 8000 Hz into the array's elements,
 * opening the port "microphone" on the first call.  object is not used.
 * Returns ALreadsamps' result, or -1 when nothing was read because the port
 * could not be opened or count is negative. */
AL_API int32_t AudioCapture_capture(void *object, ACarray *array, int32_t count);

#ifdef __cplusplus
}

namespace capture {

/* The first call's set-up, done once per process whatever it finds: rate
 * parameter 3 to 8000 Hz, a mono 16-bit configuration whose queue holds
 * count samples, the port "microphone" opened for reading.  Returns that
 * port, or null when it could not be opened (no later call tries again).
 * Threads making the first call at once: one of them sets up (with its
 * count), the others wait until it is done and return the same port. */
ALport port(int count);

/* Once port() has returned null: the library's message of the failed open
 * (as the error handler formats it, without the line end). */
const char *open_failure();

} // namespace capture

static_assert(sizeof(ACstackslot) == sizeof(void *) && sizeof(ACstackslot) >= 4,
              "a stack slot holds a handle or a 32-bit integer");
#endif

#endif /* AUDIOCAPTURE_H */
