/*
 * soak: real-time streaming for a long time, with ports coming and going.
 *
 * Stereo 16-bit at 48000 Hz in and out through the driver's own clock at
 * real time, from the ramp input, for --seconds (default 600):
 *
 *   - a reader thread reads the main read port in blocks of 1/10 s and checks
 *     that its frames are consecutive ramp frames, from frame 0 on;
 *   - a writer thread keeps the main write port's queue full with a counting
 *     sequence in channel 0 (channel 1 silent);
 *   - a churn thread opens a second read and write port, reads a little from
 *     the one (consecutive ramp frames again, from wherever the clock is),
 *     writes a counting sequence of its own into channel 1 of the other
 *     (channel 0 silent), waits until it has played, closes both and checks
 *     that the driver holds exactly the descriptors and mappings of the main
 *     pair again; then starts over, at most every --churn-ms (default 200).
 *
 * The driver mixes the write ports by addition, so the output has the main
 * sequence in channel 0 and the churn sequence in channel 1, each with
 * silence wherever its port was closed or empty.  At the end every nonzero
 * sample of each channel must be the next of its sequence, and there must be
 * as many as were written: nothing lost, repeated or reordered.  The output
 * goes to the file that HDSP_OUTPUT=file:PATH names (read back with
 * libsndfile once the last port has closed), else to the driver's capture
 * buffer, sized for the whole run (so memory grows by 16 bytes a frame; the
 * RSS check is made with a file only).
 *
 * Resident memory (/proc/self/statm) is sampled at the start (main pair
 * open), the middle and the end; the end may exceed the middle by at most
 * --rss-growth-kb (default 2048).  The CPU share of the process (getrusage)
 * over the run is reported.
 *
 * With --pipewire the whole loop runs through a sound server, as on a
 * desktop: a headless PipeWire (the rig of tests/support) is started,
 * HDSP_INPUT and HDSP_OUTPUT are "alsa" (ALSA's default device, on the
 * server), and the server's sink is looped back into its source, so the
 * read ports record what the write ports play.  The ramp is then not the
 * input: the main read port's channel 0 must hold the main sequence with no
 * silence inside it (its write port is kept full), channel 1 the churn
 * sequence, each sample once and in order; a churn read port must find the
 * main sequence's samples consecutive from wherever it joins it.  The
 * checks of descriptors, mappings and memory are the same.
 *
 * Exits 0 when every check holds (or, with --pipewire, when PipeWire is not
 * installed: it says so), 1 otherwise, with the first fault of each kind on
 * the standard error stream.
 *
 * Usage: soak [--seconds=S] [--churn-ms=M] [--rss-growth-kb=K] [--pipewire]
 */
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "hdsp_control.h"
#include "wire.h"

#if AUDIOCAPT_SOAK_FILES
#include <sndfile.h>
#endif
#if AUDIOCAPT_SOAK_PIPEWIRE
#include "alsa_rig.h"
#endif

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 10;
constexpr int kMainQueue = 2 * kRate * 2;    // 2 s of stereo samples
constexpr int kChurnQueue = kRate / 5 * 2;   // 0.2 s
constexpr int kChurnReadBlocks = 2;          // per session, 1/10 s each
constexpr int kChurnWriteFrames = kRate / 20;

struct Options {
    double seconds = 600;
    int churn_ms = 200;
    long rss_growth_kb = 2048;
    bool pipewire = false;
};

bool parse_number(const char *arg, const char *name, double *out)
{
    const size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    char *end = nullptr;
    *out = strtod(arg + n + 1, &end);
    if (end == arg + n + 1 || *end != '\0' || !(*out > 0)) {
        fprintf(stderr, "soak: bad value in %s\n", arg);
        exit(2);
    }
    return true;
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        double v;
        if (parse_number(argv[i], "--seconds", &v))
            o.seconds = v;
        else if (parse_number(argv[i], "--churn-ms", &v))
            o.churn_ms = static_cast<int>(v);
        else if (parse_number(argv[i], "--rss-growth-kb", &v))
            o.rss_growth_kb = static_cast<long>(v);
        else if (strcmp(argv[i], "--pipewire") == 0)
            o.pipewire = true;
        else {
            fprintf(stderr, "usage: soak [--seconds=S] [--churn-ms=M] [--rss-growth-kb=K] "
                            "[--pipewire]\n");
            exit(2);
        }
    }
    return o;
}

