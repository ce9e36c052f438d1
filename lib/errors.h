/*
 * errors.h: the report step of every failing function, and what it reports
 * with (error.cpp).
 */
#ifndef AL_ERRORS_H
#define AL_ERRORS_H

#include <errno.h>
#include <stdint.h>

#include "audio.h"

/* The thread's system error number; audio.h has oserror(). */
static inline void setoserror(int e) { errno = e; }

#ifdef __cplusplus
namespace al {

/* The value a handle or address takes in a report: its low 32 bits. */
inline int handle_value(const void *p)
{
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

/*
 * The report step of every failing function: store the code as the thread's
 * error number, then hand code, message format, the function's name and the
 * value (if the code has one) to the installed handler, if there is one.
 * The caller returns its failure value after it.
 */
/* The installed handler, loaded atomically (error.cpp). */
ALerrorhandler error_handler();
/* Whether handler was installed as one taking the code as a long. */
bool takes_long(ALerrorhandler handler);
/* A handler's address as a handler of another kind: through void (*)(void),
 * which converts to and from every function pointer type. */
template <class To, class From>
inline To handler_cast(From handler)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(handler));
}
/* Keeps the message of the calling thread's report, formatted from format
 * and the rest as the default handler prints it after its prefix. */
void remember(const char *format, ...);
/* The calling thread's last report's message without its line end; empty
 * before the thread's first. */
const char *last_message();

template <class... Value>
inline void report(int code, const char *name, Value... value)
{
    static_assert(sizeof...(Value) <= 1, "a report carries at most one value");
    setoserror(code);
    remember(_ALerrortab[code], name, value...);
    ALerrorhandler handler = error_handler();
    if (!handler)
        return;
    if (takes_long(handler))
        handler_cast<_ALlongerrorhandler>(handler)(code, _ALerrortab[code], name, value...);
    else
        handler(code, _ALerrortab[code], name, value...);
}

} // namespace al
#endif

#endif /* AL_ERRORS_H */
