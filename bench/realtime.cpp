/*
 * realtime: what a real-time stream through ALSA's "default" device into a
 * headless PipeWire (the rig of tests/support/alsa_rig.h, 48000 Hz stereo) costs and
 * how late it is heard, beside alsa-lib and alsa-utils in the same run.
 *
 *   - Output latency: a player writes silence in blocks of 1 ms with its
 *     queue kept full, and now and then a click (8 frames of a level that
 *     names it); the time its write call returned (CLOCK_MONOTONIC) is
 *     stamped.  This program captures the sink's monitor through alsa-lib
 *     meanwhile and finds each click there; latency = found - stamped.  A
 *     write port with a queue of 1024 and of 4096 frames against
 *     snd_pcm_writei with a buffer of as many frames, in paired runs whose
 *     order alternates.
 *   - Prediction: before writing a click the write port's player takes
 *     ALgetframenumber (the click's frame) and ALgetframetime (a frame and its
 *     time) and predicts when the click is heard, time + (number - frame) /
 *     rate; error = found - predicted.  For alsa-lib beside it: the time of
 *     the call plus snd_pcm_delay / rate.
 *   - CPU: user and system time of a child (wait4) over its wall time, for
 *     tools/alrecord against arecord and tools/alplay against aplay, each a
 *     48 kHz stereo 16-bit stream to or from a WAV file, in pairs whose
 *     order alternates; and 1, 4 and 8 read ports in one process (this
 *     program as a child) against as many arecords run at once.
 *   - Wake-ups: the context switches (voluntary and not) of each thread of
 *     alrecord, and of arecord, over a fixed interval of a capture, from
 *     /proc/PID/task/TID/status, named by /proc/PID/task/TID/comm.
 *
 * It reports and never judges a run: the exit status is 0 unless the command
 * line is wrong.  Without PipeWire, alsa-utils or the tools it says which
 * part it skips and why.
 *
 * Usage: realtime [--rounds=N] [--clicks=N] [--pairs=N] [--seconds=S]
 *                 [--wake-seconds=S] [--parts=latency,cpu,ports,wakeups]
 * (and, for its own children, --child=...)
 */
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alsa_rig.h"
#include "audio.h"

extern char **environ;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 48;            // frames a player writes at a time: 1 ms
constexpr int kClickFrames = 8;
constexpr int kClickEvery = kRate * 2 / 5;   // 0.4 s: more than any latency seen
constexpr int kLead = kRate;                 // 1 s of silence before the first click
constexpr int kCodes = 12;

// The level of click k: a code that survives PipeWire's mixing to 16 bits.
int click_level(int k) { return 4000 + 2000 * (k % kCodes); }
int click_code(int level) { return static_cast<int>(std::lround((std::abs(level) - 4000) / 2000.0)); }

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_ns(int64_t ns)
{
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

double lowest(const std::vector<double> &v)
{
    double m = NAN;
    for (double x : v)
        if (!std::isnan(x) && (std::isnan(m) || x < m))
            m = x;
    return m;
}

double highest(const std::vector<double> &v)
{
    double m = NAN;
    for (double x : v)
        if (!std::isnan(x) && (std::isnan(m) || x > m))
            m = x;
    return m;
}

std::string fixed(double x, int digits)
{
    if (std::isnan(x))
        return "-";
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", digits, x);
    return buf;
}

// "median (min-max)"
std::string spread(const std::vector<double> &v, int digits)
{
    if (std::isnan(median(v)))
        return "-";
    return fixed(median(v), digits) + " (" + fixed(lowest(v), digits) + "-" +
           fixed(highest(v), digits) + ")";
}

bool starts(const char *arg, const char *prefix, const char **value)
{
    const size_t n = strlen(prefix);
    if (strncmp(arg, prefix, n) != 0)
        return false;
    *value = arg + n;
    return true;
}

// ---- the players (children) ----

struct ClickRecord {
    int k;
    int64_t written_ns;     // the write call that took the click returned
    int64_t predicted_ns;   // when the player expects it heard, or 0
};

void print_records(const std::vector<ClickRecord> &records)
{
    for (const ClickRecord &r : records)
        printf("click %d %lld %lld\n", r.k, static_cast<long long>(r.written_ns),
               static_cast<long long>(r.predicted_ns));
    fflush(stdout);
}

// The block of frame index `at` of the player's stream: silence, or a click
// at a block's start.
void make_block(std::vector<int16_t> &block, int64_t at, int clicks, int *click)
{
    std::fill(block.begin(), block.end(), 0);
    *click = -1;
    if (at < kLead || (at - kLead) % kClickEvery != 0)
        return;
    const int k = static_cast<int>((at - kLead) / kClickEvery);
    if (k >= clicks)
        return;
    *click = k;
    for (int f = 0; f < kClickFrames; f++)
        block[2 * f] = block[2 * f + 1] = static_cast<int16_t>(click_level(k));
}

int64_t stream_frames(int clicks) { return kLead + static_cast<int64_t>(clicks) * kClickEvery; }

// ALSA's "default" for the stream, S16_LE stereo at 48 kHz, asked for the
// period and buffer and left with what it took; null with the reason.
snd_pcm_t *open_pcm(snd_pcm_stream_t stream, snd_pcm_uframes_t *period, snd_pcm_uframes_t *buffer,
                    std::string *why)
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", stream, 0);
    if (err < 0) {
        *why = std::string("snd_pcm_open: ") + snd_strerror(err);
        return nullptr;
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    snd_pcm_hw_params_set_channels(pcm, hw, 2);
    unsigned rate = kRate;
    snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    snd_pcm_hw_params_set_period_size_near(pcm, hw, period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, buffer);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) {
        *why = std::string("snd_pcm_hw_params: ") + snd_strerror(err);
        snd_pcm_close(pcm);
        return nullptr;
    }
    snd_pcm_hw_params_get_period_size(hw, period, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, buffer);
    return pcm;
}