// The first fault of each kind is kept for the report; every one is counted.
class Faults {
public:
    void add(const std::string &kind, const std::string &what)
    {
        std::lock_guard<std::mutex> lock(m_);
        for (Entry &e : entries_)
            if (e.kind == kind) {
                ++e.count;
                return;
            }
        entries_.push_back({kind, what, 1});
    }
    bool report() const
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const Entry &e : entries_)
            fprintf(stderr, "soak: FAULT %s (%ld times); first: %s\n", e.kind.c_str(), e.count,
                    e.what.c_str());
        return entries_.empty();
    }

private:
    struct Entry {
        std::string kind, what;
        long count;
    };
    mutable std::mutex m_;
    std::vector<Entry> entries_;
};

Faults faults;

long rss_kb()
{
    long pages_total = 0, pages_resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) {
        if (f)
            fclose(f);
        return -1;
    }
    fclose(f);
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- the ramp, as a stereo 16-bit read port delivers it ----

constexpr uint64_t kRampPeriod = uint64_t{1} << 22; // (4k + c) is taken mod 2^24

int16_t ramp16(uint64_t k, int c) { return static_cast<int16_t>(hdsp_ramp_word(k, c) >> 8); }

// The ramp frame (mod its period) that frames[0 .. n) start at, or -1.  The
// raw word of channel 0 is u = 4k x 0x10101 mod 2^24 and grows by 0x40404 a
// frame; a 16-bit sample drops u's low byte, which is 4k mod 256.  Each of
// the 64 candidates for that byte gives u whole, checked against up to 64
// frames (one full turn of the low byte), and k = u / 0x10101 / 4.
int64_t locate(const int16_t *frames, int n)
{
    uint32_t inverse = 1; // of 0x10101 mod 2^32, by Newton's iteration
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - 0x10101u * inverse;
    const int check = n < 64 ? n : 64;
    for (uint32_t low = 0; low < 256; low += 4) {
        const uint32_t u = (static_cast<uint32_t>(static_cast<uint16_t>(frames[0])) << 8) | low;
        const uint64_t k = ((u * inverse) & 0xffffff) / 4;
        int i = 0;
        while (i < check && ramp16(k + i, 0) == frames[2 * i] && ramp16(k + i, 1) == frames[2 * i + 1])
            ++i;
        if (i == check)
            return static_cast<int64_t>(k);
    }
    return -1;
}

// Follows one read port's frames: they must be consecutive ramp frames.  A
// frame that is not the next one is a fault; the check then starts again from
// wherever the frames are, so that one gap counts once.
class RampCheck {
public:
    explicit RampCheck(const char *who, int64_t first = -1) : who_(who), first_(first) {}

    void block(const int16_t *s, int frames)
    {
        for (int f = 0; f < frames; ++f, ++seen_) {
            if (next_ < 0 || ramp16(next_, 0) != s[2 * f] || ramp16(next_, 1) != s[2 * f + 1]) {
                const int64_t at = locate(s + 2 * f, frames - f);
                if (seen_ > 0 || at < 0 || (first_ >= 0 && at != first_))
                    faults.add(std::string(who_) + ": frames not consecutive ramp frames",
                               "read frame " + std::to_string(seen_) + " is ramp frame " +
                                   std::to_string(at) + " (mod 2^22), expected " +
                                   std::to_string(seen_ > 0 ? next_ : first_));
                next_ = at;
            }
            if (next_ >= 0)
                next_ = (next_ + 1) % static_cast<int64_t>(kRampPeriod);
        }
    }
    int64_t frames() const { return seen_; }

private:
    const char *who_;
    int64_t first_;
    int64_t next_ = -1;
    int64_t seen_ = 0;
};

// ---- the two counting sequences written ----

// Sample i of a sequence: 1 .. 65535 again and again, as 16 bits; never 0,
// which is what a closed or empty write port plays.
int16_t sequence(int64_t i) { return static_cast<int16_t>(static_cast<uint16_t>(i % 65535 + 1)); }

