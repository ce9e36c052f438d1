// The seventy sample-conversion kernels against the reference model of
// xfers_model.h: worked examples, seeded random frames at every count and
// split, inaccessible pages against every buffer, other rounding modes, NaN.
//
// The kernels are looked up by name in AudioCapt.so, so one table drives
// every test and a missing export fails with its name.  Each run fills the
// whole page around both buffers with random bytes and compares the page
// afterwards: the destination must hold the model's frames and nothing else,
// the source must be unchanged.  Random bytes around the source stand in for
// sentinels: a kernel reading them would convert them into wrong words.
#include <dlfcn.h>
#include <fenv.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rng.h"
#include "xfers_model.h"

namespace {

using xm::Family;
using xm::Kind;
using xm::Layout;

typedef void (*BulkFn)(void *buffer, int32_t *ring, int count, double floatmax);
typedef void (*WrapFn)(void *buffer, int32_t *ring, int words_left, int32_t *ring_start,
                       double floatmax);

struct Kernel {
    const char *name;
    Family family;
    Layout layout;
    Kind kind;
};

constexpr Kind T = Kind::bulk, W = Kind::wrap;
constexpr Layout L8 = Layout::i8, L16 = Layout::i16, L24 = Layout::i24, LF = Layout::f32,
                 LD = Layout::f64;

const Kernel table[] = {
    {"_ALWriteMonoToStereo_8t", Family::WriteMono, L8, T},
    {"_ALWriteMonoToStereo_8w", Family::WriteMono, L8, W},
    {"_ALWriteMonoToStereo_16t", Family::WriteMono, L16, T},
    {"_ALWriteMonoToStereo_16w", Family::WriteMono, L16, W},
    {"_ALWriteMonoToStereo_24t", Family::WriteMono, L24, T},
    {"_ALWriteMonoToStereo_24w", Family::WriteMono, L24, W},
    {"_ALWriteMonoToStereo_ft", Family::WriteMono, LF, T},
    {"_ALWriteMonoToStereo_fw", Family::WriteMono, LF, W},
    {"_ALWriteMonoToStereo_dt", Family::WriteMono, LD, T},
    {"_ALWriteMonoToStereo_dw", Family::WriteMono, LD, W},
    {"_ALReadMonoFromStereo_8t", Family::ReadMono, L8, T},
    {"_ALReadMonoFromStereo_8w", Family::ReadMono, L8, W},
    {"_ALReadMonoFromStereo_16t", Family::ReadMono, L16, T},
    {"_ALReadMonoFromStereo_16w", Family::ReadMono, L16, W},
    {"_ALReadMonoFromStereo_24t", Family::ReadMono, L24, T},
    {"_ALReadMonoFromStereo_24w", Family::ReadMono, L24, W},
    {"_ALReadMonoFromStereo_ft", Family::ReadMono, LF, T},
    {"_ALReadMonoFromStereo_fw", Family::ReadMono, LF, W},
    {"_ALReadMonoFromStereo_dt", Family::ReadMono, LD, T},
    {"_ALReadMonoFromStereo_dw", Family::ReadMono, LD, W},
    {"_ALWriteStereoToStereo_8t", Family::WriteStereo, L8, T},
    {"_ALWriteStereoToStereo_16t", Family::WriteStereo, L16, T},
    {"_ALWriteStereoToStereo_24t", Family::WriteStereo, L24, T},
    {"_ALWriteStereoToStereo_f", Family::WriteStereo, LF, T},
    {"_ALWriteStereoToStereo_d", Family::WriteStereo, LD, T},
    {"_ALReadStereoFromStereo_8", Family::ReadStereo, L8, T},
    {"_ALReadStereoFromStereo_16", Family::ReadStereo, L16, T},
    {"_ALReadStereoFromStereo_24", Family::ReadStereo, L24, T},
    {"_ALReadStereoFromStereo_f", Family::ReadStereo, LF, T},
    {"_ALReadStereoFromStereo_d", Family::ReadStereo, LD, T},
    {"_ALWrite4ChanTo2Chan_8t", Family::Write4To2, L8, T},
    {"_ALWrite4ChanTo2Chan_8w", Family::Write4To2, L8, W},
    {"_ALWrite4ChanTo2Chan_16t", Family::Write4To2, L16, T},
    {"_ALWrite4ChanTo2Chan_16w", Family::Write4To2, L16, W},
    {"_ALWrite4ChanTo2Chan_24t", Family::Write4To2, L24, T},
    {"_ALWrite4ChanTo2Chan_24w", Family::Write4To2, L24, W},
    {"_ALWrite4ChanTo2Chan_ft", Family::Write4To2, LF, T},
    {"_ALWrite4ChanTo2Chan_fw", Family::Write4To2, LF, W},
    {"_ALWrite4ChanTo2Chan_dt", Family::Write4To2, LD, T},
    {"_ALWrite4ChanTo2Chan_dw", Family::Write4To2, LD, W},
    {"_ALWrite4ChanTo4Chan_8t", Family::Write4To4, L8, T},
    {"_ALWrite4ChanTo4Chan_8w", Family::Write4To4, L8, W},
    {"_ALWrite4ChanTo4Chan_16t", Family::Write4To4, L16, T},
    {"_ALWrite4ChanTo4Chan_16w", Family::Write4To4, L16, W},
    {"_ALWrite4ChanTo4Chan_24t", Family::Write4To4, L24, T},
    {"_ALWrite4ChanTo4Chan_24w", Family::Write4To4, L24, W},
    {"_ALWrite4ChanTo4Chan_ft", Family::Write4To4, LF, T},
    {"_ALWrite4ChanTo4Chan_fw", Family::Write4To4, LF, W},
    {"_ALWrite4ChanTo4Chan_dt", Family::Write4To4, LD, T},
    {"_ALWrite4ChanTo4Chan_dw", Family::Write4To4, LD, W},
    {"_ALRead4ChanFromStereo_8t", Family::Read4From2, L8, T},
    {"_ALRead4ChanFromStereo_8w", Family::Read4From2, L8, W},
    {"_ALRead4ChanFromStereo_16t", Family::Read4From2, L16, T},
    {"_ALRead4ChanFromStereo_16w", Family::Read4From2, L16, W},
    {"_ALRead4ChanFromStereo_24t", Family::Read4From2, L24, T},
    {"_ALRead4ChanFromStereo_24w", Family::Read4From2, L24, W},
    {"_ALRead4ChanFromStereo_ft", Family::Read4From2, LF, T},
    {"_ALRead4ChanFromStereo_fw", Family::Read4From2, LF, W},
    {"_ALRead4ChanFromStereo_dt", Family::Read4From2, LD, T},
    {"_ALRead4ChanFromStereo_dw", Family::Read4From2, LD, W},
    {"_ALRead4ChanFrom4Chan_8t", Family::Read4From4, L8, T},
    {"_ALRead4ChanFrom4Chan_8w", Family::Read4From4, L8, W},
    {"_ALRead4ChanFrom4Chan_16t", Family::Read4From4, L16, T},
    {"_ALRead4ChanFrom4Chan_16w", Family::Read4From4, L16, W},
    {"_ALRead4ChanFrom4Chan_24t", Family::Read4From4, L24, T},
    {"_ALRead4ChanFrom4Chan_24w", Family::Read4From4, L24, W},
    {"_ALRead4ChanFrom4Chan_ft", Family::Read4From4, LF, T},
    {"_ALRead4ChanFrom4Chan_fw", Family::Read4From4, LF, W},
    {"_ALRead4ChanFrom4Chan_dt", Family::Read4From4, LD, T},
    {"_ALRead4ChanFrom4Chan_dw", Family::Read4From4, LD, W},
};

const double floatmaxes[] = {1.0, 3.0, 0.1, -2.0, 8388608.0};

// ---------------------------------------------------------------------------
// Looking the kernels up.

void *library()
{
    static void *lib = dlopen(AL_LIBRARY_PATH, RTLD_NOW);
    return lib;
}

void *address(const Kernel &k)
{
    static std::vector<void *> found = [] {
        std::vector<void *> v;
        for (const Kernel &e : table)
            v.push_back(library() ? dlsym(library(), e.name) : nullptr);
        return v;
    }();
    return found[&k - table];
}

const Kernel *by_name(const char *name)
{
    for (const Kernel &k : table)
        if (strcmp(k.name, name) == 0)
            return &k;
    return nullptr;
}

// Failures per kernel: the count and the first case in full, so that a
// broken kernel gives one readable failure instead of thousands.
class Tally {
public:
    void fault(const Kernel &k, const std::string &what)
    {
        Entry &e = entries_[&k - table];
        if (e.failures++ == 0)
            e.first = what;
    }
    void run() { ++runs_; }

