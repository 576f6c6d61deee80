#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "hostkit/display/software_virtual_display_bridge.hpp"

namespace quorvel {

// What the software displays show while nothing else draws on them: on a
// thread of its own, every display of the bridge gets the next frame of its
// test pattern `framesPerSecond` times a second, each display counting its
// frames from 0. The thread keeps its pace on absolute deadlines and skips the
// ticks it missed. Reads only the bridge's registry, which any thread may.
class SoftwareDisplayPainter {
public:
    SoftwareDisplayPainter(const SoftwareVirtualDisplayBridge& bridge, int framesPerSecond);
    ~SoftwareDisplayPainter();
    SoftwareDisplayPainter(const SoftwareDisplayPainter&) = delete;
    SoftwareDisplayPainter& operator=(const SoftwareDisplayPainter&) = delete;

    // Frames painted so far on a display; 0 for one never seen.
    std::uint64_t paintedFrames(std::uint32_t displayID) const;

private:
    void run();
    void paintAll();

    const SoftwareVirtualDisplayBridge& bridge_;
    const std::chrono::nanoseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::uint32_t, std::uint64_t> frames_;
    std::thread thread_;
};

}  // namespace quorvel
