#include "core/protocol/control_message.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

namespace {

using Message = ControlMessage;
using Value = ControlMessage::Value;
constexpr std::size_t kCaseCount = std::variant_size_v<Value>;

// --- case objects -------------------------------------------------------------

template <ControlMessageKind K, class P>
void encodeMembers(Json& j, const UnlabelledControlCase<K, P>& c) {
    json::put(j, "_0", c.payload);
}
template <ControlMessageKind K, class P>
void decodeMembers(const Json& j, UnlabelledControlCase<K, P>& c) {
    json::get(j, "_0", c.payload);
}

void encodeMembers(Json& j, const Message::ReceiverReady& c) {
    json::put(j, "receiver", c.receiver);
    json::put(j, "videoPort", c.videoPort);
    json::put(j, "videoSessionToken", c.videoSessionToken);
}
void decodeMembers(const Json& j, Message::ReceiverReady& c) {
    json::get(j, "receiver", c.receiver);
    json::get(j, "videoPort", c.videoPort);
    json::get(j, "videoSessionToken", c.videoSessionToken);
}

void encodeMembers(Json& j, const Message::CursorChannelReady& c) {
    json::put(j, "receiver", c.receiver);
    json::put(j, "cursorPort", c.cursorPort);
    json::put(j, "videoSessionToken", c.videoSessionToken);
}
void decodeMembers(const Json& j, Message::CursorChannelReady& c) {
    json::get(j, "receiver", c.receiver);
    json::get(j, "cursorPort", c.cursorPort);
    json::get(j, "videoSessionToken", c.videoSessionToken);
}

void encodeMembers(Json& j, const Message::ProgramAudioReady& c) {
    json::put(j, "receiver", c.receiver);
    json::put(j, "audioPort", c.audioPort);
    json::put(j, "audioSessionToken", c.audioSessionToken);
}
void decodeMembers(const Json& j, Message::ProgramAudioReady& c) {
    json::get(j, "receiver", c.receiver);
    json::get(j, "audioPort", c.audioPort);
    json::get(j, "audioSessionToken", c.audioSessionToken);
}

// The cases that carry only the sending receiver.
template <class C>
requires(std::is_same_v<C, Message::InputControllerReady> ||
         std::is_same_v<C, Message::BeginStream> ||
         std::is_same_v<C, Message::RequestKeyFrame>) void encodeMembers(Json& j, const C& c) {
    json::put(j, "receiver", c.receiver);
}
template <class C>
requires(std::is_same_v<C, Message::InputControllerReady> ||
         std::is_same_v<C, Message::BeginStream> ||
         std::is_same_v<C, Message::RequestKeyFrame>) void decodeMembers(const Json& j, C& c) {
    json::get(j, "receiver", c.receiver);
}

void encodeMembers(Json& j, const Message::StreamConfigurationReady& c) {
    json::put(j, "receiver", c.receiver);
    json::put(j, "configurationID", c.configurationID);
}
void decodeMembers(const Json& j, Message::StreamConfigurationReady& c) {
    json::get(j, "receiver", c.receiver);
    json::get(j, "configurationID", c.configurationID);
}

// The cases that carry only a grant identifier, always required.
template <class C>
requires(std::is_same_v<C, Message::InputGrantAcknowledgement> ||
         std::is_same_v<C, Message::InputGrantRevoked> ||
         std::is_same_v<C, Message::ReleaseAllInputs>) void encodeMembers(Json& j, const C& c) {
    json::put(j, "grantID", c.grantID);
}
template <class C>
requires(std::is_same_v<C, Message::InputGrantAcknowledgement> ||
         std::is_same_v<C, Message::InputGrantRevoked> ||
         std::is_same_v<C, Message::ReleaseAllInputs>) void decodeMembers(const Json& j, C& c) {
    json::get(j, "grantID", c.grantID);
}

void encodeMembers(Json& j, const Message::CalibrationDeclined& c) {
    json::put(j, "sessionID", c.sessionID);
    json::put(j, "roundID", c.roundID);
    json::put(j, "cameraID", c.cameraID);
}
void decodeMembers(const Json& j, Message::CalibrationDeclined& c) {
    json::get(j, "sessionID", c.sessionID);
    json::get(j, "roundID", c.roundID);
    json::get(j, "cameraID", c.cameraID);
}

void encodeMembers(Json& j, const Message::CalibrationSurfaceValidationResponse& c) {
    json::put(j, "_0", c.validation);
    json::put(j, "accepted", c.accepted);
}
void decodeMembers(const Json& j, Message::CalibrationSurfaceValidationResponse& c) {
    json::get(j, "_0", c.validation);
    json::get(j, "accepted", c.accepted);
}

template <class C>
requires(std::is_same_v<C, Message::Ping> ||
         std::is_same_v<C, Message::Pong>) void encodeMembers(Json& j, const C& c) {
    json::put(j, "sequence", c.sequence);
    json::put(j, "sentNanoseconds", c.sentNanoseconds);
}
template <class C>
requires(std::is_same_v<C, Message::Ping> ||
         std::is_same_v<C, Message::Pong>) void decodeMembers(const Json& j, C& c) {
    json::get(j, "sequence", c.sequence);
    json::get(j, "sentNanoseconds", c.sentNanoseconds);
}

void encodeMembers(Json& j, const Message::Disconnect& c) {
    json::put(j, "reason", c.reason);
}
void decodeMembers(const Json& j, Message::Disconnect& c) {
    json::get(j, "reason", c.reason);
}

// --- case keys ----------------------------------------------------------------

template <std::size_t I>
Value decodeCase(const Json& caseObject) {
    // Every member read below is required, so a non-object case value fails
    // on its first read.
    json::requireObject(caseObject);
    std::variant_alternative_t<I, Value> c{};
    decodeMembers(caseObject, c);
    return Value(std::in_place_index<I>, std::move(c));
}

using CaseDecoder = Value (*)(const Json&);

constexpr auto kDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<CaseDecoder, kCaseCount>{&decodeCase<I>...};
}
(std::make_index_sequence<kCaseCount>{});

