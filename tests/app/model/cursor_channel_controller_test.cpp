// The cursor channels on virtual time: a real cursor pipeline over an
// in-process pointer, fake senders and stream sessions, and USB tunnels the
// test answers.
#include "app/model/cursor_channel/cursor_channel_controller.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/input/cursor_transport_recovery_policy.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/input/in_process_pointer_event_source.hpp"
#include "tests/app/model/video_stream_harness.hpp"
#include "tests/support/pending_usb_tunnels.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::FakeVideoStreamSession;

// Exercises the cursor channel controller from setup through recovery, capture visibility, local
// input and pointer warps. A rig joins the controller to a cursor pipeline, and its fakes record
// what the controller asks for and hand back state the test can edit. Time moves through the rig's
// advance(), and work posted to mainActor waits until a test drains it, so the usual rhythm is
// act, drain, check. Tunnel requests, and visibility requests when a session is told to hold them,
// stay open until the test answers, which lets a stop or a newer call land in between.
class FakeCursorSender final : public CursorPacketSending {
public:
    void start() override { ++starts; }
    void send(const CursorPacket& packet) override { packets.push_back(packet); }
    void stop() override { ++stops; }
    // Calls the error callback the controller installed. ASSERT_TRUE leaves just this helper when
    // none is set, so the calling test goes on and fails at its next check.
    void fail(std::errc error = std::errc::connection_refused) {
        ASSERT_TRUE(onError);
        onError(std::make_error_code(error));
    }
    // Judges the last packet alone, in the receiver's own coordinates: the pointer at global
    // (2000, 100) on a display that begins at x = 1920 is shown at (80, 100). Exact float
    // comparison works because the tests use small whole numbers.
    bool shows(float x, float y) const {
        return !packets.empty() && packets.back().x == x && packets.back().y == y &&
               packets.back().pointerType() != CursorPointerType::hidden;
    }
    // False before the first packet too, so a sender that got nothing is neither shown nor hidden.
    bool hidden() const {
        return !packets.empty() && packets.back().pointerType() == CursorPointerType::hidden;
    }

    // Counted instead of flagged, so a second start of the same sender would fail a test that
    // expects exactly 1.
    int starts = 0;
    int stops = 0;
    std::vector<CursorPacket> packets;
    std::string host;
    std::uint16_t port = 0;
    bool overTunnel = false;
};

// Keeps each sender it makes, even after the controller lets go of it. That lets tests read the
// stops of a failed sender, and lets them detect a rebuild by comparing pointers, since an old
// address cannot be reused while it is held.
class FakeCursorSenderFactory final : public CursorSenderFactory {
public:
    std::shared_ptr<CursorPacketSending> makeDatagramSender(const std::string& host,
                                                            std::uint16_t port, ConnectionPolicy,
                                                            const std::optional<NetworkInterface>&,
                                                            CursorPacketProtector) override {
        auto sender = std::make_shared<FakeCursorSender>();
        sender->host = host;
        sender->port = port;
        made.push_back(sender);
        return sender;
    }
    std::shared_ptr<CursorPacketSending> makeTunnelSender(USBMuxTunnel tunnel,
                                                          CursorPacketProtector) override {
        auto sender = std::make_shared<FakeCursorSender>();
        sender->overTunnel = true;
        // Storing the tunnel keeps its socket open. If it were dropped here, the far end would
        // read an end of stream and the USB test would take it for a tunnel the host closed.
        tunnels.push_back(std::move(tunnel));
        made.push_back(sender);
        return sender;
    }
    std::shared_ptr<FakeCursorSender> last() const { return made.empty() ? nullptr : made.back(); }

    std::vector<std::shared_ptr<FakeCursorSender>> made;
    std::vector<USBMuxTunnel> tunnels;
};

constexpr std::uint32_t kMainDisplay = 1;
constexpr std::uint32_t kReceiverDisplay = 700;
// 111 is the Linux value of connection_refused, the default error of fail(), so the expected
// recovery texts end with this sentence.
const std::string kBroken = "시스템 오류가 발생했습니다(오류 111).";

// The controller with one display receiver whose stream captures its
// virtual display at (1920, 0), 1024 × 768, beside the main display.
struct CursorChannelRig {
    // Declared first because later members hold references to it; members are destroyed in reverse
    // order, so it outlives them.
    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    // Gives the tunnel sockets an executor and is not run by these tests. It stands before the
    // members that can store a tunnel, so it outlives their sockets.
    asio::io_context io;
    std::shared_ptr<InProcessPointerEventSource> pointer =
        std::make_shared<InProcessPointerEventSource>();
    // Looked up afresh on each call by both the pipeline and the controller, so a test can remove
    // or restore a display in the middle of a run. A missing entry plays the part of bounds that
    // cannot be read.
    std::map<std::uint32_t, CursorDisplayBounds> bounds{{kMainDisplay, {0, 0, 1920, 1080}},
                                                        {kReceiverDisplay, {1920, 0, 1024, 768}}};
    std::shared_ptr<HostCursorPipeline> pipeline = HostCursorPipeline::create(
        pointer,
        [this](std::uint32_t id) -> std::optional<CursorDisplayBounds> {
            const auto found = bounds.find(id);
            if (found == bounds.end()) return std::nullopt;
            return found->second;
        },
        [this] { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; });
    std::shared_ptr<FakeCursorSenderFactory> senders = std::make_shared<FakeCursorSenderFactory>();
    std::shared_ptr<PendingUSBTunnels> tunnels = std::make_shared<PendingUSBTunnels>();
    HostStatePublisher publisher{*mainActor};

