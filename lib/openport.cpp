#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "handles.h"
#include "hdsp.h"
#include "kernels.h"
#include "ring.h"

static const char myname[] = "ALopenport";

// Port nodes asked for before the search gives up.
static const int max_node_opens = 100;

// The code a failed mapping or attach is reported with, by the error number
// the driver gave.
static int mapping_code(int err, int too_large_code)
{
    switch (err) {
    case ENOMEM: return ALE_OUT_OF_MEMORY;
    case EBUSY: return ALE_NO_PORTS;
    case EFBIG: return too_large_code;
    default: return ALE_ILLEGAL_STATE;
    }
}

// Chooses the port's kernels and the sizes the transfer loops step by, from
// its direction, configuration and hardware channels.  A field whose input
// names nothing it knows is left as it was, and no slot is written when no
// kernel family or layout fits.
void _ALassignfuncs(ALport port)
{
    const ALconfigrec &c = port->config;
    using al::kfamily;
    using al::klayout;

    switch (c.sampfmt == AL_SAMPFMT_FLOAT ? 4 : c.sampfmt == AL_SAMPFMT_DOUBLE ? 8 : c.width) {
    case 1: port->sample_bytes = 1; break;
    case 2: port->sample_bytes = 2; break;
    case 4: port->sample_bytes = 4; break;
    case 8: port->sample_bytes = 8; break;
    default: break;
    }
    switch (c.channels) {
    case 1: port->channel_shift = 0; break;
    case 2: port->channel_shift = 1; break;
    case 4: port->channel_shift = 2; break;
    default: break;
    }
    switch (port->hw_channels) {
    case 2: port->hw_channel_shift = 1; break;
    case 4: port->hw_channel_shift = 2; break;
    default: break;
    }

    klayout layout;
    if (c.sampfmt == AL_SAMPFMT_FLOAT)
        layout = klayout::f;
    else if (c.sampfmt == AL_SAMPFMT_DOUBLE)
        layout = klayout::d;
    else if (c.width == AL_SAMPLE_8)
        layout = klayout::i8;
    else if (c.width == AL_SAMPLE_16)
        layout = klayout::i16;
    else if (c.width == AL_SAMPLE_24)
        layout = klayout::i24;
    else
        return;

    // Mono and stereo kernels always work on two-word frames: the open
    // sequence relies on the driver refusing one hardware channel.
    const bool write = port->direction == 1;
    kfamily family;
    if (c.channels == 1)
        family = write ? kfamily::WriteMonoToStereo : kfamily::ReadMonoFromStereo;
    else if (c.channels == 2)
        family = write ? kfamily::WriteStereoToStereo : kfamily::ReadStereoFromStereo;
    else if (c.channels == 4 && port->hw_channels == 2)
        family = write ? kfamily::Write4ChanTo2Chan : kfamily::Read4ChanFromStereo;
    else if (c.channels == 4 && port->hw_channels == 4)
        family = write ? kfamily::Write4ChanTo4Chan : kfamily::Read4ChanFrom4Chan;
    else
        return;

    const al::kernel_pair &k = al::kernels_for(family, layout);
    port->bulk = k.bulk;
    if (k.wrap) // stereo ports have none and keep what the slot held
        port->wrap = k.wrap;
}

namespace {

// What an open has acquired so far.  A failing open releases it in the
// reverse order of acquisition and only then reports, so that the handler
// runs with nothing of the port left open.
struct Acquired {
    ALport port = nullptr;
    int master = -1;
    int fd = -1;
    void *base = nullptr;

    template <class... Value>
    ALport fail(int code, Value... value)
    {
        if (base)
            hdsp_munmap(base, static_cast<size_t>(port->mapped_length));
        if (fd >= 0)
            hdsp_close(fd);
        if (master >= 0)
            hdsp_close(master);
        free(port);
        al::report(code, myname, value...);
        return nullptr;
    }
};

} // namespace

