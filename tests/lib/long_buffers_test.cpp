// The old-style program of long_buffers_test.c, built as C++: the long
// buffers and wide frame pointers reach the overloads.
#include "long_buffers_test.c"
