/*
 * Checks when USBControlConnectionGate lets a finished USB connection attempt through. begin()
 * records an attempt and returns its token, and shouldAccept() weighs that token and device
 * against the host state, the policy and the devices now listed. Accepting uses the attempt up,
 * while the refusals in the table leave it in place.
 */
#include "transport/usb/usb_control_connection_gate.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

const USBMuxDevice kDevice{7, "SERIAL7", "USB"};

TEST(USBControlConnectionGate, Decisions) {
    struct Case {
        const char* what;
        // Called after begin(), so it can read the live token from currentAttempt.
        std::function<bool(USBControlConnectionGate&)> ask;
        bool accepted;
        bool attemptStays;
    };
    // The lambdas below capture this by reference, so it has to outlive the table.
    const std::vector<USBMuxDevice> listed = {kDevice};
    const Case cases[] = {
        {"current attempt, all well",
         [&](auto& gate) {
             return gate.shouldAccept(gate.currentAttempt->token, kDevice, true, true, listed);
         },
         true, false},
        {"host stopped",
         [&](auto& gate) {
             return gate.shouldAccept(gate.currentAttempt->token, kDevice, false, true, listed);
         },
         false, true},
        {"policy forbids USB",
         [&](auto& gate) {
             return gate.shouldAccept(gate.currentAttempt->token, kDevice, true, false, listed);
         },
         false, true},
        {"device detached",
         [&](auto& gate) {
             return gate.shouldAccept(gate.currentAttempt->token, kDevice, true, true, {});
         },
         false, true},
        {"same id, other serial",
         [&](auto& gate) {
             // The list holds the other device too, so the refusal can come only from comparing it
             // with the device given to begin(). Id 7 alone is not enough to match.
             USBMuxDevice other{7, "OTHER", "USB"};
             return gate.shouldAccept(gate.currentAttempt->token, other, true, true, {other});
         },
         false, true},
        {"another token",
         [&](auto& gate) { return gate.shouldAccept(Uuid::random(), kDevice, true, true, listed); },
         false, true},
    };
    for (const auto& c : cases) {
        // A fresh gate for each case, since an accepted attempt is gone afterwards.
        USBControlConnectionGate gate;
        gate.begin(kDevice);
        EXPECT_EQ(c.ask(gate), c.accepted) << c.what;
        EXPECT_EQ(gate.currentAttempt.has_value(), c.attemptStays) << c.what;
    }
}

TEST(USBControlConnectionGate, OnlyTheLatestAttemptCountsAndOnlyOnce) {
    const std::vector<USBMuxDevice> listed = {kDevice};
    USBControlConnectionGate gate;
    const Uuid first = gate.begin(kDevice);
    const Uuid second = gate.begin(kDevice);
    EXPECT_NE(first, second);
    // The second begin() replaced this token. Refusing it must not use up the newer attempt, which
    // the next line still needs.
    EXPECT_FALSE(gate.shouldAccept(first, kDevice, true, true, listed));
    EXPECT_TRUE(gate.shouldAccept(second, kDevice, true, true, listed));
    EXPECT_FALSE(gate.shouldAccept(second, kDevice, true, true, listed));

    const Uuid third = gate.begin(kDevice);
    gate.reset();
    EXPECT_FALSE(gate.shouldAccept(third, kDevice, true, true, listed));
    // A gate that never began an attempt must refuse even a well-formed token.
    EXPECT_FALSE(USBControlConnectionGate{}.shouldAccept(third, kDevice, true, true, listed));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