    // Calls f for every exported kernel; the missing ones fail once, by name.
    template <class F> void each(F f)
    {
        for (const Kernel &k : table) {
            if (address(k))
                f(k);
            else
                missing_.insert(k.name);
        }
    }

    ~Tally()
    {
        for (const std::string &name : missing_)
            ADD_FAILURE() << name << " is not exported by AudioCapt.so";
        for (size_t i = 0; i < std::size(table); ++i)
            if (entries_[i].failures)
                ADD_FAILURE() << table[i].name << ": " << entries_[i].failures
                              << " failing case(s); the first:\n  " << entries_[i].first;
        printf("[ kernels  ] %d kernel calls compared\n", runs_);
    }

private:
    struct Entry {
        int failures = 0;
        std::string first;
    };
    Entry entries_[std::size(table)];
    std::set<std::string> missing_;
    int runs_ = 0;
};

// ---------------------------------------------------------------------------
// Seeded random numbers (splitmix64).

using test::Rng;

uint64_t seed_of(int test, const Kernel &k, int n)
{
    return (uint64_t(test) << 48) ^ (uint64_t(&k - table) << 32) ^ uint64_t(n);
}

// Caller samples: the whole range of the integer layouts with their edges
// more often; floats around full scale, at the clipping bounds and the
// truncation steps, a few ulps either side, specials, huge values and NaN.
int32_t gen_int24(Rng &r)
{
    static const int32_t marks[] = {xm::word_min, xm::word_max, 4194304, -4194304, 0,
                                    INT32_MIN,    INT32_MAX};
    switch (r.below(6)) {
    case 0: return static_cast<int32_t>(static_cast<uint32_t>(r.next()));
    case 1:
    case 2: return r.range(xm::word_min, xm::word_max);
    case 3:
        return static_cast<int32_t>(static_cast<uint32_t>(marks[r.below(7)]) +
                                    static_cast<uint32_t>(r.range(-2, 2)));
    case 4: return r.range(-3, 3);
    default: return r.range(-4 * 16777216, 4 * 16777216);
    }
}

template <class F> F near_scaled(Rng &r, double fm, double m)
{
    F v = static_cast<F>((r.below(2) ? -m : m) * fm / 8388608.0);
    for (int n = r.range(-2, 2); n != 0; n += n > 0 ? -1 : 1)
        v = std::nextafter(v, n > 0 ? std::numeric_limits<F>::infinity()
                                    : -std::numeric_limits<F>::infinity());
    return v;
}

double scaled_mark(Rng &r)
{
    static const double marks[] = {8388608, 8388607, 8388606, 4194304, 2, 1, 0};
    return marks[r.below(7)] + 0.25 * r.range(-2, 2);
}

template <class F> void gen_real(Rng &r, double fm, unsigned char *p)
{
    using lim = std::numeric_limits<F>;
    F v;
    switch (r.below(10)) {
    case 0:
    case 1:
    case 2: v = static_cast<F>((r.unit() * 2.5 - 1.25) * fm); break;
    case 3:
    case 4:
    case 5: v = near_scaled<F>(r, fm, scaled_mark(r)); break;
    case 6: v = static_cast<F>((r.unit() * 8 - 4) * fm / 8388608.0); break;
    case 7: {
        const F specials[] = {lim::infinity(), -lim::infinity(), F(0),         -F(0),
                              lim::max(),      lim::lowest(),    lim::min(),   -lim::min(),
                              lim::denorm_min(), -lim::denorm_min()};
        v = specials[r.below(10)];
        break;
    }
    case 8:
        v = static_cast<F>((r.below(2) ? -1.0 : 1.0) *
                           std::ldexp(1.0 + r.unit(), r.range(24, lim::max_exponent - 2)));
        break;
    default:
        switch (r.below(6)) {
        case 0: v = std::copysign(lim::quiet_NaN(), r.below(2) ? F(-1) : F(1)); break;
        case 1: v = lim::signaling_NaN(); break;
        default: {
            const uint64_t bits = r.next();
            memcpy(&v, &bits, sizeof v); // any pattern, NaN now and then
        }
        }
    }
    xm::store<F>(p, v);
}

void gen_sample(Layout l, double fm, Rng &r, unsigned char *p)
{
    static const int8_t edges8[] = {-128, -127, -64, -1, 0, 1, 64, 126, 127};
    static const int16_t edges16[] = {-32768, -32767, -16384, -1, 0, 1, 16384, 32766, 32767};
    switch (l) {
    case Layout::i8:
        xm::store<int8_t>(p, r.below(4) ? static_cast<int8_t>(r.next()) : edges8[r.below(9)]);
        break;
    case Layout::i16:
        xm::store<int16_t>(p, r.below(4) ? static_cast<int16_t>(r.next()) : edges16[r.below(9)]);
        break;
    case Layout::i24: xm::store<int32_t>(p, gen_int24(r)); break;
    case Layout::f32: gen_real<float>(r, fm, p); break;
    case Layout::f64: gen_real<double>(r, fm, p); break;
    }
}

// The folded channel pairs of a four-channel frame: now and then zero, or
// the complement that puts the sum at a saturation or clipping bound.  (The
// 8- and 16-bit sums cross their bounds often enough on their own.)
template <class F> void pair_real(Rng &r, double fm, unsigned char *a, unsigned char *b)
{
    const F target = near_scaled<F>(r, fm, scaled_mark(r));
    xm::store<F>(b, static_cast<F>(target - xm::load<F>(a)));
}

void pair_fold(Layout l, double fm, Rng &r, unsigned char *frame)
{
    const size_t n = xm::sample_bytes(l);
    for (int c = 0; c < 2; ++c) {
        unsigned char *a = frame + c * n, *b = frame + (c + 2) * n;
        const uint32_t how = r.below(3);
        if (how == 0 || l == Layout::i8 || l == Layout::i16)
            continue;
        if (how == 1) {
            memset(b, 0, n);
        } else if (l == Layout::i24) {
            static const int32_t bounds[] = {8388607, 8388608, -8388608, -8388609};
            const uint32_t target = static_cast<uint32_t>(bounds[r.below(4)] + r.range(-1, 1));
            xm::store<int32_t>(b, static_cast<int32_t>(target - uint32_t(xm::load<int32_t>(a))));
        } else if (l == Layout::f32) {
            pair_real<float>(r, fm, a, b);
        } else {
            pair_real<double>(r, fm, a, b);
        }
    }
}

// Ring words: the 24-bit range with its bounds and the steps of the 8- and
// 16-bit shifts; words beyond it only where the layout defines them.
int32_t gen_word(Rng &r, bool full32)
{
    static const int32_t marks[] = {xm::word_min, xm::word_min + 1, xm::word_max,
                                    xm::word_max - 1, -1, 0, 1};
    auto in_range = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, xm::word_min, xm::word_max));
    };
    switch (r.below(8)) {
    case 0:
    case 1:
    case 2: return r.range(xm::word_min, xm::word_max);
    case 3: return marks[r.below(7)];
    case 4: return in_range(int64_t{r.range(-128, 127)} * 65536 + r.range(-1, 1));
    case 5: return in_range(int64_t{r.range(-32768, 32767)} * 256 + r.range(-1, 1));
    case 6: return r.range(-300, 300);
    default:
        return full32 ? static_cast<int32_t>(static_cast<uint32_t>(r.next()))
                      : r.range(xm::word_min, xm::word_max);
    }
}

