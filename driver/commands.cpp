// The driver commands of the master device and the port nodes, and the
// parameter catalog.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "backend.h"
#include "driver.h"
#include "hdsp.h"
#include "ring.h"
#include "wire.h"

namespace hdsp {

namespace {

// The hardware's rate codes and the rates its clock runs at for them.
struct RateCode {
    int32_t code;
    int32_t hz;
};
// Keeps the code and rate of each DRV_RATE_CODES row and drops the sync column, so the table
// cannot drift from that list.
#define HDSP_RATE_ROW(code, hz, sync) {code, hz},
constexpr RateCode kRates[] = {DRV_RATE_CODES(HDSP_RATE_ROW)};
#undef HDSP_RATE_ROW


// One row of the catalog that serves every parameter command: lookup, kind, limits, name, default
// and storage all come from here.
struct ParamDesc {
    int32_t number;
    const char *name;   // at most DRV_NAME_BYTES - 1 characters
    // For the rate kinds, minimum and maximum are only reported: refuse_pair tests a rate against
    // kRates, so a number between 0 and 126 can still be refused.
    int32_t minimum;
    int32_t maximum;
    int32_t fallback;   // the default: what a fresh State holds
    int32_t kind;
    int32_t State::*slot;  // where the value is kept; null for a port count
};
// DRV_QUERY_PARAMS reports the rows in this order. The hardware input rate shares input_code with
// the input rate, so it reads the same value but cannot be set. A row of a settable kind needs a
// slot, because set_params stores through it unchecked.
constexpr ParamDesc kParams[] = {
    {DRV_PARAM_INPUT_RATE, "input rate", 0, 126, 0, HDSP_KIND_RATE, &State::input_code},
    {DRV_PARAM_OUTPUT_RATE, "output rate", 0, 126, 0, HDSP_KIND_RATE, &State::output_code},
    {DRV_PARAM_LEFT_ATTEN, "left output attenuation", 0, DRV_ATTEN_UNITY, DRV_ATTEN_UNITY,
     HDSP_KIND_MULTIPLIER, &State::atten_left},
    {DRV_PARAM_RIGHT_ATTEN, "right output attenuation", 0, DRV_ATTEN_UNITY, DRV_ATTEN_UNITY,
     HDSP_KIND_MULTIPLIER, &State::atten_right},
    {DRV_PARAM_HW_INPUT_RATE, "hardware input rate", 0, 126, 0, HDSP_KIND_READONLY_RATE,
     &State::input_code},
    {DRV_PARAM_LEFT_GAIN, "left speaker gain", 0, DRV_LEVEL_MAX, DRV_LEVEL_MAX, HDSP_KIND_LEVEL,
     &State::gain_left},
    {DRV_PARAM_RIGHT_GAIN, "right speaker gain", 0, DRV_LEVEL_MAX, DRV_LEVEL_MAX, HDSP_KIND_LEVEL,
     &State::gain_right},
    {DRV_PARAM_LEFT_INPUT_ATTEN, "left input attenuation", 0, DRV_LEVEL_MAX, 0, HDSP_KIND_LEVEL,
     &State::input_atten_left},
    {DRV_PARAM_RIGHT_INPUT_ATTEN, "right input attenuation", 0, DRV_LEVEL_MAX, 0, HDSP_KIND_LEVEL,
     &State::input_atten_right},
    {DRV_PARAM_MUTE, "speaker mute", DRV_MUTE_OFF, DRV_MUTE_ON, DRV_MUTE_OFF, HDSP_KIND_CHOICE,
     &State::mute},
    {DRV_PARAM_MONITOR, "monitor", DRV_MONITOR_OFF, DRV_MONITOR_ON, DRV_MONITOR_OFF,
     HDSP_KIND_CHOICE, &State::monitor},
    {DRV_PARAM_INPUT_SOURCE, "input source", DRV_INPUT_MIC, DRV_INPUT_DIGITAL, DRV_INPUT_MIC,
     HDSP_KIND_CHOICE, &State::input_source},
    // The ports in use of each direction; those still free are kPorts less
    // both counts, kPorts being the maximum.
    {DRV_PARAM_INPUT_COUNT, "input ports in use", 0, kPorts, 0, HDSP_KIND_READONLY_COUNT, nullptr},
    {DRV_PARAM_OUTPUT_COUNT, "output ports in use", 0, kPorts, 0, HDSP_KIND_READONLY_COUNT,
     nullptr},
};
constexpr int kParamCount = static_cast<int>(std::size(kParams));

// Null for a number not in the catalog, which the commands turn into ENOENT; a row found stays
// valid, the table being static.
const ParamDesc *find_param(int32_t number)
{
    for (const ParamDesc &p : kParams)
        if (p.number == number)
            return &p;
    return nullptr;
}

// A log word has 32 bits, so of a 64-bit pointer only the lower half is kept: 0x7f0012345678 is
// logged as 0x12345678.
int32_t low32(const void *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// For the requests whose argument is the number itself, carried in the pointer's bits; it is never
// dereferenced.
int32_t by_value(void *arg)
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
}

// Records are read and written with memcpy: the caller's record need not be
// aligned for its 64-bit fields.
template <class T>
T read_record(const void *arg)
{
    T rec;
    memcpy(&rec, arg, sizeof rec);
    return rec;
}

// The index counts 4-byte words, so i = 3 reads bytes 12 to 15.
int32_t read_word(const void *arg, int i)
{
    int32_t w;
    memcpy(&w, static_cast<const char *>(arg) + 4 * i, 4);
    return w;
}

void write_word(void *arg, int i, int32_t w)
{
    memcpy(static_cast<char *>(arg) + 4 * i, &w, 4);
}

// The words used by a request record of commands 4 and 5, or 0 when its
// word count is no such count.
int request_words(const void *arg)
{
    // Word 0 counts itself and the number and value pairs after it, so a good count is odd: 5 is
    // two pairs, 1 is a valid request with none, and 4 gives 0.
    const int32_t count = read_word(arg, 0);
    return count >= 1 && count <= DRV_PARAM_WORDS && count % 2 == 1 ? count : 0;
}

// Runs before the command and before its null check, so it has to cope with a null argument and a
// bad count by itself.
void log_arguments(hdsp_log_entry &e, unsigned long request, void *arg)
{
    // No bound is tested here: e.words must have room for the longest request, DRV_PARAM_WORDS
    // words.
    auto add = [&](int32_t w) { e.words[e.nwords++] = w; };
    // Taken before the null test, since a number of 0 arrives as a null pointer and still has to
    // be logged.
    if (request == DRV_SET_CHANNELS || request == DRV_GET_DEFAULT) {
        add(by_value(arg));
        return;
    }
    if (!arg)
        return;
    switch (request) {
    case DRV_ATTACH_RING:
    case DRV_ATTACH_RING_STYLE1: {
        const auto rec = read_record<ALattachrec>(arg);
        add(rec.words);
        add(rec.direction);
        break;
    }
    case DRV_SET_PARAMS:
    case DRV_GET_PARAMS: {
        // A count that request_words refuses is logged alone, as it says nothing about how many
        // words follow: 4 logs one word, 5 logs all five.
        const int n = std::max(1, request_words(arg));
        for (int i = 0; i < n; ++i)
            add(read_word(arg, i));
        break;
    }
    case DRV_SET_PORT_NAME: {
        const auto rec = read_record<ALportnamerec>(arg);
        // At most one byte less than the field is copied into a zeroed entry, so the logged name
        // is terminated even when the caller's is not.
        memcpy(e.name, rec.name, strnlen(rec.name, sizeof rec.name - 1));
        add(rec.number);
        break;
    }
    case DRV_FLUSH:
    case DRV_GET_MINMAX:
        add(read_word(arg, 0));
        break;
    case DRV_QUERY_PARAMS: {
        const auto rec = read_record<ALqueryrec>(arg);
        add(low32(rec.buffer));
        add(rec.length);
        break;
    }
    case DRV_GET_PARAM_NAME: {
        const auto rec = read_record<ALparamnamerec>(arg);
        add(rec.param);
        add(low32(rec.name));
        break;
    }
    // Only the first word, the index or the side, comes from the caller; the command fills in the
    // rest of the record.
    case DRV_GET_BACKEND:
    case DRV_GET_SETTING:
        add(read_word(arg, 0));
        break;
    default:
        break;
    }
}

// Counts attached ports, not merely open ones; direction 0 is input and 1 is output.
int32_t ports_in_use(const Driver &d, int direction)
{
    return static_cast<int32_t>(
        std::count_if(std::begin(d.ports), std::end(d.ports),
                      [&](const Port &p) { return p.attached && p.direction == direction; }));
}

int32_t param_value(const Driver &d, const ParamDesc &p)
{
    if (p.slot)
        return d.*p.slot;
    // Only the two port counts have no slot, so whatever is not the input count is taken as the
    // output count; another row without a slot would need its own case here.
    return ports_in_use(d, p.number == DRV_PARAM_INPUT_COUNT ? 0 : 1);
}

// Why a pair of a set request is refused, or 0.
int refuse_pair(int32_t number, int32_t value)
{
    const ParamDesc *p = find_param(number);
    if (!p)
        return ENOENT;
    switch (p->kind) {
    case HDSP_KIND_READONLY_RATE:
    case HDSP_KIND_READONLY_COUNT:
        return EPERM;
    case HDSP_KIND_RATE:
        // Following the input is accepted for the output rate alone, and is tested separately from
        // the codes that have a rate of their own.
        if (hz_of_code(value) > 0 ||
            (number == DRV_PARAM_OUTPUT_RATE && value == DRV_RATE_FOLLOW_INPUT))
            return 0;
        return EINVAL;
    default:
        // Both ends are allowed: a speaker gain of DRV_LEVEL_MAX passes and one more is EINVAL.
        return value >= p->minimum && value <= p->maximum ? 0 : EINVAL;
    }
}

// Works in three passes over the pairs: refuse bad ones, check that the sides are usable, then
// store. Any new check belongs before the third pass, or a refused request could be half applied.
int set_params(Section &s, void *arg, int *err)
{
    Driver &d = s.d;
    const int n = request_words(arg);
    if (n == 0)
        return *err = EINVAL, -1;
    // The whole request is checked before anything changes: a refused
    // request leaves every parameter as it was.
    for (int i = 1; i < n; i += 2)
        if ((*err = refuse_pair(read_word(arg, i), read_word(arg, i + 1))) != 0)
            return -1;
    // A rate tells its side's source or sink: it needs that side's setting.
    for (int i = 1; i < n; i += 2) {
        const int32_t number = read_word(arg, i);
        if ((number == DRV_PARAM_INPUT_RATE && !side_usable(s, 0)) ||
            (number == DRV_PARAM_OUTPUT_RATE && !side_usable(s, 1)))
            return *err = ENODEV, -1;
    }
    // Has to run while the old rate codes are still in place; after the store, the time already
    // elapsed could only be reckoned at the new rate.
    rebase_clocks(d, now_ns());
    // The first pass refused unknown and read-only numbers, so both the row and its slot exist
    // here. Pairs are stored in order, so a number given twice keeps its last value.
    for (int i = 1; i < n; i += 2)
        d.*find_param(read_word(arg, i))->slot = read_word(arg, i + 1);
    // After the store, so that it sees the new input code.
    tell_input_rate(s);
    return 0;
}

// Answers in place: each value word is overwritten and the count and numbers stay. One unknown
// number fails the request before any value is written.
int get_params(Driver &d, void *arg, int *err)
{
    const int n = request_words(arg);
    if (n == 0)
        return *err = EINVAL, -1;
    for (int i = 1; i < n; i += 2)
        if (!find_param(read_word(arg, i)))
            return *err = ENOENT, -1;
    for (int i = 1; i < n; i += 2)
        write_word(arg, i + 1, param_value(d, *find_param(read_word(arg, i))));
    return 0;
}

// The text into a field of n bytes, zero after it; cut to fit.
void put_text(char *field, size_t n, const char *text)
{
    // strncpy pads a short text with zeros but leaves a long one unterminated, hence the forced
    // last byte: "abcde" in a field of 4 becomes "abc". A null text counts as empty.
    strncpy(field, text ? text : "", n);
    field[n - 1] = '\0';
}

// Command 21: the setting in force on the record's side.
int get_setting(const Driver &d, void *arg, int *err)
{
    // The same record carries the side in and the whole answer out, so the side is read before the
    // record is replaced.
    const int32_t side = read_word(arg, 0);
    if (side != DRV_SETTING_INPUT && side != DRV_SETTING_OUTPUT)
        return *err = EINVAL, -1;
    const SideSetting &setting = side == DRV_SETTING_INPUT ? d.input_setting : d.output_setting;
    ALsettingrec rec = {};
    rec.side = side;
    rec.origin = setting.origin;
    // A bad setting is still a successful answer, with valid at 0 and the reason in why.
    rec.valid = !setting.bad;
    put_text(rec.text, sizeof rec.text, setting.text.c_str());
    put_text(rec.why, sizeof rec.why, setting.why.c_str());
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

// Command 20: the row at the record's index.
int get_backend(void *arg, int *err)
{
    // One loop below walks both arrays up to DRV_FORMS, so a difference in size would overrun one
    // of them or leave forms out.
    static_assert(std::extent<decltype(Backend::forms)>::value == DRV_FORMS,
                  "a row has the record's forms");
    const int32_t index = read_word(arg, 0);
    size_t count;
    const Backend *const *rows = backends(&count);
    // Indices run from 0 without gaps, so a caller can list the rows by counting up until ENOENT.
    if (index < 0 || static_cast<size_t>(index) >= count)
        return *err = ENOENT, -1;
    const Backend &b = *rows[index];
    ALbackendrec rec = {};
    rec.index = index;
    // The driver's side bits are translated one by one, so their values need not match those of
    // the record.
    rec.sides = (b.sides & kInput ? DRV_BACKEND_INPUT : 0) |
                (b.sides & kOutput ? DRV_BACKEND_OUTPUT : 0);
    put_text(rec.kind, sizeof rec.kind, b.kind);
    for (int i = 0; i < DRV_FORMS; ++i)
        put_text(rec.forms[i], sizeof rec.forms[i], b.forms[i]);
    put_text(rec.no_input, sizeof rec.no_input, b.no_source);
    put_text(rec.no_output, sizeof rec.no_output, b.no_sink);
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

int master_command(Section &s, unsigned long request, void *arg, int *err)
{
    Driver &d = s.d;
    // Parameter number 0 would look like a null pointer, so this request is exempt from the EFAULT
    // check and ends in the catalog lookup instead.
    const bool by_val = request == DRV_GET_DEFAULT;
    if (!by_val && !arg)
        return *err = EFAULT, -1;
    switch (request) {
    case DRV_ALLOCATE_PORT: {
        // A free node, or when every node is in use the next one round the
        // circle, whose open then fails with EBUSY.
        int32_t node = -1;
        // A node is free while its fd is negative. Nothing is reserved here: two requests with no
        // open between them get the same node.
        for (int i = 0; i < kPorts && node < 0; ++i)
            if (d.ports[i].fd < 0)
                node = i;
        if (node < 0) {
            node = d.next_alloc;
            d.next_alloc = (d.next_alloc + 1) % kPorts;
        }
        write_word(arg, 0, node);
        return 0;
    }
    case DRV_SET_PARAMS:
        return set_params(s, arg, err);
    case DRV_GET_PARAMS:
        return get_params(d, arg, err);
    case DRV_QUERY_PARAMS: {
        const auto rec = read_record<ALqueryrec>(arg);
        if (rec.length < 0)
            return *err = EINVAL, -1;
        // The length is in words and a pair takes two, so a length of 5 gives two pairs and leaves
        // the fifth word untouched.
        const int pairs = std::min(rec.length / 2, kParamCount);
        // A null buffer is fine when no pair is to be written, so a length of 0 simply asks for
        // the count.
        if (pairs > 0 && !rec.buffer)
            return *err = EFAULT, -1;
        for (int i = 0; i < pairs; ++i) {
            write_word(rec.buffer, 2 * i, kParams[i].number);
            write_word(rec.buffer, 2 * i + 1, kParams[i].kind);
        }
        // The size of the whole catalog, however few pairs fitted, so that the caller can size its
        // buffer and ask again.
        return kParamCount;
    }
    case DRV_GET_MINMAX: {
        const ParamDesc *p = find_param(read_word(arg, 0));
        if (!p)
            return *err = ENOENT, -1;
        // The answer lies over the request: the word that held the parameter number now holds the
        // minimum.
        const ALminmaxrec rec = {p->minimum, p->maximum};
        memcpy(arg, &rec, sizeof rec);
        return 0;
    }
    case DRV_GET_PARAM_NAME: {
        const auto rec = read_record<ALparamnamerec>(arg);
        const ParamDesc *p = find_param(rec.param);
        if (!p)
            return *err = ENOENT, -1;
        if (!rec.name)
            return *err = EFAULT, -1;
        // Writes all DRV_NAME_BYTES, zeros after the name, so the caller's buffer must be that
        // long; the limit on ParamDesc names guarantees the terminator.
        strncpy(rec.name, p->name, DRV_NAME_BYTES);
        return 0;
    }
    case DRV_GET_DEFAULT: {
        const ParamDesc *p = find_param(by_value(arg));
        if (!p)
            return *err = ENOENT, -1;
        // The default is the return value itself, and ioctl_command takes a negative result as a
        // failure, so a default must not be negative.
        return p->fallback;
    }
    case DRV_GET_BACKEND:
        return get_backend(arg, err);
    case DRV_GET_SETTING:
        return get_setting(d, arg, err);
    default:
        return *err = ENOTTY, -1;
    }
}

// All refusals come before the first change to the port. With 4 channels the ring needs at least 5
// words, one more than a frame.
int attach(Section &s, Port &p, void *arg, int *err)
{
    const auto rec = read_record<ALattachrec>(arg);
    if (p.attached)
        return *err = EBUSY, -1;
    // A ring must hold at least one whole frame, or no transfer could ever
    // finish on it.
    if (!p.ring || rec.direction > 1 || rec.words != ring::mapped_words(p.n) ||
        p.n < p.channels + 1)
        return *err = EINVAL, -1;
    if (!side_usable(s, rec.direction))
        return *err = ENODEV, -1;
    p.direction = rec.direction;
    p.own = 0;
    p.frames = p.offered = 0;
    p.dac_frames = 0;
    p.dac = false;
    // The floor that DRV_GET_FRAME_TIME keeps belongs to one attachment; left over, it would hold
    // the new one at the old frame count.
    p.told_frames = p.told_ns = 0;
    p.overruns = p.underruns = 0;
    p.stamp_ns = p.dac_ns = now_ns();
    ring::store_release(p.ring + ring::read_index, 0);
    ring::store_release(p.ring + ring::write_index, 0);
    // Until the library stores a fill word the descriptor is ready for one
    // hardware frame.
    ring::store_release(p.ring + ring::fill, p.n - p.channels);
    p.attached = true;
    try {
        attached_changed(s, true);
    } catch (...) {
        // The port counts as attached while attached_changed runs; if that throws, the mark is
        // taken back, so a later attach is not refused with EBUSY.
        p.attached = false;
        throw;
    }
    publish_readiness(s.d, p);
    update_readiness(s.d, p);
    return 0;
}

int port_command(Section &s, Port &p, unsigned long request, void *arg, int *err)
{
    Driver &d = s.d;
    // The channel count is the argument itself, so 0 reaches the range check and gives EINVAL, not
    // EFAULT.
    const bool by_val = request == DRV_SET_CHANNELS;
    if (!by_val && !arg)
        return *err = EFAULT, -1;
    switch (request) {
    case DRV_ATTACH_RING:
    case DRV_ATTACH_RING_STYLE1:
        return attach(s, p, arg, err);
    case DRV_GET_STATUS: {
        // The order of these words is the reply's layout. The rate is that of the port's
        // direction, and 0 while it is detached.
        const int32_t words[DRV_STATUS_WORDS] = {
            p.overruns,
            p.underruns,
            p.channels,
            p.attached ? (p.direction == 0 ? input_hz(d) : output_hz(d)) : 0,
            p.attached ? 1 : 0,
        };
        memcpy(arg, words, sizeof words);
        return 0;
    }
    case DRV_SET_PORT_NAME: {
        const auto rec = read_record<ALportnamerec>(arg);
        // Cleared first, so that a shorter name leaves no tail of a longer one and the last byte
        // stays zero.
        memset(p.name, 0, sizeof p.name);
        memcpy(p.name, rec.name, strnlen(rec.name, sizeof p.name - 1));
        return 0;
    }
    case DRV_SET_CHANNELS: {
        const int32_t channels = by_value(arg);
        // attach checked the ring size and set the fill word from the channel count, so it must
        // not change until the port is detached.
        if (p.attached)
            return *err = EBUSY, -1;
        if (channels != 2 && channels != 4)
            return *err = EINVAL, -1;
        p.channels = channels;
        return 0;
    }
    case DRV_GET_FRAME_INFO: {
        // A detached port is no error here: it gets a record of zeros.
        ALframeinforec rec = {};
        if (p.attached) {
            rec.frames = p.frames;
            // The driver's own index relaxed, the library's with acquire.
            const bool reading = p.direction == 0;
            int32_t *const r = p.ring + ring::read_index;
            int32_t *const w = p.ring + ring::write_index;
            // On a read port the library moves the read index and the driver the write index; on a
            // write port it is the other way round.
            rec.read_index = reading ? ring::load_acquire(r) : ring::load_relaxed(r);
            rec.write_index = reading ? ring::load_relaxed(w) : ring::load_acquire(w);
        }
        memcpy(arg, &rec, sizeof rec);
        return 0;
    }
    case DRV_FLUSH: {
        const int32_t count = read_word(arg, 0);
        if (!p.attached || p.direction != 1 || count < 0)
            return *err = EINVAL, -1;
        const int32_t w = ring::load_acquire(p.ring + ring::write_index);
        // The write index comes from memory shared with the library, so it is used only when it
        // lies inside the ring; otherwise nothing is dropped and the call still succeeds.
        if (w >= 0 && w < p.n) {
            const int32_t queued = ring::queued(p.own, w, p.n);
            // Whole frames only, so that the channels stay in their places.
            const int32_t drop = std::min(count, queued) / p.channels * p.channels;
            // With 4 channels, 6 words queued and a count of 7, drop is 4; from 998 in a ring of
            // 1000 words the index wraps to 2.
            p.own = (p.own + drop) % p.n;
            ring::store_release(p.ring + ring::read_index, p.own);
        }
        // Dropping words changes the room in the ring, which the descriptor's readiness depends
        // on.
        update_readiness(d, p);
        return 0;
    }
    case DRV_GET_FRAME_TIME: {
        // A device-paced write port: the frame its DAC played, and when.
        const bool dac = p.attached && p.dac;
        // Three cases: the DAC's frame and time, the port's own count and stamp, or, when
        // detached, frame 0 at the present.
        ALframetimerec rec = {dac ? p.dac_frames : p.attached ? p.frames : 0, 0,
                              dac ? p.dac_ns : p.attached ? p.stamp_ns : now_ns()};
        // Never behind what was told before: a side that goes from its
        // device to the software clock and back gives F between the two.
        if (p.attached) {
            // Frames and time are held separately: after 960 was told, a count of 900 is reported
            // as 960 until the port passes it.
            rec.frames = p.told_frames = std::max(p.told_frames, rec.frames);
            rec.nanoseconds = p.told_ns = std::max(p.told_ns, rec.nanoseconds);
        }
        memcpy(arg, &rec, sizeof rec);
        return 0;
    }
    default:
        return *err = ENOTTY, -1;
    }
}

} // namespace

// An unknown code gives 0, which refuse_pair takes as no rate; callers must expect 0, since
// hdsp_ctl_force_param stores codes unchecked.
int hz_of_code(int32_t code)
{
    for (const RateCode &r : kRates)
        if (r.code == code)
            return r.hz;
    return 0;
}

int input_hz(const Driver &d)
{
    return hz_of_code(d.input_code);
}

// Following is resolved at each call, so a new input rate reaches the output without another
// store.
int output_hz(const Driver &d)
{
    return d.output_code == DRV_RATE_FOLLOW_INPUT ? input_hz(d) : hz_of_code(d.output_code);
}

// Every fault on the target advances at each call, even when another has already fired; the first
// one due supplies the error. hdsp_ctl_fail stores nth - 1 as skip, so nth = 3 lets two calls pass
// and fails the third.
bool check_fault(Driver &d, int target, int *err)
{
    bool failed = false;
    for (auto it = d.faults.begin(); it != d.faults.end();) {
        if (it->target != target) {
            ++it;
        } else if (it->skip > 0) {
            --it->skip;
            ++it;
        } else {
            if (!failed)
                *err = it->err;
            failed = true;
            // A count of 2 fails two calls and is then erased; -1 is never lowered, so that fault
            // keeps firing.
            if (it->count > 0 && --it->count == 0)
                it = d.faults.erase(it);
            else
                ++it;
        }
    }
    return failed;
}

// The path of every command: log the arguments, try the injected faults, dispatch by node, log the
// outcome, set errno. The node must be kMaster or a valid port index, as it is used unchecked.
int ioctl_command(Section &s, int fd, int node, unsigned long request, void *arg)
{
    Driver &d = s.d;
    hdsp_log_entry e = {};
    e.fd = fd;
    e.node = node;
    e.command = static_cast<int>(request);
    // Must precede the command, which may write its answer over the same record.
    log_arguments(e, request, arg);
    int err = 0;
    int result = -1;
    // An injected fault replaces the command entirely, so nothing changes. Larger request numbers
    // skip the check, or they could set off a fault meant for an open.
    if (!(request < HDSP_FAULT_OPEN_MASTER && check_fault(d, static_cast<int>(request), &err)))
        result = node == kMaster ? master_command(s, request, arg, &err)
                                 : port_command(s, d.ports[node], request, arg, &err);
    e.result = result;
    e.error = result < 0 ? err : 0;
    // The log keeps the first kLogKept commands, not the latest; logged counts on, so hdsp_ctl_log
    // can return more than the entries it has.
    if (d.log.size() < kLogKept)
        d.log.push_back(e);
    ++d.logged;
    // On success errno is left as the caller had it.
    if (result < 0)
        errno = err;
    return result;
}

} // namespace hdsp
