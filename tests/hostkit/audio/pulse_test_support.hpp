/*
 * Gives the sound tests a known signal, a way to measure it and an outside program to play it.
 * writeTone makes a raw file, ForeignPlayer has pacat play that file into a sink of the private
 * daemon, and rmsDbfs gives the level of what was recorded. A macro ends the test early when no
 * daemon could be started.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "core/support/bytes.hpp"
#include "tests/support/manual_runner_wait.hpp"
#include "tests/support/private_pulse_server.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel::test {

// 1 kHz at -6 dBFS peak, stereo s16le at 48 kHz: an RMS of -9.03 dBFS.
inline std::string writeTone(const std::filesystem::path& path, int seconds) {
    std::ofstream out(path, std::ios::binary);
    // 10^(-6/20) is about 0.501, so the peak is near 16,422 of 32,767.
    const double amplitude = std::pow(10.0, -6.0 / 20.0) * 32767.0;
    for (int i = 0; i < 48000 * seconds; ++i) {
        const auto v = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / 48000.0)));
        // The same sample goes out twice, once for each channel.
        out.write(reinterpret_cast<const char*>(&v), 2);
        out.write(reinterpret_cast<const char*>(&v), 2);
    }
    return path.string();
}

// Takes all channels together as 16-bit samples against a full scale of 32,768. Empty or silent
// input gives -200, which avoids a division by zero and the logarithm of zero; an odd last byte is
// ignored.
inline double rmsDbfs(ByteView pcm) {
    double sum = 0;
    const std::size_t samples = pcm.size() / 2;
    if (samples == 0) return -200;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t v;
        std::memcpy(&v, pcm.data() + i * 2, 2);
        sum += static_cast<double>(v) * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(samples)) / 32768.0;
    return rms > 0 ? 20.0 * std::log10(rms) : -200;
}

// A foreign client playing a file on a sink, started and stopped by the test.
class ForeignPlayer {
public:
    ForeignPlayer(const PrivatePulseServer& server, const std::string& file,
                  const std::string& sink, const std::string& name = "foreign tone")
        : pid_(server.spawn(
              {"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
               "--device=" + sink, "--client-name=" + name, "--stream-name=" + name},
              file)) {}
    ~ForeignPlayer() { stop(SIGTERM); }
    // Waits until the child has ended, so the signal must be one that ends it. Setting pid_ to -1
    // makes a second call, such as the destructor's, do nothing instead of signalling a number the
    // system may have reused.
    void stop(int signal) {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

}  // namespace quorvel::test

// Evaluates its argument more than once, so pass a plain variable. The do/while makes it a single
// statement that takes a semicolon.
#define QUORVEL_REQUIRE_PULSE(server)                                                          \
    do {                                                                                       \
        if ((server).serverAddress().empty()) {                                                \
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("private PulseAudio: " + (server).failure()); \
        }                                                                                      \
    } while (false)
