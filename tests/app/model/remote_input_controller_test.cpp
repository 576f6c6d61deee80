/*
 * Drives the remote-input controller with a simulated receiver and checks what input it offers,
 * how grants come and go, which events it admits and what reaches the input poster. Control
 * messages pass through the dispatcher to the controller, admitted input is posted on the
 * injection queue, and selected results return to the main actor. Connections, main actor and
 * injection each have a manual runner, so a test chooses which side moves next. Scenarios that
 * deliver input first admit the receiver, then have a grant issued and acknowledged, because
 * sending reads the current grant.
 */
#include "app/model/remote_input/remote_input_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostkit/input/in_process_input_event_poster.hpp"
#include "tests/app/model/dispatch_harness.hpp"

// The remote-input controller behind the real dispatcher and connection
// road: each receiver a pairing session on the far end of a socket, the
// injection executor on a queue the test runs, the in-process input server
// as what it posts to.
namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessage::Kind;

// The six low bits together: 1 + 2 + 4 + 8 + 16 + 32 = 63. The readiness case with only 1 | 2 | 4
// | 8 offers a part of this set.
constexpr RemoteInputCapabilities kAll{63};

// Member order matters here: the harness is given a callback that writes the controller pointer
// and hands out the delegate, so both are declared before it and destroyed after it.
struct InputRig {
    // The connections on a queue of their own, so the test decides when the
    // main actor drains what a receiver sent.
    std::shared_ptr<ManualTaskRunner> connections = std::make_shared<ManualTaskRunner>();
    // Apart from the main actor's queue, so a test can let posting run while the main actor stands
    // still and see what was sent back.
    std::shared_ptr<ManualTaskRunner> injection = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<InProcessInputEventPoster> poster =
        std::make_shared<InProcessInputEventPoster>();
    std::shared_ptr<RemoteInputInjectionExecutor> executor =
        std::make_shared<RemoteInputInjectionExecutor>(poster, 100, injection);
    // What the model would answer, from the fields below; the connection's
    // part from the harness, once it has made the connection.
    class FakeInputDelegate final : public RemoteInputController::Delegate {
    public:
        explicit FakeInputDelegate(InputRig& rig) : r_(rig) {}

        // Reads the harness's own records, so a change a test makes through updatePending is what
        // the controller sees at its next question.
        const std::map<DeviceID, PendingReceiver>& pending() const override {
            return harness->controller->pending();
        }
        void send(const DeviceID& to, ControlMessage message) override {
            harness->controller->sendToReceiver(to, std::move(message));
        }
        // Goes to the real ingress queue; the rotation test depends on this to see queued input
        // vanish while other messages stay.
        void removeQueuedInput(const DeviceID& from) override {
            harness->controller->ingress().removeQueuedInput(from);
        }
        bool isStreamReadyForInput(const DeviceID& r) const override {
            return r_.streamReady.contains(r);
        }
        bool isDisplayWorkInProgress() const override { return r_.displayWork; }
        bool isPresentationModeTransitionRunning(const DeviceID& r) const override {
            return r_.transitions.contains(r);
        }
        // Two kinds of absence differ: no entry means the receiver has no virtual display, while
        // an entry holding nullopt is a display whose frame is not known.
        std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override {
            return r_.displays;
        }
        // The arrangement as the layout applied it: the main display and
        // each receiver's display where its frame lies.
        DisplayLayout layout() const override {
            // Built anew on each call with a random id, so the main display's id must not be
            // compared between two calls.
            DisplayNode main;
            main.id = DeviceID::random();
            main.size = DisplaySize{1920, 1080};
            main.isPrimary = true;
            DisplayLayout layout{{main}};
            for (const auto& [receiver, frame] : r_.displays) {
                // A display without a frame has no place in the arrangement and is left out,
                // though virtualDisplays() still lists it.
                if (!frame) continue;
                DisplayNode node;
                node.id = receiver;
                // Frames are in floating point and the layout takes whole numbers, hence the
                // rounding. The frame 1920, 0, 1024, 768 becomes a node that begins exactly where
                // the 1920 wide main display ends.
                node.origin = DisplayPoint{std::llround(frame->x), std::llround(frame->y)};
                node.size = DisplaySize{std::llround(frame->width), std::llround(frame->height)};
                layout.displays.push_back(node);
            }
            return layout;
        }
        bool isVirtualDisplayMainDisplay() const override { return r_.virtualDisplayIsMain; }
        // Does nothing, so the authorization stays as the test last put it in the published state.
        void refreshPermissions() override {}
        void beginReceiverLocalPointer(const DeviceID& r) override {
            r_.localPointers.push_back(r);
        }
        void pullFocusedWindow(const DeviceID& r) override { r_.pulls.push_back(r); }
        // Gives the same outcome whatever is asked; the window pulls a test looks at are recorded
        // by pullFocusedWindow instead.
        WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest&) override {
            return WindowTransferOutcome::displayUnavailable;
        }

        // Null until makeInput sets it. The forwarding methods above use it without a check, so
        // none of them may run earlier.
        DispatchHarness* harness = nullptr;