// ---------------------------------------------------------------------------
// Memory: two read-write pages, one for the caller's buffer and one for the
// ring, each between inaccessible pages.

struct Arena {
    size_t page;
    unsigned char *fence;  // an inaccessible page
    unsigned char *caller; // read-write
    unsigned char *ring;   // read-write

    Arena() : page(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void *base = mmap(nullptr, 5 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED || page < 4096)
            abort();
        fence = static_cast<unsigned char *>(base);
        caller = fence + page;
        ring = fence + 3 * page;
        if (mprotect(caller, page, PROT_READ | PROT_WRITE) ||
            mprotect(ring, page, PROT_READ | PROT_WRITE))
            abort();
    }
};

Arena &arena()
{
    static Arena a;
    return a;
}

// A fault in a kernel kills the test program; this says in which case.
char fault_note[512];
struct sigaction previous_segv, previous_bus;

void on_fault(int sig)
{
    static const char head[] = "\n*** memory fault in the kernel call: ";
    if (write(2, head, sizeof head - 1) < 0 || write(2, fault_note, strlen(fault_note)) < 0 ||
        write(2, "\n", 1) < 0) {
    }
    sigaction(sig, sig == SIGBUS ? &previous_bus : &previous_segv, nullptr);
}

struct FaultNote {
    FaultNote()
    {
        struct sigaction sa = {};
        sa.sa_handler = on_fault;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous_segv);
        sigaction(SIGBUS, &sa, &previous_bus);
    }
} const fault_notes;

// ---------------------------------------------------------------------------
// One kernel call compared with the model.

enum class Place {
    guarded,    // somewhere inside the page, random bytes on both sides
    flush_low,  // buffers start at their page's start
    flush_high, // buffers end at their page's end
    no_access,  // every pointer into an inaccessible page
};

const char *place_name(Place p)
{
    switch (p) {
    case Place::guarded: return "guarded buffers";
    case Place::flush_low: return "buffers flush after an inaccessible page";
    case Place::flush_high: return "buffers flush before an inaccessible page";
    case Place::no_access: return "all pointers inaccessible";
    }
    return "";
}

struct Case {
    const Kernel *k;
    double floatmax = 1.0;
    int count = 1;      // bulk kernels
    int words_left = 1; // wrap kernels: the argument passed
    Place place = Place::guarded;
    int round = FE_TONEAREST;
    const std::vector<double> *values = nullptr; // source elements, frame by frame
    // Random ring words in the 24-bit range, and no two words of a mono frame
    // that cancel: the sign of an exact zero sum is the one result of the
    // float arithmetic that a directed rounding mode may change.
    bool exact_words = false;
    uint64_t seed = 1;
};

