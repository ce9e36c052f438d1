// The error handler: the default one and its replacement.
#include <stdarg.h>
#include <stdio.h>

#include "audio_private.h"

static const char myname[] = "_ALerror";

// The default handler: one report on the standard error stream, written as
// the prefix with the code in hex, then the message with the reporting
// function's name and value.
static void __ALerror(int code, const char *format, ...)
{
    fprintf(stderr, "%s: code=%0x ", myname, code);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

ALerrorhandler _ALerror = __ALerror;

ALerrorhandler ALseterrorhandler(ALerrorhandler handler)
{
    ALerrorhandler previous = _ALerror;
    _ALerror = handler;
    return previous;
}
