#include "handles.h"
#include "hdsp.h"

static const char myname[] = "ALgetstatus";

int ALgetstatus(ALport port, int *buffer, int length)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    // Whole (item, value) pairs within the first length ints; none for a
    // length below 2, negative ones included.
    const int pairs = length > 0 ? length / 2 : 0;
    if (!buffer && pairs > 0) {
        al::report(ALE_INVALID_PVBUFFER, myname, al::handle_value(buffer));
        return -1;
    }
    int32_t status[DRV_STATUS_WORDS];
    if (hdsp_ioctl(port->fd, DRV_GET_STATUS, status) < 0) {
        al::report(ALE_ILLEGAL_STATE, myname);
        return -1;
    }
    // Items 0 to 4 name status words 0, 1, 3, 4 and 2; other items are skipped.
    static const int word_of_item[5] = {0, 1, 3, 4, 2};
    for (int k = 0; k < pairs; ++k) {
        const int item = buffer[2 * k];
        if (item >= 0 && item < 5)
            buffer[2 * k + 1] = status[word_of_item[item]];
    }
    return 0;
}