    bool running = true;
    std::map<DeviceID, PendingReceiver> pending;
    std::map<DeviceID, std::shared_ptr<FakeVideoStreamSession>> sessions;
    std::map<DeviceID, std::uint32_t> virtualDisplays;
    std::optional<std::uint32_t> mainDisplay = kMainDisplay;
    // An empty list and no list are different cases: nullopt stands for displays that could not be
    // listed. Empty is enough by default, because the main display is not a virtual one and no
    // substitute has to be found.
    std::optional<std::vector<std::uint32_t>> activeDisplays = std::vector<std::uint32_t>{};
    // The control connection's address. A network cursor channel takes the host from here but its
    // port from the announcement, so 51349 must not turn up in a sender.
    std::optional<ControlEndpoint> endpoint =
        ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
    std::vector<std::pair<DeviceID, ControlMessage>> sent;
    std::vector<std::pair<DeviceID, std::string>> cleanups;
    std::vector<double> holds;
    int touchReleases = 0;
    int grantRevocations = 0;

    // The model's side, on the records, sessions and displays above.
    class FakeCursorDelegate final : public CursorChannelController::Delegate {
    public:
        explicit FakeCursorDelegate(CursorChannelRig& rig) : r_(rig) {}

        bool isRunning() const override { return r_.running; }
        // Hands out the live map, so a record edited by a test is what the controller sees on its
        // next look.
        const std::map<DeviceID, PendingReceiver>& pending() const override { return r_.pending; }
        void send(const DeviceID& id, ControlMessage message) override {
            r_.sent.emplace_back(id, std::move(message));
        }
        // Calls back into the controller while the controller may still be inside the setup that
        // refused the receiver. The channel is stopped first, while the record and the session
        // still exist, and both are erased afterwards.
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            r_.cleanups.emplace_back(id, reason);
            r_.controller->stopCursorChannel(id, true);
            r_.pending.erase(id);
            r_.sessions.erase(id);
        }
        std::optional<ControlEndpoint> remoteEndpoint(const DeviceID&) const override {
            return r_.endpoint;
        }
        std::shared_ptr<VideoStreamSession> streamSession(const DeviceID& id) const override {
            const auto found = r_.sessions.find(id);
            return found == r_.sessions.end() ? nullptr : found->second;
        }
        std::vector<DeviceID> streamReceivers() const override {
            std::vector<DeviceID> ids;
            for (const auto& [id, session] : r_.sessions) ids.push_back(id);
            return ids;
        }
        std::map<DeviceID, std::uint32_t> virtualDisplays() const override {
            return r_.virtualDisplays;
        }
        std::optional<std::uint32_t> mainDisplayID() const override { return r_.mainDisplay; }
        std::optional<std::vector<std::uint32_t>> activeDisplayIDs() const override {
            return r_.activeDisplays;
        }
        void revokeAllRemoteInputGrants() override { ++r_.grantRevocations; }
        void releaseRemoteTouchLease() override { ++r_.touchReleases; }
        void holdHeadPointerFocusUntil(double until) override { r_.holds.push_back(until); }
        void localPointerMoved(double) override {}

