// The simulated receiver against the host's transport on loopback: a host
// pairing session that resumes a trusted pairing with it (no code, so no
// key stretching), both on one manual runner, so the receiver's timers run
// on virtual time while the sockets are real.
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/sha256.hpp"
#include "core/pairing/qr_pairing_invitation.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/usb/usbmux_client.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "tests/e2e/pairing_rig.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/input/input_script.hpp"
#include "tools/receiver-sim/simulated_usbmuxd.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/cursor/cursor_record_sender.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using testing::SideRecord;

// A host that the simulated receiver already trusts, and that trusts it; or,
// for a first pairing, a host that types the code the receiver shows.
class SimulatedReceiverRig {
public:
    // `overCable`: the host's stream came through the USB cable's tunnel.
    explicit SimulatedReceiverRig(SimulatedReceiver::Options options = {},
                                  bool firstPairing = false, bool overCable = false) {
        // A resumed pairing needs trust on both sides: the receiver's store learns the host's key
        // here, and the host's lookup below returns the receiver's. With firstPairing neither
        // holds, so the pairing has to go through the code.
        if (!firstPairing) store.trustHost(hostID, hostIdentity.signingPublicKey());
        // These settings overwrite whatever the test passed for the same options, and have to be
        // in place before the options are moved into the receiver.
        options.queue = runner;
        options.displayedCode = code;
        options.autoApprove = true;
        receiver = SimulatedReceiver::create(runtime, store, std::move(options));
        // Its lines are said on the runner, which only the test thread runs.
        receiver->onLine = [this](const std::string& line) { shown.push_back(line); };
        // Two ends of one local connection: the host's end is wrapped in a control connection
        // here, and the other is handed to the receiver once the host session has started.
        auto [hostStream, receiverStream] = makeLocalControlStreamPair(runtime.context());
        ControlConnection::Options hostOptions{true, false, ControlConnectionTimeouts::host(), {}};
        hostConnection = ControlConnection::make(runner, hostStream, hostOptions);
        hostSession = HostPairingSession::make(
            hostConnection, runner, hostID, "Brelvane Host · 1A2B", hostIdentity,
            [this, firstPairing](const DeviceID& id) -> std::optional<Bytes> {
                // Answers for this receiver's id alone, so the host doesn't take an unknown device
                // for a trusted one.
                if (!firstPairing && id == store.deviceID()) {
                    return store.identity().signingPublicKey();
                }
                return std::nullopt;
            },
            !firstPairing);
        // Looks at the state before moving it into the record. Typing the code from here lets a
        // first pairing complete without the test doing anything, and a repeated prompt is
        // answered again.
        hostSession->onStateChange = [this](PairingSessionState state) {
            if (state.is<PairingSessionState::AwaitingCodeEntry>()) {
                hostSession->submitPairingCode(code.digits());
            }
            host.states.push_back(std::move(state));
        };
        hostSession->onPaired = [this](PairedPeer peer) { host.peer = std::move(peer); };
        hostSession->onSecureMessage = [this](DeviceID, ControlMessage message) {
            host.messages.push_back(std::move(message));
        };
        hostSession->onTerminated = [this](std::string reason) { host.terminated = reason; };
        hostSession->onRoundTripMeasurement = [this](double ms) { host.roundTrips.push_back(ms); };
        // All handlers are set before the session starts, so no state or message can pass
        // unrecorded.
        hostSession->start();
        receiver->accept(receiverStream, std::nullopt, overCable);
    }
    // Ends both sides while everything their handlers write to still exists: host and shown are
    // declared after the sessions, so they are destroyed before them. The second of virtual time
    // lets timers left by the disconnect run out.
    ~SimulatedReceiverRig() {
        hostSession->cancel();
        receiver->disconnectAll();
        runner->advance(1s);
        runner->runUntilIdle();
    }

    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*runner, done); }
    // True once the host's onPaired has fired, for a resumed and a first pairing alike. Check the
    // result, since much of what follows needs the session.
    bool paired() {
        return pumpUntil([&] { return host.peer.has_value(); });
    }

    // Without an id each call asks for a new session. Passing the id of the open one turns the
    // same message into an upgrade or a repeat.
    void begin(DeviceSessionRoles roles, Uuid id = Uuid::random()) {
        hostSends(ControlMessage::make<Kind::beginDeviceSession>(
            DeviceSessionRequest{id, receiver->deviceID(), roles}));
    }
    // Resumed, with a session begun and what it announced seen.
    void beginSession(DeviceSessionRoles roles) {
        // A failed ASSERT returns from this function only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(paired());
        begin(roles);
        // Moves past the announcements, so the next list holds only newer messages. last() can
        // still find them.
        kindsUpToMarker();
    }
    // Returns once the receiver has handled the message.
    void hostSends(ControlMessage message) {
        // The count is read before sending and has to grow. It grows for refused messages too, so
        // this also works where no answer is due; an answer may still be on its way when this
        // returns.
        const auto before = receiver->hosts().at(0).receivedCount;
        hostSession->sendSecureMessage(std::move(message));
        EXPECT_TRUE(pumpUntil([&] { return receiver->hosts().at(0).receivedCount > before; }));
    }

    // What the host received, statistics left out, up to a marker the
    // receiver sends now: one connection keeps its order, so whatever the
    // receiver sent before the marker has arrived by then.
    std::vector<Kind> kindsUpToMarker() {
        // This kind serves as the marker and is filtered from the result, so a test can't look for
        // it through this list.
        receiver->sendSecureMessage(
            ControlMessage::make<Kind::inputControllerReady>(DeviceID::random()));
        // Markers are counted over the life of the rig, since count() covers the whole history:
        // the third call waits for the third marker and isn't satisfied by the first two.
        const std::size_t wanted = ++markers_;
        EXPECT_TRUE(pumpUntil([&] { return count(Kind::inputControllerReady) >= wanted; }));
        std::vector<Kind> kinds;
        for (std::size_t i = seen_; i < host.messages.size(); ++i) {
            const auto kind = host.messages[i].kind();
            // Statistics come from a timer and would turn up in the list whenever a test moves
            // time; tests that care about them use count().
            if (kind != Kind::statistics && kind != Kind::inputControllerReady) {
                kinds.push_back(kind);
            }
        }
        // The next call starts here, so each message is listed at most once.
        seen_ = host.messages.size();
        return kinds;
    }

    // Counts from the start of the connection, including messages that kindsUpToMarker() has
    // already passed.
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& message : host.messages) n += message.kind() == kind ? 1 : 0;
        return n;
    }
    template <Kind K>
    const ControlMessage::Case<K>* last() const {
        // Searches from the newest. The result points into host.messages, so a test that goes on
        // to receive more should copy it first, as most callers do by dereferencing at once.
        for (auto it = host.messages.rbegin(); it != host.messages.rend(); ++it) {
            if (auto* found = it->getIf<K>()) return found;
        }
        return nullptr;
    }

    // Fixed, so tests can spell out the lines it is shown in.
    const PairingCode code{402'117};
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    ReceiverTrustStore store;
    DeviceIdentity hostIdentity;
    DeviceID hostID = DeviceID::random();
    std::shared_ptr<SimulatedReceiver> receiver;
    std::shared_ptr<ControlConnection> hostConnection;
    std::shared_ptr<HostPairingSession> hostSession;
    SideRecord host;
    std::vector<std::string> shown;

private:
    std::size_t markers_ = 0;
    std::size_t seen_ = 0;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Ports in socket addresses are in network byte order.
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

// Sends one UDP datagram from a throwaway socket. Nothing reports its arrival, so a test has to
// wait for its effect on the receiver. The default payload is for tests that want something that
// is not a valid record.
void sendDatagram(std::uint16_t port, const Bytes& datagram = Bytes(64, 0)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto to = loopback(port);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    ::close(fd);
}

// The system completes a connection as soon as the port is listening, before the program accepts
// it, so this works without running the receiver's queue.
bool acceptsTcp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto to = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return connected;
}

