#include <stdio.h>
#include <string.h>

#include <mutex>

#include "AudioCapture.h"
#include "audio.h"
#include "errors.h"
#include "wire.h"

// The first call's flag: threads making the first call at once run the
// set-up once, the others wait for it and get its port (the flag's wait
// orders micro's store before their load).
static std::once_flag init;
static ALport micro = nullptr;
// The library's message of the failed open, for every later call to give.
static char open_message[256];

ALport capture::port(int count)
{
    std::call_once(init, [count] {
        int rate[2] = {AL_INPUT_RATE, AL_RATE_8000};
        ALsetparams(AL_DEFAULT_DEVICE, rate, 2);

        // With a null configuration the three settings below fail (and say
        // so), and the open falls back to the default configuration.
        ALconfig config = ALnewconfig();
        if (!config)
            fprintf(stderr, "Config allocation error\n");
        if (ALsetchannels(config, AL_MONO) < 0)
            fprintf(stderr, "Setting channel error\n");
        if (ALsetqueuesize(config, count) < 0)
            fprintf(stderr, "Setting queue size error\n");
        if (ALsetwidth(config, AL_SAMPLE_16) < 0)
            fprintf(stderr, "Setting sample width error\n");
        micro = ALopenport("microphone", "r", config);
        if (!micro) {
            fprintf(stderr, "Port opening error");
            strncpy(open_message, al::last_message(), sizeof open_message - 1);
        }
        // The port holds its own copy of the configuration.
        if (config)
            ALfreeconfig(config);
        // Done whatever happened: a failed open is not tried again.
    });
    return micro;
}

const char *capture::open_failure()
{
    return open_message;
}

int32_t AudioCapture_capture(void *object, ACarray *array, int32_t count)
{
    (void)object;
    ALport port = capture::port(count);
    // ALreadsamps makes no handle check, and a negative count is nobody's
    // request for samples: neither is passed on, and the array is untouched.
    if (!port || count < 0)
        return -1;
    return ALreadsamps(port, array->elements, count);
}
