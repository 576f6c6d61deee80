// 10,000 "ListDevices" requests against a fake usbmuxd on a temporary Unix
// socket: the latency of one request (a connection, a frame each way, an
// XML property list each way), and whether file descriptors and memory stay
// flat once the requests are done.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hostkit/usb/usbmux_client.hpp"
#include "tests/hostkit/usb/fake_usbmuxd.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace {

using namespace quorvel;

std::size_t openFileDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

double residentKibibytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_USBMuxListDevices(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quorvel-usbmux-bench-" + std::to_string(::getpid()) + ".sock"))
                                 .string();
    testing::FakeUSBMuxd fake(path, /*servesInline=*/true);
    fake.setBehavior(
        testing::FakeUSBMuxd::replying(testing::FakeReply{testing::FakeUSBMuxd::deviceListBody(
            {{1, "00008030-001A2B3C4D5E6F70", "USB"}, {2, "00008101-000A1B2C3D4E5F60", "USB"}})}));
    IoRuntime runtime(2);
    auto client = USBMuxClient::create(runtime.context(),
                                       runtime.makeQueue("app.quorvel.usbmux.client"), 5.0, path);

    std::mutex mutex;
    std::condition_variable done;
    auto request = [&] {
        bool finished = false;
        bool ok = false;
        client->listDevices([&](USBMuxDeviceListResult result) {
            std::lock_guard lock(mutex);
            ok = std::holds_alternative<std::vector<USBMuxDevice>>(result) &&
                 std::get<std::vector<USBMuxDevice>>(result).size() == 2;
            finished = true;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
        return ok;
    };

    // Warm up sockets, allocator and the fake's threads before the baseline.
    for (int i = 0; i < 100; ++i) request();
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    malloc_trim(0);
    const std::size_t descriptorsBefore = openFileDescriptors();
    const double residentBefore = residentKibibytes();

    std::size_t failures = 0;
    for (auto _ : state) {
        if (!request()) ++failures;
    }

    // Each request's 5-second timeout timer stays queued until it is due even
    // though it was cancelled (the queue's timers carry only a flag), so some
    // thousands are alive at the peak; let them fall due and hand the freed
    // heap back before looking at memory.
    state.counters["rss_peak_delta_KiB"] = residentKibibytes() - residentBefore;
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    malloc_trim(0);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["fd_delta"] =
        static_cast<double>(openFileDescriptors()) - static_cast<double>(descriptorsBefore);
    state.counters["rss_delta_KiB"] = residentKibibytes() - residentBefore;
}

BENCHMARK(BM_USBMuxListDevices)->Iterations(10'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