const char *round_name(int mode)
{
    switch (mode) {
    case FE_UPWARD: return "upward";
    case FE_DOWNWARD: return "downward";
    case FE_TOWARDZERO: return "toward zero";
    default: return "to nearest";
    }
}

std::string describe(const Case &c)
{
    std::ostringstream o;
    o.precision(17);
    o << c.k->name << " floatmax " << c.floatmax;
    if (c.k->kind == Kind::bulk)
        o << " count " << c.count;
    else
        o << " words_left " << c.words_left;
    o << ", " << place_name(c.place);
    if (c.round != FE_TONEAREST)
        o << ", rounding " << round_name(c.round);
    if (!c.values)
        o << ", seed " << c.seed;
    return o.str();
}

std::string show_sample(Layout l, const unsigned char *p)
{
    char s[64];
    if (l == Layout::f32) {
        snprintf(s, sizeof s, "%.9g [%08x]", xm::load<float>(p), xm::load<uint32_t>(p));
    } else if (l == Layout::f64) {
        snprintf(s, sizeof s, "%.17g [%016llx]", xm::load<double>(p),
                 static_cast<unsigned long long>(xm::load<uint64_t>(p)));
    } else {
        snprintf(s, sizeof s, "%.0f", xm::get_sample(l, p));
    }
    return s;
}

// Where one case's frames lie.
struct Frames {
    xm::Shape sh = {};
    size_t sb = 0, fb = 0; // bytes per caller sample and per caller frame
    int frames = 0;        // frames converted: count, or 1 for a wrap kernel
    int split = 0;         // wrap: the frame's words at the ring position
    bool touches = false;  // anything to convert at all
    unsigned char *buf = nullptr;
    int32_t *ring = nullptr, *ring_start = nullptr;
    std::vector<int32_t *> pos; // the ring word of every frame word, in order

    size_t words() const { return pos.size(); }
    unsigned char *dst() const { return sh.write ? arena().ring : arena().caller; }
    unsigned char *src() const { return sh.write ? arena().caller : arena().ring; }
    size_t at(const void *p) const { return static_cast<const unsigned char *>(p) - dst(); }
};

Frames place_frames(const Case &c, Rng &rng)
{
    const Kernel &k = *c.k;
    Frames f;
    f.sh = xm::shape(k.family);
    f.sb = xm::sample_bytes(k.layout);
    f.fb = f.sh.samples * f.sb;
    const bool wrap = k.kind == Kind::wrap;
    f.frames = wrap ? 1 : c.count;
    // The two-word wrap kernels never look at words_left; the four-word ones
    // convert nothing for a words_left outside 1 to 3.
    f.split = wrap ? (f.sh.words == 2 ? 1 : c.words_left) : 0;
    f.touches = wrap ? f.split >= 1 && f.split < f.sh.words : f.frames > 0;
    f.pos.resize(size_t(f.frames) * f.sh.words);

    Arena &a = arena();
    const size_t page = a.page, page_words = page / 4;
    if (c.place == Place::no_access) {
        f.buf = a.fence + 64;
        f.ring = reinterpret_cast<int32_t *>(a.fence + 128);
        f.ring_start = reinterpret_cast<int32_t *>(a.fence);
        return f;
    }
    const size_t cbytes = f.frames * f.fb;
    if (c.place == Place::guarded)
        f.buf = a.caller + 32 + rng.below(uint32_t((page - cbytes - 64) / f.sb + 1)) * f.sb;
    else
        f.buf = a.caller + (c.place == Place::flush_low ? 0 : page - cbytes);

    int32_t *const words = reinterpret_cast<int32_t *>(a.ring);
    if (!wrap) {
        const size_t n = f.words();
        if (c.place == Place::guarded)
            f.ring = words + 8 + rng.below(uint32_t(page_words - n - 16 + 1));
        else
            f.ring = words + (c.place == Place::flush_low ? 0 : page_words - n);
        for (size_t j = 0; j < n; ++j)
            f.pos[j] = f.ring + j;
        return f;
    }
    // A small ring amid random words, or one filling the page, so that its
    // start and its end both lie against an inaccessible page.
    size_t n = page_words, start = 0;
    if (c.place == Place::guarded) {
        n = 4 + rng.below(13);
        start = 8 + rng.below(uint32_t(page_words - n - 16 + 1));
    }
    f.ring_start = words + start;
    f.ring = f.ring_start + n - (f.touches ? f.split : 2);
    for (int j = 0; f.touches && j < f.sh.words; ++j)
        f.pos[j] = j < f.split ? f.ring + j : f.ring_start + (j - f.split);
    return f;
}

// Random bytes over both pages, then the source elements of the frames.
void fill_sources(const Case &c, const Frames &f, Rng &rng)
{
    const Kernel &k = *c.k;
    Arena &a = arena();
    rng.fill(a.caller, a.page);
    rng.fill(a.ring, a.page);
    if (f.sh.write) {
        for (int i = 0; i < f.frames; ++i) {
            unsigned char *frame = f.buf + i * f.fb;
            for (int s = 0; s < f.sh.samples; ++s) {
                if (c.values)
                    xm::put_sample(k.layout, frame + s * f.sb, (*c.values)[i * f.sh.samples + s]);
                else
                    gen_sample(k.layout, c.floatmax, rng, frame + s * f.sb);
            }
            if (k.family == Family::Write4To2 && !c.values)
                pair_fold(k.layout, c.floatmax, rng, frame);
        }
        return;
    }
    if (!f.touches)
        return;
    const bool full32 = !c.exact_words && k.family != Family::ReadMono;
    for (size_t j = 0; j < f.words(); ++j)
        *f.pos[j] = c.values ? static_cast<int32_t>((*c.values)[j]) : gen_word(rng, full32);
    if (c.exact_words && k.family == Family::ReadMono && !c.values)
        for (size_t j = 0; j < f.words(); j += 2)
            if (*f.pos[j] != 0 && *f.pos[j] == -*f.pos[j + 1])
                *f.pos[j + 1] += *f.pos[j + 1] < xm::word_max ? 1 : -1;
}

