#include "core/clock/device_clock_messages.hpp"

#include <limits>
#include <string>

namespace quorvel {

namespace {

[[noreturn]] void fail(DeviceClockMessageErrorCase c) {
    throw DeviceClockMessageError(c);
}

void requireIdentifier(const Uuid& id) {
    if (id.isZero()) fail(DeviceClockMessageErrorCase::invalidIdentifier);
}

void validateProbeFields(const Uuid& sessionID, const DeviceID& receiverID, const Uuid& generation,
                         std::uint64_t sequence, std::uint64_t hostSentNanoseconds) {
    requireIdentifier(sessionID);
    requireIdentifier(receiverID.rawValue);
    requireIdentifier(generation);
    if (sequence == 0 || sequence == std::numeric_limits<std::uint64_t>::max()) {
        fail(DeviceClockMessageErrorCase::invalidIdentifier);
    }
    // Read as a signed value: it must be positive, which also bounds it by the
    // largest signed 64-bit instant.
    if (static_cast<std::int64_t>(hostSentNanoseconds) <= 0) {
        fail(DeviceClockMessageErrorCase::invalidTimestamp);
    }
}

}  // namespace

void DeviceClockProbe::validate() const {
    validateProbeFields(sessionID, receiverID, generation, sequence, hostSentNanoseconds);
}

void DeviceClockReply::validate() const {
    validateProbeFields(sessionID, receiverID, generation, sequence, hostSentNanoseconds);
    if (receiverReceivedNanoseconds == 0) fail(DeviceClockMessageErrorCase::invalidTimestamp);
    if (receiverSentNanoseconds < receiverReceivedNanoseconds) {
        fail(DeviceClockMessageErrorCase::invalidTimestamp);
    }
    if (receiverSentNanoseconds - receiverReceivedNanoseconds >
        DeviceClockMessageLimits::maximumReceiverProcessingNanoseconds) {
        fail(DeviceClockMessageErrorCase::invalidProcessingTime);
    }
}

void DeviceClockCalibration::validate() const {
    requireIdentifier(sessionID);
    requireIdentifier(receiverID.rawValue);
    requireIdentifier(generation);
    requireIdentifier(calibrationID);
    if (!mapping.isValid()) fail(DeviceClockMessageErrorCase::invalidMapping);
}

void DeviceClockAcknowledgement::validate() const {
    requireIdentifier(sessionID);
    requireIdentifier(receiverID.rawValue);
    requireIdentifier(generation);
    requireIdentifier(calibrationID);
}

void DeviceClockControl::validate() const {
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Probe>) {
                c.probe.validate();
            } else if constexpr (std::is_same_v<T, Calibration>) {
                c.calibration.validate();
            } else {
                requireIdentifier(c.sessionID);
                requireIdentifier(c.receiverID.rawValue);
                requireIdentifier(c.generation);
            }
        },
        value);
}

void to_json(Json& j, const DeviceClockProbe& value) {
    j = Json::object();
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "generation", value.generation);
    json::put(j, "sequence", value.sequence);
    json::put(j, "hostSentNanoseconds", value.hostSentNanoseconds);
}

void from_json(const Json& j, DeviceClockProbe& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "generation", value.generation);
    json::get(j, "sequence", value.sequence);
    json::get(j, "hostSentNanoseconds", value.hostSentNanoseconds);
}

void to_json(Json& j, const DeviceClockReply& value) {
    j = Json::object();
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "generation", value.generation);
    json::put(j, "sequence", value.sequence);
    json::put(j, "hostSentNanoseconds", value.hostSentNanoseconds);
    json::put(j, "receiverReceivedNanoseconds", value.receiverReceivedNanoseconds);
    json::put(j, "receiverSentNanoseconds", value.receiverSentNanoseconds);
}

void from_json(const Json& j, DeviceClockReply& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "generation", value.generation);
    json::get(j, "sequence", value.sequence);
    json::get(j, "hostSentNanoseconds", value.hostSentNanoseconds);
    json::get(j, "receiverReceivedNanoseconds", value.receiverReceivedNanoseconds);
    json::get(j, "receiverSentNanoseconds", value.receiverSentNanoseconds);
}

void to_json(Json& j, const DeviceClockCalibration& value) {
    j = Json::object();
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "generation", value.generation);
    json::put(j, "calibrationID", value.calibrationID);
    json::put(j, "mapping", value.mapping);
}

void from_json(const Json& j, DeviceClockCalibration& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "generation", value.generation);
    json::get(j, "calibrationID", value.calibrationID);
    json::get(j, "mapping", value.mapping);
}

void to_json(Json& j, const DeviceClockAcknowledgement& value) {
    j = Json::object();
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "generation", value.generation);
    json::put(j, "calibrationID", value.calibrationID);
}

void from_json(const Json& j, DeviceClockAcknowledgement& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "generation", value.generation);
    json::get(j, "calibrationID", value.calibrationID);
}

void to_json(Json& j, const DeviceClockControl& value) {
    std::visit(
        [&j](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, DeviceClockControl::Probe>) {
                Json payload = Json::object();
                json::put(payload, "_0", c.probe);
                j = json::singleKeyObject("probe", std::move(payload));
            } else if constexpr (std::is_same_v<T, DeviceClockControl::Calibration>) {
                Json payload = Json::object();
                json::put(payload, "_0", c.calibration);
                j = json::singleKeyObject("calibration", std::move(payload));
            } else {
                Json payload = Json::object();
                json::put(payload, "sessionID", c.sessionID);
                json::put(payload, "receiverID", c.receiverID);
                json::put(payload, "generation", c.generation);
                j = json::singleKeyObject("stop", std::move(payload));
            }
        },
        value.value);
}

void from_json(const Json& j, DeviceClockControl& value) {
    // Keys naming no case are ignored; exactly one case key must remain.
    const Json& object = json::requireObject(j);
    const Json* payload = nullptr;
    std::string key;
    std::size_t known = 0;
    for (const auto& [name, member] : object.items()) {
        if (name == "probe" || name == "calibration" || name == "stop") {
            ++known;
            key = name;
            payload = &member;
        }
    }
    if (known != 1) throw JsonCodingError(std::string(kInvalidNumberOfKeysMessage));
    const Json& body = *payload;
    if (key == "probe") {
        value.value = json::insideCase(key, [&body] {
            return DeviceClockControl::Probe{json::get<DeviceClockProbe>(body, "_0")};
        });
    } else if (key == "calibration") {
        value.value = json::insideCase(key, [&body] {
            return DeviceClockControl::Calibration{json::get<DeviceClockCalibration>(body, "_0")};
        });
    } else {
        value.value = json::insideCase(key, [&body] {
            return DeviceClockControl::Stop{json::get<Uuid>(body, "sessionID"),
                                            json::get<DeviceID>(body, "receiverID"),
                                            json::get<Uuid>(body, "generation")};
        });
    }
}

}  // namespace quorvel