    private:
        InputRig& r_;
    };
    // Made before the controller and gone after it.
    FakeInputDelegate delegate{*this};
    std::shared_ptr<RemoteInputController> input;

    // What the model would answer.
    std::set<DeviceID> streamReady;
    // The controller is not told when this or the other answer fields change. It reads them when
    // it next asks, so a test follows a change with a refresh, a request or an event.
    bool displayWork = false;
    std::set<DeviceID> transitions;
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> displays;
    bool virtualDisplayIsMain = false;
    std::vector<DeviceID> localPointers;
    std::vector<DeviceID> pulls;
    // Message kinds in the order they reached the hook set in the constructor, noted before the
    // dispatcher judges them. Input from send() skips the hook and is not listed.
    std::vector<Kind> dispatched;

    // Has to follow the delegate, the controller pointer and the answer fields, since the callback
    // uses them and members are built in declaration order.
    DispatchHarness h{connections,
                      [this](DispatchHarness& d) -> RemoteInputSeam& { return makeInput(d); }};
    SimulatedReceiverApp receiver = DispatchHarness::app("거실 iPad");

    InputRig() {
        h.onControlMessage = [this](const ControlMessage& message, const DeviceID& sender,
                                    std::uint64_t at) {
            dispatched.push_back(message.kind());
            h.dispatcher->handleControlMessage(message, sender, at);
        };
        // Both input switches and the authorization start on, so a case needs to turn off only
        // what it is about.
        h.set([](HostPublishedState& s) {
            s.touchInputEnabled = true;
            s.accessoryInputEnabled = true;
            s.accessibilityAuthorized = true;
        });
    }

    // The queue's tasks hold the injector, which holds the queue: the
    // safety leases still waiting run out before both go.
    ~InputRig() {
        // Advancing comes first so that delayed tasks fall due; the drain after it runs whatever
        // they queue in turn.
        injection->advance(std::chrono::hours(1));
        injection->runUntilIdle();
    }

    RemoteInputSeam& makeInput(DispatchHarness& d) {
        // Set before the controller is created, so that a question it asks while being built
        // already finds the harness.
        delegate.harness = &d;
        input = RemoteInputController::create(
            RemoteInputController::Services{*d.mainActor, d.clock, executor, d.displays},
            d.publisher, delegate);
        // The harness gets only a reference; the shared pointer in this rig is what keeps the
        // controller alive for it.
        return *input;
    }

    // Moves connections and main actor in turn until the condition holds. An exchange with the
    // receiver crosses between the two queues, so pumping one alone would stall. It also handles
    // waiting messages, so a test that wants them to stay queued must not use it.
    bool both(const std::function<bool()>& done) {
        return pumpUntil(*connections, [&] {
            h.mainActor->runUntilIdle();
            return done();
        });
    }
    // Injection runs first because its reports, such as a failure or a posted touch, are queued to
    // the main actor. There is no second round: work the main actor then hands to injection waits
    // for the next call.
    void runInjection() {
        injection->runUntilIdle();
        h.mainActor->runUntilIdle();
    }

    // A display receiver whose stream shows pictures on an extended display
    // at the right of the main one.
    void admitDisplayReceiver(RemoteInputCapabilities supported = kAll) {
        h.trust(receiver, h.clock.wallNow());
        h.connector->answering = &receiver;
        h.controller->connectReceiver(h.nearby(receiver), false, DeviceSessionRoles::display);
        // A failed assertion leaves only this helper, not the test that called it, so later
        // failures in the same test may merely follow from this one.
        ASSERT_TRUE(both(
            [&] { return h.record(receiver) != nullptr && receiver.sawBeginDeviceSession(); }));
        h.describe(receiver, DevicePlatform::iPadOS, supported);
        // The stream, the frame and the row below are separate conditions for input on a display;
        // the readiness table takes them away one at a time. The display is keyed by its
        // receiver's id.
        streamReady.insert(receiver.id);
        displays[receiver.id] = GlobalDisplayFrame{1920, 0, 1024, 768};
        ConnectedDisplaySummary row;
        row.id = receiver.id;
        row.name = receiver.name;
        h.set([&](HostPublishedState& s) { s.connectedDisplays = {row}; });
    }
    void setPresentation(DisplayPresentationMode mode) {
        h.set([&](HostPublishedState& s) {
            for (auto& row : s.connectedDisplays) row.presentationMode = mode;
        });
    }
    // The receiver's id is given twice, once for itself and once for the display, as a virtual
    // display here goes by its receiver's id. The grant test checks both fields.
    void ask(RemoteInputCapabilities capabilities = kAll) {
        h.dispatch(ControlMessage::make<Kind::inputCapabilityRequest>(
                       RemoteInputCapabilityRequest{receiver.id, receiver.id, capabilities}),
                   receiver);
    }
    // Needs a grant that exists, as the session pointer is not checked. It returns a copy, so a
    // test can keep the old grant and compare it after a rotation.
    RemoteInputGrant grant() const { return input->grantSession(receiver.id)->grant(); }
    void acknowledge() {
        h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(grant().id), receiver);
    }
    // Asked, granted and acknowledged.
    void grantAndAcknowledge() {
        ask();
        // Checked before acknowledging, because acknowledge() reads the grant through this
        // pointer.
        ASSERT_NE(input->grantSession(receiver.id), nullptr);
        acknowledge();
    }
    const std::string& displayStatus() { return h.displays.statuses[receiver.id]; }

    // The grants and revocations the receiver heard, in order.
    std::vector<std::pair<Kind, Uuid>> heardGrants() const {
        // Other messages are skipped, so positions count grants and revocations only: in a list of
        // grant, revocation, grant, index 1 is the revocation.
        std::vector<std::pair<Kind, Uuid>> heard;
        for (const auto& message : receiver.messages) {
            if (const auto* sent = message.getIf<Kind::inputGrant>()) {
                heard.emplace_back(Kind::inputGrant, sent->payload.id);
            } else if (const auto* revoked = message.getIf<Kind::inputGrantRevoked>()) {
                heard.emplace_back(Kind::inputGrantRevoked, revoked->grantID);
            }
        }
        return heard;
    }
    // Waits for at least this many, not exactly this many; what they are and in which order is
    // left to the caller to compare.
    bool hears(std::size_t count) {
        return both([&] { return heardGrants().size() >= count; });
    }

    // Runs on for the life of the rig and does not start over with a new grant. The first event
    // sent carries 1.
    std::uint64_t sequence = 0;
    // Sends under the current grant, so one must exist. It goes straight to the dispatcher, past
    // the connection queue. Unless a time is given, the event counts as received at the main
    // actor's present time, so events sent without advancing that clock share one instant and one
    // budget.
    void send(RemoteInputEvent event, std::optional<std::uint64_t> receivedAt = std::nullopt) {
        const RemoteInputEnvelope envelope{grant().id, ++sequence, receiver.id, std::move(event),
                                           std::nullopt};
        h.dispatcher->handleControlMessage(ControlMessage::make<Kind::input>(envelope), receiver.id,
                                           receivedAt.value_or(h.mainActor->now()));
    }
};

