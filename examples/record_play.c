/*
 * record_play: records a few seconds of 16-bit stereo from the audio input
 * into memory, then plays them back to the audio output and waits until the
 * last frame has been played.
 *
 *   record_play [SECONDS [RATE]]     (default: 3 seconds at 44100 Hz)
 *
 * Every AL function reports a failure by its result (-1 or a null handle)
 * and the thread's error number (errno, one of the ALE_ codes); the
 * library's default error handler has already printed its message.
 */
#define _POSIX_C_SOURCE 200809L

#include <audio.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { CHANNELS = 2 };

/* Reports the step that failed with the error code it left, exit status 1. */
static int fail(const char *step)
{
    const int code = errno;
    fprintf(stderr, "record_play: %s failed (error %d%s)\n", step, code,
            code == ALE_NO_PORTS ? ": every port is in use" : "");
    return 1;
}

/* The input and output rate set to hz; the rate the input runs at, or 0. */
static int set_rate(int hz)
{
    int pv[4] = {AL_INPUT_RATE, hz, AL_OUTPUT_RATE, hz};
    if (ALsetparams(AL_DEFAULT_DEVICE, pv, 4) < 0)
        return 0;
    if (ALgetparams(AL_DEFAULT_DEVICE, pv, 2) < 0)
        return 0;
    return pv[1];
}

/* A configuration of 16-bit stereo samples, its queue one second long. */
static ALconfig stereo16(int rate)
{
    ALconfig config = ALnewconfig();
    if (!config)
        return NULL;
    if (ALsetchannels(config, AL_STEREO) < 0 || ALsetwidth(config, AL_SAMPLE_16) < 0 ||
        ALsetqueuesize(config, rate * CHANNELS) < 0) {
        ALfreeconfig(config);
        return NULL;
    }
    return config;
}

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    const int asked = argc > 2 ? atoi(argv[2]) : 44100;
    if (argc > 3 || !(seconds > 0 && seconds <= 60) || asked <= 0) {
        fprintf(stderr, "usage: record_play [SECONDS (up to 60) [RATE in Hz]]\n");
        return 2;
    }

    const int rate = set_rate(asked);
    if (rate <= 0)
        return fail("setting the rate");
    if (rate != asked)
        printf("record_play: the hardware runs at %d Hz, not %d Hz\n", rate, asked);

    const int frames = (int)(seconds * rate);
    const int block = rate / 10 * CHANNELS; /* a tenth of a second per call */
    const int total = frames * CHANNELS;
    short *samples = malloc(sizeof *samples * (size_t)total);
    if (!samples) {
        fprintf(stderr, "record_play: no memory for %d frames\n", frames);
        return 1;
    }

    ALconfig config = stereo16(rate);
    if (!config)
        return fail("configuring the ports");

    /* Record: each call blocks until its samples have come in. */
    ALport in = ALopenport("record_play in", "r", config);
    if (!in)
        return fail("opening the input");
    for (int done = 0; done < total; done += block) {
        const int n = total - done < block ? total - done : block;
        if (ALreadsamps(in, samples + done, n) < 0)
            return fail("recording");
    }
    ALcloseport(in);
    printf("record_play: recorded %d frames at %d Hz\n", frames, rate);

    /* Play: each call blocks until its samples are queued. */
    ALport out = ALopenport("record_play out", "w", config);
    ALfreeconfig(config);
    if (!out)
        return fail("opening the output");
    for (int done = 0; done < total; done += block) {
        const int n = total - done < block ? total - done : block;
        if (ALwritesamps(out, samples + done, n) < 0)
            return fail("playing");
    }

    /* The last samples have been played when the queue is empty. */
    const struct timespec tick = {0, 10 * 1000 * 1000};
    int filled;
    while ((filled = ALgetfilled(out)) > 0)
        nanosleep(&tick, NULL);
    if (filled < 0)
        return fail("waiting for the output");
    ALcloseport(out);
    free(samples);
    printf("record_play: played %d frames at %d Hz\n", frames, rate);
    return 0;
}
