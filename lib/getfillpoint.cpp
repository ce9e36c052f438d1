/*
 * Gives an open port's fill point in samples.
 */
#include "handles.h"
#include "port_ring.h"
#include "ring.h"

static const char myname[] = "ALgetfillpoint";

int ALgetfillpoint(ALport port)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    // The stored word is the ring size less the fill point: 300 stored in a ring of 1000 words
    // means 700 words.
    const int fill = ring::load_relaxed(port->fill);
    return al::words_to_samples(port, port->ring_words - fill);
}
