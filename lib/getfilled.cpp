/*
 * Tells how much the port's ring holds, in samples rather than ring words.
 */
#include "handles.h"
#include "port_ring.h"

static const char myname[] = "ALgetfilled";

int ALgetfilled(ALport port)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    return al::words_to_samples(port, al::queued_words(port));
}
