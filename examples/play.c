/*
 * play: plays 16-bit stereo sound at 44100 Hz, raw in the host's byte
 * order, from standard input to the audio output, and returns once the
 * last sample has been played.
 *
 *   play < sound.raw            record 3 | play
 *
 * On a failure the library's error handler has printed why; the program
 * exits 1.
 */
#define _POSIX_C_SOURCE 200809L

#include <audio.h>

#include <stdio.h>
#include <time.h>

#define RATE 44100
#define BLOCK (RATE / 10 * 2) /* a tenth of a second of stereo samples */

int main(void)
{
    int rate[2] = {AL_OUTPUT_RATE, RATE};
    static short samples[BLOCK];
    const struct timespec tick = {0, 10000000};
    ALport port;
    size_t n;

    if (ALsetparams(AL_DEFAULT_DEVICE, rate, 2) < 0)
        return 1;
    /* No configuration: the default one, 16-bit stereo. */
    port = ALopenport("play", "w", NULL);
    if (!port)
        return 1;
    while ((n = fread(samples, sizeof samples[0], BLOCK, stdin)) > 0) {
        /* Waits until the ring has room for the block. */
        if (ALwritesamps(port, samples, (int)n) < 0)
            return 1;
    }
    /* Closing the port drops what it has not played yet. */
    while (ALgetfilled(port) > 0)
        nanosleep(&tick, NULL);
    ALcloseport(port);
    return ferror(stdin) ? 1 : 0;
}
