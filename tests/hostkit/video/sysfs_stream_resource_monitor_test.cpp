// The host's heat and power state from fake sysfs trees.
#include "hostkit/video/sysfs_stream_resource_monitor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

// A throwaway directory that stands for /sys. Each instance gets its own, and it is deleted with
// everything in it when the instance goes.
class FakeSysfs {
public:
    FakeSysfs() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quorvel-sysfs-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    // Missing parent directories are made first. Writing a path again replaces its text, which is
    // how a test changes a temperature under a living monitor.
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Lays out one thermal zone as the kernel does: a temp file and a numbered type and temp file for
// each trip point, each ending in a newline. Temperatures are in thousandths of a degree Celsius,
// so "80000" is 80 degrees.
void zone(FakeSysfs& sysfs, int index, const std::string& temp,
          const std::vector<std::pair<std::string, std::string>>& trips) {
    const std::string dir = "class/thermal/thermal_zone" + std::to_string(index) + "/";
    sysfs.write(dir + "temp", temp + "\n");
    for (std::size_t i = 0; i < trips.size(); ++i) {
        sysfs.write(dir + "trip_point_" + std::to_string(i) + "_type", trips[i].first + "\n");
        sysfs.write(dir + "trip_point_" + std::to_string(i) + "_temp", trips[i].second + "\n");
    }
}

const std::vector<std::pair<std::string, std::string>> kTrips = {
    {"passive", "80000"}, {"hot", "95000"}, {"critical", "105000"}};

TEST(SysfsStreamResourceMonitor, ThermalZonesAndPlatformProfile) {
    struct Row {
        const char* what;
        std::function<void(FakeSysfs&)> build;
        StreamResourceState expected;
    };
    using T = QuorvelThermalState;
    // A trip counts as reached at its exact value: 80000 is already fair and 105000 already
    // critical. 96000 is past passive and hot but below critical, so it is serious.
    const Row rows[] = {
        {"no zones", [](auto&) {}, {T::nominal, false}},
        {"cool", [](auto& s) { zone(s, 0, "45000", kTrips); }, {T::nominal, false}},
        {"passive trip", [](auto& s) { zone(s, 0, "80000", kTrips); }, {T::fair, false}},
        {"hot trip", [](auto& s) { zone(s, 0, "96000", kTrips); }, {T::serious, false}},
        {"critical trip", [](auto& s) { zone(s, 0, "105000", kTrips); }, {T::critical, false}},
        {"hottest zone wins",
         [](auto& s) {
             zone(s, 0, "40000", kTrips);
             zone(s, 1, "99000", kTrips);
         },
         {T::serious, false}},
        {"odd values are left out",
         [](auto& s) {
             // Each zone would raise the state if its odd value were used: zone 2 lies far above
             // every trip, and reading "1e5" as 1 would put zone 1 past its passive trip.
             zone(s, 0, "hot!", kTrips);
             zone(s, 1, "99000", {{"critical", "-5"}, {"hot", "abc"}, {"passive", "1e5"}});
             zone(s, 2, "999999999", kTrips);
         },
         {T::nominal, false}},
        {"zone without trips", [](auto& s) { zone(s, 0, "120000", {}); }, {T::nominal, false}},
        {"low power",
         [](auto& s) { s.write("firmware/acpi/platform_profile", "low-power\n"); },
         {T::nominal, true}},
        {"balanced",
         [](auto& s) { s.write("firmware/acpi/platform_profile", "balanced\n"); },
         {T::nominal, false}},
    };
    for (const auto& row : rows) {
        FakeSysfs sysfs;
        row.build(sysfs);
        SysfsStreamResourceMonitor monitor(sysfs.root(), [] { return std::uint64_t{0}; });
        EXPECT_EQ(monitor.read(), row.expected) << row.what;
    }
}

TEST(SysfsStreamResourceMonitor, ReadsAtMostOnceASecond) {
    FakeSysfs sysfs;
    zone(sysfs, 0, "45000", kTrips);
    // The clock counts nanoseconds and starts at 5 s. At 5.999 s the file already says 106
    // degrees, yet the kept state is still returned; at exactly 6 s the files are read again.
    std::uint64_t now = 5'000'000'000;
    SysfsStreamResourceMonitor monitor(sysfs.root(), [&] { return now; });
    EXPECT_EQ(monitor.current().thermalState, QuorvelThermalState::nominal);
    zone(sysfs, 0, "106000", kTrips);
    now += 999'000'000;
    EXPECT_EQ(monitor.current().thermalState, QuorvelThermalState::nominal);
    now += 1'000'000;
    EXPECT_EQ(monitor.current().thermalState, QuorvelThermalState::critical);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
