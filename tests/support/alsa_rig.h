// Two ALSA test rigs for tests that talk to alsa-lib (tests/support/alsa/README.md):
//
//  - the file rig: tests/support/alsa/asound.conf, alsa-lib's own file and null
//    plugins behind plug, so the real alsa-lib path runs with no sound card.
//    use_file_rig() points ALSA_CONFIG_PATH at it and names the files;
//    "rig_capture" reads the raw input file, "rig_playback" writes a WAV file
//    and "default" is both.
//  - a headless PipeWire daemon (tests/support/pipewire/start and stop), the path a
//    desktop user's "default" device takes.  PipeWire is a guard that starts
//    it, exports what the clients need and stops it by its process ids.
//
// alsa_rig_client.h has what a test of either rig needs through alsa-lib
// itself.  This header needs neither alsa-lib nor GoogleTest, so a
// benchmark can start the PipeWire rig too.
//
// Both change the process's environment (setenv): use them in a test
// process of its own (one ctest entry per program, or DISCOVER), before any
// thread that reads the environment starts.  The sources' folder comes from
// AL_TESTS_SOURCE_DIR, the tests/ folder (tests/driver/CMakeLists.txt);
// the rigs are in its support/.
#ifndef TESTS_ALSA_RIG_H
#define TESTS_ALSA_RIG_H

#include <dlfcn.h>
#include <glob.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test::alsa_rig {

inline std::string source_dir() { return AL_TESTS_SOURCE_DIR; }

// A fresh folder under $TMPDIR (or /tmp), removed with its files when the
// object goes.
class TempDir {
public:
    TempDir()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/audiocapt-alsa.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~TempDir()
    {
        if (!path_.empty())
            (void)system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The device format of the file rig; the variables left unset keep the
// configuration's defaults (S16_LE, 48000 Hz, 2 channels).
struct Device {
    const char *format = nullptr;
    unsigned rate = 0;
    unsigned channels = 0;
};

// Points alsa-lib at the file rig: "rig_capture" (and "default" for capture)
// reads in_path, raw samples in the device's format; "rig_playback" (and
// "default" for playback) writes out_path, a WAV file in the device's format.
// Takes effect at the next snd_pcm_open.
inline void use_file_rig(const std::string &in_path, const std::string &out_path,
                         Device device = {})
{
    setenv("ALSA_CONFIG_PATH", (source_dir() + "/support/alsa/asound.conf").c_str(), 1);
    setenv("AUDIOCAPT_ALSA_IN", in_path.c_str(), 1);
    setenv("AUDIOCAPT_ALSA_OUT", out_path.c_str(), 1);
    auto set = [](const char *name, const std::string &value, bool given) {
        if (given)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    };
    set("AUDIOCAPT_ALSA_FORMAT", device.format ? device.format : "", device.format != nullptr);
    set("AUDIOCAPT_ALSA_RATE", std::to_string(device.rate), device.rate != 0);
    set("AUDIOCAPT_ALSA_CHANNELS", std::to_string(device.channels), device.channels != 0);
}

inline bool write_file(const std::string &path, const void *data, size_t bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(f);
}

inline std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The WAV file the file plugin writes: the canonical 44-byte header (RIFF,
// a 16-byte fmt chunk, then data), little-endian, lengths fixed up when the
// PCM is drained or closed.  ok is false for anything else.
struct Wav {
    bool ok = false;
    unsigned format_tag = 0, channels = 0, rate = 0, bits = 0;
    std::vector<unsigned char> data;
};

inline Wav read_wav(const std::string &path)
{
    const std::vector<unsigned char> f = read_file(path);
    auto u16 = [&](size_t at) { return unsigned(f[at]) | unsigned(f[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    Wav w;
    if (f.size() < 44 || memcmp(&f[0], "RIFF", 4) || memcmp(&f[8], "WAVEfmt ", 8) ||
        u32(16) != 16 || memcmp(&f[36], "data", 4) || u32(40) != f.size() - 44 ||
        u32(4) != f.size() - 8)
        return w;
    w.format_tag = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    w.data.assign(f.begin() + 44, f.end());
    w.ok = true;
    return w;
}

// The ALSA plugin of pipewire-alsa, or "" where it is not installed.
inline std::string pipewire_alsa_plugin()
{
    glob_t g;
    std::string path;
    if (glob("/usr/lib{,64,/*}/alsa-lib/libasound_module_pcm_pipewire.so", GLOB_BRACE, nullptr,
             &g) == 0) {
        path = g.gl_pathv[0];
        globfree(&g);
    }
    return path;
}

// Whether the PipeWire rig can run here: the daemons, pw-link and the ALSA
// plugin.
inline bool pipewire_installed()
{
    for (const char *tool : {"pipewire", "wireplumber", "pw-link"})
        if (system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            return false;
    return !pipewire_alsa_plugin().empty();
}

// Starts tests/support/pipewire/start in a fresh folder and exports what it prints
// (XDG_RUNTIME_DIR, ALSA_CONFIG_PATH and the others), so that this
// process's "default" PCM reaches the daemon's null sink for playback and
// the sink's monitor for capture.  Stops the daemons by their process ids
// when it goes.  The process becomes a child subreaper so that it can reap
// the daemons, which would otherwise stay zombies under an init that does
// not reap.
class PipeWire {
public:
    PipeWire()
    {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // A desktop session's daemon would be found before this one.
        unsetenv("PIPEWIRE_REMOTE");
        // alsa-lib unloads the plugin when the last PCM on it closes; the
        // PipeWire client state the plugin keeps through its static data
        // would then look leaked to LeakSanitizer.  Loaded for good here, it
        // stays reachable, as in a process that keeps a PCM open.
        const std::string plugin = pipewire_alsa_plugin();
        if (!plugin.empty())
            dlopen(plugin.c_str(), RTLD_NOW | RTLD_NODELETE);
        FILE *out = popen(("'" + source_dir() + "/support/pipewire/start'").c_str(), "r");
        if (!out) {
            error_ = "popen failed";
            return;
        }
        std::string text;
        char buf[512];
        while (fgets(buf, sizeof buf, out))
            text += buf;
        const int status = pclose(out);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            const size_t eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos)
                continue;
            const std::string name = line.substr(7, eq - 7), value = line.substr(eq + 1);
            setenv(name.c_str(), value.c_str(), 1);
            if (name == "AUDIOCAPT_PIPEWIRE_DIR")
                dir_ = value;
        }
        for (const char *daemon : {"pipewire", "wireplumber"}) {
            const std::vector<unsigned char> id = read_file(dir_ + "/" + daemon + ".pid");
            pids_.push_back(atoi(std::string(id.begin(), id.end()).c_str()));
        }
        if (status != 0 || dir_.empty())
            error_ = "tests/support/pipewire/start failed (its messages are above)";
    }
    ~PipeWire()
    {
        if (!dir_.empty())
            (void)system(("'" + source_dir() + "/support/pipewire/stop' '" + dir_ + "'").c_str());
        for (pid_t pid : pids_)
            if (pid > 0)
                waitpid(pid, nullptr, 0);
    }
    PipeWire(const PipeWire &) = delete;
    PipeWire &operator=(const PipeWire &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    // The daemon's folder: run/, state/, config/, logs/ and the process ids.
    const std::string &dir() const { return dir_; }
    // The process id of the PipeWire daemon (0 if start did not record it),
    // for a test that stops or kills it.
    pid_t pipewire_pid() const { return pids_.empty() ? 0 : pids_[0]; }

private:
    std::string dir_;
    std::string error_;
    std::vector<pid_t> pids_;
};

} // namespace test::alsa_rig

#endif
