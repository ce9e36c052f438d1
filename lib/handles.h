/*
 * handles.h: the handle table (handles.cpp): the live configurations and the
 * open ports, and the checks that every function makes of the handles it is
 * given.
 */
#ifndef AL_HANDLES_H
#define AL_HANDLES_H

#include <stdlib.h>

#include <atomic>

#include "errors.h"
#include "records.h"

namespace al {

/*
 * The live configurations: every record ALnewconfig or ALgetconfig has made
 * and ALfreeconfig has not yet freed (lib/handles.cpp), and _ALdefault_config,
 * which is live for the life of the library and never in the set (so that
 * remove_config refuses it).  A handle is a configuration when it is one of
 * these; nothing is read through any other.  add_config reports nothing:
 * false means no memory for the entry.
 */
bool add_config(const ALconfigrec *config);
bool is_config(const void *handle);
/* Removes the handle from the set; false when the set did not hold it. */
bool remove_config(const void *handle);

/* The configuration check: reports code 2 with the handle when it fails. */
inline bool bad_config(const void *config, const char *name)
{
    if (is_config(config))
        return false;
    report(ALE_INVALID_CONFIG, name, handle_value(config));
    return true;
}

/* A new configuration record holding a copy of src, or null after reporting
 * code 6 under name. */
inline ALconfig copy_config(const ALconfigrec &src, const char *name)
{
    ALconfig config = static_cast<ALconfig>(malloc(sizeof(ALconfigrec)));
    if (!config) {
        report(ALE_OUT_OF_MEMORY, name);
        return nullptr;
    }
    *config = src;
    config->magic = AL_CONFIG_MAGIC;
    if (!add_config(config)) {
        free(config);
        report(ALE_OUT_OF_MEMORY, name);
        return nullptr;
    }
    return config;
}

/*
 * The open ports: a table of slots, each holding an open port's handle (or
 * null) and a state word, the calls inside that port plus slot_closing while
 * the slot is free or its port is closing.  A call enters its port by
 * finding the handle in the table and counting itself in; ALcloseport sets
 * slot_closing, so that no call enters any more, wakes the calls inside, and
 * releases the port once the count is back to zero.  The handles are only
 * compared: nothing is read through a handle the table does not hold.
 * Opening and closing change the slots under a lock; entering takes none.
 */
constexpr int max_open_ports = 32;
constexpr int slot_closing = 1 << 30;

struct alignas(64) port_slot_state {
    std::atomic<int> word{slot_closing};
};
extern std::atomic<ALport> open_ports[max_open_ports];
extern port_slot_state port_states[max_open_ports];

/* Puts an opened port into a free slot; false when every slot is taken. */
bool add_port(ALport port);
/* Marks the port's slot closing: its slot, or -1 when the port is not open
 * or another thread is closing it.  Reports nothing. */
int begin_close(ALport port);
/* Waits until no call is inside the slot's port, then frees the slot. */
void end_close(int slot);

inline void leave_port(int slot)
{
    // The last call out of a closing port wakes its closer.
    if (port_states[slot].word.fetch_sub(1, std::memory_order_release) == slot_closing + 1)
        port_states[slot].word.notify_all();
}

/* The slot of an open port, counted in, or -1. */
inline int enter_port(ALport port)
{
    if (!port)
        return -1;
    for (int i = 0; i < max_open_ports; ++i) {
        if (open_ports[i].load(std::memory_order_acquire) != port)
            continue;
        const int old = port_states[i].word.fetch_add(1, std::memory_order_seq_cst);
        // The slot may have been freed and given to another port between the
        // two looks at it: the second look, after counting in, decides.
        if (!(old & slot_closing) && open_ports[i].load(std::memory_order_acquire) == port)
            return i;
        leave_port(i);
        return -1;
    }
    return -1;
}

/*
 * The port check and the port's use, for the length of one call: the check
 * reports code 1 with the handle when the handle is not an open port (or
 * the port is closing), and the port is not released while the object lives.
 */
class port_call {
public:
    port_call(ALport port, const char *name) : port_(port), slot_(enter_port(port))
    {
        if (slot_ < 0)
            report(ALE_INVALID_PORT, name, handle_value(port));
    }
    ~port_call()
    {
        if (slot_ >= 0)
            leave_port(slot_);
    }
    port_call(const port_call &) = delete;
    port_call &operator=(const port_call &) = delete;

    explicit operator bool() const { return slot_ >= 0; }
    ALport port() const { return port_; }
    /* Whether ALcloseport has begun on the port; a running call then ends. */
    bool closing() const
    {
        return port_states[slot_].word.load(std::memory_order_relaxed) & slot_closing;
    }

private:
    ALport port_;
    int slot_;
};

} // namespace al

#endif /* AL_HANDLES_H */
