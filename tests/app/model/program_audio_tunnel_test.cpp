// A receiver on the cable announces its program-audio port and the host opens
// the channel through a USB tunnel: the whole model on virtual time, the
// receiver a pairing session on the far end of the cable's socket pair, the
// channel the real broadcaster over the real framed sender. However the
// channel is lost (the tunnel fails, it opens only after the receiver's
// session ended, the receiver closes its port while the host sends), a
// receiver that came only as a speaker is disconnected, one that also shows
// a display keeps it, nothing is isolated and no set-up is left behind.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/local/connect_pair.hpp>
#include <set>
#include <vector>

#include "tests/app/model/program_audio_harness.hpp"
#include "tests/app/model/road_model_harness.hpp"
#include "transport/audio/framed_program_audio_sender.hpp"
#include "transport/video/framed_video_connection.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessage::Kind;

constexpr std::uint16_t kAudioPort = 52'100;

// The host's senders: framed records over the tunnel. Datagram senders are
// never asked for on the cable; a test with a speaker on the network allows
// them and keeps them.
class TunnelSenders final : public ProgramAudioSenderFactory {
public:
    explicit TunnelSenders(IoRuntime& io) : io_(io) {}
    std::shared_ptr<ProgramAudioPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t, ConnectionPolicy,
        const std::optional<NetworkInterface>&, std::optional<std::uint64_t>) override {
        if (!datagramsAllowed) ADD_FAILURE() << "a datagram sender for a receiver on the cable";
        datagrams.push_back(std::make_shared<test::RecordingSender>());
        datagramHosts.push_back(host);
        return datagrams.back();
    }
    std::shared_ptr<ProgramAudioPacketSending> makeTunnelSender(USBMuxTunnel tunnel) override {
        ++made;
        return FramedProgramAudioSender::create(io_.makeQueue("app.quorvel.audio.usb.sender"),
                                                makeSocketFramedVideoConnection(std::move(tunnel)),
                                                true);
    }
    int made = 0;
    bool datagramsAllowed = false;
    std::vector<std::shared_ptr<test::RecordingSender>> datagrams;
    std::vector<std::string> datagramHosts;

private:
    IoRuntime& io_;
};

// The cable's multiplexing service: one device attached, tunnel requests
// answered by the test in order.
class OneCable final : public USBMuxRequesting {
public:
    explicit OneCable(USBMuxDevice device) : device_(std::move(device)) {}
    void listDevices(std::function<void(USBMuxDeviceListResult)> completion) override {
        completion(std::vector<USBMuxDevice>{device_});
    }
    void connect(const USBMuxDevice&, std::uint16_t port,
                 std::function<void(USBMuxTunnelResult)> completion) override {
        ports.push_back(port);
        requests.push_back(std::move(completion));
    }
    void answer(USBMuxTunnelResult result) {
        auto completion = std::move(requests.front());
        requests.erase(requests.begin());
        completion(std::move(result));
    }
    std::vector<std::uint16_t> ports;
    std::vector<std::function<void(USBMuxTunnelResult)>> requests;

private:
    USBMuxDevice device_;
};

struct CableSpeakerRoad {
    RoadModel road;
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster = ProgramAudioBroadcaster::create(
        road.runtime.makeQueue("app.quorvel.audio.broadcast"), road.h.clock);
    std::shared_ptr<TunnelSenders> senders = std::make_shared<TunnelSenders>(road.runtime);
    std::shared_ptr<ScriptableIsolation> isolation = std::make_shared<ScriptableIsolation>();
    SimulatedReceiverApp app;
    const USBMuxDevice cable{7, "SERIAL-7", "USB"};
    std::shared_ptr<OneCable> usb = std::make_shared<OneCable>(cable);

