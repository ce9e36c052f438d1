#include "audio_private.h"

static const char myname[] = "ALsetfillpoint";

int ALsetfillpoint(ALport port, int fillpoint)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    // No range applies: the next wait of a transfer replaces it anyway.
    const int words = al::samples_to_words(port, fillpoint);
    ring::store_release(port->fill, port->ring_words - words);
    return 0;
}
