#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/device_session_preset.hpp"
#include "tools/receiver-sim/calibration/world_calibration.hpp"
#include "tools/receiver-sim/room/simulated_listener.hpp"
#include "tools/receiver-sim/room/simulated_listening_receiver.hpp"
#include "tools/receiver-sim/room/simulated_ranging_fault.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"
#include "tools/receiver-sim/room/simulated_room_emitting_speaker.hpp"
#include "tools/receiver-sim/room/simulated_room_measuring_receiver.hpp"
#include "tools/receiver-sim/room/simulated_speaker_move.hpp"
#include "tools/receiver-sim/room/simulated_speaker_test_fault.hpp"

namespace quorvel {

// A bad world file: `what()` names the file's key path and what is wrong,
// for example "receivers[1].acoustic.noiseDBFS: expected a number".
class SimulationWorldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the room colours what one receiver's speaker sends to another's
// microphone (or to its own).
struct WorldColouring {
    std::string speaker;  // the name of the receiver that plays
    RoomBandColouring colouring;
};

// One simulated receiver of a world: who it is, where it listens, what it
// shows, the session kind it is meant for, and its place and acoustics in
// the room.
struct WorldReceiver {
    std::string name;
    // Where it listens: an address of its own (so that several receivers
    // can share one port, as a host that dials typed addresses at one port
    // needs), or the process's listen address.
    std::optional<std::string> address;
    std::uint16_t port = 0;
    std::int64_t panelWidth = 1280;
    std::int64_t panelHeight = 720;
    DeviceSessionPreset role = DeviceSessionPreset::audioOnly;
    RoomDevice acoustic;
    // What its microphone hears of each speaker named, band by band.
    std::vector<WorldColouring> colouring;
    std::vector<SimulatedRangingFault> rangingFaults;
    // How it listens for the listener's cue, and how it is moved.
    std::vector<SimulatedListeningReceiver::Fault> listeningFaults;
    double listeningClockErrorMilliseconds = 0;
    std::vector<SimulatedSpeakerMove> moves;
    WorldCalibration calibration;
    // Its part in a room measurement: the measuring iPhone, or an iPad that
    // plays the chirp (at most one of the two), with its faults.
    std::optional<SimulatedRoomMeasuringReceiver::Faults> measuresRoom;
    std::optional<SimulatedRoomEmittingSpeaker::Faults> emitsRoomChirp;
    // How it answers a speaker test, and where it writes the tones it played.
    std::vector<SimulatedSpeakerTestFault> speakerTestFaults;
    std::optional<std::filesystem::path> speakerTestWavPath;
};

// Several receivers in one simulator process, in one room. Read from a JSON
// file whose format is described in world-file.md beside this header; every
// key is checked, so a misspelt one is an error rather than a silent default.
struct SimulationWorld {
    double speedOfSoundMetersPerSecond = SimulatedRoom::kDefaultSpeedOfSound;
    std::vector<WorldReceiver> receivers;
    // Who claps or speaks in the room; none: nobody makes a cue.
    std::optional<SimulatedListenerScript> listener;

    // Throw SimulationWorldError.
    static SimulationWorld parse(std::string_view text);
    static SimulationWorld load(const std::filesystem::path& path);
};

}  // namespace quorvel