RemoteInputEvent keyEvent(std::uint16_t code, bool down, ModifierKeys modifiers = {}) {
    return RemoteInputEvent{RemoteInputEvent::Key{code, down, modifiers}};
}
RemoteInputEvent touchEvent(const DeviceID& display, InputPhase phase, double x = 0.5) {
    return RemoteInputEvent{RemoteInputEvent::Touch{display, 1, phase, x, 0.5}};
}
// The position is a fraction of the display, not a pixel: 0.5, 0.5 is its middle.
RemoteInputEvent moveTo(const DeviceID& display, double x, double y) {
    return RemoteInputEvent{RemoteInputEvent::PointerMove{display, x, y}};
}
RemoteInputEvent relative(double dx, double dy) {
    return RemoteInputEvent{RemoteInputEvent::RelativePointerMove{dx, dy}};
}

// Takes the description from the error itself, so the expected status follows a change of that
// wording; only the prefix is fixed here.
std::string inputFailed(ProtocolValidationErrorCase error) {
    return std::string("입력 전달 실패: ") +
           std::string(ProtocolValidationError(error).description());
}

// --- readiness ---------------------------------------------------------------------------------

TEST(RemoteInputReadiness, WhatTheHostCanTakeFromAReceiverNow) {
    struct Case {
        const char* name;
        RemoteInputCapabilities supported;
        // Runs after the receiver is fully admitted, so a row describes just its difference from a
        // display that can take everything.
        std::function<void(InputRig&)> arrange;
        RemoteInputCapabilities expected;
    };
    const std::vector<Case> cases{
        {"a ready extended display", kAll, [](InputRig&) {}, kAll},
        {"accessory input off", kAll,
         [](InputRig& r) {
             // The two switches act separately: with this one off touch remains, and with touch
             // off the keyboard and trackpad remain.
             r.h.set([](HostPublishedState& s) { s.accessoryInputEnabled = false; });
         },
         RemoteInputCapabilities::touch},
        {"touch input off", kAll,
         [](InputRig& r) { r.h.set([](HostPublishedState& s) { s.touchInputEnabled = false; }); },
         RemoteInputCapabilities::keyboardAndTrackpad},
        // Pointer movement and clicks without the keyboard: none of the set.
        {"part of keyboard and trackpad", RemoteInputCapabilities{1 | 2 | 4 | 8}, [](InputRig&) {},
         RemoteInputCapabilities::touch},
        {"mirrored",
         kAll,
         [](InputRig& r) { r.setPresentation(DisplayPresentationMode::mirrored); },
         {}},
        {"any display work", kAll, [](InputRig& r) { r.displayWork = true; }, {}},
        // Another display's switch moves a capture, and where this one's
        // input would land with it.
        {"another display switching",
         kAll,
         [](InputRig& r) {
             // The second display gets a row and a running transition, while the receiver asked
             // about has none. An empty answer therefore shows that the transitions of other
             // connected displays count too.
             ConnectedDisplaySummary other;
             other.id = DeviceID::random();
             other.name = "서재 iPad";
             r.h.set([&](HostPublishedState& s) { s.connectedDisplays.push_back(other); });
             r.transitions.insert(other.id);
         },
         {}},
        {"no virtual display", kAll, [](InputRig& r) { r.displays.clear(); }, {}},
        {"no pictures yet", kAll, [](InputRig& r) { r.streamReady.clear(); }, {}},
        {"no input server", kAll, [](InputRig& r) { r.poster->setUsable(false); }, {}},
        {"no row",
         kAll,
         [](InputRig& r) { r.h.set([](HostPublishedState& s) { s.connectedDisplays.clear(); }); },
         {}},
        // A ready input controller gets keyboard and trackpad only, whatever
        // its display state.
        {"input controller", kAll,
         [](InputRig& r) {
             // With stream and display gone, the display's side can offer nothing, as the rows
             // above show; what is still allowed comes from the ready input-controller role.
             r.streamReady.clear();
             r.displays.clear();
             r.h.controller->updatePending(r.receiver.id, [&](PendingReceiver& pending) {
                 // The state is walked through configuring, negotiating and ready in that order,
                 // then replaces the one the connection made.
                 DeviceSessionConnectionState state(DeviceSessionRequest{
                     Uuid::random(), r.receiver.id, DeviceSessionRoles::inputController});
                 state.beginConfiguring();
                 state.negotiate(DeviceSessionRoles::inputController);
                 state.markReady(DeviceSessionRoles::inputController);
                 pending.connectionState = state;
             });
         },
         RemoteInputCapabilities::keyboardAndTrackpad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that switches, transitions and rows changed by one cannot
        // reach the next.
        InputRig rig;
        rig.admitDisplayReceiver(c.supported);
        c.arrange(rig);
        EXPECT_EQ(rig.input->allowedRemoteInputCapabilities(rig.receiver.id), c.expected);
    }
}

// --- grants ------------------------------------------------------------------------------------

TEST(RemoteInputGrants, IssueAcknowledgeKeepResendRotateAndRevoke) {
    // Issued on request, acknowledged, kept for the first 80 s, rotated after.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.ask();
        ASSERT_NE(rig.input->grantSession(rig.receiver.id), nullptr);
        // A copy, still readable once the grant has been rotated away.
        const RemoteInputGrant first = rig.grant();
        EXPECT_EQ(first.capabilities, kAll);
        EXPECT_EQ(first.validForMilliseconds, 120'000u);
        EXPECT_EQ(first.receiverID, rig.receiver.id);
        EXPECT_EQ(first.displayID, rig.receiver.id);
        EXPECT_EQ(rig.displayStatus(), "입력 권한 확인 중");
        rig.acknowledge();
        EXPECT_EQ(rig.displayStatus(), "확장 화면 · 터치 · 키보드/트랙패드");
        ASSERT_TRUE(rig.hears(1));

        // One millisecond short of 80 s, so an unforced issue keeps the grant; the next
        // millisecond makes 80,000 and the same call rotates it. Of the 120,000 ms the grant is
        // valid, 40,000 are then left.
        rig.h.clock.advance(79'999ms);
        rig.input->issueInputGrant(rig.receiver.id, false);
        EXPECT_EQ(rig.grant().id, first.id);
        rig.h.clock.advance(1ms);
        rig.input->issueInputGrant(rig.receiver.id, false);
        const RemoteInputGrant second = rig.grant();
        EXPECT_NE(second.id, first.id);
        ASSERT_TRUE(rig.hears(3));
        // The revocation of the old grant is heard before the new one arrives, so the receiver
        // does not take up the second while still holding the first.
        EXPECT_EQ(rig.heardGrants(),
                  (std::vector<std::pair<Kind, Uuid>>{{Kind::inputGrant, first.id},
                                                      {Kind::inputGrantRevoked, first.id},
                                                      {Kind::inputGrant, second.id}}));
        // Acknowledgement belongs to a single grant and is not carried over to its successor.
        EXPECT_FALSE(rig.input->grantSession(rig.receiver.id)->isAcknowledged());
    }
    // A forced issue resends an unacknowledged grant and rotates an
    // acknowledged one; a late acknowledgement of the old grant changes
    // nothing but the row.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.ask();
        const Uuid first = rig.grant().id;
        // The first grant is not yet acknowledged, so asking again sends the same id a second time
        // and the receiver hears two equal grants.
        rig.ask();
        EXPECT_EQ(rig.grant().id, first);
        ASSERT_TRUE(rig.hears(2));
        EXPECT_EQ(rig.heardGrants()[1], std::make_pair(Kind::inputGrant, first));
        rig.acknowledge();
        rig.ask();
        EXPECT_NE(rig.grant().id, first);
        rig.h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(first), rig.receiver);
        EXPECT_FALSE(rig.input->grantSession(rig.receiver.id)->isAcknowledged());
        EXPECT_EQ(rig.displayStatus(), "입력 권한 확인 중");
    }
    // Readiness lost: revoked with "입력 차단됨"; the request stays and the
    // grant comes back at the next refresh.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        rig.displayWork = true;
        // Changing the flag alone revokes nothing; the refresh is what compares the standing
        // grants with what is allowed now.
        rig.input->refreshInputGrants();
        EXPECT_EQ(rig.input->grantSession(rig.receiver.id), nullptr);
        EXPECT_EQ(rig.displayStatus(), "입력 차단됨");
        // The kept request is what lets the refresh below issue again without the receiver asking
        // a second time.
        EXPECT_TRUE(rig.input->requests().contains(rig.receiver.id));
        rig.displayWork = false;
        rig.input->refreshInputGrants();
        EXPECT_NE(rig.input->grantSession(rig.receiver.id), nullptr);
        EXPECT_EQ(rig.displayStatus(), "입력 권한 확인 중");
    }
    // The streams' revoke-all tells the receiver and keeps the request.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        // Copied now, because after the revocation there is no session left for grant() to read.
        const Uuid id = rig.grant().id;
        rig.input->revokeAllRemoteInputGrants();
        EXPECT_EQ(rig.input->grantSession(rig.receiver.id), nullptr);
        EXPECT_TRUE(rig.input->requests().contains(rig.receiver.id));
        ASSERT_TRUE(rig.hears(2));
        EXPECT_EQ(rig.heardGrants()[1], std::make_pair(Kind::inputGrantRevoked, id));
    }
    // Cleanup forgets request and grant.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        // Goes further than a revocation: the request is dropped as well, so nothing is kept from
        // which a refresh could issue a grant.
        rig.input->receiverRemoved(rig.receiver.id);
        EXPECT_EQ(rig.input->grantSession(rig.receiver.id), nullptr);
        EXPECT_FALSE(rig.input->requests().contains(rig.receiver.id));
    }
}

