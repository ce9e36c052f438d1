/*
 * record: records SECONDS (3 unless given) of 16-bit stereo sound at
 * 44100 Hz from the audio input and writes it to standard output, raw, in
 * the host's byte order.
 *
 *   record [SECONDS] > sound.raw
 *
 * On a failure the library's error handler has printed why; the program
 * exits 1.
 */
#include <audio.h>

#include <stdio.h>
#include <stdlib.h>

#define RATE 44100
#define BLOCK (RATE / 10 * 2) /* a tenth of a second of stereo samples */

int main(int argc, char **argv)
{
    int rate[2] = {AL_INPUT_RATE, RATE};
    static short samples[BLOCK];
    const int blocks = (argc > 1 ? atoi(argv[1]) : 3) * 10;
    ALport port;
    int i;

    if (ALsetparams(AL_DEFAULT_DEVICE, rate, 2) < 0)
        return 1;
    /* No configuration: the default one, 16-bit stereo. */
    port = ALopenport("record", "r", NULL);
    if (!port)
        return 1;
    for (i = 0; i < blocks; ++i) {
        /* Waits until the block has come in. */
        if (ALreadsamps(port, samples, BLOCK) < 0)
            return 1;
        if (fwrite(samples, sizeof samples, 1, stdout) != 1)
            return 1;
    }
    ALcloseport(port);
    return fflush(stdout) == 0 ? 0 : 1;
}
