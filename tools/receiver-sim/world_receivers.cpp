/*
 * Builds one simulated room from a world description and runs a receiver in it for each entry,
 * with its own trust store and control listener. The constructor works in passes: it places the
 * devices, links who hears whom, then creates the receivers and opens their ports. The room, the
 * display stage and the optional sound listener are shared among the receivers. Once built,
 * incoming connections drive the receivers through the listener callbacks, until stop() ends them.
 */
#include "tools/receiver-sim/world_receivers.hpp"

#include <chrono>
#include <stdexcept>

#include "transport/control/control_listener.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {

namespace {

// A folder name for a receiver's trust: its name's letters and digits, or
// its place in the file.
std::string folderName(const std::string& name, std::size_t index) {
    // Dropping other characters, path separators and dots among them, keeps the result a single
    // folder below the trust directory. "Living Room 2" becomes "LivingRoom2", and a first entry
    // with nothing left becomes "receiver-1".
    std::string folder;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            folder += c;
        }
    }
    return folder.empty() ? "receiver-" + std::to_string(index + 1) : folder;
}

}  // namespace

WorldReceivers::WorldReceivers(IoRuntime& runtime, const SimulationWorld& world,
                               const SimulatedReceiver::Options& base,
                               const std::string& listenAddress,
                               const std::optional<std::filesystem::path>& trustDirectory,
                               SecretStore* secrets, std::function<void(const std::string&)> say) {
    // The room keeps the computer's host clock, the one every queue reads.
    room_ = std::make_shared<SimulatedRoom>(
        [] {
            return static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
        },
        world.speedOfSoundMetersPerSecond);
    // Without a listener in the world, listener_ stays empty and the receivers' options get it
    // that way.
    if (world.listener) {
        listener_ = SimulatedListener::create(room_, *world.listener);
        listener_->onLine = [say](const std::string& line) { say("[listener] " + line); };
    }
    auto stage = std::make_shared<SimulatedDisplayStage>();
    // Every receiver stands in the room before any host can reach one.
    std::vector<SimulatedRoom::DeviceIndex> devices;
    // devices[i] belongs to world.receivers[i]; the passes below rely on the two lists sharing
    // their order.
    for (const auto& entry : world.receivers) devices.push_back(room_->addDevice(entry.acoustic));
    // Finds the speaker by name and passes it first, the hearing device second. This needs the
    // whole device list, since a receiver may hear one that comes later in the file. A name that
    // matches no receiver adds nothing.
    for (std::size_t i = 0; i < world.receivers.size(); ++i) {
        for (const auto& heard : world.receivers[i].colouring) {
            for (std::size_t j = 0; j < world.receivers.size(); ++j) {
                if (world.receivers[j].name == heard.speaker)
                    room_->colour(devices[j], devices[i], heard.colouring);
            }
        }
    }
    for (std::size_t i = 0; i < world.receivers.size(); ++i) {
        const auto& entry = world.receivers[i];
        Member member;
        // The receiver is created with a reference to this store, so the store lives on the heap:
        // its address stays the same when the member moves into members_. Without a trust
        // directory, the store gets neither folder nor secrets.
        member.store = trustDirectory ? std::make_unique<ReceiverTrustStore>(
                                            *trustDirectory / folderName(entry.name, i), secrets)
                                      : std::make_unique<ReceiverTrustStore>();
        // A fresh copy for each entry, so that settings made for one receiver do not carry over to
        // the next.
        auto options = base;
        options.name = entry.name;
        // Its channels wait where its host reaches it.
        if (entry.address) options.channelBindAddress = *entry.address;
        options.hardware.nativeWidth = entry.panelWidth;
        options.hardware.nativeHeight = entry.panelHeight;
        // This role overrides the platform from the base options; other roles keep it.
        if (entry.role == DeviceSessionPreset::calibrationSensor) {
            options.hardware.platform = DevicePlatform::iOS;
        }
        options.room = room_;
        options.roomDevice = devices[i];
        options.rangingFaults = entry.rangingFaults;
        options.listener = listener_;
        options.listeningFaults = entry.listeningFaults;
        options.listeningClockErrorMilliseconds = entry.listeningClockErrorMilliseconds;
        options.moves = entry.moves;
        // It tells a host's sound the output latency it reports in the room.
        options.outputLatencyMilliseconds = entry.acoustic.reportedOutputLatencySeconds * 1000;
        options.stage = stage;
        options.calibrationFaults = entry.calibration.faults;
        options.measuresRoom = entry.measuresRoom;
        options.emitsRoomChirp = entry.emitsRoomChirp;
        // A measuring iPhone says so in its capabilities.
        if (entry.measuresRoom) options.hardware.roomAcousticMeasurementProtocolVersion = 1;
        options.speakerTestFaults = entry.speakerTestFaults;
        options.speakerTestWavPath = entry.speakerTestWavPath;
        member.receiver = SimulatedReceiver::create(runtime, *member.store, std::move(options));
        // Until a stream says otherwise, the panel at twice the point size.
        if (const auto& origin = entry.calibration.displayOrigin)
            stage->place(member.receiver->deviceID(), {origin->x, origin->y},
                         {entry.panelWidth / 2, entry.panelHeight / 2});
        // Checked before the port opens, so a descriptor that fails by throwing does so before a
        // host can connect to this receiver.
        member.receiver->descriptor().validate();
        const std::string prefix = "[" + entry.name + "] ";
        // Set before listening starts, so that lines from the very first connection are passed on.
        // The prefix is captured by copy because the local one ends with this round of the loop.
        member.receiver->onLine = [say, prefix](const std::string& line) { say(prefix + line); };
        // The entry's own address takes precedence over the common one. The callback shares
        // ownership of the receiver, which therefore lives as long as the listener may hand it
        // streams.
        member.listener = ControlListener::listen(
            runtime.context(), entry.address.value_or(listenAddress), entry.port,
            [receiver = member.receiver](std::shared_ptr<ControlStream> stream,
                                         ControlEndpoint endpoint) {
                receiver->accept(std::move(stream), std::move(endpoint));
            });
        // Reads the port back from the listener, so the line names the one in use even if the
        // entry asks for port 0 and the system picks.
        say(prefix + "listening on port " + std::to_string(member.listener->port()) +
            (entry.address ? " of " + *entry.address : ""));
        members_.push_back(std::move(member));
    }
}

WorldReceivers::~WorldReceivers() = default;

void WorldReceivers::startSignalledMoves() {
    for (auto& member : members_) member.receiver->startSignalledMoves();
}

// Disconnects the receivers in a first pass and waits in a second, so they wind down side by side.
// The bound applies to each wait, not to the whole: three receivers at 500 ms can take 1.5 s.
void WorldReceivers::stop(std::chrono::milliseconds bound) {
    for (auto& member : members_) {
        member.receiver->disconnectAll();
        member.listener->close();
    }
    for (auto& member : members_) member.receiver->waitUntilAllEnded(bound);
}

}  // namespace quorvel
