#include "audio_private.h"
#include "hdsp.h"

static const char myname[] = "ALgetstatus";

int ALgetstatus(ALport port, int *buffer, int length)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    int32_t status[DRV_STATUS_WORDS];
    if (hdsp_ioctl(port->fd, DRV_GET_STATUS, status) < 0) {
        al::report(ALE_ILLEGAL_STATE, myname);
        return -1;
    }
    // Items 0 to 4 name status words 0, 1, 3, 4 and 2; other items are skipped.
    static const int word_of_item[5] = {0, 1, 3, 4, 2};
    for (int i = 0; i < length - 1; i += 2) {
        const int item = buffer[i];
        if (item >= 0 && item < 5)
            buffer[i + 1] = status[word_of_item[item]];
    }
    return 0;
}