    CableSpeakerRoad() {
        HostAppModelServices services{road.h.mainActor, road.h.clock,        *road.h.defaults,
                                      *road.secrets,    road.h.displays,     road.h.permissions,
                                      road.h.discovery, road.h.browserQueue, HostBuildInfo{}};
        services.pointerSource = road.h.pointer;
        services.connector = road.connector;
        services.usbClient = usb;
        services.usbBrowserQueue = road.h.browserQueue;
        services.usbBrowserClient = usb;
        services.programAudio.broadcaster = broadcaster;
        services.programAudio.senders = senders;
        services.programAudio.isolation = isolation;
        road.model = HostAppModel::create(std::move(services));
        app.name = "케이블 iPad";
        // A display receiver needs the screen.
        road.h.permissions.set(HostPermission::screenCapture, true);
    }

    // Admitted over the cable with the preset's roles, described as an iPad,
    // its audio port announced: the host has asked the cable for the tunnel.
    // `trustedToo` are trusted before the host starts, which reads its trust
    // records then and after each pairing of its own.
    void admitAndAnnounce(DeviceSessionPreset preset,
                          std::vector<SimulatedReceiverApp*> trustedToo = {}) {
        for (auto* other : trustedToo) road.trust(*other, road.h.clock.wallNow());
        road.start();
        road.trust(app, road.h.clock.wallNow());
        ASSERT_TRUE(road.pumpUntil([&] { return !road.state().usbDevices.empty(); }));
        road.model->connectUSBDevice(cable, preset);
        road.pump();
        ASSERT_EQ(usb->requests.size(), 1u) << road.status();
        usb->answer(road.connector->tunnelTo(app));
        ASSERT_TRUE(road.pumpUntil([&] { return record() != nullptr || app.displayedCode; }))
            << road.status();
        if (!record()) {
            // A cable names no receiver: the first pairing over it takes the code.
            road.model->setPairingCode(app.displayedCode->digits());
            road.model->submitPairingCode();
        }
        ASSERT_TRUE(road.pumpUntil([&] { return record() != nullptr; })) << road.status();
        ReceiverDescriptor descriptor{app.id, app.name, {}};
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        descriptor.capabilities.nativeWidth = 2048;
        descriptor.capabilities.nativeHeight = 1536;
        descriptor.capabilities.maximumRefreshRate = 60;
        say(ControlMessage::make<Kind::receiverDescriptor>(descriptor));
        say(ControlMessage::make<Kind::programAudioReady>(app.id, kAudioPort, test::audioToken(3)));
        ASSERT_TRUE(road.pumpUntil([&] { return !usb->requests.empty(); })) << road.status();
        EXPECT_EQ(usb->ports.back(), kAudioPort);
    }
    void say(ControlMessage message) { app.sessions.back()->sendSecureMessage(std::move(message)); }

    // A second speaker, on the network: admitted, described as an iPad, its
    // channel announced and set up.
    void admitOverNetwork(SimulatedReceiverApp& speaker, std::uint16_t port) {
        senders->datagramsAllowed = true;
        road.connector->overLoopback = true;
        road.trust(speaker, road.h.clock.wallNow());
        ASSERT_NO_FATAL_FAILURE(road.admit(speaker));
        ReceiverDescriptor descriptor{speaker.id, speaker.name, {}};
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        descriptor.capabilities.nativeWidth = 2048;
        descriptor.capabilities.nativeHeight = 1536;
        descriptor.capabilities.maximumRefreshRate = 60;
        auto& session = *speaker.sessions.back();
        session.sendSecureMessage(ControlMessage::make<Kind::receiverDescriptor>(descriptor));
        session.sendSecureMessage(
            ControlMessage::make<Kind::programAudioReady>(speaker.id, port, test::audioToken(9)));
        ASSERT_TRUE(road.pumpUntil([&] { return broadcaster->hasEndpoint(speaker.id); }))
            << road.status();
    }
    // Stops the host and lets virtual time run until the stop is done.
    void stopHost() {
        bool stopped = false;
        road.model->stop([&] { stopped = true; });
        for (int step = 0; step < 100 && !stopped; ++step) {
            road.pump();
            road.advance(100ms);
        }
        ASSERT_TRUE(stopped);
    }