// Extending a mirrored display issues a grant and the capture refresh that
// follows blocks input before the receiver's confirmation arrives: the late
// confirmation of a grant the host revoked is no unissued one and says
// nothing; one naming a grant never issued is still refused aloud.
TEST(RemoteInputGrants, AConfirmationCrossingItsRevocationIsNoStrangers) {
    constexpr const char* kRefused = "발급하지 않은 입력 권한 확인을 차단했습니다.";
    InputRig rig;
    rig.admitDisplayReceiver();
    rig.ask();
    const Uuid issued = rig.grant().id;
    // A known status text, so that its survival shows the late confirmation was passed over in
    // silence.
    rig.h.set([](HostPublishedState& s) {
        s.statusMessage = "왼쪽 iPad을 독립 확장 화면으로 복원했습니다.";
    });
    rig.displayWork = true;
    rig.input->refreshInputGrants();
    ASSERT_EQ(rig.input->grantSession(rig.receiver.id), nullptr);
    rig.h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(issued), rig.receiver);
    EXPECT_EQ(rig.h.status(), "왼쪽 iPad을 독립 확장 화면으로 복원했습니다.");
    // The late confirmation does not cost the receiver its connection either.
    EXPECT_NE(rig.h.record(rig.receiver), nullptr);

    // An id that was never issued takes the other branch, and the status above is replaced by the
    // refusal.
    rig.h.dispatch(ControlMessage::make<Kind::inputGrantAcknowledgement>(Uuid::random()),
                   rig.receiver);
    EXPECT_EQ(rig.h.status(), kRefused);

    // Once the refresh is over the receiver's new request is granted as ever.
    rig.displayWork = false;
    // No refresh is called after the flag is cleared, so the grant checked next comes from this
    // request.
    rig.ask();
    ASSERT_NE(rig.input->grantSession(rig.receiver.id), nullptr);
    EXPECT_NE(rig.grant().id, issued);
    rig.acknowledge();
    EXPECT_EQ(rig.displayStatus(), "확장 화면 · 터치 · 키보드/트랙패드");
}