// The player's stream: blocks of silence with the clicks, each handed to
// write (false: give up); predict gives a click's expected time just before
// its block is written, and the write's return is stamped.
template <class Predict, class Write>
bool play(int clicks, Predict predict, Write write)
{
    std::vector<int16_t> block(2 * kBlock);
    std::vector<ClickRecord> records;
    const int64_t total = stream_frames(clicks) + kRate / 2;
    for (int64_t at = 0; at < total; at += kBlock) {
        int k;
        make_block(block, at, clicks, &k);
        const int64_t predicted = k >= 0 ? predict() : 0;
        if (!write(block.data()))
            return false;
        if (k >= 0)
            records.push_back({k, now_ns(), predicted});
    }
    print_records(records);
    return true;
}

int child_play_alsa(int frames, int clicks)
{
    // Four periods, as most programs ask for: left to itself the plugin
    // takes periods of 240 frames for any buffer, and the whole graph then
    // runs in 5 ms cycles.
    snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(frames), period = buffer / 4;
    std::string why;
    snd_pcm_t *pcm = open_pcm(SND_PCM_STREAM_PLAYBACK, &period, &buffer, &why);
    if (!pcm) {
        fprintf(stderr, "realtime: %s\n", why.c_str());
        return 1;
    }
    printf("device buffer %lu period %lu\n", static_cast<unsigned long>(buffer),
           static_cast<unsigned long>(period));
    const bool ok = play(
        clicks,
        [&] {
            snd_pcm_sframes_t delay = 0;
            const int64_t t = now_ns();
            return snd_pcm_delay(pcm, &delay) == 0 ? t + delay * 1000000000LL / kRate : 0;
        },
        [&](const int16_t *block) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, block, kBlock);
            if (n >= 0)
                return true;
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                fprintf(stderr, "realtime: snd_pcm_writei: %s\n", snd_strerror(static_cast<int>(n)));
                return false;
            }
            fprintf(stderr, "realtime: the player's underrun, recovered\n");
            return true;
        });
    if (ok)
        snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    return ok ? 0 : 1;
}

// A stereo 16-bit port of `frames` frames at 48 kHz, or null.
ALport open_port(const char *direction, int frames)
{
    int params[] = {direction[0] == 'r' ? AL_INPUT_RATE : AL_OUTPUT_RATE, kRate};
    if (ALsetparams(AL_DEFAULT_DEVICE, params, 2) < 0)
        return nullptr;
    ALconfig config = ALnewconfig();
    if (!config || ALsetqueuesize(config, 2 * frames) < 0 || ALsetchannels(config, AL_STEREO) < 0 ||
        ALsetwidth(config, AL_SAMPLE_16) < 0)
        return nullptr;
    ALport port = ALopenport("realtime", direction, config);
    ALfreeconfig(config);
    return port;
}