ALport ALopenport(const char *name, const char *direction, ALconfig config)
{
    const ALconfigrec *conf = config;
    if (!conf)
        conf = &_ALdefault_config;
    else if (al::bad_config(config, myname))
        return nullptr;

    int dir;
    if (direction && direction[0] == 'r') {
        dir = 0;
    } else if (direction && direction[0] == 'w') {
        dir = 1;
    } else {
        al::report(ALE_INVALID_DIRECTION, myname, direction ? direction : "(null)");
        return nullptr;
    }
    // Integer widths 32 and 64 have no kernels: refuse them before anything
    // is acquired, so that no port ever holds empty kernel slots.
    if (!al::has_layout(conf)) {
        al::report(ALE_INVALID_WIDTH, myname, conf->width);
        return nullptr;
    }

    Acquired held;
    ALport port = held.port = static_cast<ALport>(calloc(1, sizeof(ALportrec)));
    if (!port)
        return held.fail(ALE_OUT_OF_MEMORY);
    port->base = nullptr;
    port->magic = AL_PORT_MAGIC;
    port->direction = dir;
    if (name)
        strncpy(port->name, name, sizeof port->name - 1);
    port->name[sizeof port->name - 1] = '\0';
    port->config = *conf;

    held.master = hdsp_open(_ALhdsp0master, O_RDWR);
    if (held.master < 0)
        return held.fail(ALE_DEVICE_ACCESS, _ALhdsp0master);
    int fd = -1;
    for (int failed = 0; fd < 0 && failed < max_node_opens; ++failed) {
        int32_t node;
        if (hdsp_ioctl(held.master, DRV_ALLOCATE_PORT, &node) < 0)
            return held.fail(ALE_ILLEGAL_STATE);
        char path[32];
        snprintf(path, sizeof path, DRV_PORT_PATH_PREFIX "%d", static_cast<int>(node));
        fd = hdsp_open(path, O_RDWR);
    }
    hdsp_close(held.master);
    held.master = -1;
    if (fd < 0)
        return held.fail(ALE_NO_PORTS);
    held.fd = fd;

    // A driver that cannot serve the caller's channel count serves two.
    const int channels = port->config.channels;
    if (hdsp_ioctl(fd, DRV_SET_CHANNELS, channels) >= 0) {
        port->hw_channels = channels;
    } else {
        port->hw_channels = 2;
        hdsp_ioctl(fd, DRV_SET_CHANNELS, 2);
    }

    // b: the hardware words of a full queue, rounded up; style 0 adds the
    // word that keeps a full ring distinguishable from an empty one.
    const int q = port->config.queuesize, h = port->hw_channels;
    const int b = (q * h + channels - 1) / channels;
    port->ring_words = port->config.portstyle == 0 ? b + 1 : b;
    // A ring keeps one word empty, so it must have h + 1 words for one whole
    // frame to fit, or no transfer could ever finish on it.  The setters
    // cannot tell: the queue size, channels and port style are set apart,
    // and h is known only once the driver has agreed it.
    if (port->ring_words < h + 1)
        return held.fail(ALE_INVALID_QUEUESIZE, q);
    port->mapped_length = 4 * ring::mapped_words(port->ring_words);

    void *base = hdsp_mmap(nullptr, static_cast<size_t>(port->mapped_length),
                           PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        const int code = mapping_code(oserror(), ALE_INVALID_QUEUESIZE);
        return code == ALE_INVALID_QUEUESIZE ? held.fail(code, q) : held.fail(code);
    }
    held.base = base;

    ALportnamerec label = {};
    memcpy(label.name, port->name, sizeof label.name);
    label.number = 2;
    hdsp_ioctl(fd, DRV_SET_PORT_NAME, &label);

    ALattachrec attach = {};
    attach.words = ring::mapped_words(port->ring_words);
    attach.direction = static_cast<uint8_t>(dir);
    const int attach_cmd = port->config.portstyle == 0 ? DRV_ATTACH_RING : DRV_ATTACH_RING_STYLE1;
    if (hdsp_ioctl(fd, attach_cmd, &attach) < 0) {
        // The driver has no device for this direction (its setting for it
        // is not valid, which it has said): as a master device that does
        // not open.
        if (oserror() == ENODEV)
            return held.fail(ALE_DEVICE_ACCESS, _ALhdsp0master);
        return held.fail(mapping_code(oserror(), ALE_ILLEGAL_STATE));
    }

    ALringhdr *hdr = static_cast<ALringhdr *>(base);
    port->base = base;
    port->read_index = &hdr->read_index;
    port->write_index = &hdr->write_index;
    port->fill = &hdr->fill;
    port->data = reinterpret_cast<int32_t *>(hdr + 1);
    port->fd = fd;
    _ALassignfuncs(port);
    // Last, so that no call finds a port that is not complete.
    if (!al::add_port(port))
        return held.fail(ALE_NO_PORTS);
    return port;
}
