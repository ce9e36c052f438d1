/*
 * port_ring.h: a port's ring as its record reaches it: the indices at one
 * look, the words queued and free, and ring words in caller samples.
 */
#ifndef AL_PORT_RING_H
#define AL_PORT_RING_H

#include "records.h"
#include "ring.h"

namespace al {

/* A port's ring indices (R, W) at one look: its own index loaded relaxed,
 * the driver's with acquire (ring.h). */
struct ring_indices {
    int read;
    int write;
};

inline ring_indices indices(ALport port)
{
    if (port->direction == 0)
        return {ring::load_relaxed(port->read_index), ring::load_acquire(port->write_index)};
    return {ring::load_acquire(port->read_index), ring::load_relaxed(port->write_index)};
}

inline int queued_words(ALport port)
{
    const ring_indices i = indices(port);
    return ring::queued(i.read, i.write, port->ring_words);
}

inline int free_words(ALport port)
{
    const ring_indices i = indices(port);
    return ring::room(i.read, i.write, port->ring_words);
}

/* Ring words to caller samples and back: mono ports count two words a
 * sample, four channels over two hardware channels two samples a word. */
inline int words_to_samples(ALport port, int words)
{
    if (port->config.channels == 1)
        return words / 2;
    if (port->config.channels == 4 && port->hw_channels == 2)
        return words * 2;
    return words;
}

inline int samples_to_words(ALport port, int samples)
{
    if (port->config.channels == 1)
        return samples * 2;
    if (port->config.channels == 4 && port->hw_channels == 2)
        return samples / 2;
    return samples;
}

} // namespace al

#endif /* AL_PORT_RING_H */