int child_play_al(int frames, int clicks)
{
    ALport port = open_port("w", frames);
    if (!port)
        return 1;
    printf("queue %d frames\n", frames);
    const bool ok = play(
        clicks,
        [&]() -> int64_t {
            int64_t next = 0, frame = 0, time = 0;
            if (ALgetframenumber(port, &next) != 0 || ALgetframetime(port, &frame, &time) != 0)
                return 0;
            return time + (next - frame) * 1000000000LL / kRate;
        },
        [&](const int16_t *block) { return ALwritesamps(port, block, 2 * kBlock) == 0; });
    while (ok && ALgetfilled(port) > 0)
        sleep_ns(5000000);
    ALcloseport(port);
    return ok ? 0 : 1;
}

// n read ports, stereo 16-bit at 48 kHz, each read by a thread of its own in
// blocks of 1/10 s for the given time (queues of 1 s, as alrecord's).
int child_ports(int n, double seconds)
{
    std::vector<ALport> ports;
    for (int i = 0; i < n; i++) {
        ALport port = open_port("r", kRate);
        if (!port)
            return 1;
        ports.push_back(port);
    }
    const int blocks = static_cast<int>(seconds * 10);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (ALport port : ports)
        threads.emplace_back([port, blocks, &failed] {
            std::vector<int16_t> buf(2 * kRate / 10);
            for (int b = 0; b < blocks; b++)
                if (ALreadsamps(port, buf.data(), static_cast<int>(buf.size())) < 0) {
                    failed++;
                    return;
                }
        });
    for (std::thread &t : threads)
        t.join();
    for (ALport port : ports)
        ALcloseport(port);
    return failed ? 1 : 0;
}

// ---- children ----

struct Child {
    pid_t pid = -1;
    int out = -1;   // its standard output, or -1
    int64_t start_ns = 0;
};

struct Finished {
    bool ok = false;   // exited with 0
    double wall_s = 0, cpu_s = 0;
    std::string out;
};

