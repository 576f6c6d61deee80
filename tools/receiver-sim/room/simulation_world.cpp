#include "tools/receiver-sim/room/simulation_world.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

namespace {

// The file is read as the core reads JSON (`Json`, keeping the keys'
// order), so a fault names the first unknown key as written.

// One JSON object of the file: reads its keys by name, each at most once,
// and refuses any key nobody read. A new key of the format is one more
// read here; a new section is one more `child`.
class Section {
public:
    Section(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
        if (!value_.is_object()) fail("expected an object");
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw SimulationWorldError((path_.empty() ? std::string("world") : path_) + ": " + what);
    }

    bool has(const std::string& key) const { return value_.contains(key); }

    double number(const std::string& key, double fallback, double low, double high) {
        const Json* found = take(key);
        if (!found) return fallback;
        if (!found->is_number()) at(key).fail("expected a number");
        const double v = found->get<double>();
        if (!std::isfinite(v) || v < low || v > high) {
            std::ostringstream range;
            range << "expected a number from " << low << " to " << high;
            at(key).fail(range.str());
        }
        return v;
    }

    std::int64_t integer(const std::string& key, std::int64_t fallback, std::int64_t low,
                         std::int64_t high) {
        const Json* found = take(key);
        if (!found) return fallback;
        if (!found->is_number_integer()) at(key).fail("expected a whole number");
        const auto v = found->get<std::int64_t>();
        if (v < low || v > high) {
            at(key).fail("expected a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
        }
        return v;
    }

    std::string text(const std::string& key, const std::string& fallback) {
        const Json* found = take(key);
        if (!found) return fallback;
        if (!found->is_string()) at(key).fail("expected a string");
        return found->get<std::string>();
    }

    Section child(const std::string& key) {
        const Json* found = take(key);
        static const Json empty = Json::object();
        return Section(found ? *found : empty, join(key));
    }

    // The items of an array under `key` (none when absent).
    std::vector<std::pair<const Json*, std::string>> items(const std::string& key) {
        const Json* found = take(key);
        std::vector<std::pair<const Json*, std::string>> out;
        if (!found) return out;
        if (!found->is_array()) at(key).fail("expected an array");
        for (std::size_t i = 0; i < found->size(); ++i) {
            out.emplace_back(&(*found)[i], join(key) + "[" + std::to_string(i) + "]");
        }
        return out;
    }

    // Every key must have been read.
    void finish() const {
        for (const auto& [key, _] : value_.items()) {
            if (!read_.contains(key)) at(key).fail("not a key of this section");
        }
    }

    const std::string& path() const { return path_; }

private:
    const Json* take(const std::string& key) {
        read_.insert(key);
        const auto found = value_.find(key);
        return found == value_.end() ? nullptr : &*found;
    }
    std::string join(const std::string& key) const {
        return path_.empty() ? key : path_ + "." + key;
    }
    Section at(const std::string& key) const {
        static const Json empty = Json::object();
        return Section(empty, join(key));
    }

    const Json& value_;
    std::string path_;
    std::set<std::string> read_;
};

RoomPoint readPlace(Section place) {
    RoomPoint point;
    point.x = place.number("x", 0, -1000, 1000);
    point.y = place.number("y", 0, -1000, 1000);
    point.z = place.number("z", 0, -1000, 1000);
    place.finish();
    return point;
}

RoomDevice readAcoustic(Section acoustic, RoomPoint place, std::vector<WorldColouring>& colouring,
                        std::vector<SimulatedRangingFault>& faults) {
    RoomDevice device;
    device.place = place;
    device.speakerToMicrophoneMeters =
        acoustic.number("speakerToMicrophoneMeters", device.speakerToMicrophoneMeters, 0.01, 2);
    device.inputLatencySeconds = acoustic.number("inputLatencyMilliseconds", 5, 0, 1000) / 1000;
    device.outputLatencySeconds = acoustic.number("outputLatencyMilliseconds", 10, 0, 1000) / 1000;
    // What it says defaults to the truth.
    device.reportedInputLatencySeconds =
        acoustic.number("reportedInputLatencyMilliseconds", device.inputLatencySeconds * 1000, 0,
                        1000) /
        1000;
    device.reportedOutputLatencySeconds =
        acoustic.number("reportedOutputLatencyMilliseconds", device.outputLatencySeconds * 1000, 0,
                        1000) /
        1000;
    device.nominalSampleRateHz = acoustic.number("sampleRateHz", 48000, 8000, 192000);
    device.sampleClockPPM = acoustic.number("sampleClockPPM", 0, -5000, 5000);
    device.hostClockOffsetMilliseconds =
        acoustic.number("hostClockOffsetMilliseconds", 0, -1e9, 1e9);
    device.hostClockDriftPPM = acoustic.number("hostClockDriftPPM", 0, -5000, 5000);
    device.hostClockJitterMilliseconds = acoustic.number("hostClockJitterMilliseconds", 0, 0, 50);
    device.noiseRMS = std::pow(10.0, acoustic.number("noiseDBFS", -80, -200, 0) / 20);
    device.noiseSeed =
        static_cast<std::uint64_t>(acoustic.integer("noiseSeed", 1, 0, std::int64_t{1} << 62));
    for (const auto& [item, path] : acoustic.items("reflections")) {
        Section reflection(*item, path);
        RoomReflection tap;
        tap.delayMilliseconds = reflection.number("delayMilliseconds", 0, 0, 1000);
        tap.gain = reflection.number("gain", 0, -1, 1);
        reflection.finish();
        device.reflections.push_back(tap);
    }
    for (const auto& [item, path] : acoustic.items("colouring")) {
        Section heard(*item, path);
        WorldColouring entry;
        entry.speaker = heard.text("speaker", "");
        if (entry.speaker.empty()) heard.fail("speaker: the name of a receiver is needed");
        Section gains = heard.child("bandGainsDB");
        for (auto band : allCases<MaterialFrequencyBand>()) {
            entry.colouring.gainsDB[static_cast<std::size_t>(band)] =
                gains.number(std::string(caseName(band)), 0, -40, 40);
        }
        gains.finish();
        heard.finish();
        colouring.push_back(std::move(entry));
    }
    for (const auto& [item, path] : acoustic.items("faults")) {
        if (!item->is_string()) Section(Json::object(), path).fail("expected a fault name");
        auto fault = SimulatedRangingFault::parse(item->get<std::string>());
        if (!fault) Section(Json::object(), path).fail("not a fault: " + item->get<std::string>());
        faults.push_back(*fault);
    }
    acoustic.finish();
    return device;
}

// Listener localization: the listener of the room, and each receiver's
// faults and moves.
SimulatedListenerScript readListener(Section section) {
    SimulatedListenerScript listener;
    listener.place = readPlace(section.child("place"));
    if (section.has("cue")) {
        const auto name = section.text("cue", "");
        const auto cue = caseFromName<ListenerAcousticCue>(name);
        if (!cue) section.fail("cue: not a cue: " + name);
        listener.cue = *cue;
    }
    listener.levelAtOneMetre = section.number("levelAtOneMetre", listener.levelAtOneMetre, 0, 1);
    listener.afterLastBegin = std::chrono::milliseconds(
        section.integer("afterLastBeginMilliseconds", listener.afterLastBegin.count(), 0, 60000));
    listener.seed =
        static_cast<std::uint64_t>(section.integer("seed", 1, 0, std::int64_t{1} << 62));
    section.finish();
    return listener;
}

void readSpeakerTest(Section speakerTest, WorldReceiver& receiver) {
    for (const auto& [item, path] : speakerTest.items("faults")) {
        if (!item->is_string()) Section(Json::object(), path).fail("expected a fault name");
        const auto fault = SimulatedSpeakerTestFault::parse(item->get<std::string>());
        if (!fault) Section(Json::object(), path).fail("not a fault: " + item->get<std::string>());
        receiver.speakerTestFaults.push_back(*fault);
    }
    const auto wav = speakerTest.text("wav", "");
    if (!wav.empty()) receiver.speakerTestWavPath = wav;
    speakerTest.finish();
}

void readListening(Section& section, WorldReceiver& receiver) {
    Section listening = section.child("listening");
    for (const auto& [item, path] : listening.items("faults")) {
        if (!item->is_string()) Section(Json::object(), path).fail("expected a fault name");
        const auto fault = SimulatedListeningReceiver::parseFault(item->get<std::string>());
        if (!fault) Section(Json::object(), path).fail("not a fault: " + item->get<std::string>());
        receiver.listeningFaults.push_back(*fault);
    }
    receiver.listeningClockErrorMilliseconds =
        listening.number("clockErrorMilliseconds", 0, -1000, 1000);
    listening.finish();
    for (const auto& [item, path] : section.items("motion")) {
        Section step(*item, path);
        SimulatedSpeakerMove move;
        move.startsAfter =
            std::chrono::milliseconds(step.integer("afterMilliseconds", 0, 0, 86'400'000));
        const auto from = step.text("from", "sessionStart");
        if (from != "sessionStart" && from != "signal") {
            step.fail("from: expected sessionStart or signal");
        }
        move.afterSignal = from == "signal";
        move.attitudeDeltaDegrees =
            step.number("attitudeDeltaDegrees", move.attitudeDeltaDegrees, 0, 180);
        move.peakUserAccelerationG =
            step.number("peakUserAccelerationG", move.peakUserAccelerationG, 0, 20);
        move.peakRotationRateRadiansPerSecond = step.number(
            "peakRotationRateRadiansPerSecond", move.peakRotationRateRadiansPerSecond, 0, 100);
        move.movingFor = std::chrono::milliseconds(
            step.integer("movingForMilliseconds", move.movingFor.count(), 0, 60000));
        if (step.has("to")) move.movesTo = readPlace(step.child("to"));
        step.finish();
        receiver.moves.push_back(move);
    }
}

// The receiver's part in a camera calibration.
void readCalibration(Section calibration, WorldReceiver& receiver) {
    if (calibration.has("displayOrigin")) {
        Section origin = calibration.child("displayOrigin");
        receiver.calibration.displayOrigin = WorldCalibration::DisplayOrigin{
            origin.integer("x", 0, -100000, 100000), origin.integer("y", 0, -100000, 100000)};
        origin.finish();
    }
    for (const auto& [item, path] : calibration.items("faults")) {
        if (!item->is_string()) Section(Json::object(), path).fail("expected a fault name");
        auto fault = parseSimulatedCalibrationFault(item->get<std::string>());
        if (!fault) Section(Json::object(), path).fail("not a fault: " + item->get<std::string>());
        receiver.calibration.faults.push_back(*fault);
    }
    calibration.finish();
}

// A fault name, with its number of milliseconds after "=" when it takes one.
struct FaultName {
    std::string name;
    std::optional<std::int64_t> milliseconds;
};

FaultName readFaultName(const Json& item, const std::string& path) {
    if (!item.is_string()) Section(Json::object(), path).fail("expected a fault name");
    const auto text = item.get<std::string>();
    const auto equals = text.find('=');
    FaultName fault{text.substr(0, equals), std::nullopt};
    if (equals != std::string::npos) {
        const auto digits = text.substr(equals + 1);
        if (digits.empty() || digits.size() > 7 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            Section(Json::object(), path).fail("not a fault: " + text);
        }
        fault.milliseconds = std::stoll(digits);
    }
    return fault;
}

// The receiver's part in a room measurement, as the measuring iPhone or an
// emitting iPad.
void readRoomMeasurement(Section section, WorldReceiver& receiver) {
    const auto device = section.text("device", "");
    const auto faults = section.items("faults");
    const auto unknown = [](const std::string& path, const FaultName& fault) {
        Section(Json::object(), path).fail("not a fault of this device: " + fault.name);
    };
    if (device == "measuringPhone") {
        if (receiver.role != DeviceSessionPreset::calibrationSensor) {
            section.fail("device: the measuring iPhone is the calibration sensor");
        }
        SimulatedRoomMeasuringReceiver::Faults phone;
        for (const auto& [item, path] : faults) {
            const auto fault = readFaultName(*item, path);
            if (fault.milliseconds && fault.name != "late-report") unknown(path, fault);
            if (fault.name == "deny") {
                phone.deny = true;
            } else if (fault.name == "no-microphone-permission") {
                phone.noMicrophonePermission = true;
            } else if (fault.name == "busy") {
                phone.busy = true;
            } else if (fault.name == "bluetooth-route") {
                phone.bluetoothRoute = true;
            } else if (fault.name == "nan-report") {
                phone.nanReport = true;
            } else if (fault.name == "other-placement-revision") {
                phone.otherPlacementRevision = true;
            } else if (fault.name == "late-report") {
                phone.lateReport = std::chrono::milliseconds(fault.milliseconds.value_or(3000));
            } else {
                unknown(path, fault);
            }
        }
        receiver.measuresRoom = phone;
    } else if (device == "emittingSpeaker") {
        if (receiver.role != DeviceSessionPreset::audioOnly &&
            receiver.role != DeviceSessionPreset::displayAndAudio) {
            section.fail("device: an emitting iPad needs a session with sound");
        }
        SimulatedRoomEmittingSpeaker::Faults ipad;
        for (const auto& [item, path] : faults) {
            const auto fault = readFaultName(*item, path);
            if (fault.milliseconds) unknown(path, fault);
            if (fault.name == "busy") {
                ipad.busy = true;
            } else if (fault.name == "muted-output") {
                ipad.mutedOutput = true;
            } else if (fault.name == "bluetooth-route") {
                ipad.bluetoothRoute = true;
            } else if (fault.name == "silent") {
                ipad.silent = true;
            } else {
                unknown(path, fault);
            }
        }
        receiver.emitsRoomChirp = ipad;
    } else {
        section.fail("device: expected measuringPhone or emittingSpeaker");
    }
    section.finish();
}

WorldReceiver readReceiver(Section section) {
    WorldReceiver receiver;
    receiver.name = section.text("name", "");
    if (receiver.name.empty()) section.fail("a receiver needs a name");
    if (section.has("address")) {
        receiver.address = section.text("address", "");
        unsigned char parsed[sizeof(in6_addr)];
        if (inet_pton(AF_INET, receiver.address->c_str(), parsed) != 1 &&
            inet_pton(AF_INET6, receiver.address->c_str(), parsed) != 1) {
            section.fail("address: expected a numeric IP address");
        }
    }
    receiver.port = static_cast<std::uint16_t>(section.integer("port", 0, 0, 65535));
    const auto panel = section.text("panel", "1280x720");
    const auto x = panel.find('x');
    try {
        if (x == std::string::npos) throw std::invalid_argument("no x");
        std::size_t used = 0;
        receiver.panelWidth = std::stoll(panel.substr(0, x), &used);
        if (used != x) throw std::invalid_argument("width");
        receiver.panelHeight = std::stoll(panel.substr(x + 1), &used);
        if (used != panel.size() - x - 1) throw std::invalid_argument("height");
    } catch (const std::exception&) {
        section.fail("panel: expected WIDTHxHEIGHT, such as 1280x720");
    }
    if (receiver.panelWidth < 1 || receiver.panelHeight < 1 || receiver.panelWidth > 1 << 20 ||
        receiver.panelHeight > 1 << 20) {
        section.fail("panel: a side is out of range");
    }
    const auto role = section.text("role", "audioOnly");
    const auto preset = caseFromName<DeviceSessionPreset>(role);
    if (!preset) section.fail("role: not a session kind: " + role);
    receiver.role = *preset;
    const auto place = readPlace(section.child("place"));
    receiver.acoustic =
        readAcoustic(section.child("acoustic"), place, receiver.colouring, receiver.rangingFaults);
    readListening(section, receiver);
    readCalibration(section.child("calibration"), receiver);
    if (section.has("roomMeasurement")) {
        readRoomMeasurement(section.child("roomMeasurement"), receiver);
    }
    readSpeakerTest(section.child("speakerTest"), receiver);
    section.finish();
    return receiver;
}

}  // namespace

SimulationWorld SimulationWorld::parse(std::string_view text) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw SimulationWorldError(std::string("world: not JSON: ") + error.what());
    }
    Section top(root, "");
    SimulationWorld world;
    Section room = top.child("room");
    world.speedOfSoundMetersPerSecond =
        room.number("speedOfSoundMetersPerSecond", world.speedOfSoundMetersPerSecond, 100, 2000);
    room.finish();
    std::set<std::string> names;
    std::set<std::pair<std::string, std::uint16_t>> ports;
    for (const auto& [item, path] : top.items("receivers")) {
        auto receiver = readReceiver(Section(*item, path));
        if (!names.insert(receiver.name).second) {
            Section(Json::object(), path).fail("a second receiver named " + receiver.name);
        }
        if (receiver.port != 0 &&
            !ports.insert({receiver.address.value_or(""), receiver.port}).second) {
            Section(Json::object(), path)
                .fail("a second receiver on port " + std::to_string(receiver.port));
        }
        world.receivers.push_back(std::move(receiver));
    }
    if (world.receivers.empty()) top.fail("receivers: at least one receiver is needed");
    for (std::size_t i = 0; i < world.receivers.size(); ++i) {
        const auto& colouring = world.receivers[i].colouring;
        for (std::size_t j = 0; j < colouring.size(); ++j) {
            const auto& speaker = colouring[j].speaker;
            const std::string path = "receivers[" + std::to_string(i) + "].acoustic.colouring[" +
                                     std::to_string(j) + "].speaker";
            if (!names.contains(speaker)) {
                Section(Json::object(), path).fail("no receiver is named " + speaker);
            }
            for (std::size_t k = 0; k < j; ++k) {
                if (colouring[k].speaker == speaker) {
                    Section(Json::object(), path).fail("a second colouring of " + speaker);
                }
            }
        }
    }
    if (top.has("listener")) world.listener = readListener(top.child("listener"));
    top.finish();
    return world;
}

SimulationWorld SimulationWorld::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SimulationWorldError(path.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return parse(text.str());
    } catch (const SimulationWorldError& error) {
        throw SimulationWorldError(path.string() + ": " + error.what());
    }
}

}  // namespace quorvel
