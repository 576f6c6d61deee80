#include "core/protocol/frequent_control_message_json.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

#include "core/support/json_appender.hpp"
#include "core/support/json_scanner.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Message = ControlMessage;

// The kinds coded here. Each needs a field list for its case object below.
template <Kind... Kinds>
struct KindList {};
using FrequentKinds = KindList<Kind::ping, Kind::pong, Kind::requestKeyFrame, Kind::beginStream,
                               Kind::inputControllerReady, Kind::statistics>;

// --- field lists -------------------------------------------------------------

// One member of a structure's JSON: its key and the member it codes. A
// defaulted member may be missing or null, and then keeps the value a
// value-initialized structure gives it, which must be the general decoder's
// default for it.
template <class Owner, class T>
struct Field {
    std::string_view key;
    T Owner::*member;
    bool defaulted;
};

template <class Owner, class T>
constexpr Field<Owner, T> required(std::string_view key, T Owner::*member) {
    return {key, member, false};
}

template <class Owner, class T>
constexpr Field<Owner, T> defaulted(std::string_view key, T Owner::*member) {
    return {key, member, true};
}

// The members of each structure in the order the general coder writes them.
template <class T>
struct Fields;

template <>
struct Fields<DeviceID> {
    static constexpr auto list = std::tuple{required("rawValue", &DeviceID::rawValue)};
};

template <auto Tag, class Payload>
struct Fields<UnlabelledCase<Tag, Payload>> {
    static constexpr auto list = std::tuple{required("_0", &UnlabelledCase<Tag, Payload>::payload)};
};

template <>
struct Fields<Message::Ping> {
    static constexpr auto list =
        std::tuple{required("sequence", &Message::Ping::sequence),
                   required("sentNanoseconds", &Message::Ping::sentNanoseconds)};
};

template <>
struct Fields<Message::Pong> {
    static constexpr auto list =
        std::tuple{required("sequence", &Message::Pong::sequence),
                   required("sentNanoseconds", &Message::Pong::sentNanoseconds)};
};

template <>
struct Fields<Message::RequestKeyFrame> {
    static constexpr auto list =
        std::tuple{required("receiver", &Message::RequestKeyFrame::receiver)};
};

template <>
struct Fields<Message::BeginStream> {
    static constexpr auto list = std::tuple{required("receiver", &Message::BeginStream::receiver)};
};

template <>
struct Fields<Message::InputControllerReady> {
    static constexpr auto list =
        std::tuple{required("receiver", &Message::InputControllerReady::receiver)};
};

template <>
struct Fields<StreamResourceState> {
    static constexpr auto list =
        std::tuple{required("thermalState", &StreamResourceState::thermalState),
                   required("isLowPowerModeEnabled", &StreamResourceState::isLowPowerModeEnabled)};
};

// Older receivers leave out framesEnqueued and resourceState: 0 and nominal,
// the structure's own defaults.
template <>
struct Fields<ReceiverStatistics> {
    using S = ReceiverStatistics;
    static constexpr auto list =
        std::tuple{required("roundTripMilliseconds", &S::roundTripMilliseconds),
                   required("packetsLost", &S::packetsLost),
                   required("framesDropped", &S::framesDropped),
                   defaulted("framesEnqueued", &S::framesEnqueued),
                   required("decodeMilliseconds", &S::decodeMilliseconds),
                   required("renderQueueDepth", &S::renderQueueDepth),
                   defaulted("resourceState", &S::resourceState)};
};

template <class T>
concept HasFields = requires {
    Fields<T>::list;
};

template <class T, class F>
void forEachField(F&& visit) {
    std::apply(
        [&](const auto&... field) {
            std::size_t index = 0;
            (visit(field, index++), ...);
        },
        Fields<T>::list);
}

// --- reading -------------------------------------------------------------------

bool readValue(JsonScanner& in, bool& value) {
    return in.readBool(value);
}
bool readValue(JsonScanner& in, std::uint64_t& value) {
    return in.readUnsigned(value);
}
bool readValue(JsonScanner& in, std::int64_t& value) {
    return in.readSigned(value);
}
bool readValue(JsonScanner& in, double& value) {
    return in.readDouble(value);
}

bool readValue(JsonScanner& in, Uuid& value) {
    std::string_view text;
    if (!in.readString(text)) return false;
    auto id = Uuid::parse(text);
    if (!id) return in.stop();
    value = *id;
    return true;
}