    private:
        CursorChannelRig& r_;
    };
    // Takes a rig that is still under construction, which works because the constructor just
    // stores the reference. The controller that calls it is created later, in the rig's
    // constructor body.
    FakeCursorDelegate delegate{*this};
    std::shared_ptr<CursorChannelController> controller;
    DeviceID receiver = DeviceID::random();

    CursorChannelRig() {
        // The pipeline runs before the controller exists, so the first channel already finds it
        // started.
        pipeline->start();
        controller = CursorChannelController::create(
            CursorChannelController::Services{
                *mainActor, clock, *pipeline, senders, tunnels, pointer,
                [this](std::uint32_t id) -> std::optional<CursorDisplayBounds> {
                    const auto found = bounds.find(id);
                    if (found == bounds.end()) return std::nullopt;
                    return found->second;
                }},
            publisher, delegate);
    }
    ~CursorChannelRig() {
        // The controller goes first, while the pipeline, publisher and delegate it refers to are
        // alive. The last drain runs tasks that are still queued before the members they may touch
        // are destroyed.
        controller.reset();
        pipeline->stop();
        mainActor->runUntilIdle();
    }

    // Both clocks move together; every timer that falls due runs.
    void advance(std::chrono::nanoseconds duration) {
        // The clock moves before the timers run, so a callback that reads it sees the end of the
        // step and not its own due time: in advance(10s), a timer due after 100 ms reads 10 s. Use
        // small steps where that reading matters.
        clock.advance(duration);
        mainActor->advance(duration);
    }

    // A display receiver that announced its cursor port with its video token.
    void announce(std::uint16_t port = 50100, bool usb = false) {
        PendingReceiver record = testing::displayReceiverRecord(
            testing::displayReceiverDescriptor(receiver), SymmetricKey(Bytes(32, 0x42)));
        record.videoPort = 50000;
        record.videoSessionToken = Bytes(16, 0x07);
        record.cursorPort = port;
        record.cursorSessionToken = Bytes(16, 0x07);
        if (usb) record.usbDevice = USBMuxDevice{9, "SERIAL9", "USB"};
        // Replaces an earlier record for the same receiver, so a second announcement takes over
        // its port and tokens.
        pending.insert_or_assign(receiver, std::move(record));
        ConnectedDisplaySummary row;
        row.id = receiver;
        // This name opens the status lines the tests compare, so changing it here means changing
        // those texts too.
        row.name = "거실 iPad";
        publisher.publish([&](HostPublishedState& s) { s.connectedDisplays = {row}; });
        virtualDisplays[receiver] = kReceiverDisplay;
    }
    // Installs a new session and replaces any earlier one without telling the controller. Tests
    // call the setup themselves, and one of them swaps the session while a request to the old one
    // is still open.
    std::shared_ptr<FakeVideoStreamSession> stream() {
        VideoStreamSessionRequest request;
        request.displayID = kReceiverDisplay;
        auto session = std::make_shared<FakeVideoStreamSession>(std::move(request));
        sessions[receiver] = session;
        return session;
    }
    // A running channel over the network.
    std::shared_ptr<FakeCursorSender> running_channel() {
        announce();
        stream();
        controller->setupCursorChannel(receiver);
        mainActor->runUntilIdle();
        return senders->last();
    }
    // Returns a reference to the published text, so a before-and-after comparison has to copy it
    // first.
    const std::string& status() const { return publisher.state().statusMessage; }
    // Picks the overlay configurations out of everything sent, in sending order and whoever they
    // were addressed to.
    std::vector<CursorOverlayConfiguration> overlays() const {
        std::vector<CursorOverlayConfiguration> found;
        for (const auto& [to, message] : sent) {
            if (const auto* c = message.getIf<ControlMessage::Kind::cursorOverlayConfiguration>()) {
                found.push_back(c->payload);
            }
        }
        return found;
    }
    // The pointer and the activity event are separate inputs: the pipeline follows the pointer,
    // the controller handles the event. The pointer moves first so that both agree on the
    // position. The kind is left at its default, which the controller treats as a move.
    void localMotion(std::int32_t x, std::int32_t y) {
        pointer->move(x, y);
        InputActivity motion;
        motion.rootX = x;
        motion.rootY = y;
        controller->handleLocalPointerEvent(motion);
        mainActor->runUntilIdle();
    }
};

// The rig is a plain struct apart from the test class, so the table tests can build a fresh one
// for each case.
struct CursorChannelFixture : CursorChannelRig, ::testing::Test {};

// --- setup ---------------------------------------------------------------------------------------

TEST_F(CursorChannelFixture, AnAnnouncementBeforeTheStreamIsBuiltByTheStreamStartOnce) {
    announce(50100);
    // With no session yet, the setup returns without a refusal and leaves the record in place, so
    // the later call can still build the channel.
    controller->setupCursorChannel(receiver);
    EXPECT_TRUE(senders->made.empty()) << "no stream yet";

    stream();
    controller->setupCursorChannel(receiver);
    // There is no drain before this check: over the network the sender is made and started inside
    // the call itself.
    ASSERT_EQ(senders->made.size(), 1u);
    const auto sender = senders->last();
    EXPECT_EQ(sender->host, "127.0.0.1");
    EXPECT_EQ(sender->port, 50100);
    EXPECT_EQ(sender->starts, 1);
    EXPECT_TRUE(controller->hasSender(receiver));
    ASSERT_EQ(overlays().size(), 1u);
    // The token is the announced one, and 1024 and 768 are the size of the receiver display's
    // bounds.
    EXPECT_EQ(overlays().front(),
              (CursorOverlayConfiguration{receiver, Bytes(16, 0x07), 1024, 768, true}));
    EXPECT_EQ(pipeline->geometry(receiver), (CursorSourceGeometry{kReceiverDisplay, 1024, 768}));

    // A repeated announcement while the channel runs changes nothing.
    controller->setupCursorChannel(receiver);
    EXPECT_EQ(senders->made.size(), 1u);
    EXPECT_TRUE(cleanups.empty());
}

