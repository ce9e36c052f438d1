#include "audio_private.h"
#include "transfer.h"

static const char myname[] = "ALwritesamps";

int ALwritesamps(ALport port, const void *buffer, int count)
{
    return al::transfer<al::Writer>(port, const_cast<void *>(buffer), count, myname);
}
