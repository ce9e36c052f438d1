/*
 * Tells how much room the port's ring has left, in samples rather than ring words.
 */
#include "handles.h"
#include "port_ring.h"

static const char myname[] = "ALgetfillable";

int ALgetfillable(ALport port)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    return al::words_to_samples(port, al::free_words(port));
}