TEST(SimulatedReceiver, DescribesItselfThenAnnouncesTheChannelsItOpened) {
    SimulatedReceiverRig rig;
    ASSERT_TRUE(rig.paired());
    EXPECT_TRUE(rig.kindsUpToMarker().empty()) << "nothing is announced before a session";

    // Both roles at once give the full list, and its order is part of the check: the descriptor
    // comes first and the audio channel last.
    rig.begin(DeviceSessionRoles::displayAndAudio);
    EXPECT_EQ(
        rig.kindsUpToMarker(),
        (std::vector<Kind>{Kind::receiverDescriptor, Kind::receiverReady, Kind::cursorChannelReady,
                           Kind::inputCapabilityRequest, Kind::programAudioReady}));

    const auto& descriptor = rig.last<Kind::receiverDescriptor>()->payload;
    EXPECT_EQ(descriptor.id, rig.receiver->deviceID());
    EXPECT_NO_THROW(descriptor.validate());
    EXPECT_EQ(descriptor.capabilities.compatibilityTier, ReceiverCompatibilityTier::current);
    EXPECT_EQ(descriptor.capabilities.maximumStreamPixelDimension, 2732);

    const auto* video = rig.last<Kind::receiverReady>();
    const auto* cursor = rig.last<Kind::cursorChannelReady>();
    const auto* audio = rig.last<Kind::programAudioReady>();
    EXPECT_EQ(video->receiver, rig.receiver->deviceID());
    EXPECT_EQ(video->videoSessionToken.size(), 16u);
    // The cursor channel belongs to the video session and shares its token, while audio has one of
    // its own, checked below.
    EXPECT_EQ(cursor->videoSessionToken, video->videoSessionToken);
    EXPECT_EQ(audio->audioSessionToken.size(), 16u);
    EXPECT_NE(audio->audioSessionToken, video->videoSessionToken);
    // Fatal, unlike the audio port's check, because the sockets below are opened on these two
    // ports.
    ASSERT_NE(video->videoPort, 0);
    ASSERT_NE(cursor->cursorPort, 0);
    EXPECT_NE(audio->audioPort, 0);

    // Each announced port is a socket that is really there: the video's TCP
    // half takes a connection, the cursor channel reads, and drops what does
    // not open as a cursor record.
    EXPECT_TRUE(acceptsTcp(video->videoPort));
    sendDatagram(cursor->cursorPort);
    sendDatagram(cursor->cursorPort);
    // The channel decides on the receiver's queue, which the test runs.
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.receiver->hosts().at(0).cursorDropped == 2; }));
    // The receiver's own record of this host has to agree with what it announced over the wire.
    const auto record = rig.receiver->hosts().at(0);
    EXPECT_EQ(record.hostID, rig.hostID);
    EXPECT_EQ(record.videoPort, video->videoPort);
    EXPECT_EQ(record.videoSessionToken, video->videoSessionToken);
    EXPECT_EQ(record.cursorPort, cursor->cursorPort);
    EXPECT_EQ(record.audioPort, audio->audioPort);
    EXPECT_EQ(record.audioSessionToken, audio->audioSessionToken);
}

// Runs each platform and role in a rig of its own, since the hardware is fixed when the receiver
// is created, and compares the complete list, so an announcement too many fails as well as a
// missing one.
TEST(SimulatedReceiver, AnnouncesOnlyTheRolesItServes) {
    struct Case {
        const char* what;
        DevicePlatform platform;
        DeviceSessionRoles roles;
        std::vector<Kind> expected;
    };
    const std::vector<Case> cases = {
        {"display",
         DevicePlatform::iPadOS,
         DeviceSessionRoles::display,
         {Kind::receiverDescriptor, Kind::receiverReady, Kind::cursorChannelReady,
          Kind::inputCapabilityRequest}},
        {"audio",
         DevicePlatform::iPadOS,
         DeviceSessionRoles::audio,
         {Kind::receiverDescriptor, Kind::programAudioReady}},
        // A Mac plays no speaker role.
        {"macOS asked for both",
         DevicePlatform::macOS,
         DeviceSessionRoles::displayAndAudio,
         {Kind::receiverDescriptor, Kind::receiverReady, Kind::cursorChannelReady,
          Kind::inputCapabilityRequest}},
        // Its camera and microphone, ready for a calibration.
        {"calibration sensor",
         DevicePlatform::iOS,
         DeviceSessionRoles::calibrationSensor,
         {Kind::receiverDescriptor, Kind::referenceCalibrationSensorReady}},
    };
    for (const auto& c : cases) {
        SimulatedReceiver::Options options;
        options.hardware.platform = c.platform;
        SimulatedReceiverRig rig(options);
        ASSERT_TRUE(rig.paired()) << c.what;
        rig.begin(c.roles);
        EXPECT_EQ(rig.kindsUpToMarker(), c.expected) << c.what;
    }
}

