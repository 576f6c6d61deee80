/*
 * Derives a thermal state and a low-power flag from small sysfs text files. current() answers from
 * a cached reading while it is fresh and otherwise calls read(), which walks the thermal zones,
 * keeps the worst state and then looks at the platform profile. Files that are missing or unusable
 * become empty optionals and add nothing to the result. Taking the worst state with std::max
 * relies on QuorvelThermalState being declared in rising order of severity.
 */
#include "hostkit/video/sysfs_stream_resource_monitor.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace quorvel {

namespace {

// The first line of a small sysfs file, without surrounding blanks.
std::optional<std::string> readLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line, '\n');
    if (line.size() > 256) return std::nullopt;
    const auto first = line.find_first_not_of(" \t\r");
    // A blank line gives an empty string, while a file that cannot be opened gives no value at
    // all; readInteger() treats both as no number.
    if (first == std::string::npos) return std::string();
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

std::optional<long long> readInteger(const std::filesystem::path& path) {
    auto text = readLine(path);
    if (!text || text->empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The number has to fill the whole text: "45000" is accepted, "45000 mC" is not.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Compares the zone's temperature with each of its trip points and returns the most severe one
// reached. At 72000, a passive trip at 70000 and a critical one at 100000 give fair.
QuorvelThermalState zoneState(const std::filesystem::path& zone) {
    const auto temperature = readInteger(zone / "temp");
    // Millidegrees; a sensor that reads an absurd value tells nothing.
    if (!temperature || *temperature < -273'000 || *temperature > 250'000) {
        return QuorvelThermalState::nominal;
    }
    QuorvelThermalState state = QuorvelThermalState::nominal;
    for (int index = 0; index < 64; ++index) {
        const std::string prefix = "trip_point_" + std::to_string(index) + "_";
        const auto type = readLine(zone / (prefix + "type"));
        // Trip points are expected to be numbered from 0 without gaps, so the first missing type
        // file ends the scan.
        if (!type) break;
        const auto trip = readInteger(zone / (prefix + "temp"));
        // A trip point at or below zero is ignored, since nearly every ordinary temperature would
        // count as having reached it.
        if (!trip || *trip <= 0 || *temperature < *trip) continue;
        QuorvelThermalState reached = QuorvelThermalState::nominal;
        if (*type == "critical") {
            reached = QuorvelThermalState::critical;
        } else if (*type == "hot") {
            reached = QuorvelThermalState::serious;
        } else if (*type == "passive") {
            reached = QuorvelThermalState::fair;
        }
        // The maximum makes the order in which a zone lists its trip points irrelevant.
        state = std::max(state, reached);
    }
    return state;
}

}  // namespace

SysfsStreamResourceMonitor::SysfsStreamResourceMonitor(std::filesystem::path sysfsRoot,
                                                       std::function<std::uint64_t()> now)
    : root_(std::move(sysfsRoot)), now_(std::move(now)) {}

StreamResourceState SysfsStreamResourceMonitor::read() const {
    StreamResourceState state;
    std::error_code error;
    const auto thermal = root_ / "class" / "thermal";
    // The error_code overloads keep a missing directory from throwing: the loop does not run and
    // the default thermal state stands.
    for (std::filesystem::directory_iterator it(thermal, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The same directory also holds cooling devices, which have no temperature to read.
        if (name.rfind("thermal_zone", 0) != 0) continue;
        state.thermalState = std::max(state.thermalState, zoneState(it->path()));
    }
    const auto profile = readLine(root_ / "firmware" / "acpi" / "platform_profile");
    state.isLowPowerModeEnabled = profile && *profile == "low-power";
    return state;
}

StreamResourceState SysfsStreamResourceMonitor::current() {
    const std::uint64_t now = now_();
    std::lock_guard lock(mutex_);
    // The clock is read before the lock, so a thread that had to wait can carry a time older than
    // readAt_. Such a time counts as stale and causes a new reading.
    if (readAt_ && now >= *readAt_ && now - *readAt_ < kCacheNanoseconds) return cached_;
    // Read with the lock held, so threads arriving meanwhile wait and can share this result.
    cached_ = read();
    readAt_ = now;
    return cached_;
}

}  // namespace quorvel
