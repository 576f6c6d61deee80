#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/identity/host_identity.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"
#include "tests/app/model/program_audio_harness.hpp"
#include "tests/e2e/acoustic-road/virtual_network.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "transport/connection/receiver_connector.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel::testing {

// One simulated iPad of a road: where it stands on the line, how its clock
// runs against the computer's, and how it misbehaves.
struct RoadSpeaker {
    std::string name;
    double x = 0;
    double offsetMilliseconds = 0;
    double driftPPM = 0;
    // How late, at most, it stamps a clock probe's arrival.
    double jitterMilliseconds = 0;
    std::vector<SimulatedSpeakerTestFault> speakerTestFaults = {};
    std::vector<SimulatedRangingFault> rangingFaults = {};
    std::vector<SimulatedListeningReceiver::Fault> listeningFaults = {};
    std::vector<SimulatedSpeakerMove> moves = {};
    // The output latency it reports to the computer's sound (the
    // simulator's default when none).
    std::optional<double> outputLatencyMilliseconds = std::nullopt;
};

// The sensor iPhone of a road's room measurement: where it stands (the
// listening position) and how it misbehaves.
struct RoadPhone {
    std::string name = "Listening iPhone";
    RoomPoint place{0, 2, 0};
    SimulatedRoomMeasuringReceiver::Faults faults = {};
};

// Left, Middle and Right on a line three metres long, their clocks 40 ms and
// 50 ppm apart from the computer's either way, each stamping a probe's
// arrival a little late by its own measure.
inline std::vector<RoadSpeaker> threeOnALine() {
    return {
        {"Left", -1.5, -40, -50, 0.04}, {"Middle", 0, 15, 20, 0.02}, {"Right", 1.5, 40, 50, 0.06}};
}

// One tone a simulated speaker wrote beside its WAV.
struct WrittenTone {
    std::string channel;
    double frequencyHz = 0;
    std::optional<std::uint64_t> hostNanoseconds;
    std::uint64_t trueNanoseconds = 0;
};

