/*
 * Adapts a stack-style native call to the shared capture routine.
 */
#include "AudioCapture.h"

ACstackslot *Java_AudioCapture_capture_stub(ACstackslot *stack, void *env)
{
    (void)env;
    // Slots are untyped, so the array handle needs a cast.
    AudioCapture_capture(stack[0].p, static_cast<ACarray *>(stack[1].p), stack[2].i);
    return stack;
}
