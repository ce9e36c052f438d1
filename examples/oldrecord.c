/*
 * oldrecord: records frames from an audio input port into a file of raw
 * 16-bit samples (signed, in the machine's byte order, channels
 * interleaved).
 *
 *	oldrecord file rate channels frames
 *
 * rate is 8000, 11025, 16000, 22050, 32000, 44100 or 48000; channels is
 * 1 or 2.  Written in the style of oldplay beside it.
 */
#include <stdio.h>
#include <stdlib.h>

#include <dmedia/audio.h>

#define BUFSAMPS 4096		/* samples read and written at a time */

static const char *progname = "oldrecord";

/* Says why the last AL call failed, from its error number. */
static void
alerror(const char *what)
{
	int err = oserror();

	switch (err) {
	case AL_BAD_NO_PORTS:
		fprintf(stderr, "%s: %s: no audio ports left\n", progname, what);
		break;
	case AL_BAD_DEVICE_ACCESS:
		fprintf(stderr, "%s: %s: cannot open the audio device\n", progname, what);
		break;
	case AL_BAD_OUT_OF_MEM:
		fprintf(stderr, "%s: %s: out of memory\n", progname, what);
		break;
	case AL_BAD_TRANSFER_SIZE:
		fprintf(stderr, "%s: %s: bad sample count\n", progname, what);
		break;
	default:
		fprintf(stderr, "%s: %s: audio error %d\n", progname, what, err);
		break;
	}
}

static void
usage(void)
{
	fprintf(stderr, "usage: %s file rate channels frames\n", progname);
	exit(2);
}

int
main(int argc, char **argv)
{
	static long rates[] = {
		AL_RATE_8000, AL_RATE_11025, AL_RATE_16000, AL_RATE_22050,
		AL_RATE_32000, AL_RATE_44100, AL_RATE_48000
	};
	long pvbuf[4];
	long rate, frames, left;
	int channels, i, n;
	short buf[BUFSAMPS];
	ALconfig config;
	ALport port;
	FILE *fp;

	if (argc != 5)
		usage();
	rate = atol(argv[2]);
	for (i = 0; i < (int)(sizeof(rates) / sizeof(rates[0])); i++)
		if (rates[i] == rate)
			break;
	channels = atoi(argv[3]);
	frames = atol(argv[4]);
	if (i == (int)(sizeof(rates) / sizeof(rates[0])) ||
	    (channels != 1 && channels != 2) || frames <= 0)
		usage();

	ALseterrorhandler(0);

	/* The input rate, and the rate the input clock runs at. */
	pvbuf[0] = AL_INPUT_RATE;
	pvbuf[1] = rate;
	if (ALsetparams(AL_DEFAULT_DEVICE, pvbuf, 2) < 0) {
		alerror("ALsetparams");
		return 1;
	}
	pvbuf[2] = AL_HW_INPUT_RATE;
	pvbuf[3] = 0;
	if (ALgetparams(AL_DEFAULT_DEVICE, pvbuf, 4) < 0) {
		alerror("ALgetparams");
		return 1;
	}
	if (pvbuf[1] != rate || pvbuf[3] != rate) {
		fprintf(stderr, "%s: the input runs at %ld Hz (hardware %ld Hz), not %ld Hz\n",
			progname, pvbuf[1], pvbuf[3], rate);
		return 1;
	}

	config = ALnewconfig();
	if (config == NULL) {
		alerror("ALnewconfig");
		return 1;
	}
	/* A second of samples in the queue. */
	if (ALsetwidth(config, AL_SAMPLE_16) < 0 ||
	    ALsetchannels(config, channels == 1 ? AL_MONO : AL_STEREO) < 0 ||
	    ALsetqueuesize(config, rate * channels) < 0) {
		alerror("configuration");
		return 1;
	}
	if ((fp = fopen(argv[1], "wb")) == NULL) {
		perror(argv[1]);
		return 1;
	}
	port = ALopenport(progname, "r", config);
	if (port == NULL) {
		alerror("ALopenport");
		return 1;
	}
	ALfreeconfig(config);

	for (left = frames * channels; left > 0; left -= n) {
		n = left < BUFSAMPS ? left : BUFSAMPS;
		if (ALreadsamps(port, buf, n) < 0) {
			alerror("ALreadsamps");
			return 1;
		}
		if (fwrite(buf, sizeof(short), n, fp) != (size_t)n) {
			perror(argv[1]);
			return 1;
		}
	}
	ALcloseport(port);
	if (fclose(fp) != 0) {
		perror(argv[1]);
		return 1;
	}

	printf("%s: recorded %ld frames at %ld Hz\n", progname, frames, rate);
	return 0;
}