// The model's frames written into image, a copy of the destination page;
// returns the offsets of the words that a NaN leaves open.
std::vector<size_t> model_frames(const Case &c, const Frames &f, std::vector<unsigned char> &image)
{
    const Kernel &k = *c.k;
    const xm::Scales scales(c.floatmax);
    std::vector<size_t> open;
    for (int i = 0; f.touches && i < f.frames; ++i) {
        int32_t *const *pos = &f.pos[size_t(i) * f.sh.words];
        if (f.sh.write) {
            xm::Word w[4];
            xm::write_frame(k.family, k.layout, k.kind, scales, f.buf + i * f.fb, w);
            for (int j = 0; j < f.sh.words; ++j) {
                xm::store<int32_t>(&image[f.at(pos[j])], w[j].value);
                if (w[j].open)
                    open.push_back(f.at(pos[j]));
            }
        } else {
            int32_t w[4];
            for (int j = 0; j < f.sh.words; ++j)
                w[j] = *pos[j];
            xm::read_frame(k.family, k.layout, scales, w, &image[f.at(f.buf + i * f.fb)]);
        }
    }
    return open;
}

// The source elements of frame i, for a message (src0: the source page
// before the call).
std::string input_of(const Case &c, const Frames &f, int i, const std::vector<unsigned char> &src0)
{
    std::string s = f.sh.write ? "input (" : "input words (";
    for (int e = 0; e < (f.sh.write ? f.sh.samples : f.sh.words); ++e) {
        if (e)
            s += ", ";
        if (f.sh.write) {
            s += show_sample(c.k->layout, f.buf + i * f.fb + e * f.sb);
        } else {
            const int32_t *p = f.pos[i * f.sh.words + e];
            s += std::to_string(xm::load<int32_t>(&src0[reinterpret_cast<const unsigned char *>(p) -
                                                         f.src()]));
        }
    }
    return s + ")";
}

// What lies at byte off of the destination page, where it differs from the
// model's image.
std::string difference_at(const Case &c, const Frames &f, size_t off,
                          const std::vector<unsigned char> &image,
                          const std::vector<unsigned char> &src0)
{
    const Layout l = c.k->layout;
    const unsigned char *dst = f.dst();
    std::ostringstream o;
    if (f.sh.write) {
        off &= ~size_t{3};
        const auto j = std::find_if(f.pos.begin(), f.pos.end(),
                                    [&](int32_t *p) { return f.at(p) == off; }) - f.pos.begin();
        if (size_t(j) < f.words())
            o << "frame " << j / f.sh.words << " word " << j % f.sh.words << ": "
              << input_of(c, f, int(j / f.sh.words), src0) << ", expected ";
        else
            o << "wrote the ring word " << (ptrdiff_t(off) - ptrdiff_t(f.at(f.ring))) / 4
              << " words from the ring position, outside the frame(s); expected ";
        o << xm::load<int32_t>(&image[off]) << ", got " << xm::load<int32_t>(dst + off);
        return o.str();
    }
    const ptrdiff_t rel = ptrdiff_t(off) - ptrdiff_t(f.at(f.buf));
    if (rel < 0 || size_t(rel) >= f.frames * f.fb) {
        char s[128];
        snprintf(s, sizeof s, "wrote the caller byte %td from the buffer position, outside the "
                 "frame(s); expected %02x, got %02x", rel, image[off], dst[off]);
        return s;
    }
    const size_t e = size_t(rel) / f.sb, start = f.at(f.buf) + e * f.sb;
    o << "frame " << e / f.sh.samples << " channel " << e % f.sh.samples << ": "
      << input_of(c, f, int(e / f.sh.samples), src0) << ", expected "
      << show_sample(l, &image[start]) << ", got " << show_sample(l, dst + start);
    return o.str();
}

// Runs the case; returns what went wrong, or nothing.  got receives the
// destination elements of the frames, in frame order.
std::string run(const Case &c, std::vector<double> *got = nullptr)
{
    const Kernel &k = *c.k;
    Rng rng{c.seed};
    const Frames f = place_frames(c, rng);
    if (c.place == Place::no_access && f.touches)
        return describe(c) + ": a case that converts something needs accessible memory";
    if (c.values && c.values->size() != f.frames * size_t(f.sh.write ? f.sh.samples : f.sh.words))
        return describe(c) + ": the case's values do not fill its frames";

    const size_t page = arena().page;
    std::vector<unsigned char> src0, image;
    std::vector<size_t> open;
    if (c.place != Place::no_access) {
        fill_sources(c, f, rng);
        src0.assign(f.src(), f.src() + page);
        image.assign(f.dst(), f.dst() + page);
        open = model_frames(c, f, image);
    }

    snprintf(fault_note, sizeof fault_note, "%s", describe(c).c_str());
    if (c.round != FE_TONEAREST)
        fesetround(c.round);
    if (k.kind == Kind::wrap)
        reinterpret_cast<WrapFn>(address(k))(f.buf, f.ring, c.words_left, f.ring_start, c.floatmax);
    else
        reinterpret_cast<BulkFn>(address(k))(f.buf, f.ring, c.count, c.floatmax);
    const int after = fegetround();
    fesetround(FE_TONEAREST);
    fault_note[0] = 0;

    const std::string what = describe(c) + ": ";
    if (after != c.round)
        return what + "left the rounding mode " + round_name(after) + " instead of " +
               round_name(c.round);
    if (c.place == Place::no_access)
        return {};
    if (size_t d = std::mismatch(src0.begin(), src0.end(), f.src()).first - src0.begin(); d < page)
        return what + "wrote into its source, byte " + std::to_string(d) + " of the " +
               (f.sh.write ? "caller buffer's" : "ring's") + " page";
    for (size_t off : open) {
        const int32_t v = xm::load<int32_t>(f.dst() + off);
        if (v < xm::word_min || v > xm::word_max)
            return what + difference_at(c, f, off, image, src0) + ", outside the 24-bit range";
        memcpy(&image[off], f.dst() + off, 4);
    }
    if (size_t d = std::mismatch(image.begin(), image.end(), f.dst()).first - image.begin();
        d < page)
        return what + difference_at(c, f, d, image, src0);

    if (got) {
        got->clear();
        if (f.sh.write)
            for (int32_t *p : f.pos)
                got->push_back(*p);
        else
            for (int e = 0; e < f.frames * f.sh.samples; ++e)
                got->push_back(xm::get_sample(k.layout, f.buf + e * f.sb));
    }
    return {};
}

