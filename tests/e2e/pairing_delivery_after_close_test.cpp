#include <gtest/gtest.h>

#include <chrono>

#include "tests/e2e/pairing_rig.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The host lets go of a session by cancelling it or saying goodbye; what the
// receiver still sends, also during the goodbye's grace period while the
// link is up, must not reach the host's owner any more.
TEST(HostSessionDelivery, NothingIsDeliveredOnceTheHostLetGo) {
    for (const bool goodbye : {false, true}) {
        PairingRig rig({.hostTrustsReceiver = true, .receiverTrustsHost = true});
        ASSERT_NO_FATAL_FAILURE(rig.start());
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }));
        rig.receiverSession->sendSecureMessage(control_message::disconnect("첫 인사"));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.messages.size() == 1; }));

        if (goodbye) {
            rig.hostSession->disconnect("호스트에서 연결을 해제했습니다.");
        } else {
            rig.hostSession->cancel();
        }
        for (int n = 0; n < 5; ++n) {
            rig.receiverSession->sendSecureMessage(control_message::disconnect("늦은 메시지"));
        }
        if (goodbye) {
            // The receiver hears the goodbye: the link was up while it sent.
            ASSERT_TRUE(rig.pumpUntil([&] { return !rig.receiver.messages.empty(); }));
            rig.runner->advance(600ms);
        }
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothTerminated(); })) << goodbye;
        EXPECT_EQ(rig.host.messages.size(), 1u) << goodbye;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
