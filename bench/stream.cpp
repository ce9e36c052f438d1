/*
 * stream: what the streaming loops cost around their kernels.
 *
 *   - Throughput of ALreadsamps and ALwritesamps through a ring that this
 *     program keeps full (read) or empty (write) by storing the driver's index
 *     in the ring header before each call, on the manual clock, so that no
 *     call ever waits: mono 16-bit, stereo 16-bit, stereo float and
 *     four-channel 24-bit, in calls of 100 and 4000 frames, against memcpy of
 *     the call's larger side (caller bytes or ring words x 4) in the same run,
 *     and against the port's bulk kernel alone on the same blocks (the
 *     difference is the loop's own cost).
 *   - Idle cost: the CPU time of the whole process (the driver's clock thread
 *     included) while one read waits 2 s for the 8000 Hz clock at real time;
 *     beside it the driver's clock alone, and a bare thread waking every
 *     10 ms (the clock's period), which is what the machine charges for it.
 *   - Capture cost: the process CPU share of a stereo 16-bit read port reading
 *     continuously in blocks of 1/10 s for 3 s at real time, from the tone, a
 *     48 kHz WAV file (no resampling), a 44.1 kHz file resampled to 48 kHz and
 *     a 44.1 kHz file read at 8000 Hz.  The files are written here with
 *     libsndfile; without the driver's file backend those cases are skipped.
 *     And from ALSA's "default" through a headless PipeWire daemon (the rig
 *     of tests/support/alsa_rig.h, started for the case), what a desktop user's
 *     capture takes: the process's share includes the PipeWire client's
 *     thread that alsa-lib's plugin runs in it; the daemon's own share
 *     (from /proc, in 10 ms ticks) is shown beside it.
 *     Skipped without the driver's ALSA backend or where PipeWire is not
 *     installed.
 *   - Wake-up latency: from the moment the driver makes the port's descriptor
 *     ready (its index has crossed the threshold) to the return of the call
 *     that waited in select, for a read and a write port at real time.
 *
 * Usage: stream [--markdown=FILE] [Google Benchmark flags]
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "hdsp_control.h"
#include "kernels.h"
#include "records.h"
#include "ring.h"

#include "bench_support.h"

#if AUDIOCAPT_BENCH_FILES
#include <sndfile.h>
#include <unistd.h>
#endif
#if AUDIOCAPT_BENCH_ALSA
#include <unistd.h>

#include <memory>

#include "alsa_rig.h"
#endif

namespace {

constexpr double ratio_target = 0.8; // mono and stereo 16-bit, both directions
constexpr double wakeup_target = 1.1; // a port's median wake-up over a bare eventfd's
constexpr double idle_target = 0.5;   // % of one core, a read blocked with no device
constexpr int rate_code = 80;        // 8000 Hz

struct Case {
    const char *name;
    int channels;
    int sampfmt;
    int width;
    int bytes;      // per caller sample
    int queue;      // samples; every ring has N = 100001 words
    bool targeted;  // held to ratio_target
};

const Case cases[] = {
    {"mono 16-bit", 1, AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, 2, 50000, true},
    {"stereo 16-bit", 2, AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, 2, 100000, true},
    {"stereo float", 2, AL_SAMPFMT_FLOAT, AL_SAMPLE_16, 4, 100000, false},
    {"4-channel 24-bit", 4, AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_24, 4, 100000, false},
};
const int call_frames[] = {100, 4000};

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void die(const char *what)
{
    fprintf(stderr, "stream: %s failed (errno %d)\n", what, errno);
    exit(1);
}

// A clean driver on the given clock, at the rate code's rate in and out
// (8000 Hz unless told).
void reset_driver(double speed, int rate = rate_code)
{
    hdsp_ctl_reset();
    if (hdsp_ctl_set_clock(speed) < 0)
        die("hdsp_ctl_set_clock");
    const int master = hdsp_open("/dev/hdsp/hdsp0master", O_RDWR);
    if (master < 0)
        die("opening the master device");
    ALparamreq req = {};
    const int32_t words[] = {5, DRV_PARAM_INPUT_RATE, rate, DRV_PARAM_OUTPUT_RATE, rate};
    std::copy(std::begin(words), std::end(words), req.words);
    if (hdsp_ioctl(master, DRV_SET_PARAMS, &req) < 0)
        die("setting the rates");
    hdsp_close(master);
}

ALport open_port(const Case &k, const char *direction)
{
    ALconfig c = ALnewconfig();
    ALsetqueuesize(c, k.queue);
    ALsetchannels(c, k.channels);
    ALsetsampfmt(c, k.sampfmt);
    ALsetwidth(c, k.width);
    ALport p = ALopenport("bench", direction, c);
    ALfreeconfig(c);
    if (!p)
        die("ALopenport");
    return p;
}

hdsp_port_info port_info(ALport p)
{
    hdsp_port_info info = {};
    if (hdsp_ctl_port_info(ALgetfd(p), &info) < 0)
        die("hdsp_ctl_port_info");
    return info;
}

// ---- throughput --------------------------------------------------------

// Both sides walk, as in the kernel benchmark: the ring through its N words,
// the caller's side through a buffer as long as one lap of the ring in caller
// bytes, starting again at its beginning when the next call would pass its
// end.  Buffers start 64 bytes into a page; the ring's data 16 bytes, as the
// mapping places it.
constexpr size_t arena_bytes = 4 * 100001 + 64 * 1024;
unsigned char *caller_arena, *copy_src, *copy_dst;

unsigned char *map_at(size_t offset, size_t bytes) { return bench::map_at(offset, bytes, 0x11); }

int hw_channels(const Case &k) { return k.channels == 4 ? 4 : 2; }

// Caller bytes of one lap of the ring.
size_t caller_lap(const Case &k, int32_t n)
{
    return static_cast<size_t>(n / hw_channels(k)) * k.channels * k.bytes;
}

// A port on the manual clock whose ring holds random 24-bit words, and a
// caller arena of random samples in the port's layout for a write (floats
// uniform in [-1.0625, 1.0625), so that some clip).  Whatever a read left in
// the arena could be denormal floats, which would time something else.
struct Bench {
    ALport port;
    int32_t *hdr;
    int32_t n;

    Bench(const Case &k, bool write) : port(open_port(k, write ? "w" : "r"))
    {
        const hdsp_port_info info = port_info(port);
        hdr = info.ring;
        n = info.ring_words;
        bench::Lcg rng{12345};
        for (int32_t i = 0; i < n; ++i)
            hdr[ring::data + i] = rng.word24();
        if (!write)
            return;
        const size_t samples = arena_bytes / static_cast<size_t>(k.bytes);
        for (size_t i = 0; i < samples; ++i) {
            if (k.sampfmt == AL_SAMPFMT_FLOAT)
                reinterpret_cast<float *>(caller_arena)[i] = static_cast<float>(rng.unit());
            else if (k.width == AL_SAMPLE_16)
                reinterpret_cast<int16_t *>(caller_arena)[i] = static_cast<int16_t>(rng.next() >> 16);
            else
                reinterpret_cast<int32_t *>(caller_arena)[i] = rng.word24();
        }
    }
    ~Bench() { ALcloseport(port); }
};

void bm_loop(benchmark::State &st, const Case *k, bool write, int frames)
{
    reset_driver(HDSP_CLOCK_MANUAL);
    Bench b(*k, write);
    int32_t *const hdr = b.hdr;
    const int32_t n = b.n;
    const int count = frames * k->channels;
    const size_t step = static_cast<size_t>(count) * k->bytes, lap = caller_lap(*k, n);
    size_t off = 0;
    // Playing the driver: before each call the ring is made full (its write
    // index one word behind the read index) or empty (read index at the
    // write index).  No call waits, so no system call is made.
    if (write) {
        for (auto _ : st) {
            ring::store_release(hdr + ring::read_index, ring::load_acquire(hdr + ring::write_index));
            ALwritesamps(b.port, caller_arena + off, count);
            off = off + 2 * step > lap ? 0 : off + step;
        }
    } else {
        for (auto _ : st) {
            const int32_t r = ring::load_acquire(hdr + ring::read_index);
            ring::store_release(hdr + ring::write_index, r == 0 ? n - 1 : r - 1);
            ALreadsamps(b.port, caller_arena + off, count);
            off = off + 2 * step > lap ? 0 : off + step;
        }
    }
}

// The port's bulk kernel alone on the blocks the loop would hand it (at most
// 100 frames, 100 words on stereo ports) over the same walk; a block that
// would pass the end of the ring starts again at its beginning instead of
// splitting.  The loop's own cost is the difference.
void bm_kernel(benchmark::State &st, const Case *k, bool write, int frames)
{
    reset_driver(HDSP_CLOCK_MANUAL);
    Bench b(*k, write);
    const ALbulkkernel bulk = b.port->bulk;
    int32_t *const data = b.hdr + ring::data;
    const int h = hw_channels(*k), unit_words = k->channels == 2 ? 1 : h;
    const int units = k->channels == 2 ? 2 * frames : frames;   // stereo counts words
    const size_t unit_bytes = static_cast<size_t>(k->bytes) * (k->channels == 2 ? 1 : k->channels);
    const size_t step = units * unit_bytes, lap = caller_lap(*k, b.n);
    size_t off = 0;
    int32_t index = 0;
    for (auto _ : st) {
        unsigned char *pos = caller_arena + off;
        for (int left = units; left > 0;) {
            const int m = std::min(left, al::max_block);
            if (index + m * unit_words > b.n)
                index = 0;
            bulk(pos, data + index, m, 1.0);
            pos += m * unit_bytes;
            index += m * unit_words;
            left -= m;
        }
        off = off + 2 * step > lap ? 0 : off + step;
    }
}

// memcpy of the call's larger side, both buffers walking a lap of the larger
// side in the same way.
void bm_memcpy(benchmark::State &st, size_t bytes, size_t lap)
{
    auto copy = bench::copy_fn;
    size_t off = 0;
    for (auto _ : st) {
        copy(copy_dst + off, copy_src + off, bytes);
        off = off + 2 * bytes > lap ? 0 : off + bytes;
    }
}

// ---- idle cost ---------------------------------------------------------

struct Idle {
    double wall_s = NAN, cpu_s = NAN;
};
Idle idle[3];   // the read, the driver alone, a bare thread

double cpu_seconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One mono 16-bit read of 16000 samples from an empty ring at real time:
// 2 s of the 8000 Hz clock.  For comparison, the same port attached for 2 s
// with nobody reading: the driver's clock thread alone.
void bm_idle(benchmark::State &st, bool reading)
{
    for (auto _ : st) {
        reset_driver(1.0);
        const Case mono = {"mono 16-bit", 1, AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, 2, 16001, false};
        ALport port = open_port(mono, "r");
        std::vector<int16_t> buffer(16000);
        const double c0 = cpu_seconds();
        const int64_t t0 = now_ns();
        if (reading) {
            ALreadsamps(port, buffer.data(), 16000);
        } else {
            const struct timespec two = {2, 0};
            nanosleep(&two, nullptr);
        }
        const int64_t t1 = now_ns();
        const double c1 = cpu_seconds();
        ALcloseport(port);
        Idle &i = idle[reading ? 0 : 1];
        i.wall_s = static_cast<double>(t1 - t0) / 1e9;
        i.cpu_s = c1 - c0;
        st.SetIterationTime(i.wall_s);
        st.counters["cpu_percent"] = 100.0 * i.cpu_s / i.wall_s;
    }
}

// The machine's yardstick: a thread that does nothing but wake every 10 ms
// (the driver's period at real time) on a condition variable, for 2 s.
void bm_idle_thread(benchmark::State &st)
{
    for (auto _ : st) {
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
        const double c0 = cpu_seconds();
        const int64_t t0 = now_ns();
        std::thread ticker([&] {
            std::unique_lock<std::mutex> lock(mu);
            while (!stop)
                cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(10),
                              [&] { return stop; });
        });
        const struct timespec two = {2, 0};
        nanosleep(&two, nullptr);
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        cv.notify_all();
        ticker.join();
        idle[2].wall_s = static_cast<double>(now_ns() - t0) / 1e9;
        idle[2].cpu_s = cpu_seconds() - c0;
        st.SetIterationTime(idle[2].wall_s);
        st.counters["cpu_percent"] = 100.0 * idle[2].cpu_s / idle[2].wall_s;
    }
}

// ---- capture cost ------------------------------------------------------

struct Capture {
    const char *name;
    int file_hz;     // 0: the tone, or ALSA
    int port_code;   // the driver's input rate
    int port_hz;
    bool alsa = false;
    double wall_s = NAN, cpu_s = NAN;
    double daemon_cpu_s = NAN;   // ALSA: the PipeWire daemon's CPU time meanwhile
    int64_t frames = 0, starved = 0, xruns = 0;
};
Capture captures[] = {
    {"tone at 48000 Hz", 0, 0, 48000},
    {"48 kHz file at 48000 Hz", 48000, 0, 48000},
    {"44.1 kHz file resampled to 48000 Hz", 44100, 0, 48000},
    {"44.1 kHz file resampled to 8000 Hz", 44100, rate_code, 8000},
    {"ALSA default through PipeWire at 48000 Hz", 0, 0, 48000, true},
};
constexpr double capture_seconds = 3.0;
std::string capture_dir;   // the input files; empty without the file backend

#if AUDIOCAPT_BENCH_FILES
std::string capture_file(int hz)
{
    return capture_dir + "/in-" + std::to_string(hz) + ".wav";
}

// A stereo 16-bit WAV of 5 s (more than the capture reads, so it never
// runs out): 440 Hz left, 660 Hz right, at a quarter of full scale.
void write_capture_file(int hz)
{
    SF_INFO info = {};
    info.samplerate = hz;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(capture_file(hz).c_str(), SFM_WRITE, &info);
    if (!f)
        die("creating a capture file");
    const int frames = 5 * hz;
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / hz;
        samples[2 * i] = static_cast<int16_t>(8192 * std::sin(2 * M_PI * 440 * t));
        samples[2 * i + 1] = static_cast<int16_t>(8192 * std::sin(2 * M_PI * 660 * t));
    }
    if (sf_writef_short(f, samples.data(), frames) != frames)
        die("writing a capture file");
    sf_close(f);
}

void make_capture_files()
{
    char dir[] = "/tmp/audiocapt-bench-XXXXXX";
    if (!mkdtemp(dir))
        die("mkdtemp");
    capture_dir = dir;
    write_capture_file(48000);
    write_capture_file(44100);
}

void remove_capture_files()
{
    if (capture_dir.empty())
        return;
    unlink(capture_file(48000).c_str());
    unlink(capture_file(44100).c_str());
    rmdir(capture_dir.c_str());
}
#endif

#if AUDIOCAPT_BENCH_ALSA
// The CPU time another process has used (user and system, in clock ticks
// of 10 ms here), from /proc; NAN where it cannot be read.
double process_cpu_seconds(const std::string &pid_file)
{
    const std::vector<unsigned char> id = test::alsa_rig::read_file(pid_file);
    const int pid = atoi(std::string(id.begin(), id.end()).c_str());
    FILE *f = pid > 0 ? fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r") : nullptr;
    if (!f)
        return NAN;
    char text[1024] = {};
    const size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // The fields after the command (which may hold spaces): state is 3,
    // utime 14 and stime 15.
    const char *p = strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return NAN;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
#endif

// Why the ALSA case cannot run here, or null.
const char *alsa_missing()
{
#if AUDIOCAPT_BENCH_ALSA
    return test::alsa_rig::pipewire_installed() ? nullptr : "PipeWire is not installed";
#else
    return "the driver is built without its ALSA backend";
#endif
}

// A stereo 16-bit read port at the case's rate on the clock at real time,
// reading blocks of 1/10 s back to back for capture_seconds: the CPU time
// of the whole process (clock thread, file or device thread, resampler, the
// reads) over the wall time.
void bm_capture(benchmark::State &st, Capture *c)
{
    for (auto _ : st) {
        reset_driver(1.0, c->port_code);
        std::string input = "tone";
#if AUDIOCAPT_BENCH_FILES
        if (c->file_hz)
            input = "file:" + capture_file(c->file_hz);
#endif
#if AUDIOCAPT_BENCH_ALSA
        // Started before the timing, stopped after the port is closed.
        std::unique_ptr<test::alsa_rig::PipeWire> daemon;
        if (c->alsa) {
            daemon = std::make_unique<test::alsa_rig::PipeWire>();
            if (!daemon->ok()) {
                st.SkipWithError(daemon->error().c_str());
                return;
            }
            input = "alsa";
        }
#endif
        if (hdsp_ctl_set_input(input.c_str()) < 0)
            die("hdsp_ctl_set_input");
        const int block = c->port_hz / 10 * 2;   // samples
        const Case stereo = {"stereo 16-bit", 2, AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, 2, 4 * block,
                             false};
        std::vector<int16_t> buffer(static_cast<size_t>(block));
#if AUDIOCAPT_BENCH_ALSA
        const std::string daemon_pid = daemon ? daemon->dir() + "/pipewire.pid" : "";
        const double d0 = daemon ? process_cpu_seconds(daemon_pid) : NAN;
#endif
        const double c0 = cpu_seconds();
        const int64_t t0 = now_ns();
        ALport port = open_port(stereo, "r");
        const int blocks = static_cast<int>(capture_seconds * 10);
        for (int b = 0; b < blocks; b++)
            ALreadsamps(port, buffer.data(), block);
        const int64_t t1 = now_ns();
        const double c1 = cpu_seconds();
#if AUDIOCAPT_BENCH_ALSA
        if (daemon)
            c->daemon_cpu_s = process_cpu_seconds(daemon_pid) - d0;
#endif
        hdsp_io_stats stats = {};
        hdsp_ctl_io_stats(&stats);
        ALcloseport(port);
#if AUDIOCAPT_BENCH_ALSA
        if (daemon)
            hdsp_ctl_reset();   // the PCM closed before the daemon stops
#endif
        c->wall_s = static_cast<double>(t1 - t0) / 1e9;
        c->cpu_s = c1 - c0;
        c->frames = stats.input_frames;
        c->starved = stats.input_starved;
        c->xruns = stats.input_xruns;
        st.SetIterationTime(c->wall_s);
        st.counters["cpu_percent"] = 100.0 * c->cpu_s / c->wall_s;
    }
}

// ---- wake-up latency ---------------------------------------------------

struct Latency {
    std::vector<double> us;
    int skipped = 0;
};
Latency latency[2];   // read, write

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

// Each sample empties the ring (read) or fills it (write), then moves one
// stereo frame: the call waits in select for the next period of the clock
// (10 ms at real time).  A sample whose readiness came before the call began
// did not wait, and is skipped.
void bm_latency(benchmark::State &st, bool write)
{
    const int samples = 1000;
    Latency &l = latency[write];
    for (auto _ : st) {
        reset_driver(1.0);
        const Case stereo = {"stereo 16-bit", 2, AL_SAMPFMT_TWOSCOMP, AL_SAMPLE_16, 2, 2000, false};
        ALport port = open_port(stereo, write ? "w" : "r");
        const int fd = ALgetfd(port);
        const int32_t n = port_info(port).ring_words;
        int16_t frame[2] = {0, 0};
        l = Latency{};
        for (int i = 0; i < samples + 10; ++i) {
            if (write) {
                const hdsp_port_info info = port_info(port);
                const int32_t r = ring::load_acquire(info.ring + ring::read_index);
                hdsp_ctl_set_indices(fd, r, (r + n - 1) % n);
            } else {
                ALflush(port, n);
            }
            const int64_t t0 = now_ns();
            if (write)
                ALwritesamps(port, frame, 2);
            else
                ALreadsamps(port, frame, 2);
            const int64_t t1 = now_ns();
            const int64_t ready = port_info(port).ready_ns;
            if (i < 10)
                continue;   // the clock thread settles in
            if (ready < t0)
                ++l.skipped;
            else
                l.us.push_back(static_cast<double>(t1 - ready) / 1e3);
        }
        ALcloseport(port);
        st.counters["median_us"] = percentile(l.us, 0.5);
        st.counters["p99_us"] = percentile(l.us, 0.99);
        st.counters["max_us"] = percentile(l.us, 1.0);
    }
}

// The same wait on a bare eventfd: a thread that wakes every 10 ms on a
// condition variable, as the driver's clock does, notes the time and makes
// the descriptor readable whenever the waiter has asked; the waiter sleeps
// in select and the figure is from the noted time to select's return.
Latency raw_latency;

void bm_raw_latency(benchmark::State &st)
{
    const int samples = 1000;
    Latency &l = raw_latency;
    for (auto _ : st) {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            die("eventfd");
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
        std::atomic<bool> armed{false};
        std::atomic<int64_t> ready{0};
        std::thread ticker([&] {
            std::unique_lock<std::mutex> lock(mu);
            while (!stop) {
                const auto t = std::chrono::steady_clock::now();
                if (armed.exchange(false, std::memory_order_acq_rel)) {
                    ready.store(now_ns(), std::memory_order_release);
                    const uint64_t one = 1;
                    if (write(fd, &one, sizeof one) != sizeof one)
                        die("writing the eventfd");
                }
                cv.wait_until(lock, t + std::chrono::milliseconds(10), [&] { return stop; });
            }
        });
        l = Latency{};
        for (int i = 0; i < samples + 10; ++i) {
            const int64_t t0 = now_ns();
            armed.store(true, std::memory_order_release);
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            select(fd + 1, &set, nullptr, nullptr, nullptr);
            const int64_t t1 = now_ns();
            uint64_t v;
            if (read(fd, &v, sizeof v) != sizeof v)
                die("reading the eventfd");
            const int64_t r = ready.load(std::memory_order_acquire);
            if (i < 10)
                continue;   // the ticker settles in
            if (r < t0)
                ++l.skipped;
            else
                l.us.push_back(static_cast<double>(t1 - r) / 1e3);
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        cv.notify_all();
        ticker.join();
        close(fd);
        st.counters["median_us"] = percentile(l.us, 0.5);
        st.counters["p99_us"] = percentile(l.us, 0.99);
    }
}

// ---- reporting ---------------------------------------------------------

std::string bench_name(const char *what, const Case &k, bool write, int frames)
{
    return std::string(what) + (write ? "/write/" : "/read/") + k.name + "/" +
           std::to_string(frames) + "frames";
}

size_t copy_bytes(const Case &k, int frames)
{
    return std::max(static_cast<size_t>(frames) * k.channels * k.bytes,
                    static_cast<size_t>(frames) * hw_channels(k) * 4);
}

// The larger side's lap: the ring's N words or the caller bytes of one lap.
size_t copy_lap(const Case &k)
{
    const int32_t n = k.channels == 1 ? 2 * k.queue + 1 : k.queue + 1;
    return std::max(static_cast<size_t>(n) * 4, caller_lap(k, n));
}

std::string memcpy_name(size_t bytes, size_t lap)
{
    return "memcpy/" + std::to_string(bytes) + "B/lap" + std::to_string(lap) + "B";
}

} // namespace

int main(int argc, char **argv)
{
    // The driver's own tone and no output unless the environment names
    // others: what is measured is the driver's path, never a sound device
    // that an unset setting would take.
    setenv("HDSP_INPUT", "tone", 0);
    setenv("HDSP_OUTPUT", "none", 0);
    std::string markdown;
    const bool flags_known = bench::initialize(
        argc, argv,
        {"--benchmark_min_time=0.1", "--benchmark_repetitions=5",
         "--benchmark_enable_random_interleaving=true"},
        [&](const char *arg) {
            const char *v = bench::flag_value(arg, "--markdown");
            if (v)
                markdown = v;
            return v != nullptr;
        });
    if (!flags_known)
        return 2;
    ALseterrorhandler(nullptr);   // failures show as errno through die()
    caller_arena = map_at(64, arena_bytes);
    copy_src = map_at(16, arena_bytes);
    copy_dst = map_at(16, arena_bytes);

    std::map<std::string, bool> copies;
    for (const Case &k : cases)
        for (int frames : call_frames)
            for (bool write : {false, true}) {
                benchmark::RegisterBenchmark(bench_name("loop", k, write, frames).c_str(), bm_loop,
                                             &k, write, frames)
                    ->Unit(benchmark::kNanosecond);
                benchmark::RegisterBenchmark(bench_name("kernel", k, write, frames).c_str(),
                                             bm_kernel, &k, write, frames)
                    ->Unit(benchmark::kNanosecond);
                const std::string copy = memcpy_name(copy_bytes(k, frames), copy_lap(k));
                if (!copies[copy]) {
                    copies[copy] = true;
                    benchmark::RegisterBenchmark(copy.c_str(), bm_memcpy, copy_bytes(k, frames),
                                                 copy_lap(k))
                        ->Unit(benchmark::kNanosecond);
                }
            }
    benchmark::RegisterBenchmark("idle/read-2s-at-8000Hz", bm_idle, true)
        ->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("idle/driver-alone-2s", bm_idle, false)
        ->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("idle/bare-10ms-thread-2s", bm_idle_thread)
        ->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#if AUDIOCAPT_BENCH_FILES
    make_capture_files();
#endif
    for (Capture &c : captures) {
        if ((c.file_hz && capture_dir.empty()) || (c.alsa && alsa_missing()))
            continue;
        benchmark::RegisterBenchmark(("capture/" + std::string(c.name)).c_str(), bm_capture, &c)
            ->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("wakeup/read", bm_latency, false)
        ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("wakeup/write", bm_latency, true)
        ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("wakeup/raw-eventfd", bm_raw_latency)
        ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

    bench::Collector collector(false);
    benchmark::RunSpecifiedBenchmarks(&collector);
#if AUDIOCAPT_BENCH_FILES
    remove_capture_files();
#endif

    bench::Text md;
    md.add("| call | frames | samples | loop ns | samples/ns | kernel ns | loop's own | memcpy B "
           "| memcpy ns | ratio | >= %.2g |\n",
           ratio_target);
    md.add("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|:-:|\n");
    int misses = 0;
    for (const Case &k : cases)
        for (bool write : {false, true})
            for (int frames : call_frames) {
                const double loop = collector.median(bench_name("loop", k, write, frames));
                const double kernel = collector.median(bench_name("kernel", k, write, frames));
                const size_t bytes = copy_bytes(k, frames);
                const double copy = collector.median(memcpy_name(bytes, copy_lap(k)));
                if (std::isnan(loop))
                    continue;   // filtered out
                const int samples = frames * k.channels;
                const double ratio = copy / loop;
                const char *flag = "-";
                if (k.targeted && !std::isnan(ratio)) {
                    flag = ratio >= ratio_target ? "PASS" : "MISS";
                    misses += ratio < ratio_target;
                }
                md.add("| `%s` %s | %d | %d | %.1f | %.2f | %.1f | %.0f %% | %zu | %.1f | %.2f "
                       "| %s |\n",
                       write ? "ALwritesamps" : "ALreadsamps", k.name, frames, samples, loop,
                       samples / loop, kernel, 100.0 * (loop - kernel) / loop, bytes, copy, ratio,
                       flag);
            }
    if (!std::isnan(idle[0].wall_s))
        md.add("\nidle: one read waited %.3f s of real time at 8000 Hz; process CPU %.4f s "
               "= %.3f %% of one core (target <= %.2g %%): %s\n",
               idle[0].wall_s, idle[0].cpu_s, 100.0 * idle[0].cpu_s / idle[0].wall_s, idle_target,
               100.0 * idle[0].cpu_s / idle[0].wall_s <= idle_target ? "PASS" : "MISS");
    if (!std::isnan(idle[1].wall_s))
        md.add("idle: the driver's clock alone, %.3f s with a port attached and no read: "
               "CPU %.4f s = %.3f %%\n",
               idle[1].wall_s, idle[1].cpu_s, 100.0 * idle[1].cpu_s / idle[1].wall_s);
    if (!std::isnan(idle[2].wall_s))
        md.add("idle: a bare thread waking every 10 ms, %.3f s: CPU %.4f s = %.3f %%\n",
               idle[2].wall_s, idle[2].cpu_s, 100.0 * idle[2].cpu_s / idle[2].wall_s);
    for (const Capture &c : captures) {
        if (c.file_hz && capture_dir.empty()) {
            md.add("capture: %s skipped (the driver is built without its file backend)\n", c.name);
            continue;
        }
        if (c.alsa && alsa_missing()) {
            md.add("capture: %s skipped (%s)\n", c.name, alsa_missing());
            continue;
        }
        if (std::isnan(c.wall_s))
            continue;   // filtered out
        md.add("capture: %s, stereo 16-bit, %.3f s in blocks of 1/10 s; process CPU %.4f s "
               "= %.3f %% of one core",
               c.name, c.wall_s, c.cpu_s, 100.0 * c.cpu_s / c.wall_s);
        if (c.file_hz)
            md.add(" (%lld frames from the file's buffer, %lld starved)",
                   static_cast<long long>(c.frames), static_cast<long long>(c.starved));
        if (c.alsa)
            md.add(" (%lld frames from the device's buffer, %lld starved, %lld xruns); the "
                   "PipeWire daemon meanwhile %.2f s = %.3f %% of one core",
                   static_cast<long long>(c.frames), static_cast<long long>(c.starved),
                   static_cast<long long>(c.xruns), c.daemon_cpu_s,
                   100.0 * c.daemon_cpu_s / c.wall_s);
        md.add("\n");
    }
    for (bool write : {false, true}) {
        const Latency &l = latency[write];
        if (l.us.empty())
            continue;
        md.add("wake-up, %s port: median %.1f us, 99th percentile %.1f us, max %.1f us "
               "(%zu waits, %d skipped)\n",
               write ? "write" : "read", percentile(l.us, 0.5), percentile(l.us, 0.99),
               percentile(l.us, 1.0), l.us.size(), l.skipped);
    }
    if (!raw_latency.us.empty()) {
        const double raw = percentile(raw_latency.us, 0.5);
        md.add("wake-up, bare eventfd: median %.1f us, 99th percentile %.1f us (%zu waits, %d "
               "skipped)",
               raw, percentile(raw_latency.us, 0.99), raw_latency.us.size(), raw_latency.skipped);
        for (bool write : {false, true}) {
            if (latency[write].us.empty())
                continue;
            const double x = percentile(latency[write].us, 0.5) / raw;
            md.add("; %s port %.2fx (target <= %.2gx): %s", write ? "write" : "read", x,
                   wakeup_target, x <= wakeup_target ? "PASS" : "MISS");
        }
        md.add("\n");
    }
    md.add("ratio below %.2g (mono and stereo 16-bit): %d\n", ratio_target, misses);
    printf("\n%s", md.str().c_str());
    if (!markdown.empty() && !bench::write_file(markdown, md.str()))
        die("writing the markdown table");
    return 0;
}
