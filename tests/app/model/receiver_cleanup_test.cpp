/*
 * Checks how the controller takes a receiver's session apart and what it leaves in place. All
 * tests but the last start from a trusted receiver whose display session has begun; they then
 * clean it up, disconnect it or change its record, and read the pending records, published rows,
 * timers, status text and what the receiver was told. The host's side changes before the call
 * returns, while the disconnect reason reaches the receiver only as the main actor is pumped.
 * Callbacks set on the harness look at the moments in between, such as the phase while streams
 * end. The last test follows an automatic attempt over the cable that fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/model/connection/host_app_error.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "tests/app/model/connection_controller_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Leaves the session begun but not ready: its phase is still configuring, which the test on
// marking relies on for its untouched record.
struct CleanupHarness : ConnectionHarness {
    SimulatedReceiverApp receiver;

    CleanupHarness() {
        receiver.name = "거실 iPad";
        trust(receiver, clock.wallNow());
        connector->answering = &receiver;
        controller->connectReceiver(nearby(receiver), false, DeviceSessionRoles::display);
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow. A failed setup is therefore reported, but the test body
        // still runs.
        EXPECT_TRUE(pumpUntil([&] { return receiver.sawBeginDeviceSession(); })) << status();
        // An hour is far longer than any time these tests advance, so the timer cannot leave the
        // map by firing. If it is missing, the cleanup removed it.
        reconnect.activeConnectionTimers().schedule(receiver.id, 1h, [] {});
    }
};

TEST(ReceiverCleanup, ASecondCleanupFindsNothingAndSaysNothing) {
    CleanupHarness h;
    h.controller->cleanupReceiver(h.receiver.id, "첫 번째 이유", true);
    EXPECT_TRUE(h.controller->pending().empty());
    EXPECT_FALSE(h.reconnect.activeConnectionTimers().contains(h.receiver.id));
    EXPECT_EQ(h.status(), "첫 번째 이유");
    // The second reason differs from the first, so a repeated cleanup that wrote anything would
    // show in the status.
    h.controller->cleanupReceiver(h.receiver.id, "두 번째 이유", true);
    EXPECT_EQ(h.status(), "첫 번째 이유");
    ASSERT_TRUE(h.pumpUntil([&] { return !h.receiver.disconnectReasons().empty(); }));
    // The reason is delivered first; the termination is awaited only after a further virtual
    // second.
    h.mainActor->advance(std::chrono::seconds(1));
    ASSERT_TRUE(h.pumpUntil([&] { return !h.receiver.terminations.empty(); }));
    // The list must hold exactly one entry, so the second cleanup sent nothing either.
    EXPECT_EQ(h.receiver.disconnectReasons(), std::vector<std::string>{"첫 번째 이유"});
    // Cleanup neither pauses nor schedules the receiver's reconnection.
    EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(h.receiver.id));
    EXPECT_FALSE(h.reconnect.reconnectDelays().contains(h.receiver.id));
}

// The displays left are arranged again as soon as the receiver's rows are
// gone; when that fails the reason says so too, and the receiver is still
// told only the reason.
TEST(ReceiverCleanup, TheDisplaysLeftAreArrangedAgainAtOnce) {
    for (const bool fails : {false, true}) {
        CleanupHarness h;
        int rearranged = 0;
        // A value the record count cannot have here, so a later 0 proves that the callback ran and
        // read the count itself.
        std::size_t recordsWhenRearranged = 99;
        h.onRearrangeAfterCleanup = [&] {
            ++rearranged;
            recordsWhenRearranged = h.controller->pending().size();
            // The exception must not leave cleanupReceiver. It is caught there and its description
            // is added to the status text.
            if (fails) throw HostAppError(HostAppErrorCase::presentationSurfaceUnavailable);
        };
        h.controller->cleanupReceiver(h.receiver.id, "이유", true);
        EXPECT_EQ(rearranged, 1) << fails;
        EXPECT_EQ(recordsWhenRearranged, 0u) << "after the record and its rows went";
        const std::string failure =
            std::string(" 화면 재배치도 실패했습니다: ") +
            std::string(
                HostAppError(HostAppErrorCase::presentationSurfaceUnavailable).description());
        // Without a failure the text is the bare reason. With one, the failure sentence follows it
        // directly, its leading space serving as the separator.
        EXPECT_EQ(h.status(), fails ? "이유" + failure : "이유") << fails;
        ASSERT_TRUE(h.pumpUntil([&] { return !h.receiver.disconnectReasons().empty(); }));
        EXPECT_EQ(h.receiver.disconnectReasons(), std::vector<std::string>{"이유"});
        // Nothing left of it: no second arrangement.
        h.controller->cleanupReceiver(h.receiver.id, "두 번째", true);
        EXPECT_EQ(rearranged, 1) << fails;
        h.mainActor->advance(std::chrono::seconds(1));
    }
}

TEST(ReceiverCleanup, ACleanupWhileStoppedChangesNothing) {
    CleanupHarness h;
    // The flag is set straight in the state and the host is not really stopped, so the record and
    // the timer are still there for a cleanup to remove by mistake.
    h.set([](HostPublishedState& s) {
        s.isRunning = false;
        s.statusMessage = "정지";
    });
    h.controller->cleanupReceiver(h.receiver.id, "이유", true);
    EXPECT_EQ(h.controller->pending().count(h.receiver.id), 1u);
    EXPECT_TRUE(h.reconnect.activeConnectionTimers().contains(h.receiver.id));
    EXPECT_EQ(h.status(), "정지");
}

// What is left of a receiver is judged before anything of it is taken apart:
// a display row without a record still ends with the reason, though ending
// the streams takes the row away, as the video streams do.
TEST(ReceiverCleanup, ADisplayRowWithoutARecordStillEndsWithItsReason) {
    CleanupHarness h;
    // No record and no timer carries this id; the published row is the only trace of it.
    const DeviceID shown = DeviceID::random();
    ConnectedDisplaySummary row;
    row.id = shown;
    row.name = "남은 화면";
    h.set([&](HostPublishedState& s) { s.connectedDisplays.push_back(row); });
    int ended = 0;
    h.streams.onEndStreams = [&](const DeviceID& id) {
        if (id != shown) return;
        ++ended;
        h.set([&](HostPublishedState& s) {
            // The row disappears in the middle of the cleanup. Looking for leftovers only after
            // this point would find none, and the reason would never reach the status.
            std::erase_if(s.connectedDisplays, [&](const auto& d) { return d.id == shown; });
        });
    };
    h.controller->cleanupReceiver(shown, "화면 연결 정리", true);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(h.state().connectedDisplays.empty());
    EXPECT_EQ(h.status(), "화면 연결 정리");
    EXPECT_EQ(h.controller->pending().count(h.receiver.id), 1u) << "others are left alone";
}

// A receiver only the speaker plan and its timer still name: its timer goes,
// and the plan on show goes with a loss the speaker group did not play on
// through (the stored plan stays, to come back with the same devices); no
// text, nothing sent.
TEST(ReceiverCleanup, APlanNamingALostReceiverIsWithdrawn) {
    CleanupHarness h;
    const DeviceID gone = DeviceID::random();
    const DeviceID other = DeviceID::random();
    const auto plan = SpeakerIdentificationPlan::make(std::vector<DeviceID>{gone, other},
                                                      SpeakerIdentificationBasis::userSelection);
    const auto otherPlan = SpeakerIdentificationPlan::make(
        std::vector<DeviceID>{other, h.receiver.id}, SpeakerIdentificationBasis::userSelection);
    // The timer gives the cleanup something to find for an id that has no record and no row.
    h.reconnect.activeConnectionTimers().schedule(gone, 1h, [] {});
    h.set([&](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan = otherPlan;
        s.statusMessage = "그대로";
    });
    h.controller->cleanupReceiver(gone, "이유", true);
    EXPECT_EQ(h.state().confirmedSpeakerIdentificationPlan, otherPlan) << "a plan without it stays";

    // Scheduled again because the cleanup above took the first timer away.
    h.reconnect.activeConnectionTimers().schedule(gone, 1h, [] {});
    h.set([&](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan = plan;
        // Both plans are set, since the loss has to withdraw the pending one along with the
        // confirmed one.
        s.pendingSpeakerIdentificationPlan = plan;
    });
    h.controller->cleanupReceiver(gone, "이유", true);
    EXPECT_FALSE(h.reconnect.activeConnectionTimers().contains(gone));
    EXPECT_FALSE(h.state().confirmedSpeakerIdentificationPlan);
    EXPECT_FALSE(h.state().pendingSpeakerIdentificationPlan);
    EXPECT_EQ(h.status(), "그대로");
    EXPECT_EQ(h.controller->pending().count(h.receiver.id), 1u);
    // Runs the queued work first, so a message sent by mistake to the receiver still connected
    // would be seen in the next check.
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.receiver.disconnectReasons().empty());
}

using Phase = DeviceSessionConnectionPhase;

// Whatever ends the session, the flows that stop with it find the record
// stopping, as do the published session rows.
TEST(ReceiverCleanup, TheRecordIsStoppingWhileItsFlowsStop) {
    struct Case {
        const char* what;
        std::function<void(ConnectionController&, const DeviceID&)> end;
    };
    const Case cases[] = {
        {"cleanup",
         [](ConnectionController& c, const DeviceID& id) { c.cleanupReceiver(id, "이유", true); }},
        {"the user's disconnect",
         [](ConnectionController& c, const DeviceID& id) { c.disconnectReceiver(id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CleanupHarness h;
        std::optional<Phase> recorded;
        std::optional<Phase> published;
        // Runs while the session is being taken apart and reads the phase from the record and from
        // the published row. Both values start empty and stay so if the callback is not called or
        // finds nothing, which fails the comparisons below.
        h.streams.onEndStreams = [&](const DeviceID& id) {
            if (auto found = h.controller->pending().find(id);
                found != h.controller->pending().end())
                recorded = found->second.connectionState.phase();
            for (const auto& row : h.state().connectedDeviceSessions) {
                if (row.id == id) published = row.phase;
            }
        };
        c.end(*h.controller, h.receiver.id);
        EXPECT_EQ(recorded, Phase::stopping);
        EXPECT_EQ(published, Phase::stopping);
        // By the time the call returns both are gone, so the stopping phase can be observed only
        // from inside the callback.
        EXPECT_TRUE(h.controller->pending().empty());
        EXPECT_TRUE(h.state().connectedDeviceSessions.empty());
    }
}

// Keeps the record's own request but puts the roles and the phase in directly, without passing
// through the transitions. That allows combinations such as a ready phase with no ready roles.
DeviceSessionConnectionState sessionState(const PendingReceiver& record, DeviceSessionRoles active,
                                          DeviceSessionRoles ready, Phase phase) {
    return DeviceSessionConnectionState::restored(record.connectionState.request(), active, ready,
                                                  phase, std::nullopt);
}

TEST(ReceiverCleanup, MarkingStoppingLeavesAStoppedRecordAndAnUnknownReceiverAlone) {
    // A stopped record must not go back to stopping, and marking a stopping one again changes
    // nothing. The other three phases move to stopping.
    const struct {
        Phase before;
        Phase after;
    } cases[] = {
        {Phase::configuring, Phase::stopping}, {Phase::ready, Phase::stopping},
        {Phase::degraded, Phase::stopping},    {Phase::stopping, Phase::stopping},
        {Phase::stopped, Phase::stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(caseName(c.before));
        CleanupHarness h;
        h.controller->updatePending(h.receiver.id, [&](PendingReceiver& record) {
            record.connectionState = sessionState(record, DeviceSessionRoles::display,
                                                  DeviceSessionRoles::display, c.before);
        });
        h.controller->markReceiverStopping(h.receiver.id);
        EXPECT_EQ(h.controller->pending().at(h.receiver.id).connectionState.phase(), c.after);
        // The size is asserted first because the next line indexes the row. The row must carry the
        // same phase as the record.
        ASSERT_EQ(h.state().connectedDeviceSessions.size(), 1u);
        EXPECT_EQ(h.state().connectedDeviceSessions[0].phase, c.after);
    }
    CleanupHarness h;
    // Marking an unknown id must neither fail nor touch the receiver that is connected.
    h.controller->markReceiverStopping(DeviceID::random());
    EXPECT_EQ(h.controller->pending().at(h.receiver.id).connectionState.phase(),
              Phase::configuring);
}

// Only a session that is the speaker alone, ready, with its ready roles
// caught up, resumes a program-audio start that waited for it.
TEST(ReceiverCleanup, ReadyAudioOnlyReceiversAreTheReadySpeakersAlone) {
    const auto audio = DeviceSessionRoles::audio;
    const auto display = DeviceSessionRoles::display;
    const struct {
        const char* what;
        DeviceSessionRoles active;
        DeviceSessionRoles ready;
        Phase phase;
        bool kept;
    } cases[] = {
        {"a ready speaker", audio, audio, Phase::ready, true},
        {"ready roles lagging behind", audio, DeviceSessionRoles(), Phase::configuring, false},
        {"lagging, though called ready", audio, DeviceSessionRoles(), Phase::ready, false},
        {"degraded", audio, audio, Phase::degraded, false},
        {"stopping", audio, audio, Phase::stopping, false},
        {"a display", display, display, Phase::ready, false},
        {"display and speaker", DeviceSessionRoles::displayAndAudio,
         DeviceSessionRoles::displayAndAudio, Phase::ready, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CleanupHarness h;
        h.controller->updatePending(h.receiver.id, [&](PendingReceiver& record) {
            record.connectionState = sessionState(record, c.active, c.ready, c.phase);
        });
        const DeviceID unknown = DeviceID::random();
        // The unknown id has no record and must drop out of the result without upsetting the
        // answer for the other one.
        const auto ready = h.controller->readyAudioOnlyReceivers({h.receiver.id, unknown});
        EXPECT_EQ(ready.contains(h.receiver.id), c.kept);
        EXPECT_FALSE(ready.contains(unknown));
        // A receiver not asked about is never returned.
        EXPECT_TRUE(h.controller->readyAudioOnlyReceivers({unknown}).empty());
    }
}

// An automatic attempt over the cable whose receiver no longer trusts the
// host ends before pairing: the USB route cools down for 5 s and the
// reconnect is scheduled again.
TEST(ConnectionClosed, AFailedAutomaticCablePairingCoolsTheUSBRouteDown) {
    ConnectionHarness h;
    SimulatedReceiverApp receiver;
    receiver.name = "케이블 iPad";
    h.planOverCable(receiver, USBMuxDevice{9, "SERIAL-9", "USB"});
    receiver.trustedHostKey.reset();  // the app forgot the host
    ASSERT_EQ(h.usb->requests.size(), 1u);
    h.usb->answer(h.connector->tunnelTo(receiver));
    // The tunnel count is part of the condition, so the wait cannot end on an attempt that never
    // used the cable.
    ASSERT_TRUE(h.pumpUntil([&] {
        return !h.controller->hasActivePairing() && !h.reconnect.activeAttempt() &&
               h.connector->tunnels == 1;
    })) << h.status();
    EXPECT_TRUE(h.controller->pending().empty());
    // An automatic attempt ends here without asking the user for a code.
    EXPECT_FALSE(h.state().isShowingCodeEntry);
    EXPECT_TRUE(h.controller->isAutomaticUSBRouteCoolingDown(receiver.id));
    EXPECT_TRUE(h.reconnect.reconnectDelays().contains(receiver.id));
    // Only the main actor is advanced, not the clock, so the cooling is timed there. Exactly 5 s
    // is enough to end it.
    h.mainActor->advance(5s);
    EXPECT_FALSE(h.controller->isAutomaticUSBRouteCoolingDown(receiver.id));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
