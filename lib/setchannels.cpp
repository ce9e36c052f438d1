/*
 * Stores a channel count of mono, stereo or four in a configuration; open ports hold their own
 * copy and keep theirs.
 */
#include "handles.h"

static const char myname[] = "ALsetchannels";

int ALsetchannels(ALconfig config, int channels)
{
    if (al::bad_config(config, myname))
        return -1;
    if (channels != AL_MONO && channels != AL_STEREO && channels != AL_4CHANNEL) {
        al::report(ALE_INVALID_CHANNELS, myname, channels);
        return -1;
    }
    config->channels = channels;
    return 0;
}