// The words_left values a kernel is run with: the splits of a four-word
// frame; for two-word frames 1 and values the kernel must not look at; for a
// bulk kernel, which has none, one run.
std::vector<int> lefts_of(const Kernel &k)
{
    if (k.kind == Kind::bulk)
        return {0};
    if (xm::shape(k.family).words == 4)
        return {1, 2, 3};
    return {1, 0, 2, 3, -1, 12345, INT_MIN, INT_MAX};
}

// Words left with which a four-word wrap kernel touches nothing.
const int untouched_lefts[] = {0, 4, -1, 5, INT_MIN, INT_MAX};

void check(Tally &tally, const Case &c)
{
    tally.run();
    const std::string fault = run(c);
    if (!fault.empty())
        tally.fault(*c.k, fault);
}

// ---------------------------------------------------------------------------

TEST(Kernels, AllSeventyAreExported)
{
    ASSERT_NE(library(), nullptr) << "dlopen " << AL_LIBRARY_PATH << ": " << dlerror();
    std::set<std::string> names;
    for (const Kernel &k : table) {
        EXPECT_TRUE(names.insert(k.name).second) << k.name << " twice in the table";
        EXPECT_NE(address(k), nullptr) << k.name << " is not exported by AudioCapt.so";
    }
    EXPECT_EQ(names.size(), 70u);
}

// ---------------------------------------------------------------------------
// Worked examples: the model must give them, and so must every kernel that
// they apply to, in every wrap split.

// Sets of layouts, and the kernels an example leaves out.
constexpr unsigned m8 = 1u << unsigned(Layout::i8), m16 = 1u << unsigned(Layout::i16),
                   m24 = 1u << unsigned(Layout::i24), mF = 1u << unsigned(Layout::f32),
                   mD = 1u << unsigned(Layout::f64);
constexpr unsigned no_fold = 1, no_mono_wrap = 2, mono_wrap_only = 4;
enum class Dir { write, read_one, read_two };

// One sample or one or two words whose conversion is known; applied to every
// kernel of the layouts that converts them, with the other channels zero.
struct SampleExample {
    Dir dir;
    unsigned layouts;
    double floatmax;
    std::vector<double> in;
    double out;
    unsigned flags = 0;
};

// A whole frame through the named kernels.
struct FrameExample {
    std::vector<const char *> names;
    double floatmax;
    std::vector<double> in, out;
};

constexpr double inf = std::numeric_limits<double>::infinity();

const SampleExample sample_examples[] = {
    {Dir::write, m8, 1.0, {-128}, -8388608},
    {Dir::write, m8, 1.0, {127}, 8323072},
    {Dir::write, m8, 1.0, {-1}, -65536},
    {Dir::write, m16, 1.0, {-32768}, -8388608},
    {Dir::write, m16, 1.0, {32767}, 8388352},
    {Dir::write, m24, 1.0, {16777216}, 16777216, no_fold},
    {Dir::write, m24, 1.0, {9000000}, 9000000, no_fold},
    {Dir::write, mF | mD, 1.0, {1.0}, 8388607},
    {Dir::write, mF | mD, 1.0, {-1.0}, -8388608},
    {Dir::write, mF | mD, 1.0, {0.5}, 4194304},
    {Dir::write, mF | mD, 1.0, {2.0}, 8388607},
    {Dir::write, mF | mD, 1.0, {inf}, 8388607},
    {Dir::write, mF | mD, 1.0, {-2.0}, -8388608},
    {Dir::write, mF | mD, 1.0, {-inf}, -8388608},
    {Dir::write, mF | mD, 1.0, {-1.5 / 8388608}, -1},
    {Dir::write, mF | mD, 1.0, {1.5 / 8388608}, 1},
    {Dir::write, mF, 1.0, {0.99999994}, 8388607},
    {Dir::write, mF, 3.0, {2.5}, 6990507, no_mono_wrap},
    {Dir::write, mF, 3.0, {2.5}, 6990506, mono_wrap_only},
    {Dir::write, mD, 0.1, {0.075}, 6291456, no_mono_wrap},
    {Dir::write, mD, 0.1, {0.075}, 6291455, mono_wrap_only},
    {Dir::write, mF | mD, -2.0, {1.0}, -4194304},
    {Dir::read_one, m8, 1.0, {8388607}, 127},
    {Dir::read_one, m8, 1.0, {-8388608}, -128},
    {Dir::read_one, m8 | m16 | m24, 1.0, {-1}, -1},
    {Dir::read_one, m8, 1.0, {65535}, 0},
    {Dir::read_one, m8, 1.0, {32768}, 0},
    {Dir::read_one, m16, 1.0, {8388607}, 32767},
    {Dir::read_one, m16, 1.0, {-8388608}, -32768},
    {Dir::read_one, mF | mD, 1.0, {8388607}, 0.99999988079071044921875},
    {Dir::read_one, mF | mD, 1.0, {-8388608}, -1.0},
    {Dir::read_two, m24, 1.0, {-1, 0}, -1},
    {Dir::read_two, m24, 1.0, {8388607, 8388607}, 8388607},
    {Dir::read_two, m24, 1.0, {-8388608, -8388608}, -8388608},
    {Dir::read_two, m8, 1.0, {65536, 65535}, 0},
    {Dir::read_two, m8, 1.0, {65536, 65536}, 1},
    {Dir::read_two, m8, 1.0, {-131072, -1}, -2},
    {Dir::read_two, m8, 1.0, {131071, 0}, 0},
    {Dir::read_two, m16, 1.0, {-256, 0}, -1},
    {Dir::read_two, mF | mD, 1.0, {-8388608, 8388607}, -1.0 / 16777216},
};