// Revoking, rotating or revoking every grant drops only the receiver's
// queued input: a program-audio status, a cursor channel announcement and a
// goodbye queued behind it are still handled.
TEST(RemoteInputGrants, RotationKeepsTheReceiversOtherQueuedMessages) {
    struct Case {
        const char* name;
        std::function<void(InputRig&)> endGrant;
    };
    const std::vector<Case> cases{
        {"rotate", [](InputRig& r) { r.input->issueInputGrant(r.receiver.id, true); }},
        {"revoke", [](InputRig& r) { r.input->revokeInputGrant(r.receiver.id, true); }},
        {"revoke all", [](InputRig& r) { r.input->revokeAllRemoteInputGrants(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        // The cursor channel is announced with the video session's token.
        rig.h.controller->updatePending(rig.receiver.id, [](PendingReceiver& pending) {
            pending.videoPort = 50001;
            // The same sixteen bytes are sent with the cursor channel message below; the two have
            // to agree for the announcement to belong to this video session.
            pending.videoSessionToken = Bytes(16, 0x5a);
        });
        // Drops what was noted while the receiver was being admitted, leaving only the four
        // messages sent next.
        rig.dispatched.clear();
        // These messages travel over the receiver's own session instead of send(), because they
        // must wait in the ingress queue when the grant ends.
        auto& session = *rig.receiver.sessions.back();
        const Uuid grantID = rig.grant().id;
        session.sendSecureMessage(ControlMessage::make<Kind::input>(
            RemoteInputEnvelope{grantID, 1, rig.receiver.id, keyEvent(4, true), std::nullopt}));
        ProgramAudioStatus status;
        status.sessionID = Uuid::random();
        status.receiverID = rig.receiver.id;
        status.phase = ProgramAudioStatusPhase::synchronized;
        status.clockGeneration = Uuid::random();
        status.clockCalibrationID = Uuid::random();
        session.sendSecureMessage(ControlMessage::make<Kind::programAudioStatus>(status));
        session.sendSecureMessage(ControlMessage::make<Kind::cursorChannelReady>(
            rig.receiver.id, std::uint16_t{50002}, Bytes(16, 0x5a)));
        session.sendSecureMessage(ControlMessage::make<Kind::disconnect>("사용자가 종료"));
        const auto& ingress = rig.h.controller->ingress();
        // Pumps the connections alone. With both() the main actor would handle the four messages
        // at once and nothing would be queued when the grant ends.
        ASSERT_TRUE(pumpUntil(*rig.connections,
                              [&] { return ingress.snapshot(rig.receiver.id).queuedCount == 4; }));
        c.endGrant(rig);
        rig.h.mainActor->runUntilIdle();
        // Of the four only the input is gone, and the rest keep the order they were sent in. The
        // goodbye coming last matters, since it removes the receiver's record.
        EXPECT_EQ(rig.dispatched, (std::vector<Kind>{Kind::programAudioStatus,
                                                     Kind::cursorChannelReady, Kind::disconnect}));
        EXPECT_EQ(rig.h.record(rig.receiver), nullptr);
        EXPECT_TRUE(rig.poster->events().empty());
    }
}

TEST(RemoteInputGrants, ReconnectReleasesAndReissues) {
    struct Case {
        const char* name;
        std::function<void(InputRig&)> arrange;
        std::string status;
        bool reissued;
    };
    // The leading number counts the receivers that were released and granted again, here one.
    const std::string done =
        "1대의 눌린 입력을 해제하고 새 입력 권한을 발급했습니다. 화면과 소리는 유지됩니다.";
    const std::vector<Case> cases{
        {"one extended display", [](InputRig&) {}, done, true},
        {"no input server", [](InputRig& r) { r.poster->setUsable(false); },
         "입력을 다시 연결하려면 컴퓨터의 입력 제어 권한이 필요합니다.", false},
        {"both switches off",
         [](InputRig& r) {
             r.h.set([](HostPublishedState& s) {
                 s.touchInputEnabled = false;
                 s.accessoryInputEnabled = false;
             });
         },
         "수신기 터치 또는 키보드·트랙패드 입력을 먼저 켜세요.", false},
        {"mirrored", [](InputRig& r) { r.setPresentation(DisplayPresentationMode::mirrored); },
         "입력 요청을 받은 확장 화면이 없습니다. 수신기에서 입력 다시 연결을 눌러 주세요.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        // Kept for comparison: a reconnect that goes through gives a new id, while a refused one
        // leaves the old grant standing with its id.
        const Uuid before = rig.grant().id;
        c.arrange(rig);
        rig.input->reconnectRemoteInput();
        EXPECT_EQ(rig.h.status(), c.status);
        EXPECT_EQ(rig.grant().id != before, c.reissued);
    }
}

// --- admission and delivery --------------------------------------------------------------------

TEST(RemoteInputAdmission, BudgetsRolesTransitionsAndTheShortcut) {
    const std::string outOfRange = inputFailed(ProtocolValidationErrorCase::invalidInputEvent);
    // 1,000 key downs in a second: 120 posted; the ups all pass.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        // The codes run from 4 to 23 and repeat every 20 events, so n = 23 presses 7 again. The
        // clock does not move, so all thousand fall into the same second; the 120 posted equal six
        // rounds of the twenty codes.
        for (int n = 0; n < 1000; ++n) rig.send(keyEvent(4 + n % 20, true));
        // Releases must pass even with the budget spent, or keys already pressed would stay down.
        // The empty set of held keys below checks this.
        for (int n = 0; n < 20; ++n) rig.send(keyEvent(4 + n, false));
        rig.runInjection();
        const auto events = rig.poster->events();
        const auto downs =
            std::count_if(events.begin(), events.end(), [](const auto& e) { return e.isDown; });
        EXPECT_EQ(downs, 120);
        // Key presses over the budget are reported in the status, unlike the surplus moves in the
        // next block.
        EXPECT_EQ(rig.h.status(), outOfRange);
        EXPECT_TRUE(rig.poster->heldKeys().empty());
    }
    // 181 moves in a second: the last one is dropped without a word.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        rig.h.set([](HostPublishedState& s) { s.statusMessage = "before"; });
        // Moves 0 to 179 use up the 180 allowed and n = 180 is dropped. Asking admission directly
        // posts nothing, so only the verdict and the unchanged status count.
        for (int n = 0; n < 181; ++n) {
            EXPECT_EQ(rig.input->admitRemoteInput(relative(1, 0), rig.receiver.id),
                      n < 180 ? RemoteInputAdmission::admit : RemoteInputAdmission::drop);
        }
        EXPECT_EQ(rig.h.status(), "before");
    }
    // An input controller moves relatively and types; absolute moves and
    // touches are refused.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        // Stream, frame and row stay in place, so the refusals below come from the role and not
        // from a missing display. No grant was issued either: admission is asked here on its own.
        rig.h.controller->updatePending(rig.receiver.id, [&](PendingReceiver& pending) {
            DeviceSessionConnectionState state(DeviceSessionRequest{
                Uuid::random(), rig.receiver.id, DeviceSessionRoles::inputController});
            state.beginConfiguring();
            state.negotiate(DeviceSessionRoles::inputController);
            state.markReady(DeviceSessionRoles::inputController);
            pending.connectionState = state;
        });
        const DeviceID& id = rig.receiver.id;
        EXPECT_EQ(rig.input->admitRemoteInput(relative(1, 1), id), RemoteInputAdmission::admit);
        EXPECT_EQ(rig.input->admitRemoteInput(keyEvent(4, true), id), RemoteInputAdmission::admit);
        EXPECT_EQ(rig.input->admitRemoteInput(moveTo(id, 0.5, 0.5), id),
                  RemoteInputAdmission::reject);
        EXPECT_EQ(rig.input->admitRemoteInput(touchEvent(id, InputPhase::began), id),
                  RemoteInputAdmission::reject);
    }
    // During the receiver's presentation-mode transition only releases pass.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.transitions.insert(rig.receiver.id);
        const DeviceID& id = rig.receiver.id;
        EXPECT_EQ(rig.input->admitRemoteInput(keyEvent(4, true), id), RemoteInputAdmission::reject);
        // The release of a key or a touch is let through so that something pressed before the
        // switch does not stay held during it.
        EXPECT_EQ(rig.input->admitRemoteInput(keyEvent(4, false), id), RemoteInputAdmission::admit);
        EXPECT_EQ(rig.input->admitRemoteInput(touchEvent(id, InputPhase::ended), id),
                  RemoteInputAdmission::admit);
        rig.transitions.clear();
        // With the transition over, mirroring by itself is enough to refuse a key press.
        rig.setPresentation(DisplayPresentationMode::mirrored);
        EXPECT_EQ(rig.input->admitRemoteInput(keyEvent(4, true), id), RemoteInputAdmission::reject);
    }
    // The window-pull shortcut moves the window and posts nothing; without
    // option it is an ordinary M.
    {
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        const ModifierKeys all{ModifierKeys::shift, ModifierKeys::option, ModifierKeys::command};
        rig.send(keyEvent(16, true, all));
        // The release of the shortcut must be swallowed as well; posted alone, it would be a key
        // up without its key down.
        rig.send(keyEvent(16, false, all));
        rig.runInjection();
        EXPECT_EQ(rig.pulls, std::vector<DeviceID>{rig.receiver.id});
        EXPECT_TRUE(rig.poster->events().empty());
        rig.send(keyEvent(16, true, {ModifierKeys::shift, ModifierKeys::command}));
        rig.send(keyEvent(16, false, {ModifierKeys::shift, ModifierKeys::command}));
        rig.runInjection();
        // Still the one pull from before, so the second chord went to the poster as typing.
        EXPECT_EQ(rig.pulls.size(), 1u);
        EXPECT_FALSE(rig.poster->events().empty());
        EXPECT_TRUE(rig.poster->heldKeys().empty());
    }
}

