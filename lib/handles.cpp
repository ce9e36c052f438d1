// The live handles: the table of open ports and the set of live
// configurations (handles.h).
#include <mutex>
#include <new>
#include <unordered_set>

#include "handles.h"

namespace al {

std::atomic<ALport> open_ports[max_open_ports];
port_slot_state port_states[max_open_ports];

namespace {

// Taken to change a slot's handle, and to set slot_closing on an open port.
std::mutex slots_lock;

std::mutex configs_lock;

// Made at the first use and never destroyed, so that a configuration
// function called while the process exits still finds it.
std::unordered_set<const void *> &configs()
{
    static auto *set = new std::unordered_set<const void *>;
    return *set;
}

} // namespace

bool add_port(ALport port)
{
    const std::lock_guard<std::mutex> lock(slots_lock);
    for (int i = 0; i < max_open_ports; ++i) {
        if (open_ports[i].load(std::memory_order_relaxed))
            continue;
        // The handle first: a call that finds slot_closing cleared must find
        // this port in the slot (enter_port looks again after counting in).
        open_ports[i].store(port, std::memory_order_release);
        port_states[i].word.fetch_and(~slot_closing, std::memory_order_release);
        return true;
    }
    return false;
}

int begin_close(ALport port)
{
    if (!port)
        return -1;
    const std::lock_guard<std::mutex> lock(slots_lock);
    for (int i = 0; i < max_open_ports; ++i) {
        if (open_ports[i].load(std::memory_order_relaxed) != port)
            continue;
        const int old = port_states[i].word.fetch_or(slot_closing, std::memory_order_seq_cst);
        return old & slot_closing ? -1 : i;
    }
    return -1;
}

void end_close(int slot)
{
    std::atomic<int> &word = port_states[slot].word;
    for (int s = word.load(std::memory_order_acquire); s != slot_closing;
         s = word.load(std::memory_order_acquire))
        word.wait(s, std::memory_order_acquire);
    // slot_closing stays set: it marks the slot free.
    const std::lock_guard<std::mutex> lock(slots_lock);
    open_ports[slot].store(nullptr, std::memory_order_release);
}

bool add_config(const ALconfigrec *config)
{
    const std::lock_guard<std::mutex> lock(configs_lock);
    try {
        configs().insert(config);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool is_config(const void *handle)
{
    // The record of the defaults is a configuration that nothing made and
    // nothing frees: live for the life of the library, never in the set.
    if (handle == &_ALdefault_config)
        return true;
    if (!handle)
        return false;
    const std::lock_guard<std::mutex> lock(configs_lock);
    return configs().count(handle) != 0;
}

bool remove_config(const void *handle)
{
    if (!handle)
        return false;
    const std::lock_guard<std::mutex> lock(configs_lock);
    return configs().erase(handle) != 0;
}

} // namespace al
