#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"

namespace quorvel::test {

// The test producer (tools/pipewire-producer) on a private daemon: it offers
// BGRx of one size and sends one buffer for each command (see its usage).
// nodeID() is empty when it did not announce its node within the bound.
class PipeWireTestProducer {
public:
    PipeWireTestProducer(const std::string& executable, const std::string& socket,
                         const std::filesystem::path& directory, int width, int height,
                         int rate = 60) {
        static int made = 0;
        const std::string name =
            "producer-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        fifo_ = directory / (name + ".fifo");
        output_ = directory / (name + ".log");
        if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
        // Read and write: writing never blocks on a producer that has not
        // opened its end yet.
        commands_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (commands_ < 0) return;
        ChildProcess::Options options;
        options.arguments = {executable,
                             "--remote",
                             socket,
                             "--size",
                             std::to_string(width) + "x" + std::to_string(height),
                             "--rate",
                             std::to_string(rate),
                             "--commands",
                             fifo_.string()};
        options.output = output_;
        options.errors = directory / (name + ".errors");
        if (!process_.start(options)) return;
        if (!waitForLines(output_, "node ", std::chrono::seconds(60))) return;
        const auto lines = linesContaining(readText(output_), "node ");
        nodeID_ = static_cast<std::uint32_t>(std::stoul(lines.front().substr(5)));
    }
    ~PipeWireTestProducer() {
        process_.kill();
        if (commands_ >= 0) ::close(commands_);
    }
    PipeWireTestProducer(const PipeWireTestProducer&) = delete;
    PipeWireTestProducer& operator=(const PipeWireTestProducer&) = delete;

    std::optional<std::uint32_t> nodeID() const { return nodeID_; }

    // Sends one command and waits until its buffer went out.
    bool send(const std::string& command) {
        const std::string line = command + "\n";
        if (commands_ < 0 ||
            ::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        const std::size_t before = sent_++;
        return waitForLines(output_, "sent ", std::chrono::seconds(30), before);
    }

    // Ends it as a crash would: no goodbye to the daemon.
    void killHard() { process_.kill(); }

private:
    std::filesystem::path fifo_;
    std::filesystem::path output_;
    int commands_ = -1;
    ChildProcess process_;
    std::optional<std::uint32_t> nodeID_;
    std::size_t sent_ = 0;
};

}  // namespace quorvel::test
