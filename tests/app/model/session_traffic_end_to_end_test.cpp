/*
 * Sends control messages from admitted receivers and checks what the host records, which sessions
 * it ends and which text the receiver hears. A test admits a simulated receiver, sends through its
 * newest session, then pumps until the messages reach the harness hook, which notes each kind and
 * passes the message on to the dispatcher. Sending only starts the journey, so results are checked
 * after a pump. The flood test runs connections and main actor separately, so that ingress fills
 * while nothing drains it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "tests/app/model/dispatch_harness.hpp"
#include "transport/control/control_message_cases.hpp"

// The road and the dispatcher on virtual time, each receiver a receiver
// pairing session on the far end of a real socket, sending sealed messages.
namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

struct TrafficHarness : DispatchHarness {
    std::vector<Kind> dispatched;

    // A runner passed in here carries the connections separately from the main actor; the flood
    // test needs this to hold back the drain.
    explicit TrafficHarness(std::shared_ptr<ManualTaskRunner> connections = nullptr)
        : DispatchHarness(std::move(connections)) {
        // The kind is noted before the dispatcher runs, so a message that ends its own session is
        // still counted. The hook keeps `this`, so the harness has to stay where it was built.
        onControlMessage = [this](const ControlMessage& message, const DeviceID& sender,
                                  std::uint64_t at) {
            dispatched.push_back(message.kind());
            dispatcher->handleControlMessage(message, sender, at);
        };
    }
    // Takes the newest session, so after a reconnect the messages travel over the new link. The
    // receiver must have had a session already, because back() on an empty list is undefined.
    static void send(SimulatedReceiverApp& app, ControlMessage message) {
        app.sessions.back()->sendSecureMessage(std::move(message));
    }
    std::size_t count(Kind kind) const {
        return static_cast<std::size_t>(std::count(dispatched.begin(), dispatched.end(), kind));
    }
};

// The sample values are arbitrary here: the tests count these messages by kind and do not read the
// numbers back.
ControlMessage statistics() {
    ReceiverStatistics sample;
    sample.roundTripMilliseconds = 8;
    sample.decodeMilliseconds = 3;
    return ControlMessage::make<Kind::statistics>(sample);
}

// Searches the whole list rather than the last entry, so a later reason does not hide the expected
// one. The local copy makes both iterators belong to the same list.
bool heard(const SimulatedReceiverApp& app, const std::string& reason) {
    const auto reasons = app.disconnectReasons();
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

TEST(SessionTraffic, AnAdmittedReceiverDescribesItselfAndAnnouncesItsChannels) {
    TrafficHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::displayAndAudio);
    // Video and cursor must announce the same token; the mismatch case in the next test ends the
    // session.
    const Bytes token(16, 0x5a);
    TrafficHarness::send(receiver,
                         ControlMessage::make<Kind::receiverDescriptor>(
                             DispatchHarness::descriptorOf(receiver, DevicePlatform::iPadOS)));
    TrafficHarness::send(receiver, ControlMessage::make<Kind::receiverReady>(
                                       receiver.id, std::uint16_t{50001}, token));
    TrafficHarness::send(receiver, ControlMessage::make<Kind::cursorChannelReady>(
                                       receiver.id, std::uint16_t{50002}, token));
    // Program audio brings a token of its own, different from the video token, and the session
    // still stands afterwards.
    TrafficHarness::send(receiver, ControlMessage::make<Kind::programAudioReady>(
                                       receiver.id, std::uint16_t{50003}, Bytes(16, 0x11)));
    // A sealed ping of the receiver is answered by the connection itself.
    TrafficHarness::send(receiver, control_message::ping({7, 1}));
    // The audio announcement follows the description and the two other channels, so its arrival
    // means that those have been handled too.
    ASSERT_TRUE(h.pumpUntil([&] { return h.count(Kind::programAudioReady) == 1; }));
    const PendingReceiver* record = h.record(receiver);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->descriptor);
    EXPECT_EQ(record->connectionState.activeRoles(), DeviceSessionRoles::displayAndAudio);
    EXPECT_EQ(record->videoPort, 50001);
    EXPECT_EQ(record->cursorPort, 50002);
    EXPECT_EQ(record->cursorSessionToken, token);
    EXPECT_EQ(record->audioPort, 50003);
    // The exact list also shows that the ping did not reach the dispatcher, and that the kinds
    // arrived in sending order.
    EXPECT_EQ(h.dispatched, (std::vector<Kind>{Kind::receiverDescriptor, Kind::receiverReady,
                                               Kind::cursorChannelReady, Kind::programAudioReady}));
    EXPECT_EQ(h.log.count("startNetworkVideoStream"), 2);  // after the description, the port
    EXPECT_EQ(h.log.count("setupCursorChannel"), 2);
    EXPECT_EQ(h.log.count("startProgramAudioSender"), 1);
}

// Each case gets a fresh harness and a display session, so one breach cannot affect the next.
TEST(SessionTraffic, BreachesEndTheSessionWithTheirText) {
    const Bytes token(16, 0x5a);
    struct Case {
        const char* what;
        // Builders rather than finished messages, because the receiver's id is known only once the
        // case's own receiver exists.
        std::vector<std::function<ControlMessage(const DeviceID&)>> messages;
        std::string status;
        // Whether the receiver is told the status text as its disconnect reason. An invalid
        // goodbye ends the session without one.
        bool notice;
    };
    const Case cases[] = {
        {"echoed speaker test",
         {[](const DeviceID&) { return ControlMessage::make<Kind::speakerTest>(); }},
         "수신 기기가 보낼 수 없는 스피커 시험 명령을 차단했습니다.",
         true},
        {"changed video port",
         {[&](const DeviceID& r) {
              return ControlMessage::make<Kind::receiverReady>(r, std::uint16_t{50001}, token);
          },
          [&](const DeviceID& r) {
              // Same receiver and token as the first announcement; only the port moves, from 50001
              // to 50009, and that alone is the breach.
              return ControlMessage::make<Kind::receiverReady>(r, std::uint16_t{50009}, token);
          }},
         "진행 중인 영상 세션 정보를 바꾸려는 요청을 차단했습니다.",
         true},
        {"token mismatch",
         {[&](const DeviceID& r) {
              return ControlMessage::make<Kind::receiverReady>(r, std::uint16_t{50001}, token);
          },
          [](const DeviceID& r) {
              // Sixteen bytes like the video token, so the length agrees and only the content
              // differs.
              return ControlMessage::make<Kind::cursorChannelReady>(r, std::uint16_t{50002},
                                                                    Bytes(16, 1));
          }},
         "영상과 커서 세션 토큰이 달라 연결을 차단했습니다.",
         true},
        {"invalid goodbye",
         {[](const DeviceID&) { return control_message::disconnect("   "); }},
         "올바르지 않은 연결 종료 통지를 차단했습니다.",
         false},
    };
    for (const auto& c : cases) {
        TrafficHarness h;
        auto receiver = DispatchHarness::app("거실 iPad");
        h.admit(receiver, DeviceSessionRoles::display);
        for (const auto& message : c.messages) TrafficHarness::send(receiver, message(receiver.id));
        ASSERT_TRUE(h.pumpUntil([&] { return h.record(receiver) == nullptr; })) << c.what;
        EXPECT_EQ(h.status(), c.status) << c.what;
        if (c.notice) {
            EXPECT_TRUE(h.pumpUntil([&] { return heard(receiver, c.status); })) << c.what;
        } else {
            // Waits for the link to end before looking, since an empty list checked too early
            // would prove nothing.
            h.pumpUntil([&] { return !receiver.terminations.empty(); }, 10s);
            EXPECT_TRUE(receiver.disconnectReasons().empty()) << c.what;
        }
    }
}

// Shows the ingress limit by letting messages pile up while the main actor stands still, then
// draining once.
TEST(SessionTraffic, AFloodTheMainActorCannotKeepUpWithIsClosed) {
    // The connections on a queue of their own, so that the test decides
    // when the main actor gets to drain.
    auto connections = std::make_shared<ManualTaskRunner>();
    TrafficHarness h(connections);
    // Runs the main actor at every check of the condition, so both sides progress. It serves the
    // connecting and the final goodbye, but not the bursts, where draining would empty the queue
    // under test.
    auto both = [&](const std::function<bool()>& done) {
        return pumpUntil(*connections, [&] {
            h.mainActor->runUntilIdle();
            return done();
        });
    };
    auto receiver = DispatchHarness::app("거실 iPad");
    h.trust(receiver, h.clock.wallNow());
    h.connector->answering = &receiver;
    h.controller->connectReceiver(h.nearby(receiver), false, DeviceSessionRoles::display);
    ASSERT_TRUE(
        both([&] { return h.record(receiver) != nullptr && receiver.sawBeginDeviceSession(); }));
    // Clears leftover main actor work, so that what is queued afterwards comes from the bursts.
    h.mainActor->runUntilIdle();

    // 300 messages that may be neither merged nor shed, in bursts the
    // receiver's own send queue holds, all offered before a drain runs.
    const auto& ingress = h.controller->ingress();
    for (int burst = 1; burst <= 3; ++burst) {
        for (int n = 0; n < 100; ++n) {
            TrafficHarness::send(receiver,
                                 ControlMessage::make<Kind::releaseAllInputs>(Uuid::random()));
        }
        // Pumps the connections alone. Queued and overflowed messages together must reach 100, 200
        // and then 300, which proves that the whole burst arrived before the next one starts.
        ASSERT_TRUE(pumpUntil(*connections, [&] {
            const auto s = ingress.snapshot(receiver.id);
            return s.queuedCount + s.overflowCount == static_cast<std::size_t>(burst) * 100;
        })) << burst;
    }
    // The queue took 256 of the 300: two full bursts and 56 of the third, leaving 100 - 56 = 44
    // over.
    EXPECT_EQ(ingress.snapshot(receiver.id).overflowCount, 44u);
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.record(receiver), nullptr);
    EXPECT_EQ(h.status(), "보안 제어 이벤트가 안전 처리 한도를 넘어 연결을 종료했습니다.");
    // Of the 256 queued messages, 16 reached the dispatcher before the session ended; the other
    // 240 were not dispatched.
    EXPECT_EQ(h.count(Kind::releaseAllInputs), 16u);
    EXPECT_TRUE(both([&] {
        return heard(receiver, "보안 제어 이벤트가 안전 처리 한도를 넘어 연결을 종료했습니다.");
    }));
}

TEST(SessionTraffic, AMessageInTheClosingWindowDoesNotBlockTheNextSession) {
    TrafficHarness h;
    auto receiver = DispatchHarness::app("거실 iPad");
    h.admit(receiver, DeviceSessionRoles::display);
    h.controller->cleanupReceiver(receiver.id, "정리합니다.", true);
    // The goodbye's grace period: the link is up and the receiver still talks.
    TrafficHarness::send(receiver, statistics());
    ASSERT_TRUE(h.pumpUntil([&] { return heard(receiver, "정리합니다."); }));
    // Carries virtual time beyond the grace period, so that the old link is gone before the same
    // receiver is admitted again.
    h.mainActor->advance(600ms);
    ASSERT_TRUE(h.pumpUntil([&] { return !receiver.terminations.empty(); }));
    // The statistics sent during the grace period were dropped and never reached the dispatcher.
    EXPECT_TRUE(h.dispatched.empty());

    // The trusted reconnect, and a stream of statistics.
    h.admit(receiver, DeviceSessionRoles::display);
    // Thirty bursts of ten make 300 messages, as many as in the flood, but each burst is
    // dispatched before the next is sent, so the session survives. One burst that stalls fails the
    // test at its own number.
    for (int burst = 0; burst < 30; ++burst) {
        for (int n = 0; n < 10; ++n) TrafficHarness::send(receiver, statistics());
        const std::size_t expected = static_cast<std::size_t>(burst + 1) * 10;
        ASSERT_TRUE(h.pumpUntil([&] { return h.count(Kind::statistics) == expected; }))
            << "burst " << burst << ": " << h.status();
    }
    EXPECT_NE(h.record(receiver), nullptr);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
