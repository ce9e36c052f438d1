/*
 * The header by its old folder's name, with no include folder but the
 * install's own: compiled, not run, as C at every level and as C++.
 */
#include <dmedia/audio.h>

long
dmedia_input_rate(void)
{
	long pvbuf[2];

	pvbuf[0] = AL_INPUT_RATE;
	pvbuf[1] = 0;
	if (ALgetparams(AL_DEFAULT_DEVICE, pvbuf, 2) < 0)
		return -(long)oserror();
	return pvbuf[1];
}