// Two outcomes are told apart: a refusal removes the receiver through cleanupReceiver, while a
// missing address keeps it and just sets the status.
TEST_F(CursorChannelFixture, WhatCannotBeBuiltRefusesTheReceiverOrSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(CursorChannelRig&)> edit;
        // Exactly one of refusal and status is set in each case; the check loop dereferences
        // status whenever refusal is empty.
        std::optional<std::string> refusal;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"a USB receiver announcing another port", [](auto& f) { f.announce(51350, true); },
         CursorChannelController::kUSBPortMismatchText, std::nullopt},
        {"a token the cipher cannot take",
         [](auto& f) {
             f.announce();
             // Both tokens are shortened to 15 bytes together, so they still match each other and
             // the length is the one thing wrong.
             f.pending.at(f.receiver).videoSessionToken = Bytes(15, 0x07);
             f.pending.at(f.receiver).cursorSessionToken = Bytes(15, 0x07);
         },
         CursorChannelController::kCipherFailureText, std::nullopt},
        {"no address to send to",
         [](auto& f) {
             f.announce();
             // A Unix path has no host part, so a datagram sender would have no destination.
             f.endpoint = ControlEndpoint{ControlEndpoint::UnixPath{"/tmp/x"}};
         },
         std::nullopt, CursorChannelController::kUnreachableAddressText},
    };
    for (const auto& c : cases) {
        CursorChannelRig f;
        c.edit(f);
        f.stream();
        f.controller->setupCursorChannel(f.receiver);
        f.mainActor->runUntilIdle();
        EXPECT_TRUE(f.senders->made.empty()) << c.what;
        // A failed setup has to clear its building mark, because a receiver marked as building is
        // not set up a second time.
        EXPECT_FALSE(f.controller->isBuilding(f.receiver)) << c.what;
        if (c.refusal) {
            ASSERT_EQ(f.cleanups.size(), 1u) << c.what;
            EXPECT_EQ(f.cleanups.front().second, *c.refusal) << c.what;
        } else {
            EXPECT_TRUE(f.cleanups.empty()) << c.what;
            EXPECT_EQ(f.status(), *c.status) << c.what;
        }
    }
}