TEST(RemoteInputDelivery, AbsoluteMovesLandOnTheReceiversDisplay) {
    InputRig rig;
    rig.admitDisplayReceiver();
    rig.grantAndAcknowledge();
    rig.send(moveTo(rig.receiver.id, 0.5, 0.5));
    rig.runInjection();
    ASSERT_EQ(rig.poster->events().size(), 1u);
    const GlobalPoint point = rig.poster->events()[0].point;
    // The fraction is scaled by size minus one: 1920 + 0.5 × 1023 = 2431.5 across and 0.5 × 767 =
    // 383.5 down. That way 1.0 lands on 2943, the last column, and not on 2944, just outside the
    // display.
    EXPECT_NEAR(point.x, 1920 + 0.5 * 1023, 0.01);
    EXPECT_NEAR(point.y, 0.5 * 767, 0.01);
    EXPECT_EQ(rig.localPointers, std::vector<DeviceID>{rig.receiver.id});
    EXPECT_GT(rig.input->headPointerFocusUnsafeUntil(), 0.0);
    // Without a frame for the display the injector cannot place it.
    rig.displays[rig.receiver.id] = std::nullopt;
    rig.send(moveTo(rig.receiver.id, 0.5, 0.5));
    rig.runInjection();
    EXPECT_EQ(rig.h.status(),
              "입력 전달 실패: " +
                  std::string(
                      InputInjectionError(InputInjectionErrorCase::unknownDisplay).description()));
}

