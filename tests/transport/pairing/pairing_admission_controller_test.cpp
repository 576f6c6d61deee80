/*
 * Checks admission of pairing attempts by handing the controller explicit times, so nothing sleeps
 * and a 60-second window passes at once. The constructor takes the limit per endpoint, the limit
 * across endpoints and the window in seconds. A call to allowsAttempt both answers and, when it
 * admits, uses up a slot, so the order and times of the calls within a test are part of what it
 * checks.
 */
#include "transport/pairing/pairing_admission_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Date = PairingAdmissionController::Date;

const Date kStart{std::chrono::seconds(1'800'000'000)};

// The cast is needed because a floating-point duration does not convert implicitly to an
// integer-tick one; fractions let tests step just past a boundary.
Date at(double seconds) {
    return kStart +
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

ControlEndpoint host(const std::string& address, std::uint16_t port = 51349) {
    return ControlEndpoint{ControlEndpoint::HostPort{address, port}};
}

TEST(PairingAdmissionController, SlidingWindowCountsAdmittedAttemptsPerEndpoint) {
    PairingAdmissionController controller(3, 10, 60);
    EXPECT_TRUE(controller.allowsAttempt(host("192.168.1.20"), at(0)));
    EXPECT_TRUE(controller.allowsAttempt(host("192.168.1.20", 4000), at(1)));
    EXPECT_TRUE(controller.allowsAttempt(host("192.168.1.20", 4001), at(2)));
    // The ports differ but the address is the same, so the attempts at 0, 1 and 2 s fill one
    // shared limit of 3.
    EXPECT_FALSE(controller.allowsAttempt(host("192.168.1.20"), at(3)));
    // The attempt at 0 s is exactly at the cutoff and still counts.
    EXPECT_FALSE(controller.allowsAttempt(host("192.168.1.20"), at(60)));
    // The cutoff is now 0.5 s: the attempt at 0 s drops out, those at 1 and 2 s remain, and one
    // slot is free.
    EXPECT_TRUE(controller.allowsAttempt(host("192.168.1.20"), at(60.5)));
}

TEST(PairingAdmissionController, GlobalLimitCoversEveryEndpoint) {
    PairingAdmissionController controller(3, 10, 60);
    for (int i = 0; i < 10; ++i) {
        // A new address each time keeps every endpoint at one of its three slots, so the refusal
        // below can come only from the global limit.
        EXPECT_TRUE(controller.allowsAttempt(host("10.0.0." + std::to_string(i)), at(i)));
    }
    EXPECT_FALSE(controller.allowsAttempt(host("10.0.0.99"), at(11)));
}

TEST(PairingAdmissionController, EndpointKeysIgnorePortAndInterface) {
    EXPECT_EQ(PairingAdmissionController::key(host("fe80::1", 1)),
              PairingAdmissionController::key(host("fe80::1", 2)));
    ControlEndpoint wifi{ControlEndpoint::Service{"iPad", "_quorvel._tcp", "local.", "en0"}};
    ControlEndpoint wired{ControlEndpoint::Service{"iPad", "_quorvel._tcp", "local.", "en5"}};
    EXPECT_EQ(PairingAdmissionController::key(wifi), PairingAdmissionController::key(wired));
    EXPECT_EQ(PairingAdmissionController::key(wifi), "service:iPad|_quorvel._tcp|local.");
    EXPECT_EQ(PairingAdmissionController::key(ControlEndpoint{ControlEndpoint::UnixPath{"/run/x"}}),
              "unix:/run/x");
}

TEST(PairingAdmissionController, BlocksLastUntilTheirEndAndOnlyGrow) {
    PairingAdmissionController controller(3, 10, 60);
    auto peer = host("192.168.1.30");
    // None of these durations may create a block. Infinity matters here, since accepting it would
    // shut the peer out for good.
    for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        controller.block(peer, at(0), bad);
    }
    EXPECT_TRUE(controller.allowsAttempt(peer, at(0)));

    controller.block(peer, at(0), 100);
    controller.block(peer, at(0), 10);  // shorter: the longer block stays
    EXPECT_FALSE(controller.allowsAttempt(peer, at(99)));
    EXPECT_TRUE(controller.allowsAttempt(peer, at(100)));  // exactly at its end
    controller.block(peer, at(100), 50);
    controller.block(peer, at(100), 80);  // longer: extends
    // The block now ends at 100 + 80 = 180 s; had the 50-second one won, 170 s would be admitted.
    EXPECT_FALSE(controller.allowsAttempt(peer, at(170)));
    EXPECT_TRUE(controller.allowsAttempt(peer, at(180)));
}

TEST(PairingAdmissionController, RefusalsRecordNothing) {
    PairingAdmissionController controller(1, 10, 60);
    auto peer = host("192.168.1.40");
    EXPECT_TRUE(controller.allowsAttempt(peer, at(0)));
    for (int i = 1; i < 50; ++i) EXPECT_FALSE(controller.allowsAttempt(peer, at(i)));
    // Only the attempt at 0 s has left the window. Had the refusals up to 49 s been recorded, they
    // would still fill the limit of 1.
    EXPECT_TRUE(controller.allowsAttempt(peer, at(60.001)));
}

TEST(PairingAdmissionController, ZeroLimitsRefuseEverything) {
    PairingAdmissionController noEndpoint(0, 10, 60);
    PairingAdmissionController noGlobal(3, 0, 60);
    EXPECT_FALSE(noEndpoint.allowsAttempt(host("192.168.1.50"), at(0)));
    EXPECT_FALSE(noGlobal.allowsAttempt(host("192.168.1.50"), at(0)));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
