// The error handler: the default one and its replacement.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "errors.h"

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

// `_ALerror` is the exported variable itself, of its documented type, so a
// program that reads or assigns it by name finds it where it always is.  The
// library touches it only as an atomic object (std::atomic_ref, lock-free,
// so one aligned pointer-sized access): a report on any thread sees a whole
// pointer, the old handler or the new.  The replacement publishes with
// release and every report loads with acquire, so what a program prepared
// for its handler before installing it is visible to the handler wherever
// it runs.
ALerrorhandler _ALerror = __ALerror;

namespace {

using HandlerRef = std::atomic_ref<ALerrorhandler>;
static_assert(HandlerRef::is_always_lock_free, "the handler is read and written lock-free");
static_assert(HandlerRef::required_alignment <= alignof(ALerrorhandler),
              "the exported variable is aligned for atomic access");

} // namespace

ALerrorhandler al::error_handler()
{
    return HandlerRef(_ALerror).load(std::memory_order_acquire);
}

ALerrorhandler ALseterrorhandler(ALerrorhandler handler)
{
    return HandlerRef(_ALerror).exchange(handler, std::memory_order_acq_rel);
}

// The handlers installed as taking a long: a list that only grows, one node
// per handler however often it is installed, so that the kind of a handler
// returned by ALseterrorhandler and installed again, or stored in _ALerror,
// is known.  A node is published before its handler is installed, so a
// report that loads the handler finds its node.
namespace {

struct LongHandler {
    ALerrorhandler handler;
    LongHandler *next;
};

std::atomic<LongHandler *> long_handlers{nullptr};

void remember_long(ALerrorhandler handler)
{
    if (!handler || al::takes_long(handler))
        return;
    // Out of memory, the handler is still installed; it is then called with
    // an int, which on the platforms the library runs on reads the same.
    LongHandler *node = new (std::nothrow) LongHandler{handler, long_handlers.load()};
    if (!node)
        return;
    while (!long_handlers.compare_exchange_weak(node->next, node, std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
}

ALerrorhandler install_long(ALerrorhandler handler)
{
    remember_long(handler);
    return ALseterrorhandler(handler);
}

} // namespace

bool al::takes_long(ALerrorhandler handler)
{
    for (const LongHandler *p = long_handlers.load(std::memory_order_acquire); p; p = p->next)
        if (p->handler == handler)
            return true;
    return false;
}

ALerrorhandler _ALseterrorhandler_long(_ALlongerrorhandler handler)
{
    return install_long(al::handler_cast<ALerrorhandler>(handler));
}

// A handler defined without a prototype, declared so in C; a pointer to a
// function here as there.
extern "C" AL_API ALerrorhandler _ALseterrorhandler_kr(void (*handler)())
{
    return install_long(al::handler_cast<ALerrorhandler>(handler));
}

void _ALreport(int code, const char *name, int values, int value)
{
    if (values)
        al::report(code, name, value);
    else
        al::report(code, name);
}

// Room for the longest message: a format of the table with a function's
// name and a number or the master device path.
static thread_local char last[256];

void al::remember(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(last, sizeof last, format, args);
    va_end(args);
    const size_t n = strlen(last);
    if (n > 0 && last[n - 1] == '\n')
        last[n - 1] = '\0';
}

const char *al::last_message()
{
    return last;
}