TEST(SimulatedReceiver, AnswersAnUpgradeAndARepeatedRequestOfTheSameSession) {
    SimulatedReceiverRig rig;
    ASSERT_TRUE(rig.paired());
    const auto session = Uuid::random();
    // The id is kept and used again below; it is what tells an upgrade or a repeat from a new
    // session.
    rig.begin(DeviceSessionRoles::display, session);
    rig.kindsUpToMarker();
    // Copied, because these are compared with later announcements after more messages have
    // arrived.
    const auto firstVideo = *rig.last<Kind::receiverReady>();
    const auto firstCursor = *rig.last<Kind::cursorChannelReady>();

    // Another receiver's request, or a malformed one, is no request.
    rig.hostSends(ControlMessage::make<Kind::beginDeviceSession>(
        DeviceSessionRequest{Uuid::random(), DeviceID::random(), DeviceSessionRoles::audio}));
    // The first request names another device, this one a default-made session id. Both are counted
    // as received, which lets hostSends return, yet neither is answered or disturbs the open
    // session.
    rig.hostSends(ControlMessage::make<Kind::beginDeviceSession>(
        DeviceSessionRequest{Uuid{}, rig.receiver->deviceID(), DeviceSessionRoles::audio}));
    EXPECT_TRUE(rig.kindsUpToMarker().empty());

    // Taking the speaker away is no upgrade.
    rig.begin(DeviceSessionRoles::audio, session);
    EXPECT_EQ(rig.kindsUpToMarker(), std::vector<Kind>{Kind::deviceSessionRoleUpgradeResult});
    const auto& refused = rig.last<Kind::deviceSessionRoleUpgradeResult>()->payload;
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.failure, DeviceSessionRoleUpgradeFailure::invalidTransition);

    // Keeps the display and adds audio, so only the result and the new channel are sent. The
    // descriptor, video and cursor are not repeated.
    rig.begin(DeviceSessionRoles::displayAndAudio, session);
    EXPECT_EQ(rig.kindsUpToMarker(),
              (std::vector<Kind>{Kind::deviceSessionRoleUpgradeResult, Kind::programAudioReady}));
    const auto& accepted = rig.last<Kind::deviceSessionRoleUpgradeResult>()->payload;
    EXPECT_TRUE(accepted.accepted);
    EXPECT_EQ(accepted.request.roles, DeviceSessionRoles::displayAndAudio);
    // Checks the answer against the id of the session it should belong to.
    EXPECT_NO_THROW(accepted.validate(session));
    const auto audio = *rig.last<Kind::programAudioReady>();

    // Asked again, it re-announces what is open, unchanged.
    rig.begin(DeviceSessionRoles::displayAndAudio, session);
    EXPECT_EQ(rig.kindsUpToMarker(),
              (std::vector<Kind>{Kind::receiverReady, Kind::cursorChannelReady,
                                 Kind::programAudioReady}));
    EXPECT_EQ(*rig.last<Kind::receiverReady>(), firstVideo);
    EXPECT_EQ(*rig.last<Kind::cursorChannelReady>(), firstCursor);
    EXPECT_EQ(*rig.last<Kind::programAudioReady>(), audio);

    // A new session is described and opened afresh, and asks for input again.
    rig.begin(DeviceSessionRoles::display);
    EXPECT_EQ(rig.kindsUpToMarker(),
              (std::vector<Kind>{Kind::receiverDescriptor, Kind::receiverReady,
                                 Kind::cursorChannelReady, Kind::inputCapabilityRequest}));
    EXPECT_NE(rig.last<Kind::receiverReady>()->videoSessionToken, firstVideo.videoSessionToken);
}

TEST(SimulatedReceiver, ItsUserReachesTheHostOnTheAudioChannelsBinding) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::audio));
    const auto ready = *rig.last<Kind::programAudioReady>();
    // No sound started yet: a play request has no session to name.
    rig.receiver->requestPlaybackState(ProgramAudioPlaybackState::paused);
    // A skin request needs only the audio channel's token, which already exists, so it goes out
    // where the playback request before it can't.
    rig.receiver->requestSkin(SpeakerSkinStyle::ocean);
    // Seeing the request arrive before sending the marker keeps it on the right side of the
    // marker. The list below then shows that the playback request was not sent at all.
    ASSERT_TRUE(
        rig.pumpUntil([&] { return rig.count(Kind::speakerSkinGroupSelectionRequest) > 0; }));
    EXPECT_EQ(rig.kindsUpToMarker(), std::vector<Kind>{Kind::speakerSkinGroupSelectionRequest});
    const auto request = rig.last<Kind::speakerSkinGroupSelectionRequest>()->payload;
    EXPECT_EQ(request.receiverID, rig.receiver->deviceID());
    EXPECT_EQ(request.audioSessionToken, ready.audioSessionToken);
    EXPECT_EQ(request.skin, SpeakerSkinStyle::ocean);

    const Uuid session = Uuid::random();
    // Names this receiver and the token it announced for audio. It supplies the session id that
    // the earlier playback request lacked.
    rig.hostSends(ControlMessage::make<Kind::programAudio>(
        ProgramAudioControl{ProgramAudioControl::Start{{session,
                                                        rig.receiver->deviceID(),
                                                        ready.audioSessionToken,
                                                        9,
                                                        {1.0, 1.0},
                                                        1.0,
                                                        430,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        0}}}));
    rig.receiver->requestGroupVolume(0.4);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::programAudioRemoteCommand) > 0; }));
    // The status answers the start, so it comes ahead of the volume command, which was asked for
    // afterwards.
    EXPECT_EQ(rig.kindsUpToMarker(),
              (std::vector<Kind>{Kind::programAudioStatus, Kind::programAudioRemoteCommand}));
    const auto command = rig.last<Kind::programAudioRemoteCommand>()->payload;
    EXPECT_NO_THROW(command.validate());
    // The command carries the id given in the start, so the host can tell which playback it is
    // about.
    EXPECT_EQ(command.sessionID, session);
    EXPECT_EQ(command.requestedGroupVolume, 0.4);
}

// A device has one clock: a host that carries its device clock's calibration
// over to program audio must find both running as far ahead of its own.
TEST(SimulatedReceiver, ItsDeviceClockRunsAsFarAheadAsItsProgramAudioClock) {
    SimulatedReceiver::Options options;
    // The same offset has to show on both clocks: 7 ms is the 7'000'000 ns of kAhead.
    options.clockOffsetMilliseconds = 7;
    SimulatedReceiverRig rig(std::move(options));
    ASSERT_TRUE(rig.paired());
    const Uuid deviceSession = Uuid::random();
    rig.begin(DeviceSessionRoles::audio, deviceSession);
    rig.kindsUpToMarker();
    const DeviceID id = rig.receiver->deviceID();
    constexpr std::uint64_t kAhead = 7'000'000;

    // The device clock reads the process's clock.
    const std::uint64_t probed = SystemClock().uptimeNanoseconds();
    rig.hostSends(ControlMessage::make<Kind::deviceClock>(
        DeviceClockControl::probe({deviceSession, id, Uuid::random(), 1, probed})));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::deviceClockReply) > 0; }));
    // Taken once the reply is here, so it is later than the moment the receiver stamped the probe.
    const std::uint64_t answered = SystemClock().uptimeNanoseconds();
    const auto device = rig.last<Kind::deviceClockReply>()->payload;
    EXPECT_GE(device.receiverReceivedNanoseconds, probed + kAhead);
    EXPECT_LE(device.receiverReceivedNanoseconds, answered + kAhead);

    // Program audio reads the rig's virtual time, which stands still here.
    const auto ready = *rig.last<Kind::programAudioReady>();
    const Uuid session = Uuid::random();
    // The probe below names this session, so the start has to be handled first.
    rig.hostSends(
        ControlMessage::make<Kind::programAudio>(ProgramAudioControl{ProgramAudioControl::Start{
            {session, id, ready.audioSessionToken, 9, {1.0, 1.0}, 1.0, 430, {}, {}, {}, {}, 0}}}));
    // Virtual time moves only by advance(), so the stamp can be checked exactly: this value plus
    // 7'000'000 ns.
    const std::uint64_t now = rig.runner->now();
    rig.hostSends(ControlMessage::make<Kind::programAudio>(
        ProgramAudioControl{ProgramAudioControl::ClockProbe{
            {session, id, ready.audioSessionToken, Uuid::random(), 1, now}}}));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::programAudioClockReply) > 0; }));
    EXPECT_EQ(rig.last<Kind::programAudioClockReply>()->payload.receiverReceivedNanoseconds,
              now + kAhead);
}