struct KeyedCase {
    std::string_view key;
    std::size_t index;
};

// Case keys sorted for a binary search: one lookup per member of a message.
constexpr auto kSortedCaseKeys = [] {
    const auto& names = EnumCaseNames<ControlMessageKind>::names;
    static_assert(names.size() == kCaseCount);
    std::array<KeyedCase, kCaseCount> keys{};
    for (std::size_t i = 0; i < kCaseCount; ++i) keys[i] = {names[i], i};
    std::sort(keys.begin(), keys.end(),
              [](const KeyedCase& a, const KeyedCase& b) { return a.key < b.key; });
    return keys;
}();

std::optional<std::size_t> caseIndex(std::string_view key) {
    auto found = std::lower_bound(kSortedCaseKeys.begin(), kSortedCaseKeys.end(), key,
                                  [](const KeyedCase& a, std::string_view k) { return a.key < k; });
    if (found == kSortedCaseKeys.end() || found->key != key) return std::nullopt;
    return found->index;
}

[[noreturn]] void invalidNumberOfKeys() {
    throw JsonCodingError(std::string(kInvalidNumberOfKeysMessage));
}

// --- calibration checks -------------------------------------------------------

struct CalibrationPayloadCheck {
    using Kind = ControlMessageKind;
    void operator()(const Message::Case<Kind::calibrationCommand>& c) const {
        c.payload.validate();
    }
    void operator()(const Message::Case<Kind::calibrationObservation>& c) const {
        validateStructure(c.payload);
    }
    void operator()(const Message::CalibrationDeclined& c) const {
        if (c.sessionID.isZero() || c.roundID.isZero() || c.cameraID.isZero()) {
            throw ProtocolValidationError(ProtocolValidationErrorCase::invalidCalibrationCommand);
        }
    }
    void operator()(const Message::Case<Kind::calibrationSurfaceValidationRequest>& c) const {
        c.payload.validate();
    }
    void operator()(const Message::CalibrationSurfaceValidationResponse& c) const {
        c.validation.validate();
    }
    template <class Other>
    void operator()(const Other&) const {}
};

}  // namespace

void ControlMessage::validateCalibrationPayload() const {
    std::visit(CalibrationPayloadCheck{}, value);
}

void to_json(Json& j, const ControlMessage& message) {
    const std::string_view key = message.caseKey();
    j = json::insideCase(key, [&] {
        Json members = Json::object();
        std::visit([&](const auto& c) { encodeMembers(members, c); }, message.value);
        return json::singleKeyObject(key, std::move(members));
    });
}

void from_json(const Json& j, ControlMessage& message) {
    const Json& object = json::requireObject(j);
    // Members that name no case are ignored, so a later peer may add some.
    const Json* caseObject = nullptr;
    const std::string* caseKey = nullptr;
    std::size_t index = 0;
    for (auto member = object.begin(); member != object.end(); ++member) {
        auto found = caseIndex(member.key());
        if (!found) continue;
        if (caseObject != nullptr) invalidNumberOfKeys();
        caseObject = &member.value();
        caseKey = &member.key();
        index = *found;
    }
    if (caseObject == nullptr) invalidNumberOfKeys();
    message.value = json::insideCase(*caseKey, [&] { return kDecoders[index](*caseObject); });
}

}  // namespace quorvel