std::string self_exe()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Starts argv with the environment of this process plus env (NAME=VALUE
// each), its standard output into a pipe when keep_out, else to /dev/null;
// its standard error stays this program's.  Built before the fork: the
// child only execs.
Child spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, bool keep_out)
{
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++) {
        const char *eq = strchr(*e, '=');
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : strlen(*e));
        bool replaced = false;
        for (const std::string &x : env)
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            envs.push_back(*e);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (keep_out && pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Child c;
    c.start_ns = now_ns();
    c.pid = fork();
    if (c.pid == 0) {
        dup2(keep_out ? fds[1] : null, 1);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(null);
    if (keep_out) {
        close(fds[1]);
        c.out = fds[0];
    }
    return c;
}

// Waits for the child's end (reading its output meanwhile) and takes its
// resource use; one still running after limit_s is killed, and fails.
Finished finish(Child &c, double limit_s)
{
    Finished f;
    if (c.pid <= 0)
        return f;
    const int64_t deadline = c.start_ns + static_cast<int64_t>(limit_s * 1e9);
    bool killed = false;
    auto kill_at_deadline = [&] {
        if (!killed && now_ns() > deadline) {
            fprintf(stderr, "realtime: %d still runs after %.0f s: killed\n", static_cast<int>(c.pid),
                    limit_s);
            kill(c.pid, SIGKILL);
            killed = true;
        }
    };
    if (c.out >= 0) {
        char buf[4096];
        for (;;) {
            pollfd p = {c.out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                kill_at_deadline();
                continue;
            }
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n > 0)
                f.out.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(c.out);
    }
    int status = 0;
    rusage ru = {};
    for (;;) {
        const pid_t r = wait4(c.pid, &status, WNOHANG, &ru);
        if (r == c.pid || (r < 0 && errno != EINTR))
            break;
        kill_at_deadline();
        sleep_ns(10000000);
    }
    f.wall_s = static_cast<double>(now_ns() - c.start_ns) / 1e9;
    f.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.ok = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

Finished run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             double limit_s, bool keep_out = false)
{
    Child c = spawn(argv, env, keep_out);
    return finish(c, limit_s);
}

std::string which(const char *tool)
{
    for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + tool;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// ---- the capture of the monitor ----

// Reads ALSA's default capture (the sink's monitor) in this process's thread
// for as long as it runs, and keeps where each click was found.  The time of
// a frame comes from the reads: after reading up to frame F, at time t with
// snd_pcm_delay d, frame F was taken at t - (d + 1) / rate; a click's time is
// the median of that over the reads within half a second of it (the reads'
// spread about it is kept: under load PipeWire's own timing wanders).
class Monitor {
public:
    struct Found {
        int code;
        int64_t frame;
        int64_t ns;
        double spread_ms;   // max - min of the reads' estimates of its time
    };

    bool start(std::string *why)
    {
        // Periods of PipeWire's own quantum, so that the capture does not
        // make the graph run at a shorter one than the players ask for; a
        // long buffer, so that it never overruns.
        period_ = 1024;
        buffer_ = 16384;
        pcm_ = open_pcm(SND_PCM_STREAM_CAPTURE, &period_, &buffer_, why);
        if (!pcm_) {
            *why = "capture: " + *why;
            return false;
        }
        snd_pcm_start(pcm_);
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pcm_)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    ~Monitor() { stop(); }

    // The clicks found from `from` (CLOCK_MONOTONIC ns) on, each with its
    // time; a click is ready once half a second of reads after it is in.
    std::vector<Found> found_since(int64_t from)
    {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<Found> out;
        for (Found f : found_) {
            std::vector<double> est;
            for (const Read &r : reads_)
                if (std::llabs(r.frame - f.frame) <= kRate / 2)
                    est.push_back(static_cast<double>(r.ns) -
                                  static_cast<double>(r.frame - f.frame) * 1e9 / kRate);
            f.ns = static_cast<int64_t>(median(est));
            f.spread_ms = (highest(est) - lowest(est)) / 1e6;
            if (f.ns >= from)
                out.push_back(f);
        }
        return out;
    }

    int xruns() const { return xruns_; }
    unsigned long period() const { return period_; }
    unsigned long buffer() const { return buffer_; }

private:
    struct Read {
        int64_t frame;   // the frame that was taken at ns
        int64_t ns;
    };

    void loop()
    {
        std::vector<int16_t> buf(2 * period_);
        int64_t frames = 0, last_click = -kRate;
        while (!stop_) {
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buf.data(), period_);
            if (n < 0) {
                xruns_++;
                snd_pcm_recover(pcm_, static_cast<int>(n), 1);
                snd_pcm_start(pcm_);
                // The frames lost are not counted: what was found before
                // keeps its time, what follows is timed anew.
                std::lock_guard<std::mutex> lock(mu_);
                frames += 10 * kRate;
                continue;
            }
            snd_pcm_sframes_t delay = 0;
            const int64_t t0 = now_ns();
            const int got_delay = snd_pcm_delay(pcm_, &delay);
            const int64_t t1 = now_ns();
            std::lock_guard<std::mutex> lock(mu_);
            for (snd_pcm_sframes_t i = 0; i < n; i++) {
                const int level = buf[2 * i];
                if (std::abs(level) > 2000 && frames + i - last_click > kRate / 10) {
                    last_click = frames + i;
                    found_.push_back({click_code(level), frames + i, 0, NAN});
                }
            }
            frames += n;
            if (got_delay == 0)
                reads_.push_back({frames - 1, (t0 + t1) / 2 - (delay + 1) * 1000000000LL / kRate});
        }
    }

    snd_pcm_t *pcm_ = nullptr;
    snd_pcm_uframes_t period_ = 0, buffer_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;   // guards the two below
    std::vector<Found> found_;
    std::vector<Read> reads_;
    int xruns_ = 0;
};

// ---- the parts ----

struct Options {
    int rounds = 3;
    int clicks = 8;
    int pairs = 5;
    double seconds = 3;
    double wake_seconds = 3;
    std::string parts = "latency,cpu,ports,wakeups";
    bool has(const char *part) const
    {
        return ("," + parts + ",").find(std::string(",") + part + ",") != std::string::npos;
    }
};

struct LatencyRuns {
    std::vector<double> latency_ms, error_ms;
    int missed = 0, runs = 0;
    std::string device;   // what the player said of its buffer
};

void latency_part(const Options &o, const std::string &exe)
{
    printf("\n## Output latency and the frame-time prediction\n\n");
    Monitor monitor;
    std::string why;
    if (!monitor.start(&why)) {
        printf("skipped: %s\n", why.c_str());
        return;
    }
    // The capture settles (its first quanta) before the first player.
    sleep_ns(500000000);
    const int sizes[] = {1024, 4096};
    std::map<std::string, LatencyRuns> runs;
    std::vector<double> spreads;
    auto key = [](bool al, int frames) {
        return std::string(al ? "write port" : "snd_pcm_writei") + " " + std::to_string(frames);
    };
    for (int round = 0; round < o.rounds; round++)
        for (int frames : sizes)
            for (int side = 0; side < 2; side++) {
                // Alternate which goes first, round by round.
                const bool al = (side == 0) == (round % 2 == 0);
                const int64_t from = now_ns();
                std::vector<std::string> env = {"HDSP_OUTPUT=alsa", "HDSP_INPUT=silence"};
                Finished f = run({exe, al ? "--child=play-al" : "--child=play-alsa",
                                  "--frames=" + std::to_string(frames),
                                  "--clicks=" + std::to_string(o.clicks)},
                                 env, 30 + static_cast<double>(stream_frames(o.clicks)) / kRate, true);
                // The last click is a quarter of a second past the end of
                // the player's stream at most; a second of reads after it.
                sleep_ns(1200000000);
                LatencyRuns &r = runs[key(al, frames)];
                r.runs++;
                if (!f.ok) {
                    fprintf(stderr, "realtime: a player failed (%s)\n", key(al, frames).c_str());
                    r.missed += o.clicks;
                    continue;
                }
                std::vector<ClickRecord> records;
                size_t at = 0;
                while (at < f.out.size()) {
                    size_t end = f.out.find('\n', at);
                    if (end == std::string::npos)
                        end = f.out.size();
                    const std::string line = f.out.substr(at, end - at);
                    at = end + 1;
                    ClickRecord c;
                    long long w, p;
                    if (sscanf(line.c_str(), "click %d %lld %lld", &c.k, &w, &p) == 3) {
                        c.written_ns = w;
                        c.predicted_ns = p;
                        records.push_back(c);
                    } else if (r.device.empty()) {
                        r.device = line;
                    }
                }
                const std::vector<Monitor::Found> found = monitor.found_since(from);
                for (const ClickRecord &c : records) {
                    // The first click of its code after it was written.
                    const Monitor::Found *hit = nullptr;
                    for (const Monitor::Found &x : found)
                        if (x.code == c.k % kCodes && x.ns > c.written_ns - 50000000) {
                            hit = &x;
                            break;
                        }
                    if (!hit) {
                        r.missed++;
                        // What the capture found instead, for the one who
                        // reads the run: times relative to the write.
                        std::string seen;
                        for (const Monitor::Found &x : found)
                            seen += " code " + std::to_string(x.code) + " at " +
                                    fixed(static_cast<double>(x.ns - c.written_ns) / 1e6, 1) + " ms;";
                        fprintf(stderr, "realtime: %s, click %d not found; found:%s\n",
                                key(al, frames).c_str(), c.k, seen.empty() ? " nothing" : seen.c_str());
                        continue;
                    }
                    r.latency_ms.push_back(static_cast<double>(hit->ns - c.written_ns) / 1e6);
                    spreads.push_back(hit->spread_ms);
                    if (c.predicted_ns)
                        r.error_ms.push_back(static_cast<double>(hit->ns - c.predicted_ns) / 1e6);
                }
            }
    const int xruns = monitor.xruns();
    monitor.stop();
    printf("capture of the monitor: period %lu, buffer %lu frames, %d overruns; spread of the "
           "reads' estimates of a found click's time (max - min within 0.5 s of it): median %s, "
           "max %s ms\n\n",
           monitor.period(), monitor.buffer(), xruns, fixed(median(spreads), 2).c_str(),
           fixed(highest(spreads), 2).c_str());
    printf("| player | its buffer | clicks found | latency ms: median | min | max | ratio to "
           "snd_pcm_writei | prediction error ms: median (min-max) |\n");
    printf("|---|---|--:|--:|--:|--:|--:|--:|\n");
    for (int frames : sizes)
        for (bool al : {true, false}) {
            LatencyRuns &r = runs[key(al, frames)];
            const double alsa = median(runs[key(false, frames)].latency_ms);
            const double m = median(r.latency_ms);
            printf("| %s | %s | %zu of %zu | %s | %s | %s | %s | %s |\n", key(al, frames).c_str(),
                   r.device.c_str(), r.latency_ms.size(), r.latency_ms.size() + r.missed,
                   fixed(m, 1).c_str(), fixed(lowest(r.latency_ms), 1).c_str(),
                   fixed(highest(r.latency_ms), 1).c_str(), al ? fixed(m / alsa, 2).c_str() : "1",
                   spread(r.error_ms, 1).c_str());
        }
    printf("\nprediction: the write port's time + (ALgetframenumber - frame) / rate from "
           "ALgetframetime; snd_pcm_writei's the call's time + snd_pcm_delay / rate. "
           "Error = found - predicted.\n");
}

// A stereo 16-bit 48 kHz WAV of a quiet 440 Hz tone.
bool write_wav(const std::string &path, double seconds)
{
    const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    for (uint32_t i = 0; i < frames; i++)
        pcm[2 * i] = pcm[2 * i + 1] =
            static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440.0 * i / kRate));
    const uint32_t bytes = frames * 4;
    unsigned char h[44];
    auto u32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto u16 = [&](int at, unsigned v) {
        h[at] = static_cast<unsigned char>(v);
        h[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    memcpy(h, "RIFF", 4);
    u32(4, 36 + bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1);
    u16(22, 2);
    u32(24, kRate);
    u32(28, kRate * 4);
    u16(32, 4);
    u16(34, 16);
    memcpy(h + 36, "data", 4);
    u32(40, bytes);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(h, 1, 44, f) == 44 &&
                    fwrite(pcm.data(), 2, pcm.size(), f) == pcm.size();
    return fclose(f) == 0 && ok;
}

struct Pairs {
    std::vector<double> ours, theirs, ratio;   // % of a core, and ours / theirs
    int failed = 0;
};

// Runs `pairs` pairs of the two, the order alternating, and keeps each
// one's CPU share; a pair where either failed is left out.
template <class Ours, class Theirs>
Pairs paired(int pairs, Ours ours, Theirs theirs)
{
    Pairs p;
    for (int i = 0; i < pairs; i++) {
        Finished a, b;
        if (i % 2 == 0) {
            a = ours();
            b = theirs();
        } else {
            b = theirs();
            a = ours();
        }
        if (!a.ok || !b.ok) {
            p.failed++;
            continue;
        }
        const double pa = 100 * a.cpu_s / a.wall_s, pb = 100 * b.cpu_s / b.wall_s;
        p.ours.push_back(pa);
        p.theirs.push_back(pb);
        p.ratio.push_back(pa / pb);
    }
    return p;
}

void print_pairs(const std::string &what, const std::string &ours, const Pairs &p)
{
    const std::string failed = p.failed ? " (" + std::to_string(p.failed) + " failed)" : "";
    printf("| %s | %s | %s | %s | %s | %zu%s |\n", what.c_str(), ours.c_str(),
           spread(p.ours, 2).c_str(), spread(p.theirs, 2).c_str(), spread(p.ratio, 2).c_str(),
           p.ratio.size(), failed.c_str());
}

void cpu_part(const Options &o, const test::alsa_rig::TempDir &tmp, const std::string &alrecord,
              const std::string &alplay, const std::string &arecord, const std::string &aplay)
{
    printf("\n## CPU of one stream (%% of one core: the child's user + system time over its "
           "wall time; median (min-max) of pairs)\n\n");
    printf("| stream | ours | ours %% | theirs %% | ratio | pairs |\n|---|---|--:|--:|--:|--:|\n");
    const std::string secs = fixed(o.seconds, 0);
    const double limit = o.seconds + 30;
    if (alrecord.empty() || arecord.empty()) {
        printf("| capture | skipped: %s | | | | |\n",
               alrecord.empty() ? "tools/alrecord is not built" : "arecord is not installed");
    } else {
        const std::string ours_wav = tmp.file("alrecord.wav"), theirs_wav = tmp.file("arecord.wav");
        Pairs p = paired(
            o.pairs,
            [&] {
                return run({alrecord, "-d", secs, "-r", "48000", "-c", "2", "-f", "16", ours_wav},
                           {"HDSP_INPUT=alsa", "HDSP_OUTPUT=none"}, limit);
            },
            [&] {
                return run({arecord, "-q", "-D", "default", "-f", "S16_LE", "-r", "48000", "-c", "2",
                            "-d", secs, theirs_wav},
                           {}, limit);
            });
        print_pairs("capture, vs arecord", "alrecord", p);
    }
    if (alplay.empty() || aplay.empty()) {
        printf("| playback | skipped: %s | | | | |\n",
               alplay.empty() ? "tools/alplay is not built" : "aplay is not installed");
    } else {
        const std::string wav = tmp.file("tone.wav");
        if (!write_wav(wav, o.seconds)) {
            printf("| playback | skipped: the WAV file could not be written | | | | |\n");
        } else {
            Pairs p = paired(
                o.pairs, [&] { return run({alplay, wav}, {"HDSP_OUTPUT=alsa", "HDSP_INPUT=silence"}, limit); },
                [&] { return run({aplay, "-q", "-D", "default", wav}, {}, limit); });
            print_pairs("playback, vs aplay", "alplay", p);
        }
    }
}

void ports_part(const Options &o, const std::string &exe, const std::string &arecord)
{
    printf("\n## CPU of n capture streams: n read ports in one process against n arecords at "
           "once (%% of one core, all of them; median (min-max) of pairs)\n\n");
    if (arecord.empty()) {
        printf("skipped: arecord is not installed\n");
        return;
    }
    printf("| n | ours | ours %% | arecords %% | ratio | pairs |\n|---|---|--:|--:|--:|--:|\n");
    const std::string secs = fixed(o.seconds, 0);
    const double limit = o.seconds + 30;
    for (int n : {1, 4, 8}) {
        Pairs p = paired(
            o.pairs,
            [&] {
                return run({exe, "--child=ports", "--ports=" + std::to_string(n),
                            "--seconds=" + secs},
                           {"HDSP_INPUT=alsa", "HDSP_OUTPUT=none"}, limit);
            },
            [&] {
                std::vector<Child> kids;
                const int64_t t0 = now_ns();
                for (int i = 0; i < n; i++)
                    kids.push_back(spawn({arecord, "-q", "-D", "default", "-f", "S16_LE", "-r",
                                          "48000", "-c", "2", "-d", secs, "-t", "raw", "/dev/null"},
                                         {}, false));
                Finished all;
                all.ok = true;
                for (Child &c : kids) {
                    Finished f = finish(c, limit);
                    all.ok = all.ok && f.ok;
                    all.cpu_s += f.cpu_s;
                }
                all.wall_s = static_cast<double>(now_ns() - t0) / 1e9;
                return all;
            });
        print_pairs(std::to_string(n), std::to_string(n) + (n == 1 ? " port" : " ports"), p);
    }
}

struct ThreadCount {
    std::string name;
    long long switches = 0;
};

// Each thread's context switches now, by thread id.
std::map<int, ThreadCount> thread_switches(pid_t pid)
{
    std::map<int, ThreadCount> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(task.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        const int tid = atoi(e->d_name);
        if (tid <= 0)
            continue;
        ThreadCount c;
        const std::vector<unsigned char> comm = test::alsa_rig::read_file(task + "/" + e->d_name + "/comm");
        c.name.assign(comm.begin(), comm.end());
        while (!c.name.empty() && c.name.back() == '\n')
            c.name.pop_back();
        const std::vector<unsigned char> st = test::alsa_rig::read_file(task + "/" + e->d_name + "/status");
        const std::string text(st.begin(), st.end());
        for (const char *field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const size_t at = text.find(std::string("\n") + field);
            if (at != std::string::npos)
                c.switches += atoll(text.c_str() + at + 1 + strlen(field));
        }
        out[tid] = c;
    }
    closedir(d);
    return out;
}

// Starts the capture, lets it settle, counts each thread's switches over
// wake_seconds, and waits for the child's end.
void count_wakeups(const char *who, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env, const Options &o)
{
    const double settle = 1.5;
    std::vector<std::string> args = argv;
    Child c = spawn(args, env, false);
    sleep_ns(static_cast<int64_t>(settle * 1e9));
    const std::map<int, ThreadCount> a = thread_switches(c.pid);
    const int64_t t0 = now_ns();
    sleep_ns(static_cast<int64_t>(o.wake_seconds * 1e9));
    const std::map<int, ThreadCount> b = thread_switches(c.pid);
    const double dt = static_cast<double>(now_ns() - t0) / 1e9;
    Finished f = finish(c, o.wake_seconds + 40);
    if (!f.ok) {
        printf("| %s | (the capture failed) | | |\n", who);
        return;
    }
    double total = 0;
    for (const auto &[tid, end] : b) {
        const auto start = a.find(tid);
        // A thread that began inside the interval counts from 0.
        const long long n = end.switches - (start == a.end() ? 0 : start->second.switches);
        const double per_s = static_cast<double>(n) / dt;
        total += per_s;
        printf("| %s | %s | %d | %.1f |\n", who, end.name.c_str(), tid, per_s);
    }
    printf("| %s | all threads | | %.1f |\n", who, total);
}

void wakeups_part(const Options &o, const test::alsa_rig::TempDir &tmp, const std::string &alrecord,
                  const std::string &arecord)
{
    printf("\n## Wake-ups per second of each thread during a capture (voluntary + involuntary "
           "context switches over %.1f s, after 1.5 s of settling)\n\n",
           o.wake_seconds);
    printf("| program | thread (comm) | tid | switches/s |\n|---|---|--:|--:|\n");
    const std::string secs = fixed(o.wake_seconds + 3, 0);
    if (alrecord.empty())
        printf("| alrecord | skipped: tools/alrecord is not built | | |\n");
    else
        count_wakeups("alrecord", {alrecord, "-d", secs, "-r", "48000", tmp.file("wake.wav")},
                      {"HDSP_INPUT=alsa", "HDSP_OUTPUT=none"}, o);
    if (arecord.empty())
        printf("| arecord | skipped: arecord is not installed | | |\n");
    else
        count_wakeups("arecord",
                      {arecord, "-q", "-D", "default", "-f", "S16_LE", "-r", "48000", "-c", "2", "-d",
                       secs, tmp.file("wake-arecord.wav")},
                      {}, o);
}

int usage()
{
    fprintf(stderr, "usage: realtime [--rounds=N] [--clicks=N] [--pairs=N] [--seconds=S] "
                    "[--wake-seconds=S] [--parts=latency,cpu,ports,wakeups]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string child;
    int frames = 1024, ports = 1;
    for (int i = 1; i < argc; i++) {
        const char *v;
        if (starts(argv[i], "--rounds=", &v))
            o.rounds = atoi(v);
        else if (starts(argv[i], "--clicks=", &v))
            o.clicks = atoi(v);
        else if (starts(argv[i], "--pairs=", &v))
            o.pairs = atoi(v);
        else if (starts(argv[i], "--seconds=", &v))
            o.seconds = atof(v);
        else if (starts(argv[i], "--wake-seconds=", &v))
            o.wake_seconds = atof(v);
        else if (starts(argv[i], "--parts=", &v))
            o.parts = v;
        else if (starts(argv[i], "--child=", &v))
            child = v;
        else if (starts(argv[i], "--frames=", &v))
            frames = atoi(v);
        else if (starts(argv[i], "--ports=", &v))
            ports = atoi(v);
        else
            return usage();
    }
    if (o.rounds < 1 || o.clicks < 1 || o.clicks > kCodes || o.pairs < 1 || o.seconds < 1 ||
        o.wake_seconds <= 0 || frames < 64 || ports < 1 || ports > 8)
        return usage();
    if (child == "play-alsa")
        return child_play_alsa(frames, o.clicks);
    if (child == "play-al")
        return child_play_al(frames, o.clicks);
    if (child == "ports")
        return child_ports(ports, o.seconds);
    if (!child.empty())
        return usage();

    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("# realtime: through ALSA's \"default\" into a headless PipeWire, 48000 Hz stereo\n");
    if (!test::alsa_rig::pipewire_installed()) {
        printf("skipped: PipeWire (pipewire, wireplumber, pw-link, pipewire-alsa) is not installed\n");
        return 0;
    }
    const std::string exe = self_exe();
    const std::string alrecord = access(AUDIOCAPT_ALRECORD, X_OK) == 0 ? AUDIOCAPT_ALRECORD : "";
    const std::string alplay = access(AUDIOCAPT_ALPLAY, X_OK) == 0 ? AUDIOCAPT_ALPLAY : "";
    const std::string arecord = which("arecord"), aplay = which("aplay");
    if (arecord.empty() || aplay.empty())
        printf("note: alsa-utils is not installed (scripts/bootstrap-bench installs it): the "
               "comparisons with arecord and aplay are skipped\n");
    test::alsa_rig::TempDir tmp;
    test::alsa_rig::PipeWire daemon;
    if (!tmp.ok() || !daemon.ok()) {
        printf("skipped: %s\n", tmp.ok() ? daemon.error().c_str() : "no temporary folder");
        return 0;
    }
    const int64_t t0 = now_ns();
    if (o.has("latency"))
        latency_part(o, exe);
    if (o.has("cpu"))
        cpu_part(o, tmp, alrecord, alplay, arecord, aplay);
    if (o.has("ports"))
        ports_part(o, exe, arecord);
    if (o.has("wakeups"))
        wakeups_part(o, tmp, alrecord, arecord);
    printf("\n(%.0f s)\n", static_cast<double>(now_ns() - t0) / 1e9);
    return 0;
}