TEST(SimulatedReceiver, ShowsTheSkinGroupItJoinedAndTheSkinsItWears) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::audio));
    const Bytes token = rig.last<Kind::programAudioReady>()->audioSessionToken;
    const DeviceID self = rig.receiver->deviceID();
    // The two selections differ only in the group's size and the random command id, so the size
    // decides which one is shown.
    auto selection = [&](std::uint8_t count) {
        return ControlMessage::make<Kind::speakerSkinGroupSelection>(
            SpeakerSkinGroupSelectionCommand{Uuid::random(), self, token,
                                             SpeakerSkinStyle::graphite, count, 1500});
    };
    rig.hostSends(ControlMessage::make<Kind::speakerSkinGroupContext>(
        SpeakerSkinGroupContext{self, token, 2}));
    rig.hostSends(selection(5));  // a group of five is refused unseen
    // Messages are handled in order, so once the line for two speakers is there, the selection for
    // five has been dealt with and its missing line means it was refused.
    rig.hostSends(selection(2));
    // Compares whole lines; nothing before or after the text is allowed.
    auto shows = [&](const std::string& line) {
        return std::find(rig.shown.begin(), rig.shown.end(), line) != rig.shown.end();
    };
    ASSERT_TRUE(
        rig.pumpUntil([&] { return shows("skin: graphite for 2 speakers, fading 1500 ms"); }));
    EXPECT_TRUE(shows("skin group: 2 speakers"));
    EXPECT_FALSE(shows("skin: graphite for 5 speakers, fading 1500 ms"));
}

TEST(SimulatedReceiver, SendsStatisticsEveryQuarterSecondOfVirtualTime) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    // The session began without any virtual time passing, so no interval has ended yet.
    EXPECT_EQ(rig.count(Kind::statistics), 0u);

    // Exactly one interval. The second that follows adds four more, which makes five in all.
    rig.runner->advance(250ms);
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::statistics) == 1; }));
    rig.runner->advance(1s);
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::statistics) == 5; }));
    // Flushes the connection up to a marker, so a sixth report already on its way would be counted
    // by the next check.
    rig.kindsUpToMarker();
    EXPECT_EQ(rig.count(Kind::statistics), 5u);
    // Nothing was streamed: the figures say so, per interval.
    const auto& statistics = rig.last<Kind::statistics>()->payload;
    EXPECT_EQ(statistics.framesEnqueued, 0);
    EXPECT_EQ(statistics.packetsLost, 0);
    EXPECT_FALSE(rig.host.terminated);
}

// Streams real packets to the announced port, sealed the way the host would seal them, and checks
// both the confirmation and the frame count in the next statistics.
TEST(SimulatedReceiver, ConfirmsTheStreamAndCountsTheFramesItReallyReceived) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    const auto ready = *rig.last<Kind::receiverReady>();
    // The host's half of the stream: the pairing's video key, the announced token.
    test::VideoStreamFixture stream;
    // The fixture comes with its own key and token. These two are replaced first, because the
    // stream id, the protector and the authenticator below are all derived from them; leaving one
    // as it was would make the packets disagree with what the receiver expects.
    stream.videoKey = rig.host.peer->sessionKeys.hostToReceiverVideo;
    stream.token = ready.videoSessionToken;
    stream.streamID = StreamIdentifier::make(stream.token);
    stream.protector = VideoFrameProtector(stream.videoKey, stream.streamID);
    stream.authenticator = VideoPacketAuthenticator(stream.videoKey, stream.token);
    // The port and token are the ones the receiver announced, and the receiver id is its own.
    const StreamConfiguration configuration{Uuid::random(),
                                            rig.receiver->deviceID(),
                                            DisplayMode{1920, 1080, 1.0, 60},
                                            VideoCodec::hevc,
                                            20'000'000,
                                            ready.videoPort,
                                            stream.token,
                                            VideoColorMode::sdr};
    // Returns once the configuration has been handled, so the receiver knows the stream before the
    // first packet is sent.
    rig.hostSends(ControlMessage::make<Kind::streamConfiguration>(configuration));

    // One key unit cut into packets. They go by UDP, so the test waits for the confirmation before
    // it moves time on.
    for (const auto& packet : stream.packets(test::VideoStreamFixture::keyUnit(3'000), 0, 1)) {
        sendDatagram(ready.videoPort, packet.encoded());
    }
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::streamConfigurationReady) == 1; }));
    EXPECT_EQ(rig.last<Kind::streamConfigurationReady>()->configurationID,
              configuration.configurationID);
    // One statistics interval. Its report counts the single unit above as one frame, however many
    // packets carried it.
    rig.runner->advance(250ms);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::statistics) == 1; }));
    EXPECT_EQ(rig.last<Kind::statistics>()->payload.framesEnqueued, 1u);
}

TEST(SimulatedReceiver, HeartbeatsAreAnsweredBelowTheSessions) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));

    // A sealed ping from the receiver is the host connection's to answer.
    rig.receiver->sendSecureMessage(ControlMessage::make<Kind::ping>(7u, rig.runner->now()));
    EXPECT_TRUE(rig.kindsUpToMarker().empty());
    EXPECT_EQ(rig.count(Kind::ping), 0u);
    // And the host's own heartbeats come back from the receiver's.
    rig.runner->advance(2s);
    EXPECT_TRUE(rig.pumpUntil([&] { return !rig.host.roundTrips.empty(); }));
    EXPECT_EQ(rig.count(Kind::pong), 0u);
    EXPECT_FALSE(rig.host.terminated);
}

