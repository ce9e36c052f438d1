/*
 * Checks the port, then queues the caller's samples through transfer.
 */
#include "transfer.h"

static const char myname[] = "ALwritesamps";

int ALwritesamps(ALport port, const void *buffer, int count)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    // Reading shares transfer's signature, hence the dropped const.
    return al::transfer<al::Writer>(port, const_cast<void *>(buffer), count, myname, call);
}