// Posting goes on without the main actor: only a failure, an absolute move
// and a touch come back to it, and the touch arms its lease there.
TEST(RemoteInputDelivery, OnlyWhatTheModelActsOnComesBackToTheMainActor) {
    InputRig rig;
    rig.admitDisplayReceiver();
    rig.grantAndAcknowledge();
    // Paced as a receiver sends, inside its budget.
    for (int n = 0; n < 20; ++n) {
        rig.send(relative(n % 2 == 0 ? 3 : -3, 1));
        // Moves the receipt time that send() uses, spreading the twenty moves over 200 ms, and
        // runs main actor tasks as they fall due.
        rig.h.mainActor->advance(10ms);
    }
    rig.send(keyEvent(0x04, true));
    rig.send(keyEvent(0x04, false));
    // Counted before injection runs, so an equal count afterwards means that posting the moves and
    // keys queued nothing back.
    const std::size_t waiting = rig.h.mainActor->pendingTaskCount();
    rig.injection->runUntilIdle();
    EXPECT_EQ(rig.h.mainActor->pendingTaskCount(), waiting);
    // Twenty moves plus one key down and one key up.
    EXPECT_EQ(rig.poster->events().size(), 22u);

    rig.send(touchEvent(rig.receiver.id, InputPhase::began));
    rig.injection->runUntilIdle();
    // The touch is posted by now, but the lease is armed by its report, which still waits on the
    // main actor.
    EXPECT_FALSE(rig.input->hasTouchLease());
    rig.h.mainActor->runUntilIdle();
    EXPECT_TRUE(rig.input->hasTouchLease());
    EXPECT_EQ(rig.poster->heldButtons(), std::set<PointerButton>{PointerButton::left});

    rig.poster->setUsable(false);
    // A relative move that succeeds is not reported back, so the status that follows can only come
    // from its failure.
    rig.send(relative(1, 0));
    rig.runInjection();
    EXPECT_EQ(rig.h.status(),
              "입력 전달 실패: " +
                  std::string(
                      InputInjectionError(InputInjectionErrorCase::accessibilityPermissionRequired)
                          .description()));
}

