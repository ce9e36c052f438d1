#include "audio_private.h"
#include "transfer.h"

static const char myname[] = "ALreadsamps";

int ALreadsamps(ALport port, void *buffer, int count)
{
    return al::transfer<al::Reader>(port, buffer, count, myname);
}