// The tunnel's far end sees whether the host kept or closed it.
bool closedByHost(int peer) {
    char byte = 0;
    return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(CursorChannelFixture, OverUSBTheTunnelToTheCursorPortCarriesTheChannel) {
    announce(51351, true);
    stream();
    controller->setupCursorChannel(receiver);
    ASSERT_EQ(tunnels->ports, (std::vector<std::uint16_t>{51351}));
    // The tunnel request is still unanswered, so the channel counts as building and the next setup
    // call must not ask for another tunnel.
    EXPECT_TRUE(controller->isBuilding(receiver));
    controller->setupCursorChannel(receiver);
    EXPECT_EQ(tunnels->requests.size(), 1u) << "one setup at a time";

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The tunnel takes over ends[0], so the test closes just ends[1] itself.
    USBMuxTunnel tunnel(io, asio::local::stream_protocol(), ends[0]);
    tunnels->requests.front()(std::move(tunnel));
    mainActor->runUntilIdle();
    ASSERT_EQ(senders->made.size(), 1u);
    EXPECT_TRUE(senders->last()->overTunnel);
    EXPECT_EQ(overlays().size(), 1u);
    EXPECT_FALSE(closedByHost(ends[1]));
    ::close(ends[1]);
}

// A stop cannot take back a request that is already out, so its answer may arrive later. A late
// tunnel must be closed or its descriptor would leak, and a late failure must not start recovery
// for a channel nobody wants.
TEST_F(CursorChannelFixture, ATunnelThatOpensAfterTheStopIsClosedAndALateFailureDoesNothing) {
    announce(51351, true);
    stream();
    controller->setupCursorChannel(receiver);
    controller->stopCursorChannel(receiver, true);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    tunnels->requests.front()(USBMuxTunnel(io, asio::local::stream_protocol(), ends[0]));
    mainActor->runUntilIdle();
    EXPECT_TRUE(senders->made.empty());
    EXPECT_TRUE(closedByHost(ends[1]));
    ::close(ends[1]);

    controller->setupCursorChannel(receiver);
    controller->stopCursorChannel(receiver, true);
    const std::string before = status();
    // back() is the request of the second setup; the first one was already answered above.
    tunnels->requests.back()(USBMuxFailure{USBMuxError::unavailable()});
    mainActor->runUntilIdle();
    EXPECT_EQ(status(), before);
    EXPECT_FALSE(controller->hasRecoveryTask(receiver));
}

TEST_F(CursorChannelFixture, AFailedTunnelGoesToRecoveryWithItsReason) {
    announce(51351, true);
    stream();
    controller->setupCursorChannel(receiver);
    tunnels->requests.front()(USBMuxFailure{USBMuxError::unavailable()});
    mainActor->runUntilIdle();
    // Just the beginning is compared, since the text of the USB error follows it.
    EXPECT_TRUE(status().starts_with("거실 iPad 커서 통로 자동 복구 중 1/6 · USB 연결 실패: "))
        << status();
    // The first retry is due after 100 ms: at 99 ms there is still one request, and one
    // millisecond later there are two.
    advance(99ms);
    EXPECT_EQ(tunnels->requests.size(), 1u);
    advance(1ms);
    EXPECT_EQ(tunnels->requests.size(), 2u);
}

// --- recovery ------------------------------------------------------------------------------------

TEST(CursorTransportRecoveryPolicy, SixDelaysThenNone) {
    // Attempts count from 1, so 0, -1 and 7 have no delay. Attempt 4 is not listed here, but the
    // give-up test pins it at 1000 ms through its rebuild times.
    const std::pair<int, std::optional<int>> cases[] = {
        {0, std::nullopt}, {1, 100},  {2, 250},          {3, 500},
        {5, 2000},         {6, 3000}, {7, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [attempt, delay] : cases) {
        EXPECT_EQ(CursorTransportRecoveryPolicy::retryDelay(attempt), delay) << attempt;
    }
}

// The attempt count has to survive each rebuild, or a channel that breaks right after starting
// would be retried forever at the shortest delay. It is dropped once a rebuilt channel has run for
// 5 s.
TEST_F(CursorChannelFixture, FailuresCountUpAndAChannelThatRuns5sStartsAgainAtOne) {
    auto sender = running_channel();
    const std::chrono::milliseconds delays[] = {100ms, 250ms, 500ms};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        sender->fail();
        mainActor->runUntilIdle();
        EXPECT_EQ(status(), "거실 iPad 커서 통로 자동 복구 중 " + std::to_string(attempt) +
                                "/6 · " + kBroken);
        EXPECT_FALSE(controller->hasSender(receiver));
        EXPECT_GE(sender->stops, 1) << "the failed sender is stopped";
        advance(delays[attempt - 1]);
        ASSERT_NE(senders->last(), sender) << "rebuilt after the delay";
        sender = senders->last();
    }
    // The 5 s run from the last rebuild, which fell at the end of the loop's final advance: at
    // 4999 ms the count is still 3, at 5000 ms it is gone.
    advance(4999ms);
    EXPECT_EQ(controller->recoveryAttempts(receiver), 3);
    advance(1ms);
    // The count is forgotten, not set to 0, so the next failure is attempt 1 again.
    EXPECT_EQ(controller->recoveryAttempts(receiver), std::nullopt);
    sender->fail();
    mainActor->runUntilIdle();
    EXPECT_EQ(status(), "거실 iPad 커서 통로 자동 복구 중 1/6 · " + kBroken);
}

TEST_F(CursorChannelFixture, TheSeventhFailureInARowGivesUpAndStartsNothing) {
    auto sender = running_channel();
    std::vector<std::uint64_t> rebuilt;
    const std::uint64_t start = clock.continuousNanoseconds();
    for (int attempt = 1; attempt <= 6; ++attempt) {
        // Each rebuilt sender fails at once, well short of the 5 s that would clear the count, so
        // the attempts climb to 6.
        sender->fail();
        mainActor->runUntilIdle();
        while (senders->last() == sender) advance(1ms);
        sender = senders->last();
        rebuilt.push_back((clock.continuousNanoseconds() - start) / 1'000'000);
    }
    // Sums of the delays, exact because the loop steps by 1 ms: 100, +250 = 350, +500 = 850, +1000
    // = 1850, +2000 = 3850, +3000 = 6850.
    EXPECT_EQ(rebuilt, (std::vector<std::uint64_t>{100, 350, 850, 1850, 3850, 6850}));
    sender->fail();
    mainActor->runUntilIdle();
    EXPECT_EQ(status(),
              "거실 iPad 커서 통로를 자동 복구하지 못했습니다. 화면과 소리는 유지됩니다. 기기의 "
              "연결 상태를 확인한 뒤 커서 이동을 다시 선택하세요.");
    EXPECT_FALSE(controller->hasRecoveryTask(receiver));
    advance(10s);
    EXPECT_EQ(senders->last(), sender) << "nothing more is tried by itself";
    // The wait was longer than the 5 s that clear a running channel's count, yet it stays at 6
    // because no channel is running.
    EXPECT_EQ(controller->recoveryAttempts(receiver), 6);
}

TEST_F(CursorChannelFixture, AnOldChannelsErrorAndADisconnectDuringTheWaitDoNothing) {
    auto old = running_channel();
    // Copied before the stop, to stand for an error that was already on its way when the channel
    // was replaced.
    auto onError = old->onError;
    controller->stopCursorChannel(receiver, true);
    controller->setupCursorChannel(receiver);
    auto current = senders->last();
    ASSERT_NE(current, old);
    // The error belongs to the old sender. Acting on it by receiver alone would tear down the new
    // channel, which is working.
    onError(std::make_error_code(std::errc::connection_refused));
    mainActor->runUntilIdle();
    EXPECT_TRUE(controller->hasSender(receiver));
    EXPECT_FALSE(controller->hasRecoveryTask(receiver));

    current->fail();
    mainActor->runUntilIdle();
    ASSERT_TRUE(controller->hasRecoveryTask(receiver));
    controller->stopCursorChannel(receiver, true);
    // Far beyond the 100 ms of the first retry, so a wait that survived the stop would have built
    // another sender by now.
    advance(5s);
    EXPECT_EQ(senders->last(), current);
    EXPECT_EQ(controller->recoveryAttempts(receiver), std::nullopt);
}

// --- the pointer out of the captured video -------------------------------------------------------

TEST_F(CursorChannelFixture, VisibilityTasksFollowTheRecordAndRetryABusyCaptureOnce) {
    announce();
    auto session = stream();
    // Makes the session keep each visibility request open until the test completes it.
    session->holdsCursorVisibility = true;

    controller->setCapturedCursorReceiver(std::nullopt, false);
    mainActor->runUntilIdle();
    EXPECT_TRUE(session->cursorVisibilityRequests.empty()) << "nothing changed";

    // The receiver is the same as before, nullopt; the second argument forces a request even
    // without a change.
    controller->setCapturedCursorReceiver(std::nullopt, true);
    mainActor->runUntilIdle();
    ASSERT_EQ(session->cursorVisibilityRequests, (std::vector<bool>{false}));
    const auto busy = testing::errorOf<HostStreamSessionError>(
        HostStreamSessionErrorCase::captureTransitionInProgress);
    FakeVideoStreamSession::complete(session->cursorVisibilityDones, busy);
    mainActor->runUntilIdle();
    // The retry is due 120 ms after the busy answer, so 119 ms must still show one request.
    advance(119ms);
    EXPECT_EQ(session->cursorVisibilityRequests.size(), 1u);
    advance(1ms);
    ASSERT_EQ(session->cursorVisibilityRequests.size(), 2u) << "retried after 0.12 s";
    FakeVideoStreamSession::complete(session->cursorVisibilityDones, busy);
    mainActor->runUntilIdle();
    advance(1s);
    EXPECT_EQ(session->cursorVisibilityRequests.size(), 2u) << "never a third time";
    // The second busy answer ends the task and removes its entry, so a later call does not find a
    // stale one.
    EXPECT_FALSE(controller->hasVisibilityTask(receiver));

    // Another error ends the task where it stands; a replaced session leaves
    // the entry to its successor.
    controller->setCapturedCursorReceiver(std::nullopt, true);
    mainActor->runUntilIdle();
    // This error is not the busy one, so no retry follows, and the task's entry stays in place.
    FakeVideoStreamSession::complete(
        session->cursorVisibilityDones,
        testing::errorOf<HostStreamSessionError>(HostStreamSessionErrorCase::invalidated));
    mainActor->runUntilIdle();
    EXPECT_TRUE(controller->hasVisibilityTask(receiver));
    controller->setCapturedCursorReceiver(std::nullopt, true);
    mainActor->runUntilIdle();
    // The session is replaced while the old one still owes an answer. Its success then arrives for
    // a session that is no longer current, so it must not clear the entry.
    stream();
    FakeVideoStreamSession::complete(session->cursorVisibilityDones);
    mainActor->runUntilIdle();
    EXPECT_TRUE(controller->hasVisibilityTask(receiver));
}

TEST_F(CursorChannelFixture, ASecondForcedCallCancelsTheFirstCallsRetry) {
    announce();
    auto session = stream();
    session->holdsCursorVisibility = true;
    controller->setCapturedCursorReceiver(std::nullopt, true);
    mainActor->runUntilIdle();
    FakeVideoStreamSession::complete(session->cursorVisibilityDones,
                                     testing::errorOf<HostStreamSessionError>(
                                         HostStreamSessionErrorCase::captureTransitionInProgress));
    mainActor->runUntilIdle();
    // Arrives while the first call is waiting out its 120 ms, so that retry has to be cancelled or
    // it would send an outdated request.
    controller->setCapturedCursorReceiver(std::nullopt, true);
    mainActor->runUntilIdle();
    FakeVideoStreamSession::complete(session->cursorVisibilityDones);
    mainActor->runUntilIdle();
    EXPECT_FALSE(controller->hasVisibilityTask(receiver));
    advance(1s);
    // One request from each forced call; a third would be the cancelled retry.
    EXPECT_EQ(session->cursorVisibilityRequests.size(), 2u) << "the first call's retry is gone";
}

// --- the local mouse and keyboard ----------------------------------------------------------------

TEST_F(CursorChannelFixture, TheHostsOwnEventsChangeNothingAndOtherInputHoldsHeadPointerBack) {
    auto sender = running_channel();
    const std::size_t packets = sender->packets.size();
    InputActivity injected;
    // Marks input the host produced itself. If it counted as local, the host's own pointer moves
    // would be taken for someone using the mouse.
    injected.isInjected = true;
    injected.rootX = 2000;
    injected.rootY = 100;
    controller->handleLocalPointerEvent(injected);
    injected.kind = InputActivityKind::keyPress;
    controller->handleLocalPointerEvent(injected);
    EXPECT_TRUE(holds.empty());
    EXPECT_EQ(sender->packets.size(), packets);

    const double now = static_cast<double>(clock.uptimeNanoseconds()) / 1e9;
    for (const auto kind : {InputActivityKind::keyPress, InputActivityKind::buttonPress,
                            InputActivityKind::buttonRelease}) {
        InputActivity local;
        local.kind = kind;
        controller->handleLocalPointerEvent(local);
    }
    // The clock stands still during the loop, so all three holds end at the same moment, 0.75 s
    // ahead.
    EXPECT_EQ(holds, (std::vector<double>(3, now + 0.75)));
    localMotion(2000, 100);
    EXPECT_EQ(holds.size(), 3u) << "a move does not hold it back";
    EXPECT_TRUE(sender->shows(80, 100)) << "the position is sent at once";
}

TEST_F(CursorChannelFixture, ALocalMoveOntoADisplayWithoutAChannelRepairsItAtMostEvery2s) {
    announce();
    stream();
    endpoint.reset();  // every setup fails for want of an address
    localMotion(2000, 100);
    EXPECT_EQ(status(), CursorChannelController::kUnreachableAddressText);
    // Cleared so that a second attempt is visible: it would write the same text again.
    publisher.publish([](HostPublishedState& s) { s.statusMessage.clear(); });
    // The limit runs from the last attempt: at 1999 ms the move is ignored, and at 2000 ms the
    // channel is tried again. Going to the main display in between does not restart the 2 s.
    advance(1999ms);
    localMotion(2100, 200);
    EXPECT_EQ(status(), "") << "not again within 2 s";
    localMotion(100, 100);
    advance(1ms);
    localMotion(2100, 200);
    EXPECT_EQ(status(), CursorChannelController::kUnreachableAddressText);

    // With an address it is built, and the next move shows the pointer.
    endpoint = ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
    advance(2s);
    localMotion(2100, 200);
    ASSERT_TRUE(controller->hasSender(receiver));
    EXPECT_TRUE(senders->last()->shows(180, 200));
}

TEST_F(CursorChannelFixture, AChannelWithoutItsEndpointGetsItsOverlayAgainOnEachMove) {
    // Without bounds the sender is still built, but there is no size to configure the overlay or
    // the pipeline's geometry with.
    bounds.erase(kReceiverDisplay);
    auto sender = running_channel();
    EXPECT_TRUE(overlays().empty()) << "no bounds, no configuration";
    bounds[kReceiverDisplay] = {1920, 0, 1024, 768};
    localMotion(2000, 100);
    EXPECT_EQ(overlays().size(), 1u);
    EXPECT_TRUE(pipeline->geometry(receiver));
    // The geometry now exists, so this move sends no second configuration; otherwise each mouse
    // move would add a control message.
    localMotion(2001, 100);
    EXPECT_EQ(overlays().size(), 1u) << "the endpoint is there now";
}

TEST_F(CursorChannelFixture, AReceiversOwnMovesHideItsPointerUntil2_5sAfterTheLast) {
    auto sender = running_channel();
    // Moves the pointer without an event to the controller; the pipeline alone forwards the
    // position.
    pointer->move(2000, 100);
    ASSERT_TRUE(sender->shows(80, 100));
    // Each of the receiver's moves restarts the 2.5 s. They come at 0, 1 and 2 s, so the pointer
    // returns at 4.5 s: the loop ends at 3 s, 1499 ms more is still too early, and the last
    // millisecond brings it back.
    for (int second = 0; second < 3; ++second) {
        controller->beginReceiverLocalPointer(receiver);
        EXPECT_TRUE(sender->hidden());
        advance(1s);
        EXPECT_TRUE(sender->hidden()) << "still its own pointer";
    }
    advance(1499ms);
    EXPECT_TRUE(sender->hidden());
    advance(1ms);
    EXPECT_TRUE(sender->shows(80, 100));

    // A local move shows it at once and cancels the restore.
    controller->beginReceiverLocalPointer(receiver);
    localMotion(2010, 110);
    EXPECT_TRUE(sender->shows(90, 110));
    EXPECT_FALSE(controller->hasReceiverLocalPointerRestore());

    // A receiver without a stream changes nothing.
    const std::size_t packets = sender->packets.size();
    // A random id has no session, so it must neither hide the pointer nor start a restore timer.
    controller->beginReceiverLocalPointer(DeviceID::random());
    EXPECT_EQ(sender->packets.size(), packets);
    EXPECT_FALSE(controller->hasReceiverLocalPointerRestore());
}

// --- moving the pointer --------------------------------------------------------------------------

TEST_F(CursorChannelFixture, MovingToAReceiverDisplayBuildsItsChannelAndWarpsAtOnce) {
    announce();
    stream();
    controller->moveCursorToDisplay(receiver);
    ASSERT_TRUE(controller->hasSender(receiver));
    EXPECT_EQ(touchReleases, 1);
    const double now = static_cast<double>(clock.uptimeNanoseconds()) / 1e9;
    // A warp holds the head pointer back for 0.5 s, less than the 0.75 s after a key or button.
    EXPECT_EQ(holds, (std::vector<double>{now + 0.5}));
    const auto position = pointer->currentPosition();
    ASSERT_TRUE(position);
    // The middle of the receiver display: 1920 + 1024 / 2 = 2432 and 768 / 2 = 384 globally, which
    // the receiver gets as (512, 384) in its own coordinates.
    EXPECT_EQ(position->x, 1920 + 512);
    EXPECT_EQ(position->y, 384);
    EXPECT_TRUE(senders->last()->shows(512, 384));
    EXPECT_EQ(status(), "커서를 거실 iPad 화면으로 이동했습니다. 창은 그대로 유지됩니다.");

    // Back to the computer's own monitor: a warp raises no motion the pointer
    // source sees, so the receiver is told at once that the pointer left.
    EXPECT_TRUE(controller->moveCursorToMacMainDisplay());
    EXPECT_TRUE(senders->last()->hidden()) << "the receiver still draws the computer's pointer";
}

TEST_F(CursorChannelFixture, MovesThatCannotBeMadeSayWhy) {
    struct Case {
        const char* what;
        std::function<void(CursorChannelRig&)> edit;
        std::string status;
    };
    const Case cases[] = {
        {"a mirrored receiver",
         [](auto& f) {
             f.publisher.publish([](HostPublishedState& s) {
                 s.connectedDisplays.front().presentationMode = DisplayPresentationMode::mirrored;
             });
         },
         CursorChannelController::kNotExtendedText},
        {"no virtual display yet", [](auto& f) { f.virtualDisplays.clear(); },
         CursorChannelController::kNotExtendedText},
        {"bounds that cannot be read", [](auto& f) { f.bounds.erase(kReceiverDisplay); },
         CursorChannelController::kUnknownBoundsText},
        {"a pointer that does not move", [](auto& f) { f.pointer->setWarpable(false); },
         CursorChannelController::kWarpFailedText},
    };
    for (const auto& c : cases) {
        CursorChannelRig f;
        f.announce();
        f.stream();
        // Applied after the announcement and the stream, because the edits change the row, display
        // and bounds those two set up.
        c.edit(f);
        EXPECT_FALSE(f.controller->moveCursorToDisplay(f.receiver)) << c.what;
        EXPECT_EQ(f.status(), c.status) << c.what;
        // Holds for the pointer that refuses to move as well: a refused warp is not counted.
        EXPECT_EQ(f.pointer->warpCount(), 0) << c.what;
    }
}

TEST_F(CursorChannelFixture, TheMainDisplayIsTheComputersOwnMonitorEvenWhenAVirtualOneIsPrimary) {
    // No virtual display is registered yet, so the main display is taken as it is and the pointer
    // lands in its middle, (960, 540).
    EXPECT_TRUE(controller->moveCursorToMacMainDisplay());
    EXPECT_EQ(pointer->currentPosition()->x, 960);
    EXPECT_EQ(pointer->currentPosition()->y, 540);

    // The host's own display became the primary: the lowest other monitor
    // stands for the computer's, and without one nothing moves.
    virtualDisplays[receiver] = kReceiverDisplay;
    mainDisplay = kReceiverDisplay;
    // Display 700 is listed as virtual and is passed over, which leaves display 1.
    activeDisplays = std::vector<std::uint32_t>{kMainDisplay, kReceiverDisplay};
    EXPECT_EQ(controller->physicalMainDisplayID(), kMainDisplay);
    activeDisplays = std::vector<std::uint32_t>{kReceiverDisplay};
    EXPECT_EQ(controller->physicalMainDisplayID(), std::nullopt);
    EXPECT_FALSE(controller->moveCursorToMacMainDisplay());
    // Without a list no substitute can be chosen, and the answer is none instead of the virtual
    // display.
    activeDisplays.reset();
    EXPECT_EQ(controller->physicalMainDisplayID(), std::nullopt);
}

// Leaves a recovery wait and a pointer restore pending at the same time, so the stop has to cancel
// both and forget the attempt count.
TEST_F(CursorChannelFixture, StopForgetsEveryChannelAndTask) {
    auto sender = running_channel();
    sender->fail();
    mainActor->runUntilIdle();
    controller->beginReceiverLocalPointer(receiver);
    ASSERT_TRUE(controller->hasRecoveryTask(receiver));
    controller->stop();
    EXPECT_FALSE(controller->hasRecoveryTask(receiver));
    EXPECT_FALSE(controller->hasReceiverLocalPointerRestore());
    EXPECT_EQ(controller->recoveryAttempts(receiver), std::nullopt);
    // Outlasts both the 100 ms retry and the 2.5 s restore, so a timer left behind would have
    // fired.
    advance(10s);
    EXPECT_EQ(senders->last(), sender);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