inline std::vector<WrittenTone> writtenTones(const std::filesystem::path& wav) {
    std::vector<WrittenTone> tones;
    std::ifstream sidecar(wav.string() + ".tones");
    std::string line;
    while (std::getline(sidecar, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        WrittenTone tone;
        std::string duration, level, host, frame;
        fields >> tone.channel >> tone.frequencyHz >> duration >> level >> host >>
            tone.trueNanoseconds >> frame;
        if (host != "-") tone.hostNanoseconds = std::stoull(host);
        tones.push_back(tone);
    }
    return tones;
}

// Opens each connection the host dials to the simulated receiver of that
// name, over a socket pair whose two ends carry every message in 1 ms of
// virtual time. The host's end says its far end is on the local network,
// where the speaker channel would be sent.
class RoadConnector final : public ReceiverConnector {
public:
    RoadConnector(IoRuntime& io, std::shared_ptr<SteppedTaskRunner> runner, VirtualNetwork& network)
        : io_(io), runner_(std::move(runner)), network_(network) {}

    std::shared_ptr<ControlConnection> open(const ControlConnectionRequest& request) override {
        std::shared_ptr<SimulatedReceiver> receiver;
        if (const auto* service = std::get_if<ServiceEndpoint>(&request.endpoint.value)) {
            std::lock_guard lock(mutex_);
            if (auto found = receivers_.find(service->name); found != receivers_.end())
                receiver = found->second;
        }
        auto [near, far] = makeLocalControlStreamPair(io_.context());
        auto link = network_.add();
        const ControlEndpoint hostSide{ControlEndpoint::HostPort{"127.0.0.1", 50'000}};
        const ControlEndpoint receiverSide{ControlEndpoint::HostPort{"192.168.0.20", 51'349}};
        const std::chrono::nanoseconds latency = latency_;
        auto hostEnd =
            std::make_shared<DelayedControlStream>(near, runner_, latency, link, 0, receiverSide);
        auto farEnd =
            std::make_shared<DelayedControlStream>(far, runner_, latency, link, 1, hostSide);
        if (receiver) {
            receiver->accept(farEnd, hostSide);
        } else {
            ADD_FAILURE() << "the host dialed a receiver the road does not have";
            farEnd->cancel();
        }
        ControlConnection::Options options;
        options.streamAlreadyStarted = true;
        options.timeouts = ControlConnectionTimeouts::host();
        return ControlConnection::make(runner_, hostEnd, options);
    }
    std::shared_ptr<ControlConnection> adoptTunnel(USBMuxTunnel, const std::string&) override {
        ADD_FAILURE() << "the road has no cable";
        return nullptr;
    }
    std::shared_ptr<TaskRunner> makePairingQueue(const ControlConnection&) override {
        return runner_;
    }

    void add(const std::string& name, std::shared_ptr<SimulatedReceiver> receiver) {
        std::lock_guard lock(mutex_);
        receivers_[name] = std::move(receiver);
    }

    static constexpr std::chrono::milliseconds kLatency{1};
    // For the connections opened from now on.
    void setLatency(std::chrono::nanoseconds latency) { latency_ = latency; }

private:
    std::atomic<std::chrono::nanoseconds> latency_{kLatency};
    IoRuntime& io_;
    const std::shared_ptr<SteppedTaskRunner> runner_;
    VirtualNetwork& network_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SimulatedReceiver>> receivers_;
};

// Every text one of the model's status lines showed, in order, without
// repeats.
struct LineRecorder {
    using Line = std::string HostPublishedState::*;

    explicit LineRecorder(HostAppModel& model) {
        for (Line line : {&HostPublishedState::statusMessage, &HostPublishedState::stereoTestStatus,
                          &HostPublishedState::synchronizedSurroundPulseStatus,
                          &HostPublishedState::acousticCalibrationStatus,
                          &HostPublishedState::listenerLocalizationStatus,
                          &HostPublishedState::roomAcousticMeasurementStatus}) {
            lines.push_back({line, {model.state().*line}});
        }
        subscription = model.changes().subscribe([this, &model] {
            for (auto& [line, seen] : lines) {
                const std::string& text = model.state().*line;
                if (seen.back() != text) seen.push_back(text);
            }
        });
    }
    const std::vector<std::string>& texts(Line line) const {
        for (const auto& [known, seen] : lines) {
            if (known == line) return seen;
        }
        static const std::vector<std::string> none;
        return none;
    }
    std::string history(Line line) const {
        std::string all;
        for (const auto& text : texts(line)) all += text + "\n";
        return all;
    }

    std::vector<std::pair<Line, std::vector<std::string>>> lines;
    ChangeSignal::Subscription subscription;
};

// The whole host model and simulated iPads standing in one simulated room,
// all on one virtual time. The receivers are admitted over their pairing
// sessions (trusted both ways, so without a code) with the audio role,
// and the host's own device clock, speaker channels and acoustic flows run
// with them. Virtual time moves only when the network has fallen quiet,
// from one instant a timer falls due to the next, so every message keeps
// its place against every timer whatever the machine's load.
class AcousticRoad {
public:
    // With `listenerAt`, someone stands there to clap or say "탁!" when the
    // host asks for it; with `phone`, the measuring iPhone is in the room.
    explicit AcousticRoad(std::vector<RoadSpeaker> speakers,
                          std::optional<RoomPoint> listenerAt = std::nullopt,
                          std::optional<RoadPhone> phone = std::nullopt) {
        if (listenerAt) {
            SimulatedListenerScript script;
            script.place = *listenerAt;
            listener_ = SimulatedListener::create(room_, script);
        }
        h.memoryDefaults.set(host_settings_keys::automaticReconnectEnabled, false);
        // Three speakers take the three-and-four-device beta.
        h.memoryDefaults.set(host_settings_keys::multiReceiverBetaEnabled, true);
        folder_ = std::filesystem::temp_directory_path() /
                  ("acoustic-road-" + Uuid::random().uuidString());
        std::filesystem::create_directories(folder_);
        HostIdentity host(*h.defaults, h.secrets);
        const Bytes hostKey = host.signingIdentity()->signingPublicKey();
        for (std::size_t i = 0; i < speakers.size(); ++i) {
            const auto& speaker = speakers[i];
            auto& side = *sides_.emplace_back(std::make_unique<Side>());
            side.name = speaker.name;
            side.wav = folder_ / (speaker.name + ".wav");
            side.store.trustHost(host.hostID(), hostKey);
            TrustedPeerStore(h.secrets).verify(side.store.deviceID(), speaker.name,
                                               side.store.identity().signingPublicKey(),
                                               clock_.wallNow());
            RoomDevice device;
            device.place = {speaker.x, 0, 0};
            device.hostClockOffsetMilliseconds = speaker.offsetMilliseconds;
            device.hostClockDriftPPM = speaker.driftPPM;
            device.noiseSeed = i + 1;
            device.hostClockJitterMilliseconds = speaker.jitterMilliseconds;
            SimulatedReceiver::Options options;
            options.name = speaker.name;
            options.queue = runner_;
            options.autoApprove = true;
            options.room = room_;
            options.roomDevice = room_->addDevice(device);
            options.speakerTestFaults = speaker.speakerTestFaults;
            options.rangingFaults = speaker.rangingFaults;
            options.listener = listener_;
            options.listeningFaults = speaker.listeningFaults;
            options.moves = speaker.moves;
            if (speaker.outputLatencyMilliseconds)
                options.outputLatencyMilliseconds = *speaker.outputLatencyMilliseconds;
            options.speakerTestWavPath = side.wav;
            if (phone) options.emitsRoomChirp = SimulatedRoomEmittingSpeaker::Faults{};
            side.device = options.roomDevice;
            side.receiver = SimulatedReceiver::create(io_, side.store, std::move(options));
            side.receiver->onLine = [this, name = speaker.name](const std::string& line) {
                std::lock_guard lock(linesLock_);
                lines_.push_back(name + ": " + line);
            };
            connector_->add(speaker.name, side.receiver);
        }
        if (phone) {
            auto& side = *(phone_ = std::make_unique<Side>());
            side.name = phone->name;
            side.store.trustHost(host.hostID(), hostKey);
            TrustedPeerStore(h.secrets).verify(side.store.deviceID(), phone->name,
                                               side.store.identity().signingPublicKey(),
                                               clock_.wallNow());
            RoomDevice device;
            device.place = phone->place;
            device.noiseSeed = 99;
            SimulatedReceiver::Options options;
            options.name = phone->name;
            options.hardware.platform = DevicePlatform::iOS;
            options.hardware.roomAcousticMeasurementProtocolVersion = 1;
            options.queue = runner_;
            options.autoApprove = true;
            options.room = room_;
            options.roomDevice = room_->addDevice(device);
            options.measuresRoom = phone->faults;
            side.device = options.roomDevice;
            side.receiver = SimulatedReceiver::create(io_, side.store, std::move(options));
            side.receiver->onLine = [this, name = phone->name](const std::string& line) {
                std::lock_guard lock(linesLock_);
                lines_.push_back(name + ": " + line);
            };
            connector_->add(phone->name, side.receiver);
        }
        // Made once both sides trust each other: the model reads its trust once.
        HostAppModelServices services{*runner_,    clock_,         *h.defaults,
                                      h.secrets,   h.displays,     h.permissions,
                                      h.discovery, h.browserQueue, HostBuildInfo{}};
        services.pointerSource = h.pointer;
        services.connector = connector_;
        services.programAudio.broadcaster = broadcaster_;
        services.programAudio.senders = senders_;
        services.programAudio.isolation = isolation_;
        model = HostAppModel::create(std::move(services));
        recorder_ = std::make_unique<LineRecorder>(*model);
        model->start();
        settle();
    }
    ~AcousticRoad() {
        if (model->isRunning()) {
            bool stopped = false;
            model->stop([&] { stopped = true; });
            EXPECT_TRUE(runUntil([&] { return stopped; }, std::chrono::seconds(10)));
        }
        for (auto& side : sides_) side->receiver->disconnectAll();
        if (phone_) phone_->receiver->disconnectAll();
        runFor(std::chrono::seconds(1));
        recorder_.reset();
        model.reset();
        settle();
        sides_.clear();
        phone_.reset();
        settle();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The one-way delay of the connections admitted from now on (1 ms
    // unless set): a shorter round trip gives tighter common clocks.
    void setLinkLatency(std::chrono::nanoseconds latency) { connector_->setLatency(latency); }

    // Admits every receiver in turn and waits until the host holds a usable
    // device clock with each.
    void admitAll() {
        for (auto& side : sides_) {
            DiscoveredReceiver listed;
            listed.endpoint = ServiceEndpoint{side->name, "_quorvel._tcp", "local.", {}};
            listed.displayName = side->name;
            listed.linkKind = LinkKind::wifi;
            listed.trustedDiscoveryTag = side->receiver->trustedDiscoveryTag();
            model->connectReceiver(listed, DeviceSessionRoles::audio);
            const DeviceID id = side->receiver->deviceID();
            ASSERT_TRUE(runUntil(
                [&] {
                    const auto& pending = model->pendingReceivers();
                    auto found = pending.find(id);
                    return found != pending.end() && found->second.audioTransportReady &&
                           found->second.audioSessionToken.has_value();
                },
                std::chrono::seconds(20)))
                << side->name << ": " << status() << "\n"
                << lines();
        }
        ASSERT_TRUE(runUntil(
            [&] {
                for (auto& side : sides_) {
                    if (!model->acousticFlows().hasUsableDeviceClock(side->receiver->deviceID(),
                                                                     now()))
                        return false;
                }
                return true;
            },
            std::chrono::seconds(60)))
            << status() << "\n"
            << lines();
        // Speakers that join start the computer's sound to them; the flows
        // that play sounds of their own start only once it is off, as the
        // user turns it off.
        if (state().programAudioEnabled) model->setProgramAudioEnabled(false);
        settle();
        ASSERT_FALSE(state().programAudioEnabled) << state().programAudioStatus;
    }

    // Admits the sensor iPhone as the calibration sensor and waits until it
    // may measure the room, its device clock usable.
    void admitPhone() {
        ASSERT_TRUE(phone_) << "the road has no iPhone";
        DiscoveredReceiver listed;
        listed.endpoint = ServiceEndpoint{phone_->name, "_quorvel._tcp", "local.", {}};
        listed.displayName = phone_->name;
        listed.linkKind = LinkKind::wifi;
        listed.trustedDiscoveryTag = phone_->receiver->trustedDiscoveryTag();
        model->connectReceiver(listed, DeviceSessionRoles::calibrationSensor);
        const DeviceID id = phone_->receiver->deviceID();
        ASSERT_TRUE(runUntil(
            [&] {
                return flows().readyRoomMeasurementSensorID() == id &&
                       flows().hasUsableDeviceClock(id, now());
            },
            std::chrono::seconds(60)))
            << status() << "\n"
            << lines();
    }
    DeviceID phoneID() const { return phone_->receiver->deviceID(); }
    SimulatedRoom::DeviceIndex phoneDevice() const { return phone_->device; }

    const HostPublishedState& state() const { return model->state(); }
    const std::string& status() const { return model->state().statusMessage; }
    AcousticFlowsController& flows() { return model->acousticFlows(); }
    std::size_t size() const { return sides_.size(); }
    SimulatedReceiver& receiver(std::size_t i) { return *sides_[i]->receiver; }
    DeviceID id(std::size_t i) const { return sides_[i]->receiver->deviceID(); }
    SimulatedRoom::DeviceIndex device(std::size_t i) const { return sides_[i]->device; }
    const std::filesystem::path& wav(std::size_t i) const { return sides_[i]->wav; }
    SimulatedRoom& room() { return *room_; }
    SimulatedListener* listener() { return listener_.get(); }
    std::uint64_t now() const { return runner_->now(); }
    std::string history(std::string HostPublishedState::*line) const {
        return recorder_->history(line);
    }
    bool showed(std::string HostPublishedState::*line, const std::string& text) const {
        const auto& seen = recorder_->texts(line);
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    }
    // What the receivers said so far, one line each.
    std::string lines() const {
        std::lock_guard lock(linesLock_);
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all;
    }
    std::size_t linesWith(const std::string& part) const {
        std::lock_guard lock(linesLock_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // Runs what is due until the network has fallen quiet; virtual time
    // stands still. The wall-clock bound only catches a hang.
    void settle() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int calm = 0;
        while (calm < 2) {
            runner_->runUntilIdle();
            h.browserQueue->runUntilIdle();
            if (network_.quiet()) {
                ++calm;
            } else {
                calm = 0;
                std::this_thread::yield();
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the network never fell quiet";
                return;
            }
        }
    }
    // Lets virtual time run, instant by instant, until `done` holds or
    // `bound` has passed.
    bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds bound) {
        const std::uint64_t limit = now() + static_cast<std::uint64_t>(bound.count());
        while (true) {
            settle();
            if (done()) return true;
            if (now() >= limit) return false;
            const auto next = runner_->nextDue();
            runner_->advanceTo(next && *next < limit ? *next : limit);
        }
    }
    void runFor(std::chrono::nanoseconds duration) {
        runUntil([] { return false; }, duration);
    }

    ModelHarness h;
    std::shared_ptr<HostAppModel> model;

private:
    struct Side {
        std::string name;
        std::filesystem::path wav;
        ReceiverTrustStore store;
        SimulatedRoom::DeviceIndex device = 0;
        std::shared_ptr<SimulatedReceiver> receiver;
    };

    IoRuntime io_{2};
    std::shared_ptr<SteppedTaskRunner> runner_ = std::make_shared<SteppedTaskRunner>();
    RunnerClock clock_{*runner_};
    VirtualNetwork network_;
    std::shared_ptr<RoadConnector> connector_ =
        std::make_shared<RoadConnector>(io_, runner_, network_);
    std::shared_ptr<SimulatedRoom> room_ =
        std::make_shared<SimulatedRoom>([r = runner_] { return r->now(); });
    std::shared_ptr<SimulatedListener> listener_;
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster_ =
        ProgramAudioBroadcaster::create(io_.makeQueue("app.quorvel.audio.broadcast"), clock_);
    std::shared_ptr<RecordingAudioSenderFactory> senders_ =
        std::make_shared<RecordingAudioSenderFactory>();
    std::shared_ptr<ScriptableIsolation> isolation_ = std::make_shared<ScriptableIsolation>();
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<Side>> sides_;
    std::unique_ptr<Side> phone_;
    std::unique_ptr<LineRecorder> recorder_;
    mutable std::mutex linesLock_;
    std::vector<std::string> lines_;
};

}  // namespace quorvel::testing
