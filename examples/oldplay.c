/*
 * oldplay: plays a file of raw 16-bit samples (signed, in the machine's
 * byte order, channels interleaved) through an audio output port.
 *
 *	oldplay file rate channels
 *
 * rate is 8000, 11025, 16000, 22050, 32000, 44100 or 48000; channels is
 * 1 or 2.  Written in the style of the programs this interface was made
 * for: C89, the header by the name they include it by, long parameter
 * buffers, the library's own error messages turned off and oserror() read
 * after each failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <dmedia/audio.h>

#define BUFSAMPS 4096		/* samples read and written at a time */
#define TICK 10000		/* microseconds between looks at the queue */

static const char *progname = "oldplay";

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
	case AL_BAD_PVBUFFER:
	case AL_BAD_PARAM:
		fprintf(stderr, "%s: %s: parameter refused\n", progname, what);
		break;
	case AL_BAD_QSIZE:
	case AL_BAD_CHANNELS:
	case AL_BAD_WIDTH:
		fprintf(stderr, "%s: %s: configuration refused\n", progname, what);
		break;
	default:
		fprintf(stderr, "%s: %s: audio error %d\n", progname, what, err);
		break;
	}
}

/* The symbolic rate for hz, or 0 when the hardware has none. */
static long
alrate(long hz)
{
	switch (hz) {
	case 8000:	return AL_RATE_8000;
	case 11025:	return AL_RATE_11025;
	case 16000:	return AL_RATE_16000;
	case 22050:	return AL_RATE_22050;
	case 32000:	return AL_RATE_32000;
	case 44100:	return AL_RATE_44100;
	case 48000:	return AL_RATE_48000;
	}
	return 0;
}

static void
usage(void)
{
	fprintf(stderr, "usage: %s file rate channels\n", progname);
	exit(2);
}

int
main(int argc, char **argv)
{
	long pvbuf[4];
	long rate, frames;
	int channels, n;
	short buf[BUFSAMPS];
	ALconfig config;
	ALport port;
	FILE *fp;

	if (argc != 4)
		usage();
	rate = alrate(atol(argv[2]));
	channels = atoi(argv[3]);
	if (rate == 0 || (channels != 1 && channels != 2))
		usage();
	if ((fp = fopen(argv[1], "rb")) == NULL) {
		perror(argv[1]);
		return 1;
	}

	ALseterrorhandler(0);

	pvbuf[0] = AL_OUTPUT_RATE;
	pvbuf[1] = rate;
	if (ALsetparams(AL_DEFAULT_DEVICE, pvbuf, 2) < 0) {
		alerror("ALsetparams");
		return 1;
	}
	/* The rate in force, and the input's: a different output rate would
	 * play the file too fast or too slow. */
	pvbuf[0] = AL_OUTPUT_RATE;
	pvbuf[2] = AL_INPUT_RATE;
	pvbuf[3] = 0;
	if (ALgetparams(AL_DEFAULT_DEVICE, pvbuf, 4) < 0) {
		alerror("ALgetparams");
		return 1;
	}
	if (pvbuf[1] != rate) {
		fprintf(stderr, "%s: the output runs at %ld Hz, not %ld Hz (input %ld Hz)\n",
			progname, pvbuf[1], rate, pvbuf[3]);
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
	port = ALopenport(progname, "w", config);
	if (port == NULL) {
		alerror("ALopenport");
		return 1;
	}
	ALfreeconfig(config);

	frames = 0;
	while ((n = fread(buf, sizeof(short), BUFSAMPS, fp)) > 0) {
		n -= n % channels;	/* a partial frame at the end is dropped */
		if (n > 0 && ALwritesamps(port, buf, n) < 0) {
			alerror("ALwritesamps");
			return 1;
		}
		frames += n / channels;
	}
	if (ferror(fp)) {
		perror(argv[1]);
		return 1;
	}
	fclose(fp);

	/* Closing the port drops what is still queued: wait until it has
	 * been played. */
	while ((n = ALgetfilled(port)) > 0)
		usleep(TICK);
	if (n < 0) {
		alerror("ALgetfilled");
		return 1;
	}
	ALcloseport(port);

	printf("%s: played %ld frames at %ld Hz\n", progname, frames, pvbuf[1]);
	return 0;
}
