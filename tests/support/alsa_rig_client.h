// What a test of either ALSA rig (alsa_rig.h) needs through alsa-lib
// itself: noise to play, a PCM opened with fixed parameters, a transfer
// that recovers from xruns, and the search for a played signal in a
// recording.
#ifndef TESTS_ALSA_RIG_CLIENT_H
#define TESTS_ALSA_RIG_CLIENT_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "rng.h"

namespace test::alsa_rig {

// Interleaved S16 stereo noise: every frame differs from its neighbours, so
// a lost, repeated or shifted frame shows.
inline std::vector<int16_t> noise(size_t frames, uint64_t seed)
{
    test::Rng rng{seed};
    std::vector<int16_t> s(frames * 2);
    for (auto &v : s)
        v = static_cast<int16_t>(rng.range(-32768, 32767));
    return s;
}

// Opens name for stream, blocking, interleaved, at format, rate and two
// channels; nullptr (with a failure recorded) if alsa-lib refuses.
inline snd_pcm_t *open_pcm(const char *name, snd_pcm_stream_t stream, snd_pcm_format_t format,
                    unsigned rate = 48000)
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, name, stream, 0);
    if (err < 0) {
        ADD_FAILURE() << "snd_pcm_open " << name << ": " << snd_strerror(err);
        return nullptr;
    }
    // 20 ms periods, 100 ms of buffer: a small latency through PipeWire.
    err = snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 0, 100000);
    if (err < 0) {
        ADD_FAILURE() << "snd_pcm_set_params " << name << ": " << snd_strerror(err);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// Moves frames of samples (two per frame, of the PCM's format) through pcm:
// plays them from a const buffer, captures them into another; recovers from
// xruns; false with a failure recorded on an error.  A period at most per
// call: the file plugin fills a read of more than its buffer with silence
// instead of the input file's frames.
template <typename T> bool transfer(snd_pcm_t *pcm, T *samples, size_t frames)
{
    constexpr bool play = std::is_const_v<T>;
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0) {
        ADD_FAILURE() << "snd_pcm_get_params failed";
        return false;
    }
    size_t done = 0;
    while (done < frames) {
        const snd_pcm_uframes_t want = std::min<snd_pcm_uframes_t>(period, frames - done);
        snd_pcm_sframes_t n;
        if constexpr (play)
            n = snd_pcm_writei(pcm, samples + 2 * done, want);
        else
            n = snd_pcm_readi(pcm, samples + 2 * done, want);
        if (n < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) == 0)
                continue;
            ADD_FAILURE() << (play ? "snd_pcm_writei: " : "snd_pcm_readi: ")
                          << snd_strerror(static_cast<int>(n));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The frame of recorded (interleaved stereo) at which the first 8 frames of
// played start, or SIZE_MAX when played does not fit in recorded from there.
inline size_t find_signal(const std::vector<int16_t> &recorded, const std::vector<int16_t> &played)
{
    const size_t frames = recorded.size() / 2, length = played.size() / 2;
    size_t at = 0;
    while (at + length <= frames && memcmp(&recorded[2 * at], played.data(), 4 * 8) != 0)
        ++at;
    return at + length <= frames ? at : SIZE_MAX;
}

} // namespace test::alsa_rig

#endif