// --- the touch lease ---------------------------------------------------------------------------

TEST(RemoteTouchLease, RenewedByPostedTouchesReleasedWhenTheyStop) {
    const std::string expired = RemoteInputController::kTouchLeaseExpiredText;
    struct Case {
        const char* name;
        std::function<void(InputRig&)> play;
        bool expiresWithText;
    };
    // Runs injection and main actor straight after sending, so the lease is armed or renewed
    // before the case moves the clock.
    auto touch = [](InputRig& r, InputPhase phase) {
        r.send(touchEvent(r.receiver.id, phase));
        r.runInjection();
    };
    const std::vector<Case> cases{
        {"changes every 0.5 s keep the button",
         [&](InputRig& r) {
             touch(r, InputPhase::began);
             // Six renewals at 0.5 s span 3 s, four times the lease of 0.75 s. The final 749 ms
             // stop one millisecond short of expiry, so the button is still held.
             for (int n = 0; n < 6; ++n) {
                 r.h.mainActor->advance(500ms);
                 touch(r, InputPhase::changed);
             }
             r.h.mainActor->advance(749ms);
             r.runInjection();
             EXPECT_EQ(r.poster->heldButtons(), std::set<PointerButton>{PointerButton::left});
         },
         false},
        {"a gap of 0.75 s releases",
         [&](InputRig& r) {
             touch(r, InputPhase::began);
             // Exactly 750 ms is already too long. The release itself goes through the injection
             // queue, so that has to run before the buttons are checked.
             r.h.mainActor->advance(750ms);
             r.runInjection();
             EXPECT_TRUE(r.poster->heldButtons().empty());
         },
         true},
        {"an ended touch needs no lease",
         [&](InputRig& r) {
             touch(r, InputPhase::began);
             touch(r, InputPhase::ended);
             // Well past the 0.75 s lease: one left armed after the touch ended would put its text
             // in the status.
             r.h.mainActor->advance(2s);
             r.runInjection();
         },
         false},
        {"a release message cancels it",
         [&](InputRig& r) {
             touch(r, InputPhase::began);
             // Sent as a control message, so the dispatcher's own path has to both let go of the
             // button and cancel the lease.
             r.h.dispatch(ControlMessage::make<Kind::releaseAllInputs>(Uuid::random()), r.receiver);
             r.h.mainActor->advance(2s);
             r.runInjection();
             EXPECT_TRUE(r.poster->heldButtons().empty());
         },
         false},
        {"a revocation cancels it",
         [&](InputRig& r) {
             touch(r, InputPhase::began);
             // Ending the grant must take the lease along, or its expiry text would appear later
             // for a touch that is already over.
             r.input->revokeInputGrant(r.receiver.id, true);
             r.h.mainActor->advance(2s);
             r.runInjection();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputRig rig;
        rig.admitDisplayReceiver();
        rig.grantAndAcknowledge();
        rig.h.set([](HostPublishedState& s) { s.statusMessage = "before"; });
        c.play(rig);
        // Compares with the expiry text alone, so a case that does not expire may leave some other
        // status; the actual one is printed on failure.
        EXPECT_EQ(rig.h.status() == expired, c.expiresWithText) << rig.h.status();
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
