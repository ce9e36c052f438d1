/*
 * oldramp: records a little of the driver's ramp through an input port
 * and checks every sample, written with the habits of the interface's
 * first programs: C89 with old-style definitions, long everywhere, the
 * header by its old folder, the library by its old link name and an error
 * handler that takes its code as a long, built as their makefiles build
 * them:
 *
 *	cc -std=gnu89 -Wall -I PREFIX/include oldramp.c -L PREFIX/lib -laudio
 *
 * Run with HDSP_INPUT=ramp.  Prints what it saw, then "oldramp: ok".
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <dmedia/audio.h>

#define FRAMES 800L		/* frames recorded */
#define CHANNELS 2L

static char *progname = "oldramp";
static short buf[FRAMES * CHANNELS];
static long lasterr = -1;	/* what the handler was called with last */
static char lastmsg[256];

/* As such programs declare their handlers, the code a long: keeps the
 * code and the message for the program to report. */
static void
alhandler(long err, const char *fmt, ...)
{
	va_list ap;
	char *nl;

	lasterr = err;
	va_start(ap, fmt);
	vsprintf(lastmsg, fmt, ap);
	va_end(ap);
	if ((nl = strchr(lastmsg, '\n')) != 0)
		*nl = 0;
}

/* Channel c of the ramp's frame k as a 16-bit sample: bits 8 to 23 of
 * (4k + c) * 0x10101, the top of its 24-bit word. */
static long
rampword(k, c)
long k, c;
{
	long w;

	w = ((4 * k + c) * 0x10101L >> 8) & 0xFFFFL;
	return w >= 0x8000L ? w - 0x10000L : w;
}

static int
fail(what)
char *what;
{
	fprintf(stderr, "%s: %s failed: audio error %d\n", progname, what, oserror());
	return 1;
}

int
main(argc, argv)
int argc;
char **argv;
{
	long pvbuf[2];
	long k, c, got, want, code;
	ALconfig config;
	ALport port;

	ALseterrorhandler(alhandler);

	pvbuf[0] = AL_INPUT_RATE;
	pvbuf[1] = AL_RATE_8000;
	if (ALsetparams(AL_DEFAULT_DEVICE, pvbuf, 2L) < 0)
		return fail("ALsetparams");

	config = ALnewconfig();
	if (config == 0)
		return fail("ALnewconfig");
	/* No hardware has three channels: refused, with its code, to the
	 * handler as to oserror(). */
	if (ALsetchannels(config, 3L) >= 0) {
		fprintf(stderr, "%s: ALsetchannels(config, 3) succeeded\n", progname);
		return 1;
	}
	code = oserror();
	printf("%s: 3 channels refused with code %ld, the handler saw %ld: %s\n",
	       progname, code, lasterr, lastmsg);

	/* Room in the queue for every frame, however late the reads come. */
	if (ALsetchannels(config, AL_STEREO) < 0 || ALsetwidth(config, AL_SAMPLE_16) < 0 ||
	    ALsetqueuesize(config, 2L * FRAMES * CHANNELS) < 0)
		return fail("configuration");
	port = ALopenport(progname, "r", config);
	if (port == 0)
		return fail("ALopenport");
	ALfreeconfig(config);

	if (ALreadsamps(port, buf, FRAMES * CHANNELS) < 0)
		return fail("ALreadsamps");
	/* The first frame read is the ramp's first: the clock started with
	 * this port. */
	for (k = 0; k < FRAMES; k++)
		for (c = 0; c < CHANNELS; c++) {
			got = buf[k * CHANNELS + c];
			want = rampword(k, c);
			if (got != want) {
				fprintf(stderr, "%s: frame %ld channel %ld is %ld, not %ld\n",
					progname, k, c, got, want);
				return 1;
			}
		}
	pvbuf[0] = AL_INPUT_RATE;
	if (ALgetparams(AL_DEFAULT_DEVICE, pvbuf, 2L) < 0)
		return fail("ALgetparams");
	printf("%s: read %ld frames of the ramp at %ld Hz\n", progname, FRAMES, pvbuf[1]);
	ALcloseport(port);
	printf("%s: ok\n", progname);
	return 0;
}
