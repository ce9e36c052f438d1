/*
 * Runs the shared transfer as a reader once the port passes its check.
 */
#include "transfer.h"

static const char myname[] = "ALreadsamps";

int ALreadsamps(ALport port, void *buffer, int count)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    return al::transfer<al::Reader>(port, buffer, count, myname, call);
}
