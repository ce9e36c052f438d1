#include "audio_private.h"

int ALgetfillable(ALport port)
{
    return al::words_to_samples(port, al::free_words(port));
}