const FrameExample frame_examples[] = {
    {{"_ALWrite4ChanTo2Chan_8t", "_ALWrite4ChanTo2Chan_8w"}, 1.0, {100, 5, 27, -5}, {8323072, 0}},
    {{"_ALWrite4ChanTo2Chan_8t", "_ALWrite4ChanTo2Chan_8w"}, 1.0, {100, 0, 28, 0}, {8388607, 0}},
    {{"_ALWrite4ChanTo2Chan_8t", "_ALWrite4ChanTo2Chan_8w"}, 1.0, {-64, 0, -64, 0}, {-8388608, 0}},
    {{"_ALWrite4ChanTo2Chan_8t", "_ALWrite4ChanTo2Chan_8w"}, 1.0, {-128, 0, -128, 0},
     {-8388608, 0}},
    {{"_ALWrite4ChanTo2Chan_16t", "_ALWrite4ChanTo2Chan_16w"}, 1.0,
     {32767, -32768, 32767, -32768}, {8388607, -8388608}},
    {{"_ALWrite4ChanTo2Chan_24t", "_ALWrite4ChanTo2Chan_24w"}, 1.0, {8388607, 0, 1, 0},
     {8388607, 0}},
    {{"_ALWrite4ChanTo2Chan_ft", "_ALWrite4ChanTo2Chan_fw"}, 1.0, {0.5, 0, -0.25, 0}, {2097152, 0}},
    {{"_ALWrite4ChanTo2Chan_ft", "_ALWrite4ChanTo2Chan_fw"}, 1.0, {0.75, 0, 0.75, 0}, {8388607, 0}},
    {{"_ALWrite4ChanTo2Chan_ft", "_ALWrite4ChanTo2Chan_fw"}, 8388608.0, {-1.5, 0, -1.2, 0},
     {-2, 0}},
    {{"_ALRead4ChanFromStereo_ft", "_ALRead4ChanFromStereo_fw"}, 1.0, {4194304, -8388608},
     {0.5, -1.0, 0.0, 0.0}},
    // Channels 2 and 3 stay +0 where a scaled zero would be -0.
    {{"_ALRead4ChanFromStereo_8t", "_ALRead4ChanFromStereo_8w"}, -2.0, {-8388608, 8388607},
     {-128, 127, 0, 0}},
    {{"_ALRead4ChanFromStereo_16t", "_ALRead4ChanFromStereo_16w"}, -2.0, {-8388608, 8388607},
     {-32768, 32767, 0, 0}},
    {{"_ALRead4ChanFromStereo_24t", "_ALRead4ChanFromStereo_24w"}, -2.0, {-8388608, 8388607},
     {-8388608, 8388607, 0, 0}},
    {{"_ALRead4ChanFromStereo_ft", "_ALRead4ChanFromStereo_fw", "_ALRead4ChanFromStereo_dt",
      "_ALRead4ChanFromStereo_dw"},
     -2.0, {-8388608, 8388607}, {2.0, -(2.0 - 0x1p-22), 0.0, 0.0}},
};

// The model's output for one frame (an open word as NaN).
std::vector<double> model_frame(const Kernel &k, double fm, const std::vector<double> &in)
{
    const xm::Shape sh = xm::shape(k.family);
    const size_t sb = xm::sample_bytes(k.layout);
    const xm::Scales scales(fm);
    unsigned char frame[32] = {};
    std::vector<double> out;
    if (sh.write) {
        for (int s = 0; s < sh.samples; ++s)
            xm::put_sample(k.layout, frame + s * sb, in[s]);
        xm::Word w[4];
        xm::write_frame(k.family, k.layout, k.kind, scales, frame, w);
        for (int j = 0; j < sh.words; ++j)
            out.push_back(w[j].open ? NAN : w[j].value);
    } else {
        int32_t w[4];
        for (int j = 0; j < sh.words; ++j)
            w[j] = static_cast<int32_t>(in[j]);
        xm::read_frame(k.family, k.layout, scales, w, frame);
        for (int s = 0; s < sh.samples; ++s)
            out.push_back(xm::get_sample(k.layout, frame + s * sb));
    }
    return out;
}

// Equal as the destination holds them: words as integers, samples bit for bit.
bool same_output(const Kernel &k, double a, double b)
{
    if (xm::shape(k.family).write)
        return a == b;
    unsigned char x[8] = {}, y[8] = {};
    xm::put_sample(k.layout, x, a);
    xm::put_sample(k.layout, y, b);
    return memcmp(x, y, sizeof x) == 0;
}

std::string show(const std::vector<double> &v)
{
    std::ostringstream o;
    o.precision(17);
    o << "(";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i)
            o << ", ";
        if (v[i] == 0 && std::signbit(v[i]))
            o << "-0";
        else
            o << v[i];
    }
    return o.str() + ")";
}

void check_example(Tally &tally, const Kernel &k, double fm, const std::vector<double> &in,
                   const std::vector<double> &out)
{
    const std::vector<double> model = model_frame(k, fm, in);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(same_output(k, model[i], out[i]))
            << "the model disagrees with the worked example: " << k.name << " floatmax " << fm
            << " input " << show(in) << " expected " << show(out) << " model " << show(model);
    if (!address(k))
        return;
    // Every split of a four-word wrap frame; words_left means nothing to the
    // others.
    const int splits = k.kind == Kind::wrap && xm::shape(k.family).words == 4 ? 3 : 1;
    for (int left = 1; left <= splits; ++left) {
        Case c{&k, fm};
        c.words_left = left;
        c.values = &in;
        std::vector<double> got;
        std::string fault = run(c, &got);
        tally.run();
        for (size_t i = 0; fault.empty() && i < out.size(); ++i)
            if (!same_output(k, got[i], out[i]))
                fault = describe(c) + ": input " + show(in) + ", expected " + show(out) + ", got " +
                        show(got);
        if (!fault.empty())
            tally.fault(k, fault);
    }
}

TEST(Kernels, WorkedExamples)
{
    Tally tally;
    for (const SampleExample &e : sample_examples) {
        for (const Kernel &k : table) {
            const xm::Shape sh = xm::shape(k.family);
            const bool mono_wrap = k.family == Family::WriteMono && k.kind == Kind::wrap;
            if (!(e.layouts & (1u << unsigned(k.layout))) || sh.write != (e.dir == Dir::write) ||
                ((e.flags & no_fold) && k.family == Family::Write4To2) ||
                ((e.flags & no_mono_wrap) && mono_wrap) ||
                ((e.flags & mono_wrap_only) && !mono_wrap))
                continue;
            if ((e.dir == Dir::read_two) != (k.family == Family::ReadMono))
                continue;
            // The example's sample in channel 0, or its words as the frame's
            // first words; zero elsewhere.  Only the first outputs are known.
            std::vector<double> in(sh.write ? sh.samples : sh.words, 0.0);
            std::copy(e.in.begin(), e.in.end(), in.begin());
            std::vector<double> out{e.out};
            if (k.family == Family::WriteMono)
                out = {e.out, e.out};
            else if (sh.write)
                out.resize(sh.words, 0.0);
            check_example(tally, k, e.floatmax, in, out);
        }
    }
    for (const FrameExample &e : frame_examples)
        for (const char *name : e.names) {
            const Kernel *k = by_name(name);
            ASSERT_NE(k, nullptr) << name;
            check_example(tally, *k, e.floatmax, e.in, e.out);
        }
    tally.each([](const Kernel &) {});
}