TEST(SimulatedReceiver, StoppingSaysGoodbyeWithItsReason) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::displayAndAudio));

    // The reason has to reach the host as a message before the connection goes, so the test looks
    // for the disconnect first and for the end of the session afterwards.
    rig.receiver->disconnectAll();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.count(Kind::disconnect) == 1; }));
    EXPECT_EQ(rig.last<Kind::disconnect>()->reason, SimulatedReceiver::kStopReason);
    rig.runner->advance(1s);
    // Asks with a zero wait and pumps between tries. A blocking wait would hold the thread that
    // has to run the receiver's queue.
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.receiver->waitUntilAllEnded(0ms); }));
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.host.terminated.has_value(); }));
    const auto records = rig.receiver->hosts();
    // The record outlives the connection and is marked as ended, not removed.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].ended.has_value());
}

// The host declines to resume before it asks for the code, and the pairing
// publishes the code again then: the screen still shows the one code, and
// scripts read one pair of code lines per pairing.
TEST(SimulatedReceiver, AFirstPairingShowsItsCodeLinesOnce) {
    // Untrusted on both sides, so the host has to ask for the code, which the rig's state handler
    // types.
    SimulatedReceiverRig rig({}, true);
    ASSERT_TRUE(rig.paired());
    // At least once, since the host may report this state more than once in one pairing.
    EXPECT_GE(rig.host.count<PairingSessionState::AwaitingCodeEntry>(), 1u);
    std::vector<std::string> codeLines;
    // Picks out only the two kinds of code line, so other lines the receiver says don't matter. A
    // repeated code would make the list longer than two and fail.
    std::copy_if(rig.shown.begin(), rig.shown.end(), std::back_inserter(codeLines),
                 [](const std::string& line) {
                     return line.starts_with("pairing code: ") ||
                            line.starts_with("QUORVEL-PAIRING-CODE ");
                 });
    // The first form is spaced for reading, 402 117; the second keeps the digits together for
    // scripts.
    EXPECT_EQ(codeLines,
              (std::vector<std::string>{"pairing code: 402 117", "QUORVEL-PAIRING-CODE 402117"}));
}

TEST(SimulatedReceiver, AnswersAScannedInvitationAndPairsOnlyWithItsHost) {
    // One instant serves for making, reading and verifying the invitation, so the time the test
    // takes can't affect any check that depends on it.
    const auto now = std::chrono::system_clock::now();
    DeviceIdentity invitingHost;
    const auto invitation = QRPairingInvitation::make(invitingHost.signingPublicKey(), now);
    SimulatedReceiver::Options options;
    // Goes through the URL, as a scan would, so the receiver knows only what the URL carries.
    options.qrInvitation = QRPairingInvitation::fromPairingURL(invitation.pairingURL(now), now);

    // The rig's host is not the one whose invitation was scanned: the right
    // code is typed, and still the receiver pairs with no other host.
    SimulatedReceiverRig rig(options, true);
    // The receiver answers the invitation whichever host connects. The two checks below are the
    // inviting host's: first that the answer fits its invitation, then that it is bound to this
    // receiver's id and signing key.
    const auto answer = rig.receiver->qrAdvertisement();
    ASSERT_TRUE(answer.has_value());
    EXPECT_NO_THROW(invitation.verifyAdvertisement(*answer, now));
    EXPECT_NO_THROW(invitation.verifyReceiverBinding(
        rig.receiver->deviceID(), rig.store.identity().signingPublicKey(), *answer, now));
    // The refusal ends the host's session without a peer. The code prompt counted below shows that
    // the pairing had got that far, so it didn't fail for want of a code.
    EXPECT_TRUE(rig.pumpUntil([&] { return rig.host.terminated.has_value(); }));
    EXPECT_FALSE(rig.host.peer.has_value());
    EXPECT_GE(rig.host.count<PairingSessionState::AwaitingCodeEntry>(), 1u);
    // Built from the error's own description, so rewording that text doesn't break the test, while
    // a refusal for another reason does.
    const std::string refusal =
        "failed: " + QRPairingInvitationError(QRPairingInvitationErrorCase::unexpectedHostIdentity)
                         .description();
    EXPECT_NE(std::find(rig.shown.begin(), rig.shown.end(), refusal), rig.shown.end());
}

TEST(SimulatedReceiverHardware, DescribesAValidDeviceOfItsTier) {
    struct Case {
        const char* what;
        SimulatedReceiverHardware hardware;
        ReceiverCompatibilityTier tier;
        std::int64_t dimension;
        std::int64_t refresh;
    };
    SimulatedReceiverHardware tablet;
    // Each device starts as a copy of the default tablet and changes only what is set here, so the
    // memory alone accounts for the older tablet's lower tier.
    SimulatedReceiverHardware older = tablet;
    older.physicalMemoryBytes = 3ull << 30;
    SimulatedReceiverHardware phone = tablet;
    phone.platform = DevicePlatform::iOS;
    phone.nativeWidth = 1179;
    phone.nativeHeight = 2556;
    phone.refreshRate = 60;
    phone.supportsHEVC = false;
    // The tier sets the limits, not the panel alone. The older tablet keeps the same screen but is
    // held to 2048 pixels and 60 Hz, and the phone, 2556 pixels long at 60 Hz, is described with
    // 1600 and 30.
    const Case cases[] = {
        {"current tablet", tablet, ReceiverCompatibilityTier::current, 2732, 120},
        {"3 GiB tablet", older, ReceiverCompatibilityTier::compatible, 2048, 60},
        {"phone without HEVC", phone, ReceiverCompatibilityTier::legacy, 1600, 30},
    };
    for (const auto& c : cases) {
        // The name is not plain ASCII, and the descriptor has to validate with it all the same.
        ReceiverDescriptor descriptor{DeviceID::random(), "거실 iPad", c.hardware.capabilities()};
        EXPECT_NO_THROW(descriptor.validate()) << c.what;
        EXPECT_EQ(descriptor.capabilities.compatibilityTier, c.tier) << c.what;
        EXPECT_EQ(descriptor.capabilities.maximumStreamPixelDimension, c.dimension) << c.what;
        EXPECT_EQ(descriptor.capabilities.maximumRefreshRate, c.refresh) << c.what;
        EXPECT_EQ(descriptor.capabilities.supportsHEVC, c.hardware.supportsHEVC) << c.what;
    }
}

// The cursor channel against the host's cursor senders: over loopback UDP
// to the port it announced, and over the simulated USB cable, whose tunnel
// to the device's cursor port reaches its stream end.
CursorPacket at(std::uint64_t sequence) {
    // The position depends on the sequence, 103 for packet 3, so comparing a whole packet shows
    // which one was received last.
    return CursorPacket::make(sequence, 100 + static_cast<float>(sequence), 50,
                              CursorPointerType::pointingHand, 1.5);
}