// Follows one output channel: every nonzero sample is the next of its
// sequence.
class SequenceCheck {
public:
    explicit SequenceCheck(const char *who) : who_(who) {}
    void sample(int16_t s, int64_t frame)
    {
        if (s == 0) {
            if (next_ > 0)
                ++silent_;
            return;
        }
        if (s != sequence(next_)) {
            faults.add(std::string(who_) + ": played out of order",
                       "output frame " + std::to_string(frame) + " holds " + std::to_string(s) +
                           ", expected " + std::to_string(sequence(next_)) + " (sample " +
                           std::to_string(next_) + ")");
            // Go on from the sample it is, within this turn of the sequence.
            next_ = next_ - next_ % 65535 + (static_cast<uint16_t>(s) - 1);
        }
        ++next_;
        silent_since_last_ = silent_;
    }
    int64_t played() const { return next_; }
    // Silent frames between the first and the last sample of the sequence.
    int64_t gaps() const { return silent_since_last_; }
    const char *who() const { return who_; }

private:
    const char *who_;
    int64_t next_ = 0;
    int64_t silent_ = 0, silent_since_last_ = 0;
};

// Follows the main sequence in channel 0 of a read port that joins the loop
// back while it plays: from the first sample of the sequence on, every frame
// holds the next one.
class FollowCheck {
public:
    explicit FollowCheck(const char *who) : who_(who) {}
    void block(const int16_t *s, int frames)
    {
        for (int f = 0; f < frames; ++f, ++seen_) {
            const uint16_t v = static_cast<uint16_t>(s[2 * f]);
            if (!started_) {
                if (v == 0)
                    continue;
                started_ = true;
                next_ = v;
            }
            if (v != next_) {
                faults.add(std::string(who_) + ": frames not consecutive",
                           "read frame " + std::to_string(seen_) + " holds " + std::to_string(v) +
                               ", expected " + std::to_string(next_));
                if (v == 0) {
                    started_ = false;
                    continue;
                }
                next_ = v;
            }
            next_ = next_ == 65535 ? 1 : next_ + 1;
        }
    }
    int64_t frames() const { return seen_; }

private:
    const char *who_;
    bool started_ = false;
    uint16_t next_ = 0;
    int64_t seen_ = 0;
};

// ---- ports ----

ALport open_port(const char *name, const char *direction, int queue)
{
    ALconfig c = ALnewconfig();
    if (!c || ALsetchannels(c, AL_STEREO) < 0 || ALsetwidth(c, AL_SAMPLE_16) < 0 ||
        ALsetqueuesize(c, queue) < 0) {
        faults.add("configuration", std::string("for ") + name + ": error " + std::to_string(oserror()));
        if (c)
            ALfreeconfig(c);
        return nullptr;
    }
    ALport p = ALopenport(name, direction, c);
    if (!p)
        faults.add("open", std::string(name) + ": error " + std::to_string(oserror()));
    ALfreeconfig(c);
    return p;
}

void close_port(ALport p, const char *name)
{
    if (p && ALcloseport(p) < 0)
        faults.add("close", std::string(name) + ": error " + std::to_string(oserror()));
}

