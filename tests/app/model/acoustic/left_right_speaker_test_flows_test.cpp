// The left/right test inside the host's acoustic flows: its record keeps
// the other flows from starting, its timeout sits in the flows' slot, and a
// participant's clean-up or display change ends it through the flows'
// cancel, which tells the others.
#include <gtest/gtest.h>

#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "tests/app/model/acoustic/acoustic_flows_rig.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Phase = ReceiverSpeakerTestPhase;
using Channel = ReceiverSpeakerTestChannel;
using testing::acousticDevice;

// Lists the receivers of cancel messages in sending order. A receiver that was sent two cancels
// appears twice, so comparing the whole list also checks the number of cancels.
std::vector<DeviceID> cancelsSent(const testing::AcousticFlowsRig& rig) {
    std::vector<DeviceID> ids;
    for (const auto& [id, message] : rig.sent) {
        const auto* control = message.getIf<Kind::speakerTest>();
        if (control &&
            std::holds_alternative<ReceiverSpeakerTestControl::Cancel>(control->payload.value)) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Takes both ids from the given test, so the receipt still matches that test after its record has
// gone. Channels default to none, which suits phases that report no sound; a completed receipt
// without channels is refused.
ReceiverSpeakerTestReceipt receiptOf(const ActiveHostSpeakerTest& test, const DeviceID& from,
                                     Phase phase, std::vector<Channel> channels = {}) {
    ReceiverSpeakerTestReceipt receipt;
    receipt.testID = test.testID;
    receipt.challengeID = test.challengeID;
    receipt.receiverID = from;
    receipt.phase = phase;
    receipt.renderedChannels = std::move(channels);
    receipt.sampleRateHz = 48000;
    receipt.outputVolume = 0.5;
    return receipt;
}

TEST(LeftRightSpeakerTestFlows, TheTestHoldsTheFlowsAndEndsThroughTheirCancel) {
    struct Case {
        const char* what;
        std::function<void(testing::AcousticFlowsRig&)> end;
        const char* status;
    };
    // Four ways to end a running test from outside the speaker test itself. Each has its own
    // status text, so a case that ended by another route would fail on the text even though the
    // test did stop.
    const Case cases[] = {
        {"a participant's clean-up",
         [](auto& rig) { rig.flows->delegate().cleanupReceiver(acousticDevice(2), "정리"); },
         "스피커 시험 대상의 연결이 끊겨 시험을 중지했습니다."},
        {"the user's disconnect",
         [](auto& rig) { rig.flows->receiverEnded(acousticDevice(2), true); },
         "스피커 시험 대상의 연결이 종료되어 시험을 중지했습니다."},
        {"a display change",
         [](auto& rig) { rig.flows->displayConfigurationChanged(acousticDevice(1)); },
         "화면 설정이 바뀌어 스피커 시험을 중지했습니다."},
        {"the 12 s timeout", [](auto& rig) { rig.mainActor->advance(12s); },
         "스피커 시험 응답 시간이 지나 안전하게 중지했습니다."},
    };
    for (const auto& c : cases) {
        testing::AcousticFlowsRig rig;
        rig.addReceiver(1, "Left");
        rig.addReceiver(2, "Right");
        rig.flows->speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated,
                                       std::nullopt);
        ASSERT_TRUE(rig.flows->records().activeSpeakerTest) << c.what;
        EXPECT_FALSE(rig.flows->canStartSpeakerTest()) << c.what;
        EXPECT_TRUE(rig.flows->hasFlowTimeoutTask(FlowTimeoutSlot::speakerTest)) << c.what;
        // A copy, because the record is emptied when the test ends and the late receipt further
        // down still needs its ids.
        const auto test = *rig.flows->records().activeSpeakerTest;
        rig.flows->handleSpeakerTestReceipt(receiptOf(test, acousticDevice(1), Phase::scheduled),
                                            acousticDevice(1));
        EXPECT_EQ(rig.publisher.state().stereoTestStatus, "Left 스피커 준비 완료 · 곧 재생");

        // Ending must undo what start set up: the record goes, the timeout slot is freed and the
        // flows can start a speaker test again. At least one cancel must also have gone out.
        c.end(rig);
        EXPECT_FALSE(rig.flows->records().activeSpeakerTest) << c.what;
        EXPECT_FALSE(rig.flows->hasFlowTimeoutTask(FlowTimeoutSlot::speakerTest)) << c.what;
        EXPECT_EQ(rig.publisher.state().stereoTestStatus, c.status) << c.what;
        EXPECT_FALSE(cancelsSent(rig).empty()) << c.what;
        EXPECT_TRUE(rig.flows->canStartSpeakerTest()) << c.what;

        // The other end's own `cancelled` that crosses the host's cancel.
        const std::size_t cleanups = rig.cleanups.size();
        rig.flows->handleSpeakerTestReceipt(receiptOf(test, acousticDevice(1), Phase::cancelled),
                                            acousticDevice(1));
        EXPECT_EQ(rig.cleanups.size(), cleanups) << c.what;
    }
}

// Follows a refused receipt through the real flows. Device 2 reports completion without a channel,
// the flows clean that device up, and the clean-up in turn cancels the test. The final status is
// therefore the one for a lost participant, the same text as in the clean-up case above.
TEST(LeftRightSpeakerTestFlows, ASilentEndIsCleanedUpAndTheTestStops) {
    testing::AcousticFlowsRig rig;
    rig.addReceiver(1, "Left");
    rig.addReceiver(2, "Right");
    rig.flows->speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated, std::nullopt);
    const auto test = *rig.flows->records().activeSpeakerTest;
    // With two devices each end is asked for the centre channel, so this receipt is valid and must
    // not lead to a clean-up of device 1.
    rig.flows->handleSpeakerTestReceipt(
        receiptOf(test, acousticDevice(1), Phase::completed, {Channel::center}), acousticDevice(1));
    rig.flows->handleSpeakerTestReceipt(receiptOf(test, acousticDevice(2), Phase::completed),
                                        acousticDevice(2));
    EXPECT_EQ(rig.cleanups,
              (std::vector<std::pair<DeviceID, std::string>>{
                  {acousticDevice(2), "요청한 채널과 다른 스피커 시험 결과를 차단했습니다."}}));
    EXPECT_FALSE(rig.flows->records().activeSpeakerTest);
    EXPECT_EQ(rig.publisher.state().stereoTestStatus,
              "스피커 시험 대상의 연결이 끊겨 시험을 중지했습니다.");
    // Both ends get exactly one cancel, including device 2, whose clean-up caused it.
    EXPECT_EQ(cancelsSent(rig), (std::vector<DeviceID>{acousticDevice(1), acousticDevice(2)}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