    const PendingReceiver* record() const {
        const auto& pending = road.model->pendingReceivers();
        auto found = pending.find(app.id);
        return found == pending.end() ? nullptr : &found->second;
    }
    ProgramAudioController& audio() { return *road.model->programAudio(); }
};

// A socket pair standing for the tunnel: the host's end, and the far end the
// test holds as the receiver's audio port.
std::pair<USBMuxTunnel, USBMuxTunnel> tunnelPair(IoRuntime& io) {
    USBMuxTunnel near(io.context()), far(io.context());
    asio::local::connect_pair(near, far);
    return {std::move(near), std::move(far)};
}

// True once the far end reads the end of the stream.
bool closedByHost(USBMuxTunnel& far) {
    char byte = 0;
    return ::recv(far.native_handle(), &byte, 1, MSG_DONTWAIT) == 0;
}

// The host's stop closes every speaker's channel, the one on the network and
// the one on the cable, whose tunnel is still being opened: a tunnel that
// opens after the stop is closed, and after the next start both speakers are
// set up again.
TEST(ProgramAudioTunnel, TheHostStopClosesEveryChannelAndTheNextStartSetsThemUpAgain) {
    CableSpeakerRoad r;
    SimulatedReceiverApp wifi;
    wifi.name = "거실 iPad";
    ASSERT_NO_FATAL_FAILURE(r.admitAndAnnounce(DeviceSessionPreset::audioOnly, {&wifi}));
    ASSERT_NO_FATAL_FAILURE(r.admitOverNetwork(wifi, 52'200));
    ASSERT_EQ(r.senders->datagramHosts, std::vector<std::string>{"127.0.0.1"});
    ASSERT_EQ(r.usb->requests.size(), 1u) << "the cable's channel is still being opened";

    ASSERT_NO_FATAL_FAILURE(r.stopHost());
    EXPECT_FALSE(r.broadcaster->hasEndpoint(wifi.id));
    EXPECT_GE(r.senders->datagrams[0]->cancels, 1) << "the network channel's sender is closed";
    EXPECT_FALSE(r.audio().hasTransportSetUp(r.app.id)) << "no set-up survives the stop";
    auto [lateNear, lateFar] = tunnelPair(r.road.runtime);
    r.usb->answer(std::move(lateNear));
    ASSERT_TRUE(r.road.pumpUntil([&] { return closedByHost(lateFar); }))
        << "the tunnel that opened after the stop is closed";

    // Both come back; the cable may bring its receiver back by itself.
    r.road.model->start();
    r.road.pump();
    ASSERT_TRUE(r.road.model->isRunning());
    if (r.usb->requests.empty()) {
        r.road.model->connectUSBDevice(r.cable, DeviceSessionPreset::audioOnly);
        r.road.pump();
    }
    ASSERT_EQ(r.usb->requests.size(), 1u) << r.road.status();
    r.app.displayedCode.reset();
    r.usb->answer(r.road.connector->tunnelTo(r.app));
    ASSERT_TRUE(r.road.pumpUntil([&] { return r.record() != nullptr || r.app.displayedCode; }))
        << r.road.status();
    if (!r.record()) {
        r.road.model->setPairingCode(r.app.displayedCode->digits());
        r.road.model->submitPairingCode();
    }
    ASSERT_TRUE(r.road.pumpUntil([&] { return r.record() != nullptr; })) << r.road.status();
    ReceiverDescriptor descriptor{r.app.id, r.app.name, {}};
    descriptor.capabilities.platform = DevicePlatform::iPadOS;
    descriptor.capabilities.nativeWidth = 2048;
    descriptor.capabilities.nativeHeight = 1536;
    descriptor.capabilities.maximumRefreshRate = 60;
    r.say(ControlMessage::make<Kind::receiverDescriptor>(descriptor));
    r.say(ControlMessage::make<Kind::programAudioReady>(r.app.id, kAudioPort, test::audioToken(4)));
    ASSERT_TRUE(r.road.pumpUntil([&] { return !r.usb->requests.empty(); }))
        << "the cable's channel is opened again";
    auto [near, far] = tunnelPair(r.road.runtime);
    r.usb->answer(std::move(near));
    ASSERT_NO_FATAL_FAILURE(r.admitOverNetwork(wifi, 52'201));
    ASSERT_TRUE(r.road.pumpUntil([&] { return r.broadcaster->hasEndpoint(r.app.id); }))
        << r.road.status();
    ASSERT_NE(r.record(), nullptr);
    EXPECT_TRUE(r.record()->audioTransportReady);
    EXPECT_TRUE(r.road.model->pendingReceivers().at(wifi.id).audioTransportReady);
    EXPECT_FALSE(closedByHost(far));
}

// An audio-only speaker that became ready while the group could not play
// waits to join. The permission refresh that finds screen capture newly
// allowed tries it again; a refresh that finds nothing new does not.
TEST(ProgramAudioTunnel, AWaitingAudioOnlyStartResumesWhenScreenCaptureIsAllowed) {
    CableSpeakerRoad r;
    r.road.h.permissions.set(HostPermission::screenCapture, false);
    // Without an output of its own the computer cannot take part: no start.
    r.road.model->setIncludesMacLocalSpeaker(true);
    ASSERT_NO_FATAL_FAILURE(r.admitAndAnnounce(DeviceSessionPreset::audioOnly));
    auto [near, far] = tunnelPair(r.road.runtime);
    r.usb->answer(std::move(near));
    ASSERT_TRUE(r.road.pumpUntil([&] { return r.broadcaster->hasEndpoint(r.app.id); }))
        << r.road.status();
    r.road.pump();
    ASSERT_FALSE(r.road.state().programAudioEnabled);
    ASSERT_EQ(r.audio().pendingAudioOnlyStartReceiverIDs(), std::set<DeviceID>{r.app.id});

    r.road.model->setIncludesMacLocalSpeaker(false);
    r.road.model->refreshPermissions();
    EXPECT_FALSE(r.road.state().programAudioEnabled) << "nothing new was allowed";
    r.road.h.permissions.set(HostPermission::screenCapture, true);
    r.road.model->refreshPermissions();
    EXPECT_TRUE(r.road.state().programAudioEnabled) << r.road.state().programAudioStatus;
    EXPECT_TRUE(r.audio().pendingAudioOnlyStartReceiverIDs().empty());
    EXPECT_FALSE(closedByHost(far));
}

TEST(ProgramAudioTunnel, ALostChannelDisconnectsASpeakerAndLeavesADisplay) {
    enum class Loss { tunnelFails, opensAfterTheSessionEnded, receiverClosesItsPort };
    struct Case {
        const char* what;
        Loss loss;
        DeviceSessionPreset preset;
    };
    const Case cases[] = {
        {"the tunnel fails, speaker only", Loss::tunnelFails, DeviceSessionPreset::audioOnly},
        {"the tunnel fails, with a display", Loss::tunnelFails,
         DeviceSessionPreset::displayAndAudio},
        {"the tunnel opens after the session ended", Loss::opensAfterTheSessionEnded,
         DeviceSessionPreset::audioOnly},
        {"the receiver closes its port, speaker only", Loss::receiverClosesItsPort,
         DeviceSessionPreset::audioOnly},
        {"the receiver closes its port, with a display", Loss::receiverClosesItsPort,
         DeviceSessionPreset::displayAndAudio},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CableSpeakerRoad r;
        ASSERT_NO_FATAL_FAILURE(r.admitAndAnnounce(c.preset));
        const bool showsDisplay = c.preset == DeviceSessionPreset::displayAndAudio;
        if (showsDisplay)
            r.road.model->markDeviceSessionRoleReady(r.app.id, DeviceSessionRoles::display);

        std::optional<USBMuxTunnel> far;
        switch (c.loss) {
            case Loss::tunnelFails:
                r.usb->answer(USBMuxFailure{USBMuxError::unavailable()});
                break;
            case Loss::opensAfterTheSessionEnded: {
                r.road.model->disconnectReceiver(r.app.id);
                r.road.pump();
                ASSERT_EQ(r.record(), nullptr);
                auto [near, theirs] = tunnelPair(r.road.runtime);
                far.emplace(std::move(theirs));
                r.usb->answer(std::move(near));
                ASSERT_TRUE(r.road.pumpUntil([&] { return closedByHost(*far); }))
                    << "the late tunnel is closed";
                break;
            }
            case Loss::receiverClosesItsPort: {
                auto [near, theirs] = tunnelPair(r.road.runtime);
                r.usb->answer(std::move(near));
                ASSERT_TRUE(r.road.pumpUntil([&] { return r.broadcaster->hasEndpoint(r.app.id); }))
                    << r.road.status();
                ASSERT_TRUE(r.record()->audioTransportReady);
                theirs.close();
                // What the group would send while it plays.
                r.broadcaster->setBroadcasting(true);
                const CapturedProgramAudioChunk chunk =
                    CapturedProgramAudioChunk::make(Bytes(480 * 4, 0), 480, 1'000'000'000);
                ASSERT_TRUE(r.road.pumpUntil([&] {
                    r.broadcaster->broadcast(chunk);
                    return !r.broadcaster->hasEndpoint(r.app.id);
                })) << "the send error reached the host";
                break;
            }
        }
        r.road.pump();
        const bool disconnects = !showsDisplay && c.loss != Loss::opensAfterTheSessionEnded;
        // The goodbye is on its way before time moves on and the road closes
        // the connection.
        if (disconnects) {
            ASSERT_TRUE(r.road.pumpUntil([&] { return !r.app.disconnectReasons().empty(); }))
                << r.road.status();
        }
        r.road.advance(std::chrono::seconds(2));
        r.road.pump();

        EXPECT_EQ(r.senders->made, c.loss == Loss::receiverClosesItsPort ? 1 : 0);
        EXPECT_FALSE(r.broadcaster->hasEndpoint(r.app.id));
        EXPECT_FALSE(r.audio().hasTransportSetUp(r.app.id)) << "no set-up is left";
        EXPECT_TRUE(r.usb->requests.empty());
        EXPECT_EQ(r.isolation->begins, 0);
        EXPECT_FALSE(r.isolation->active);
        EXPECT_FALSE(r.road.state().isMacOriginalOutputSilenced);
        EXPECT_FALSE(r.road.state().programAudioEnabled);
        if (c.loss == Loss::opensAfterTheSessionEnded) continue;

        const auto reasons = r.app.disconnectReasons();
        if (showsDisplay) {
            ASSERT_NE(r.record(), nullptr) << "the display stays";
            EXPECT_TRUE(
                r.record()->connectionState.activeRoles().contains(DeviceSessionRoles::display));
            EXPECT_FALSE(r.record()->audioTransportReady);
            EXPECT_TRUE(reasons.empty());
            EXPECT_EQ(r.road.status(),
                      "케이블 iPad 화면은 유지 중 · 스피커 통로를 다시 준비할 수 "
                      "있습니다.");
        } else {
            EXPECT_EQ(r.record(), nullptr) << "the speaker is disconnected";
            ASSERT_EQ(reasons.size(), 1u);
            EXPECT_EQ(reasons.front(),
                      "요청한 기기 역할의 전송 통로를 준비하지 못해 연결을 종료했습니다.");
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