// A host over the cable must be told the device's fixed cursor port: it
// refuses a receiver that names any other.
TEST(SimulatedReceiverCursorChannel, AHostOverTheCableIsToldTheDevicesCursorPort) {
    // The rig is the same both times except for how the host's stream is said to have arrived,
    // which alone has to decide the announced port.
    for (const bool overCable : {false, true}) {
        SimulatedReceiverRig rig({}, false, overCable);
        ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
        const auto* ready = rig.last<Kind::cursorChannelReady>();
        ASSERT_NE(ready, nullptr) << overCable;
        if (overCable) {
            EXPECT_EQ(ready->cursorPort, USBMuxPorts::cursor);
        } else {
            // Over the network the receiver announces a port of its own, which must be neither the
            // fixed one nor zero.
            EXPECT_NE(ready->cursorPort, USBMuxPorts::cursor);
            EXPECT_NE(ready->cursorPort, 0);
        }
    }
}

TEST(SimulatedReceiverCursorChannel, ShowsTheHostsRecordsOverUDPAndTheCable) {
    SimulatedReceiverRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    const auto* ready = rig.last<Kind::cursorChannelReady>();
    ASSERT_NE(ready, nullptr);
    // Cursor records use the pairing's video key and the announced video token. One protector
    // serves both senders, because both reach the same cursor channel.
    const CursorPacketProtector protector(rig.host.peer->sessionKeys.hostToReceiverVideo,
                                          ready->videoSessionToken);
    // One counter covers both ways in, so it runs from 1 to 3 over UDP and on to 6 over the cable.
    auto shown = [&] { return rig.receiver->hosts().at(0).cursorRecords; };

    auto udp = CursorDatagramSender::create(
        rig.runtime.context(), rig.runtime.makeQueue("app.quorvel.cursor.sender"), "127.0.0.1",
        ready->cursorPort, ConnectionPolicy::automatic, std::nullopt, protector);
    udp->start();
    // Each record is awaited before the next is sent, so the total equals the sequence just sent,
    // and UDP gets no chance to reorder them.
    for (std::uint64_t i = 1; i <= 3; ++i) {
        udp->send(at(i));
        ASSERT_TRUE(rig.pumpUntil([&] { return shown() == i; }));
    }
    EXPECT_EQ(rig.receiver->hosts().at(0).lastCursor, at(3));
    udp->stop();

    // The cable maps the device's cursor port to where the receiver listens.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.receiver->cursorStreamPort() != 0; }));
    constexpr std::uint32_t kDevice = 3;
    SimulatedUSBMuxd cable(testing::temporarySocketPath("cursor-cable"));
    // Only the cursor port is mapped; any other port is given as zero. The lambda looks up the
    // receiver's port at the time of the connection.
    cable.setBehavior(SimulatedUSBMuxd::attachedDevice(
        kDevice, "SERIAL", USBMuxPorts::control, 1, [&](std::uint16_t port) -> std::uint16_t {
            return port == USBMuxPorts::cursor ? rig.receiver->cursorStreamPort() : 0;
        }));
    auto client =
        USBMuxClient::create(rig.runtime.context(),
                             rig.runtime.makeQueue("app.quorvel.usbmux.client"), 5.0, cable.path());
    // The client works on a queue of the runtime and not on the manual runner, so waiting on the
    // future here doesn't stop the connection from completing. The wait also keeps the captured
    // promise alive until it is set.
    std::promise<USBMuxTunnelResult> opened;
    client->connect(USBMuxDevice{kDevice, "SERIAL", "USB"}, USBMuxPorts::cursor,
                    [&](USBMuxTunnelResult result) { opened.set_value(std::move(result)); });
    auto result = opened.get_future().get();
    // Fatal, because taking the tunnel out of a failed result would throw.
    ASSERT_TRUE(std::holds_alternative<USBMuxTunnel>(result));
    auto framed = FramedCursorSender::create(
        rig.runtime.makeQueue("app.quorvel.cursor.usb.sender"),
        makeSocketFramedVideoConnection(std::move(std::get<USBMuxTunnel>(result))), protector,
        true);
    framed->start();
    // Carries on the numbering where UDP left off, so shown() can again be compared with the
    // sequence itself.
    for (std::uint64_t i = 4; i <= 6; ++i) {
        framed->send(at(i));
        ASSERT_TRUE(rig.pumpUntil([&] { return shown() == i; }));
    }
    EXPECT_EQ(rig.receiver->hosts().at(0).lastCursor, at(6));
    // Nothing was dropped on either path, so the receiver opened all six records.
    EXPECT_EQ(rig.receiver->hosts().at(0).cursorDropped, 0u);
    framed->stop();
}

// The receiver's side of input: what it asks for, which grants it takes, how
// it numbers what it sends, and what a revocation and a window-transfer
// answer do.
class InputRig : public SimulatedReceiverRig {
public:
    explicit InputRig(SimulatedReceiver::Options options = {})
        : SimulatedReceiverRig(withInputLines(std::move(options))) {}

    // Static, because it runs before the base class exists. It makes the state line come every
    // second, which the script test counts on.
    static SimulatedReceiver::Options withInputLines(SimulatedReceiver::Options options) {
        options.inputStateInterval = 1s;
        return options;
    }

    // What the host received up to a marker, once the receiver's queue has
    // run what the test asked of it (the user's input goes through it).
    std::vector<Kind> sent() {
        // Input asked for by the test waits on the runner's queue. Without running it first, the
        // marker would be sent ahead of it and the input would fall into the next list.
        runner->runUntilIdle();
        return kindsUpToMarker();
    }