// ---------------------------------------------------------------------------

TEST(Kernels, MatchTheModelOnSeededFrames)
{
    static const int counts[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  15,
                                 16, 17, 31, 32, 33, 63, 64, 99, 100};
    Tally tally;
    tally.each([&](const Kernel &k) {
        const bool four = xm::shape(k.family).words == 4;
        int n = 0;
        for (double fm : floatmaxes) {
            Case c{&k, fm};
            if (k.kind == Kind::bulk) {
                for (int count : counts)
                    for (int rep = 0; rep < (count ? 4 : 1); ++rep) {
                        c.count = count;
                        c.seed = seed_of(1, k, n++);
                        check(tally, c);
                    }
                continue;
            }
            for (int left : lefts_of(k))
                for (int rep = 0; rep < (four ? 24 : 12); ++rep) {
                    c.words_left = left;
                    c.seed = seed_of(1, k, n++);
                    check(tally, c);
                }
            for (int left : untouched_lefts) {
                if (!four)
                    break;
                c.words_left = left;
                c.seed = seed_of(1, k, n++);
                check(tally, c);
            }
        }
    });
}

// Buffers flush against inaccessible pages on either side: a stray read or
// write faults.  A count of 0, and a four-word wrap kernel given a words left
// outside 1 to 3, may touch nothing at all, so every pointer they get lies on
// an inaccessible page.
TEST(Kernels, TouchOnlyTheirFrames)
{
    static const int counts[] = {1, 2, 3, 4, 5, 17, 99, 100};
    Tally tally;
    tally.each([&](const Kernel &k) {
        int n = 0;
        for (double fm : {1.0, 3.0})
            for (Place place : {Place::flush_low, Place::flush_high})
                for (int left : lefts_of(k))
                    for (int count : counts) {
                        Case c{&k, fm};
                        c.place = place;
                        c.words_left = left;
                        c.count = count;
                        c.seed = seed_of(2, k, n++);
                        check(tally, c);
                        if (k.kind == Kind::wrap)
                            break;
                    }
        Case c{&k};
        c.place = Place::no_access;
        if (k.kind == Kind::bulk) {
            c.count = 0;
            check(tally, c);
        } else if (xm::shape(k.family).words == 4) {
            for (int left : untouched_lefts) {
                c.words_left = left;
                check(tally, c);
            }
        }
    });
}

// ---------------------------------------------------------------------------
// Other rounding modes: with floatmax a power of two every product is exact,
// so the only rounding left is the conversion to a word, which must truncate;
// and the mode must be the caller's again afterwards.

std::vector<double> exact_samples(const Kernel &k, double fm)
{
    static const double targets[] = {0.25,    0.5,        0.75,      1.5,      2.75,     100.125,
                                     8388606.5, 8388607.5, -0.25,     -0.75,    -1.5,     -2.75,
                                     -100.125, -8388607.5, -8388609.0, 1e9};
    const double g = 8388608.0 / fm; // a power of two: every division below is exact
    std::vector<double> v;
    if (k.family == Family::Write4To2) {
        for (size_t i = 0; i < std::size(targets); i += 2)
            v.insert(v.end(), {targets[i] / g, targets[i + 1] / (2 * g), 0.0,
                               targets[i + 1] / (2 * g)});
    } else {
        for (double t : targets)
            v.push_back(t / g);
    }
    return v;
}

TEST(Kernels, TruncateInOtherRoundingModesAndRestoreThem)
{
    Tally tally;
    tally.each([&](const Kernel &k) {
        const xm::Shape sh = xm::shape(k.family);
        int n = 0;
        for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO})
            for (double fm : {1.0, -2.0, 8388608.0}) {
                Case c{&k, fm};
                c.round = mode;
                c.exact_words = true;
                std::vector<double> values;
                if (sh.write && xm::is_float(k.layout))
                    values = exact_samples(k, fm);
                std::vector<std::vector<double>> calls; // the values of each call
                if (k.kind == Kind::bulk) {
                    c.count = values.empty() ? 17 : int(values.size() / sh.samples);
                    calls.push_back(values);
                } else if (values.empty()) {
                    calls.assign(4, {});
                } else {
                    for (size_t i = 0; i < values.size(); i += sh.samples)
                        calls.emplace_back(values.begin() + i, values.begin() + i + sh.samples);
                }
                for (const std::vector<double> &v : calls) {
                    c.values = v.empty() ? nullptr : &v;
                    for (int left : lefts_of(k)) {
                        c.words_left = left;
                        c.seed = seed_of(3, k, n++);
                        check(tally, c);
                    }
                }
            }
    });
}

// A NaN sample yields some word in the 24-bit range, and leaves every other
// word of the call exact.
TEST(Kernels, NaNSamplesDoNotTrap)
{
    Tally tally;
    tally.each([&](const Kernel &k) {
        const xm::Shape sh = xm::shape(k.family);
        if (!sh.write || !xm::is_float(k.layout))
            return;
        for (double fm : floatmaxes)
            for (double nan : {NAN, -NAN})
                for (int at = 0; at < sh.samples; ++at) {
                    const int frames = k.kind == Kind::bulk ? 3 : 1;
                    std::vector<double> v;
                    for (int i = 0; i < frames * sh.samples; ++i)
                        v.push_back(fm * (i % 2 ? -0.25 : 0.5) / (1 + i % 3));
                    v[(frames / 2) * sh.samples + at] = nan;
                    for (int left : lefts_of(k)) {
                        Case c{&k, fm};
                        c.count = frames;
                        c.words_left = left;
                        c.values = &v;
                        check(tally, c);
                    }
                }
    });
}

} // namespace
