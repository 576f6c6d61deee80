#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "hostkit/video/stream_resource_state_reading.hpp"

namespace quorvel {

// Reads the host's state from sysfs: each thermal zone's temperature against
// its own trip points (passive: fair, hot: serious, critical: critical; the
// hottest zone wins; no zones or no usable values: nominal), and low-power mode
// from the ACPI platform profile "low-power". Values that are missing or not
// numbers are left out. The reading is cached for a second, so a burst of
// samples costs one walk of the tree. Any thread.
class SysfsStreamResourceMonitor final : public StreamResourceStateReading {
public:
    static constexpr std::uint64_t kCacheNanoseconds = 1'000'000'000;

    // `now` reads a monotonic clock in nanoseconds.
    SysfsStreamResourceMonitor(std::filesystem::path sysfsRoot, std::function<std::uint64_t()> now);

    StreamResourceState current() override;
    // The state straight from the tree, uncached.
    StreamResourceState read() const;

private:
    const std::filesystem::path root_;
    const std::function<std::uint64_t()> now_;
    std::mutex mutex_;
    std::optional<std::uint64_t> readAt_;
    StreamResourceState cached_;
};

}  // namespace quorvel