    DeviceID self() const { return receiver->deviceID(); }
    // Taken from the default hardware, so it matches the receiver only in rigs that don't change
    // theirs.
    RemoteInputCapabilities supported() const {
        return SimulatedReceiverHardware{}.capabilities().remoteInputCapabilities;
    }
    // A grant the receiver accepts: addressed to it and its own display, with the 63 it declares
    // and a lifetime inside the allowed range. Tests spoil one field at a time, and each call has
    // a new id.
    RemoteInputGrant grant(RemoteInputCapabilities capabilities = RemoteInputCapabilities(63)) {
        return RemoteInputGrant{Uuid::random(), self(), self(), capabilities, 120'000};
    }
    // All the input received since the rig was built, in order of arrival, so indexes carry on
    // across the steps of a test.
    std::vector<RemoteInputEnvelope> inputs() const {
        std::vector<RemoteInputEnvelope> envelopes;
        for (const auto& message : host.messages) {
            if (const auto* input = message.getIf<Kind::input>()) {
                envelopes.push_back(input->payload);
            }
        }
        return envelopes;
    }
    // Matches any part of a line, so a shared beginning such as "window transfer answer refused"
    // covers several endings.
    bool said(const std::string& text) const {
        return std::any_of(shown.begin(), shown.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
};

TEST(SimulatedReceiverInput, ADisplaySessionAsksForWhatItDeclaredAndTakesOnlyGrantsForItself) {
    InputRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    const auto* request = rig.last<Kind::inputCapabilityRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->payload.receiverID, rig.self());
    EXPECT_EQ(request->payload.displayID, rig.self());
    EXPECT_EQ(request->payload.capabilities, rig.supported());
    // All six low bits. The next bit, 64, therefore lies outside what the receiver declared, and a
    // row below grants it.
    EXPECT_EQ(request->payload.capabilities.rawValue, 63u);

    struct Case {
        const char* what;
        std::function<void(RemoteInputGrant&)> change;
    };
    // Each row changes one field of a grant that would be taken, so that field is the reason for
    // the refusal. The two lifetimes miss the range by one millisecond at either end.
    const std::vector<Case> refused = {
        {"another receiver's", [](RemoteInputGrant& g) { g.receiverID = DeviceID::random(); }},
        {"another display's", [](RemoteInputGrant& g) { g.displayID = DeviceID::random(); }},
        {"the zero id", [](RemoteInputGrant& g) { g.id = Uuid{}; }},
        {"nothing granted", [](RemoteInputGrant& g) { g.capabilities = {}; }},
        {"beyond the descriptor",
         [](RemoteInputGrant& g) { g.capabilities = RemoteInputCapabilities(64); }},
        {"9,999 ms", [](RemoteInputGrant& g) { g.validForMilliseconds = 9'999; }},
        {"300,001 ms", [](RemoteInputGrant& g) { g.validForMilliseconds = 300'001; }},
    };
    std::uint64_t count = 0;
    for (const auto& c : refused) {
        auto grant = rig.grant();
        c.change(grant);
        rig.hostSends(ControlMessage::make<Kind::inputGrant>(grant));
        EXPECT_TRUE(rig.sent().empty()) << c.what << " is not acknowledged";
        // All rows share one rig, so the refusals add up and the count has to rise by exactly one
        // each time.
        EXPECT_EQ(rig.receiver->hosts().at(0).refusedInputGrants, ++count) << c.what;
        EXPECT_FALSE(rig.receiver->hosts().at(0).inputGrant.has_value()) << c.what;
    }
    EXPECT_TRUE(rig.said("input grant refused: "));

    // The edges of the lifetime and a grant of touch alone are taken.
    for (const std::uint64_t lifetime : {10'000u, 300'000u}) {
        // The range includes both ends, 10'000 and 300'000 ms, and a grant of less than was asked
        // for is fine. The second grant replaces the first, as the record shows.
        auto grant = rig.grant(RemoteInputCapabilities::touch);
        grant.validForMilliseconds = lifetime;
        rig.hostSends(ControlMessage::make<Kind::inputGrant>(grant));
        EXPECT_EQ(rig.sent(), std::vector<Kind>{Kind::inputGrantAcknowledgement});
        EXPECT_EQ(rig.last<Kind::inputGrantAcknowledgement>()->grantID, grant.id);
        EXPECT_EQ(rig.receiver->hosts().at(0).inputGrant, grant);
    }
}

TEST(SimulatedReceiverInput, NumbersItsEventsUnderTheGrantAndAsksAgainWhenItIsRevoked) {
    InputRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    // Nothing leaves without a grant.
    rig.receiver->sendInput({RemoteInputEvent::RelativePointerMove{1, 2}});
    EXPECT_TRUE(rig.sent().empty());

    const auto first = rig.grant();
    rig.hostSends(ControlMessage::make<Kind::inputGrant>(first));
    // Takes the acknowledgement out of the way before the input is sent.
    rig.sent();
    // The display is left empty here, and the receiver fills in its own, as checked further down.
    rig.receiver->sendInput({RemoteInputEvent::PointerMove{{}, 0.5, 0.5}});
    // Relative motion travels as its own record, which carries the send time.
    rig.receiver->sendInput({RemoteInputEvent::RelativePointerMove{3, -4}});
    rig.receiver->sendInput({RemoteInputEvent::KeyStroke{11, {}}});
    rig.receiver->replayLastInput();
    rig.sent();
    auto sent = rig.inputs();
    // The absolute move, the relative move, the key and the replayed key.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].event, (RemoteInputEvent{RemoteInputEvent::RelativePointerMove{3, -4}}));
    // Taken out because it travels differently, so the checks on grant and display below are not
    // made on it. What remains is the absolute move, the key and its replay, at 0, 1 and 2.
    sent.erase(sent.begin() + 1);
    for (const auto& envelope : sent) {
        EXPECT_EQ(envelope.grantID, first.id);
        EXPECT_EQ(envelope.displayID, rig.self());
    }
    EXPECT_EQ(sent[0].sequence, 1u);
    // The relative move used number 2, although it is no longer in this list.
    EXPECT_EQ(sent[1].sequence, 3u);
    EXPECT_EQ(sent[2], sent[1]) << "a replay is the same envelope";
    for (const auto& envelope : sent) EXPECT_GT(envelope.sentAtNanoseconds.value_or(0), 0u);
    // An absolute move names the receiver's own display.
    EXPECT_EQ(sent[0].event.targetDisplayID(), rig.self());

    // The same grant resent is acknowledged again and keeps its count.
    EXPECT_FALSE(rig.said("input grant sent again"));
    rig.hostSends(ControlMessage::make<Kind::inputGrant>(first));
    EXPECT_EQ(rig.sent(), std::vector<Kind>{Kind::inputGrantAcknowledgement});
    EXPECT_TRUE(rig.said("input grant sent again: acknowledged"));
    rig.receiver->sendInput({RemoteInputEvent::KeyStroke{8, {}}});
    rig.sent();
    // The moves and the first key took 1 to 3. The replay used no number and the repeated grant
    // didn't restart the count, so this key is 4.
    EXPECT_EQ(rig.inputs().back().sequence, 4u);

    // Revoking another grant changes nothing; revoking its own asks again.
    rig.hostSends(ControlMessage::make<Kind::inputGrantRevoked>(Uuid::random()));
    EXPECT_TRUE(rig.sent().empty());
    // Drops the grant and asks for input again without being told to, unlike the revocation of an
    // unknown id just before.
    rig.hostSends(ControlMessage::make<Kind::inputGrantRevoked>(first.id));
    EXPECT_EQ(rig.sent(), std::vector<Kind>{Kind::inputCapabilityRequest});
    EXPECT_FALSE(rig.receiver->hosts().at(0).inputGrant.has_value());

    // A new grant starts its count afresh.
    const auto second = rig.grant();
    rig.hostSends(ControlMessage::make<Kind::inputGrant>(second));
    rig.receiver->sendInput({RemoteInputEvent::KeyStroke{8, {}}});
    rig.sent();
    EXPECT_EQ(rig.inputs().back().grantID, second.id);
    // Numbers belong to a grant, so the count restarts at 1 and the grant id tells the two series
    // apart.
    EXPECT_EQ(rig.inputs().back().sequence, 1u);

    // The faults a hostile receiver sends, on purpose.
    rig.receiver->sendInputFault(InputScriptStep::Fault::foreignGrant);
    rig.receiver->sendInputFault(InputScriptStep::Fault::unissuedAcknowledgement);
    rig.receiver->sendInputFault(InputScriptStep::Fault::otherDisplay);
    rig.receiver->sendInputFault(InputScriptStep::Fault::beyondDescriptor);
    // One message per fault, in the order asked: input under a foreign grant, an acknowledgement
    // of a grant that was not issued, then two requests, one for another display and one beyond
    // the descriptor.
    EXPECT_EQ(rig.sent(),
              (std::vector<Kind>{Kind::input, Kind::inputGrantAcknowledgement,
                                 Kind::inputCapabilityRequest, Kind::inputCapabilityRequest}));
    // The grant in force is not the one named, either here or in the acknowledgement below.
    EXPECT_NE(rig.inputs().back().grantID, second.id);
    EXPECT_NE(rig.last<Kind::inputGrantAcknowledgement>()->grantID, second.id);
    // Without a grant on the host: a request for nothing first, then the
    // acknowledgement.
    rig.receiver->sendInputFault(InputScriptStep::Fault::ungrantedAcknowledgement);
    EXPECT_EQ(rig.sent(),
              (std::vector<Kind>{Kind::inputCapabilityRequest, Kind::inputGrantAcknowledgement}));
    // The request that comes first asks for no capabilities at all, and the acknowledgement after
    // it names a grant other than the one held.
    EXPECT_TRUE(rig.last<Kind::inputCapabilityRequest>()->payload.capabilities.isEmpty());
    EXPECT_NE(rig.last<Kind::inputGrantAcknowledgement>()->grantID, second.id);
}

TEST(SimulatedReceiverInput, ChecksEachWindowTransferAnswerAgainstItsRequest) {
    InputRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    rig.receiver->requestWindowTransfer(WindowTransferDestination::receiverDisplay);
    ASSERT_EQ(rig.sent(), std::vector<Kind>{Kind::windowTransferRequest});
    // Copied, since the answers below are built from its id and destination.
    const auto request = rig.last<Kind::windowTransferRequest>()->payload;
    EXPECT_EQ(request.receiverID, rig.self());

    struct Case {
        const char* what;
        WindowTransferResponse response;
        const char* line;
    };
    const auto back = WindowTransferDestination::macPrimaryDisplay;
    const auto other = DeviceID::random();
    // The rows run in order against a single request. The three wrong answers leave it open, the
    // fourth settles it, and the fifth is then refused although its id was right, because no
    // request is waiting any more.
    const std::vector<Case> cases = {
        {"no such request",
         {Uuid::random(), rig.self(), request.destination, {}},
         "window transfer answer refused: no such request"},
        {"another destination",
         {request.id, rig.self(), back, {}},
         "window transfer answer refused"},
        {"another receiver",
         {request.id, other, request.destination, {}},
         "window transfer answer refused"},
        {"the answer",
         {request.id, rig.self(), request.destination, WindowTransferOutcome::displayUnavailable},
         "window transfer: the display is not available"},
        {"the same answer twice",
         {request.id, rig.self(), request.destination, {}},
         "window transfer answer refused: no such request"},
    };
    for (const auto& c : cases) {
        // Cleared so that the expected line has to come from this answer and not from an earlier
        // row.
        rig.shown.clear();
        rig.hostSends(ControlMessage::make<Kind::windowTransferResponse>(c.response));
        EXPECT_TRUE(rig.said(c.line)) << c.what;
    }
}

TEST(SimulatedReceiverInput, PlaysItsScriptFromTheFirstGrantAndSaysItsStateEverySecond) {
    SimulatedReceiver::Options options;
    // Times are seconds from the first grant. The silence of 2 s at 1 pushes back what follows it,
    // so the click moves from 1.5 to 3.5 and the flood from 2 to 4.
    auto script = InputScript::parse(
        "0 move 0.5 0.5\n"
        "1 type hi\n"
        "1 silence 2\n"
        "1.5 click right\n"
        "2 flood 10 1\n");
    ASSERT_TRUE(std::holds_alternative<InputScript>(script));
    options.inputScript = std::get<InputScript>(script);
    InputRig rig(options);
    ASSERT_NO_FATAL_FAILURE(rig.beginSession(DeviceSessionRoles::display));
    // A second without a grant brings a state line but no input. It doesn't count as script time
    // either.
    rig.runner->advance(1s);
    rig.pumpUntil([] { return true; });
    EXPECT_TRUE(rig.said("input: asked, no grant · sent 0"));
    EXPECT_TRUE(rig.inputs().empty()) << "the script waits for a grant";

    // Script time starts here, so the step at 0 is sent at once.
    const auto grant = rig.grant();
    rig.hostSends(ControlMessage::make<Kind::inputGrant>(grant));
    rig.sent();
    ASSERT_EQ(rig.inputs().size(), 1u);
    EXPECT_EQ(rig.inputs()[0].event.targetDisplayID(), rig.self());

    // Script time 1: "hi" becomes two key strokes, 11 for h and 12 for i, which brings the total
    // to three.
    rig.runner->advance(1s);
    rig.sent();
    ASSERT_EQ(rig.inputs().size(), 3u);
    EXPECT_EQ(rig.inputs()[1].event, (RemoteInputEvent{RemoteInputEvent::KeyStroke{11, {}}}));
    EXPECT_EQ(rig.inputs()[2].event, (RemoteInputEvent{RemoteInputEvent::KeyStroke{12, {}}}));

    // The silence holds the click back to 3.5 s and the flood to 4...5 s.
    rig.runner->advance(2s);
    rig.sent();
    // Script time 3, still half a second before the delayed click.
    EXPECT_EQ(rig.inputs().size(), 3u);
    // Reaches 3.5, where the click adds two events, making five.
    rig.runner->advance(500ms);
    rig.sent();
    EXPECT_EQ(rig.inputs().size(), 5u);
    // Script time 5.5, past the end of the flood. Its ten key downs and one release bring the
    // total from 5 to 16.
    rig.runner->advance(2s);
    rig.sent();
    ASSERT_EQ(rig.inputs().size(), 16u) << "ten downs and one up";
    EXPECT_EQ(rig.inputs().back().event, (RemoteInputEvent{RemoteInputEvent::Key{4, false, {}}}));
    // Nothing was replayed and there was only one grant, so the last number equals the number of
    // events.
    EXPECT_EQ(rig.inputs().back().sequence, 16u);
    EXPECT_TRUE(rig.said("input script finished"));
    // The state line shortens the grant's id to its first eight characters.
    EXPECT_TRUE(rig.said("input: granted touch · keyboard/trackpad · grant " +
                         grant.id.uuidString().substr(0, 8) + " · sent 16"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
