#include "audio_private.h"

int ALgetfilled(ALport port)
{
    return al::words_to_samples(port, al::queued_words(port));
}