template <RawValueEnum E>
bool readValue(JsonScanner& in, E& value) {
    using Raw = std::underlying_type_t<E>;
    std::int64_t raw = 0;
    if (!in.readSigned(raw)) return false;
    if (raw < std::numeric_limits<Raw>::min() || raw > std::numeric_limits<Raw>::max()) {
        return in.stop();
    }
    auto found = caseFromRawValue<E>(static_cast<Raw>(raw));
    if (!found) return in.stop();
    value = *found;
    return true;
}

template <HasFields T>
bool readValue(JsonScanner& in, T& value) {
    constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(Fields<T>::list)>>;
    static_assert(count <= 32);
    if (!in.beginObject()) return false;
    std::uint32_t seen = 0;
    std::string_view key;
    while (in.nextMember(key)) {
        bool known = false;
        forEachField<T>([&](const auto& field, std::size_t index) {
            if (known || field.key != key) return;
            known = true;
            const std::uint32_t bit = std::uint32_t{1} << index;
            // A repeated member: the parser keeps the last one; left to it.
            if ((seen & bit) != 0) {
                in.stop();
                return;
            }
            seen |= bit;
            if (field.defaulted && in.nextIsNull()) {
                in.readNull();
                return;
            }
            readValue(in, value.*(field.member));
        });
        if (!known) in.skipValue();
        if (!in.ok()) return false;
    }
    if (!in.ok()) return false;
    // A missing member is the general decoder's to name.
    std::uint32_t requiredMask = 0;
    forEachField<T>([&](const auto& field, std::size_t index) {
        if (!field.defaulted) requiredMask |= std::uint32_t{1} << index;
    });
    if ((seen & requiredMask) != requiredMask) return in.stop();
    return true;
}

template <Kind K>
std::optional<ControlMessage> readCase(JsonScanner& in) {
    Message::Case<K> value{};
    if (!readValue(in, value)) return std::nullopt;
    return ControlMessage::make<K>(std::move(value));
}

template <Kind... Kinds>
std::optional<ControlMessage> readCaseNamed(std::string_view key, JsonScanner& in,
                                            KindList<Kinds...>) {
    std::optional<ControlMessage> message;
    bool known = false;
    ((!known && key == caseName(Kinds) ? (known = true, message = readCase<Kinds>(in), true)
                                       : false),
     ...);
    return message;
}

// --- writing ---------------------------------------------------------------------

bool writeValue(JsonAppender& out, bool value) {
    out.boolean(value);
    return true;
}
bool writeValue(JsonAppender& out, std::uint64_t value) {
    out.unsignedNumber(value);
    return true;
}
bool writeValue(JsonAppender& out, std::int64_t value) {
    out.signedNumber(value);
    return true;
}
bool writeValue(JsonAppender& out, double value) {
    return out.number(value);
}
bool writeValue(JsonAppender& out, const Uuid& value) {
    out.uuid(value);
    return true;
}

template <RawValueEnum E>
bool writeValue(JsonAppender& out, E value) {
    out.signedNumber(static_cast<std::int64_t>(static_cast<std::underlying_type_t<E>>(value)));
    return true;
}

template <HasFields T>
bool writeValue(JsonAppender& out, const T& value) {
    bool written = true;
    out.text("{");
    forEachField<T>([&](const auto& field, std::size_t index) {
        if (!written) return;
        out.text(index == 0 ? "\"" : ",\"");
        out.text(field.key);
        out.text("\":");
        written = writeValue(out, value.*(field.member));
    });
    out.text("}");
    return written;
}

template <Kind... Kinds>
bool writeCase(const ControlMessage& message, JsonAppender& out, KindList<Kinds...>) {
    bool written = false;
    ((message.kind() == Kinds
          ? (out.text("{\""), out.text(caseName(Kinds)), out.text("\":"),
             written = writeValue(out, *message.getIf<Kinds>()), out.text("}"), true)
          : false) ||
     ...);
    return written;
}

}  // namespace

bool FrequentControlMessageJson::write(const ControlMessage& message, Bytes& out) {
    const auto size = out.size();
    JsonAppender appender(out);
    if (writeCase(message, appender, FrequentKinds{})) return true;
    out.resize(size);
    return false;
}

std::optional<ControlMessage> FrequentControlMessageJson::read(std::string_view text) {
    JsonScanner in(text);
    std::string_view key;
    if (!in.beginObject() || !in.nextMember(key)) return std::nullopt;
    auto message = readCaseNamed(key, in, FrequentKinds{});
    // Another top-level member, a second case key or one the decoder ignores,
    // is the general decoder's to judge.
    std::string_view more;
    if (!message || in.nextMember(more) || !in.finish()) return std::nullopt;
    return message;
}

}  // namespace quorvel
