#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/left_right_speaker_test_rules.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/layout/speaker_display_placement_outcome.hpp"
#include "core/protocol/speaker_identification_display_placement_policy.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

struct ControlMessage;

// The left/right speaker identification test and the move of the pair's
// displays that follows the user's choice of the real left device. The
// host proposes a plan from the speaker order, asks the end devices to play
// their tones after a 3 s countdown and follows their receipts; it never
// hears the room, so a pair's plan stays a proposal until the user picks
// the left device. Publishes `stereoTestStatus` and the two plans. A
// receipt from a receiver that is not in the running test is refused
// through the receiver's clean-up, except one about a test that ended in
// the last 15 s, which is dropped quietly. Main actor only.
class LeftRightSpeakerTest : public std::enable_shared_from_this<LeftRightSpeakerTest> {
public:
    static constexpr std::chrono::seconds kTimeout{12};

    // What the test asks of the rest of the model: its record and timeout,
    // the speaker lists and the receivers. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // Where the running test's record lives, beside the other flows'
        // records that keep them from starting.
        virtual std::optional<ActiveHostSpeakerTest>& activeSpeakerTest() = 0;
        // The test's timeout slot: arming cancels the timer armed before;
        // the body gets the test id it was armed for.
        virtual void replaceTimeout(const Uuid& testID, std::chrono::nanoseconds delay,
                                    std::function<void(const Uuid&)> body) = 0;
        virtual void cancelTimeout() = 0;
        // No acoustic or camera flow runs and an audio-ready speaker exists.
        virtual bool canStartSpeakerTest() const = 0;
        virtual std::vector<DeviceID> speakerIdentificationOrderedDeviceIDs() const = 0;
        virtual std::vector<DeviceID> audioReadySpeakerReceiverIDs() const = 0;
        virtual std::vector<DeviceID> orderedAudioRoleReceiverIDs() const = 0;
        // Null without a record.
        virtual const PendingReceiver* receiverRecord(const DeviceID& receiver) const = 0;
        virtual std::string deviceDisplayName(const DeviceID& receiver) const = 0;
        // Through the receiver's pairing session, when it still has a record.
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        // Disconnects the receiver with the reason.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
    };

    // What follows the user's confirmation of a plan: the computer's sound,
    // the stored plan and the pair's displays. Main actor only.
    class ConfirmationDelegate {
    public:
        virtual ~ConfirmationDelegate() = default;

        // Program audio: why the computer's sound cannot start now, stopping
        // it without a reason, and starting it with the confirmed layout.
        virtual std::optional<std::string> programAudioUnavailableReason() const = 0;
        virtual void stopProgramAudio() = 0;
        virtual void startProgramAudioGroup() = 0;
        virtual void saveConfirmedSpeakerIdentificationPlan(
            const SpeakerIdentificationPlan& plan) = 0;
        // The display layout's move of the pair's displays.
        virtual SpeakerDisplayPlacementOutcome placeDisplaysAtSpeakerPositions(
            const SpeakerDisplayPlacementDecision& decision,
            SpeakerDisplayPlacementOverwritePolicy policy) = 0;
    };

    // The delegates outlive the test.
    static std::shared_ptr<LeftRightSpeakerTest> create(MainActor& mainActor,
                                                        HostStatePublisher& publisher,
                                                        Delegate& delegate,
                                                        ConfirmationDelegate& confirmation);
    LeftRightSpeakerTest(const LeftRightSpeakerTest&) = delete;
    LeftRightSpeakerTest& operator=(const LeftRightSpeakerTest&) = delete;

    const std::optional<ActiveHostSpeakerTest>& activeSpeakerTest() const {
        return delegate_.activeSpeakerTest();
    }
    // Whether the receiver is asked to play in the running test.
    bool involves(const DeviceID& receiver) const;

    // Without a plan the test proposes one from the speaker order; with one
    // (the pending plan again, or it swapped) it tests that.
    void start(ReceiverSpeakerTestAuthorization authorization,
               std::optional<SpeakerIdentificationPlan> plan);
    void handleReceipt(const ReceiverSpeakerTestReceipt& receipt, const DeviceID& sender);
    // Ends a running test (telling its receivers when `sendCancel`), then
    // shows `status` when given.
    void cancel(bool sendCancel, const std::optional<std::string>& status);

    std::string summaryText(const SpeakerIdentificationPlan& plan) const;
    std::vector<SpeakerEndpointChoice> speakerEndpointChoices() const;
    std::optional<std::string> speakerIdentificationBasisExplanation() const;
    void restartProgramAudioAfterSpeakerIdentification();

    // The user's pick of the real left device of the pending plan: confirms
    // and saves the plan and moves the pair's displays, keeping a place the
    // user arranged or a camera measured.
    void confirmLeftSpeaker(const DeviceID& device);
    // The user's approval to move the confirmed pair's displays, replacing
    // protected places too.
    void applyConfirmedSpeakerDisplayPlacement();
    // The status suffix of the outcome.
    std::string applySpeakerDisplayPlacement(const SpeakerIdentificationPlan& plan,
                                             SpeakerDisplayPlacementOverwritePolicy policy);
    // Whether applying the confirmed plan would replace a protected place:
    // the note the user reads before approving.
    bool speakerDisplayPlacementReplacesProtectedPlacements() const;
    std::vector<SpeakerDisplayEndpointState> speakerDisplayEndpointStates() const;

private:
    struct PassKey {};

public:
    LeftRightSpeakerTest(PassKey, MainActor& mainActor, HostStatePublisher& publisher,
                         Delegate& delegate, ConfirmationDelegate& confirmation);

private:
    void setStatus(std::string text);
    void complete();
    // Clears the running test's record and timeout and remembers it.
    ActiveHostSpeakerTest end();
    void timedOut(const Uuid& testID);

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    ConfirmationDelegate& confirmation_;
    RecentlyEndedSpeakerTests ended_;
};

}  // namespace quorvel
