#include <limits.h>

#include <algorithm>

#include "handles.h"
#include "port_ring.h"
#include "ring.h"

static const char myname[] = "ALsetfillpoint";

int ALsetfillpoint(ALport port, int fillpoint)
{
    const al::port_call call(port, myname);
    if (!call)
        return -1;
    // No range applies: the next wait of a transfer replaces it anyway.  The
    // threshold in words is clamped to N - INT_MAX .. INT_MAX, the range in
    // which both the fill word (N minus it) and ALgetfillpoint's N minus the
    // fill word are ints; only the mono conversion (two words a sample) can
    // leave the int range before that.
    const int n = port->ring_words;
    const int64_t words = port->config.channels == 1 ? int64_t{fillpoint} * 2
                                                     : al::samples_to_words(port, fillpoint);
    const int64_t t = std::clamp<int64_t>(words, int64_t{n} - INT_MAX, INT_MAX);
    ring::store_release(port->fill, static_cast<int32_t>(n - t));
    return 0;
}
