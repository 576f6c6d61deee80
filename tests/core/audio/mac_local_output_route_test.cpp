/*
 * Checks the description of an output route: its latency, the figures validation refuses, and its
 * construction from a default sink. A sink's microsecond latencies become frame counts at its
 * sample rate, and the resulting snapshot has to satisfy the same rules that the validity table
 * exercises.
 */
#include "core/audio/mac_local_output_route.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = MacLocalSurroundFeasibilityErrorCase;

MacLocalOutputRouteSnapshot validRoute() {
    return {3, 48000, 2, 24, 32, 512, true, 77};
}

TEST(MacLocalOutputRouteSnapshot, LatencyAndValidity) {
    // The device, stream and buffer frames add up: 24 + 32 + 512 = 568 frames, and 568 / 48,000 s
    // is about 11.8333 ms.
    EXPECT_NEAR(validRoute().outputLatencyMilliseconds(), 11.8333, 1e-3);
    struct Case {
        const char* what;
        std::function<void(MacLocalOutputRouteSnapshot&)> edit;
        bool valid;
    } cases[] = {
        {"as built", [](auto&) {}, true},
        {"no device", [](auto& r) { r.deviceID = 0; }, false},
        {"not alive", [](auto& r) { r.isAlive = false; }, false},
        {"no output channels", [](auto& r) { r.outputChannelCount = 0; }, false},
        {"no buffer", [](auto& r) { r.bufferFrameSize = 0; }, false},
        {"rate 0", [](auto& r) { r.sampleRate = 0; }, false},
        {"rate NaN", [](auto& r) { r.sampleRate = std::nan(""); }, false},
        {"never measured", [](auto& r) { r.measuredAtHostTimeNanoseconds = 0; }, false},
    };
    for (const auto& c : cases) {
        auto route = validRoute();
        c.edit(route);
        if (c.valid) {
            EXPECT_NO_THROW(route.validate()) << c.what;
        } else {
            try {
                // Reaching the line after this call means that nothing was thrown, which is itself
                // the failure.
                route.validate();
                ADD_FAILURE() << c.what;
            } catch (const MacLocalSurroundFeasibilityError& e) {
                EXPECT_EQ(e.errorCase(), E::invalidOutputRoute) << c.what;
            }
        }
    }
    auto silent = validRoute();
    // Latency can be asked of a route that would not validate, so a zero rate has to yield
    // infinity here and not an exception.
    silent.sampleRate = 0;
    EXPECT_EQ(silent.outputLatencyMilliseconds(), std::numeric_limits<double>::infinity());
}

TEST(MacLocalOutputRoutePolicy, SinkBecomesSnapshot) {
    DefaultSinkDescription sink{0, 48000, 2, 10'000, 20'000, true};
    auto route = MacLocalOutputRoutePolicy::snapshot(sink, 5);
    // Sink 0 becomes device 1, because device 0 means no device. At 48,000 Hz, 10,000 µs is 480
    // frames and 20,000 µs is 960 frames.
    EXPECT_EQ(route, (MacLocalOutputRouteSnapshot{1, 48000, 2, 480, 0, 960, true, 5}));
    sink.configuredLatencyMicroseconds = 0;
    EXPECT_EQ(MacLocalOutputRoutePolicy::snapshot(sink, 5).bufferFrameSize, 1u)
        << "a sink without a configured latency still has a one-frame buffer";
    // A sink without channels cannot give a valid route, so the conversion throws and returns no
    // snapshot.
    sink.channelCount = 0;
    EXPECT_THROW(MacLocalOutputRoutePolicy::snapshot(sink, 5), MacLocalSurroundFeasibilityError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