// Waits until a write port has played everything it was given.
void drain(ALport p)
{
    while (ALgetfilled(p) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The two sequences as the main read port records them, through the loop back.
struct Loop {
    SequenceCheck main{"main write port"}, churn{"churn write port"};
    std::atomic<bool> stop{false};   // for the reader, once everything written has come back
};

struct Shared {
    std::atomic<bool> stop{false};
    Loop *loop = nullptr;       // --pipewire
    int64_t main_written = 0;   // samples of the main sequence
    int64_t churn_written = 0;  // samples of the churn sequence
    int64_t main_read = 0;      // frames
    int64_t churn_read = 0;
    long churn_sessions = 0;
    int base_descriptors = 0, base_mappings = 0;
    // Set at half time; the churn thread then takes the middle sample of the
    // descriptors and mappings after its next close.
    std::atomic<bool> half{false};
    int middle_descriptors = -1, middle_mappings = -1;
};

void reader(ALport p, Shared &sh)
{
    RampCheck check("main read port", 0);
    std::vector<int16_t> buf(2 * kBlockFrames);
    int64_t frames = 0;
    while (!(sh.loop ? sh.loop->stop.load() : sh.stop.load())) {
        if (ALreadsamps(p, buf.data(), 2 * kBlockFrames) < 0) {
            faults.add("read", "main read port: error " + std::to_string(oserror()));
            break;
        }
        if (sh.loop) {
            for (int f = 0; f < kBlockFrames; ++f, ++frames) {
                sh.loop->main.sample(buf[2 * f], frames);
                sh.loop->churn.sample(buf[2 * f + 1], frames);
            }
        } else {
            check.block(buf.data(), kBlockFrames);
        }
    }
    sh.main_read = sh.loop ? frames : check.frames();
}

void writer(ALport p, Shared &sh)
{
    std::vector<int16_t> buf(2 * kBlockFrames, 0);
    int64_t i = 0;
    while (!sh.stop.load()) {
        for (int f = 0; f < kBlockFrames; ++f)
            buf[2 * f] = sequence(i + f);
        if (ALwritesamps(p, buf.data(), 2 * kBlockFrames) < 0) {
            faults.add("write", "main write port: error " + std::to_string(oserror()));
            break;
        }
        i += kBlockFrames;
    }
    sh.main_written = i;
}

void churn(const Options &o, Shared &sh)
{
    std::vector<int16_t> in(2 * kBlockFrames), out(2 * kChurnWriteFrames, 0);
    int64_t written = 0, read = 0;
    auto next = std::chrono::steady_clock::now();
    while (!sh.stop.load()) {
        ALport r = open_port("soak churn in", "r", kChurnQueue);
        ALport w = open_port("soak churn out", "w", kChurnQueue);
        if (r) {
            RampCheck ramp("churn read port");
            FollowCheck follow("churn read port");
            for (int b = 0; b < kChurnReadBlocks; ++b) {
                if (ALreadsamps(r, in.data(), 2 * kBlockFrames) < 0) {
                    faults.add("read", "churn read port: error " + std::to_string(oserror()));
                    break;
                }
                if (sh.loop)
                    follow.block(in.data(), kBlockFrames);
                else
                    ramp.block(in.data(), kBlockFrames);
            }
            read += sh.loop ? follow.frames() : ramp.frames();
        }
        if (w) {
            for (int f = 0; f < kChurnWriteFrames; ++f)
                out[2 * f + 1] = sequence(written + f);
            if (ALwritesamps(w, out.data(), 2 * kChurnWriteFrames) < 0)
                faults.add("write", "churn write port: error " + std::to_string(oserror()));
            else
                written += kChurnWriteFrames;
            drain(w);
        }
        close_port(r, "churn read port");
        close_port(w, "churn write port");
        ++sh.churn_sessions;
        const int d = hdsp_ctl_descriptors(), m = hdsp_ctl_mappings();
        if (sh.half.load() && sh.middle_descriptors < 0) {
            sh.middle_descriptors = d;
            sh.middle_mappings = m;
        }
        if (d != sh.base_descriptors || m != sh.base_mappings)
            faults.add("descriptors or mappings not flat",
                       "after session " + std::to_string(sh.churn_sessions) + ": " +
                           std::to_string(d) + " descriptors, " + std::to_string(m) +
                           " mappings; with the main pair alone " +
                           std::to_string(sh.base_descriptors) + " and " +
                           std::to_string(sh.base_mappings));
        next += std::chrono::milliseconds(o.churn_ms);
        std::this_thread::sleep_until(next);
        if (std::chrono::steady_clock::now() > next + std::chrono::seconds(1))
            next = std::chrono::steady_clock::now();
    }
    sh.churn_written = written;
    sh.churn_read = read;
}

// ---- the output ----

// Calls each(frame, channel 0, channel 1) for every output frame; false when
// the output cannot be read.
template <class Each>
bool each_output_frame(const char *file, Each each)
{
    if (file) {
#if AUDIOCAPT_SOAK_FILES
        SF_INFO info{};
        SNDFILE *sf = sf_open(file, SFM_READ, &info);
        if (!sf) {
            faults.add("output file", std::string(file) + ": " + sf_strerror(nullptr));
            return false;
        }
        if (info.channels != 2 || info.samplerate != kRate) {
            faults.add("output file", std::string(file) + ": " + std::to_string(info.channels) +
                                          " channels at " + std::to_string(info.samplerate) +
                                          " Hz");
            sf_close(sf);
            return false;
        }
        std::vector<short> buf(2 * kBlockFrames);
        int64_t frame = 0;
        sf_count_t n;
        while ((n = sf_readf_short(sf, buf.data(), kBlockFrames)) > 0)
            for (sf_count_t f = 0; f < n; ++f, ++frame)
                each(frame, buf[2 * f], buf[2 * f + 1]);
        sf_close(sf);
        return true;
#else
        faults.add("output file", "this build reads no files");
        return false;
#endif
    }
    const size_t count = hdsp_ctl_capture_count();
    std::vector<int32_t> words(HDSP_HW_CHANNELS * kBlockFrames);
    for (size_t first = 0; first < count; first += kBlockFrames) {
        const size_t n = hdsp_ctl_capture_read(words.data(), nullptr, first, kBlockFrames);
        for (size_t f = 0; f < n; ++f)
            each(static_cast<int64_t>(first + f),
                 static_cast<int16_t>(words[HDSP_HW_CHANNELS * f] >> 8),
                 static_cast<int16_t>(words[HDSP_HW_CHANNELS * f + 1] >> 8));
    }
    return true;
}

void check_played(const SequenceCheck &c, int64_t written)
{
    if (c.played() != written)
        faults.add(std::string(c.who()) + ": not all played once",
                   std::to_string(c.played()) + " samples of the sequence in the output, " +
                       std::to_string(written) + " written");
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    const char *out = getenv("HDSP_OUTPUT");
    const char *file = out && strncmp(out, "file:", 5) == 0 && !o.pipewire ? out + 5 : nullptr;
    Loop loop;
#if AUDIOCAPT_SOAK_PIPEWIRE
    std::unique_ptr<test::alsa_rig::PipeWire> daemon;
#endif
    if (o.pipewire) {
#if AUDIOCAPT_SOAK_PIPEWIRE
        if (!test::alsa_rig::pipewire_installed()) {
            printf("soak: skipped: PipeWire or its ALSA plugin is not installed\n");
            return 0;
        }
        // Before the driver's first open, which reads its settings.
        daemon = std::make_unique<test::alsa_rig::PipeWire>();
        if (!daemon->ok()) {
            fprintf(stderr, "soak: PipeWire: %s\n", daemon->error().c_str());
            return 1;
        }
        setenv("HDSP_INPUT", "alsa", 1);
        setenv("HDSP_OUTPUT", "alsa", 1);
#else
        fprintf(stderr, "soak: --pipewire: this build's driver has no ALSA\n");
        return 2;
#endif
    } else if (hdsp_ctl_set_input("ramp") < 0) {
        perror("soak: ramp input");
        return 1;
    }
    const size_t capture_frames = static_cast<size_t>((o.seconds + 30) * kRate);
    if (!file && !o.pipewire && hdsp_ctl_capture_start(capture_frames) < 0) {
        perror("soak: capture");
        return 1;
    }
    int rates[] = {AL_INPUT_RATE, kRate, AL_OUTPUT_RATE, kRate};
    if (ALsetparams(AL_DEFAULT_DEVICE, rates, 4) < 0) {
        fprintf(stderr, "soak: cannot set the rates: error %d\n", oserror());
        return 1;
    }

    Shared sh;
    if (o.pipewire)
        sh.loop = &loop;
    // The read port first: it starts the clock, so its first frame is ramp frame 0.
    ALport r = open_port("soak in", "r", kMainQueue);
    ALport w = open_port("soak out", "w", kMainQueue);
    if (!r || !w) {
        faults.report();
        return 1;
    }
    sh.base_descriptors = hdsp_ctl_descriptors();
    sh.base_mappings = hdsp_ctl_mappings();

    const long rss_start = rss_kb();
    const double cpu_start = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    printf("soak: %.0f s at %d Hz, stereo 16-bit, %s; a second pair at most every %d ms\n",
           o.seconds, kRate,
           o.pipewire ? "through ALSA's default device on PipeWire, its sink looped back"
                      : (std::string("ramp in, output to ") + (file ? file : "the capture buffer")).c_str(),
           o.churn_ms);
    fflush(stdout);

    std::thread tr(reader, r, std::ref(sh)), tw(writer, w, std::ref(sh)),
        tc(churn, std::cref(o), std::ref(sh));

    const auto half = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(o.seconds / 2));
    const auto end = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(o.seconds));
    std::this_thread::sleep_until(half);
    const long rss_middle = rss_kb();
    sh.half.store(true);
    std::this_thread::sleep_until(end);
    const long rss_end = rss_kb();
    sh.stop.store(true);
    tc.join();
    tw.join();
    if (o.pipewire) {
        // What was written comes back through the server within its latency
        // (well under a second) once the write port's ring is empty.
        drain(w);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        loop.stop.store(true);
    }
    tr.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu_start;
    const int d_middle = sh.middle_descriptors, m_middle = sh.middle_mappings;
    const int d_end = hdsp_ctl_descriptors(), m_end = hdsp_ctl_mappings();

    drain(w);
    close_port(r, "main read port");
    close_port(w, "main write port");
    if (hdsp_ctl_descriptors() != 0 || hdsp_ctl_mappings() != 0)
        faults.add("descriptors or mappings left", std::to_string(hdsp_ctl_descriptors()) +
                                                       " descriptors, " +
                                                       std::to_string(hdsp_ctl_mappings()) +
                                                       " mappings after the last close");

    SequenceCheck file_main("main write port"), file_churn("churn write port");
    SequenceCheck &main_seq = o.pipewire ? loop.main : file_main;
    SequenceCheck &churn_seq = o.pipewire ? loop.churn : file_churn;
    int64_t output_frames = 0;
    if (o.pipewire) {
        output_frames = sh.main_read;
        check_played(main_seq, sh.main_written);
        check_played(churn_seq, sh.churn_written);
        // The main write port was never empty: silence inside its sequence
        // is frames the device or the server did not move in time.
        if (main_seq.gaps() != 0)
            faults.add("main write port: silence inside its sequence",
                       std::to_string(main_seq.gaps()) + " silent frames");
    } else if (each_output_frame(file, [&](int64_t f, int16_t c0, int16_t c1) {
                   main_seq.sample(c0, f);
                   churn_seq.sample(c1, f);
                   output_frames = f + 1;
               })) {
        check_played(main_seq, sh.main_written);
        check_played(churn_seq, sh.churn_written);
    }
    if (!file && !o.pipewire && output_frames >= static_cast<int64_t>(capture_frames))
        faults.add("capture buffer full", std::to_string(output_frames) + " frames");
    struct hdsp_io_stats io{};
    if (hdsp_ctl_io_stats(&io) == 0 && io.output_dropped != 0)
        faults.add("output dropped", std::to_string(io.output_dropped) + " frames");
    if (o.pipewire && (io.input_xruns != 0 || io.output_xruns != 0 || io.input_starved != 0))
        faults.add("device xruns", std::to_string(io.input_xruns) + " on input, " +
                                       std::to_string(io.output_xruns) + " on output, " +
                                       std::to_string(io.input_starved) + " input frames starved");
#if AUDIOCAPT_SOAK_PIPEWIRE
    // The driver's PCMs closed while the server still runs.
    if (daemon)
        hdsp_ctl_reset();
#endif

    if ((file || o.pipewire) && rss_end - rss_middle > o.rss_growth_kb)
        faults.add("memory not flat", "RSS grew by " + std::to_string(rss_end - rss_middle) +
                                          " KiB from the middle to the end");
    if (d_middle != sh.base_descriptors || m_middle != sh.base_mappings || d_end != d_middle ||
        m_end != m_middle)
        faults.add("descriptors or mappings not flat",
                   "start/middle/end: descriptors " + std::to_string(sh.base_descriptors) + "/" +
                       std::to_string(d_middle) + "/" + std::to_string(d_end) + ", mappings " +
                       std::to_string(sh.base_mappings) + "/" + std::to_string(m_middle) + "/" +
                       std::to_string(m_end));

    printf("soak: %.1f s of real time; CPU %.2f s = %.2f %% of one core\n", wall, cpu,
           100.0 * cpu / wall);
    printf("soak: RSS start %ld KiB, middle %ld KiB, end %ld KiB\n", rss_start, rss_middle, rss_end);
    printf("soak: driver descriptors start/middle/end %d/%d/%d, mappings %d/%d/%d "
           "(the main pair open; 0 and 0 after it closed)\n",
           sh.base_descriptors, d_middle, d_end, sh.base_mappings, m_middle, m_end);
    if (o.pipewire)
        printf("soak: main read port %lld frames, the two sequences in them\n",
               static_cast<long long>(sh.main_read));
    else
        printf("soak: main read port %lld frames, consecutive from ramp frame 0\n",
               static_cast<long long>(sh.main_read));
    printf("soak: main write port %lld frames written, %lld played in order, %lld silent "
           "frames among them\n",
           static_cast<long long>(sh.main_written), static_cast<long long>(main_seq.played()),
           static_cast<long long>(main_seq.gaps()));
    printf("soak: churn: %ld sessions, %lld frames read, %lld written, %lld played in order\n",
           sh.churn_sessions, static_cast<long long>(sh.churn_read),
           static_cast<long long>(sh.churn_written), static_cast<long long>(churn_seq.played()));
    printf("soak: output %lld frames%s\n", static_cast<long long>(output_frames),
           o.pipewire ? " (as the main read port recorded them)" : "");
    const bool ok = faults.report();
    printf("soak: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
