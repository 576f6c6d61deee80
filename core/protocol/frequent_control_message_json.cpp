/*
 * Selected control messages are turned into JSON and back by templates driven by compile-time
 * tables, one listing the members of each structure and one the cases of the input event. Writing
 * picks the message kind, then walks its table and recurses into nested values; reading goes the
 * same way, with the scanner's failure state carrying an error back up. Whatever does not fit
 * leads to a plain refusal, upon which the caller can turn to the general coder. Both directions
 * share the tables, so a change to one entry changes the text written and the text accepted
 * together.
 */
#include "core/protocol/frequent_control_message_json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>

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
                               Kind::inputControllerReady, Kind::statistics, Kind::input>;

// --- field lists -------------------------------------------------------------

// One member of a structure's JSON: its key and the member it codes. A
// defaulted member may be missing or null, and then keeps the value a
// value-initialized structure gives it, which must be the general decoder's
// default for it. An optional member is defaulted and, when absent, not
// written.
template <class Owner, class T>
struct Field {
    std::string_view key;
    T Owner::*member;
    bool defaulted;
};

// Tells the tables and the writer whether a member is a std::optional, which decides both if it
// may be absent and if it can be left out of the output.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The flag comes from the member's type, so an optional member listed through this function still
// counts as defaulted and may be absent or null.
template <class Owner, class T>
constexpr Field<Owner, T> required(std::string_view key, T Owner::*member) {
    return {key, member, IsOptional<T>::value};
}

// For a member that is not optional but may be missing on reading. It is still written each time;
// only an empty optional is left out.
template <class Owner, class T>
constexpr Field<Owner, T> defaulted(std::string_view key, T Owner::*member) {
    return {key, member, true};
}

// The members of each structure in the order the general coder writes them.
template <class T>
struct Fields;

// An identifier is an object of its own with the single member rawValue, not a bare string,
// wherever it is nested.
template <>
struct Fields<DeviceID> {
    static constexpr auto list = std::tuple{required("rawValue", &DeviceID::rawValue)};
};

// A payload without a label is wrapped in an object under the key _0, so its own members sit one
// level deeper.
template <auto Tag, class Payload>
struct Fields<UnlabelledCase<Tag, Payload>> {
    static constexpr auto list = std::tuple{required("_0", &UnlabelledCase<Tag, Payload>::payload)};
};

template <>
struct Fields<Message::Ping> {
    using P = Message::Ping;
    static constexpr auto list = std::tuple{required("sequence", &P::sequence),
                                            required("sentNanoseconds", &P::sentNanoseconds)};
};

template <>
struct Fields<Message::Pong> {
    using P = Message::Pong;
    static constexpr auto list = std::tuple{required("sequence", &P::sequence),
                                            required("sentNanoseconds", &P::sentNanoseconds)};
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
    using S = StreamResourceState;
    static constexpr auto list =
        std::tuple{required("thermalState", &S::thermalState),
                   required("isLowPowerModeEnabled", &S::isLowPowerModeEnabled)};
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

template <>
struct Fields<RemoteInputEnvelope> {
    using E = RemoteInputEnvelope;
    // The event member is coded through the case table rather than a field list. sentAtNanoseconds
    // is optional, so it may be absent here although it is listed with required().
    static constexpr auto list =
        std::tuple{required("grantID", &E::grantID), required("sequence", &E::sequence),
                   required("displayID", &E::displayID), required("event", &E::event),
                   required("sentAtNanoseconds", &E::sentAtNanoseconds)};
};

template <>
struct Fields<RemoteInputEvent::PointerMove> {
    using E = RemoteInputEvent::PointerMove;
    static constexpr auto list =
        std::tuple{required("display", &E::display), required("normalizedX", &E::normalizedX),
                   required("normalizedY", &E::normalizedY)};
};

template <>
struct Fields<RemoteInputEvent::RelativePointerMove> {
    using E = RemoteInputEvent::RelativePointerMove;
    static constexpr auto list =
        std::tuple{required("deltaX", &E::deltaX), required("deltaY", &E::deltaY)};
};

template <>
struct Fields<RemoteInputEvent::Button> {
    using E = RemoteInputEvent::Button;
    static constexpr auto list =
        std::tuple{required("button", &E::button), required("phase", &E::phase),
                   required("clickCount", &E::clickCount)};
};

template <>
struct Fields<RemoteInputEvent::Scroll> {
    using E = RemoteInputEvent::Scroll;
    static constexpr auto list =
        std::tuple{required("deltaX", &E::deltaX), required("deltaY", &E::deltaY),
                   required("precise", &E::precise), required("phase", &E::phase)};
};

template <>
struct Fields<RemoteInputEvent::Touch> {
    using E = RemoteInputEvent::Touch;
    static constexpr auto list = std::tuple{
        required("display", &E::display), required("id", &E::id), required("phase", &E::phase),
        required("normalizedX", &E::normalizedX), required("normalizedY", &E::normalizedY)};
};

// Fields has no general definition, so this holds just for types with a specialization above. It
// is what steers the overloads of readValue and writeValue to the structure versions.
template <class T>
concept HasFields = requires {
    Fields<T>::list;
};

template <class T>
constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_const_t<decltype(Fields<T>::list)>>;

// The cases of an enumeration with payloads coded here, by key: the motion,
// button and scroll events. Keys, texts and strokes are the general coder's.
template <class A>
struct OneCase {
    using Alternative = A;
    std::string_view key;
};

template <class T>
struct Cases;

template <>
struct Cases<RemoteInputEvent> {
    using E = RemoteInputEvent;
    // An alternative of the event that is not in this list can be neither read nor written here,
    // and the whole message is then refused.
    static constexpr auto list = std::tuple{
        OneCase<E::PointerMove>{"pointerMove"},
        OneCase<E::RelativePointerMove>{"relativePointerMove"}, OneCase<E::Button>{"pointerButton"},
        OneCase<E::Scroll>{"scroll"}, OneCase<E::Touch>{"touch"}};
    // The reader needs the mutable variant to emplace an alternative, the writer the const one to
    // inspect it.
    static E::Value& value(E& event) { return event.value; }
    static const E::Value& value(const E& event) { return event.value; }
};

template <class T>
concept HasCases = requires {
    Cases<T>::list;
};

// --- reading -------------------------------------------------------------------

bool readValue(JsonScanner& in, bool& value) {
    return in.readBool(value);
}
bool readValue(JsonScanner& in, std::int64_t& value) {
    return in.readSigned(value);
}
bool readValue(JsonScanner& in, double& value) {
    return in.readDouble(value);
}

// Values are read at 64 bits and then narrowed, so the limit is tested before the cast: 300 for a
// one-byte member stops the scan instead of becoming 44. bool is excluded because the type trait
// counts it as unsigned, and it has its own overload.
template <class T>
requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) bool readValue(JsonScanner& in,
                                                                           T& value) {
    std::uint64_t raw = 0;
    if (!in.readUnsigned(raw)) return false;
    if (raw > std::numeric_limits<T>::max()) return in.stop();
    value = static_cast<T>(raw);
    return true;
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
    // The range is tested before the cast to the raw type. With an unsigned one-byte raw type, 256
    // would otherwise turn into 0 and could match a case the text never named.
    if (raw < std::numeric_limits<Raw>::min() || raw > std::numeric_limits<Raw>::max()) {
        return in.stop();
    }
    auto found = caseFromRawValue<E>(static_cast<Raw>(raw));
    // A number in range that belongs to no case stops the scan as well.
    if (!found) return in.stop();
    value = *found;
    return true;
}

// Declared ahead of their definitions because the optional and field readers call them for nested
// structures, and a structure can hold a value with cases that in turn hold structures.
template <HasFields T>
bool readValue(JsonScanner& in, T& value);
template <HasCases T>
bool readValue(JsonScanner& in, T& value);

template <class T>
bool readValue(JsonScanner& in, std::optional<T>& value) {
    // The value is created first and filled in place. A JSON null does not get this far from a
    // structure, whose reader handles it before it reads the field.
    return readValue(in, value.emplace());
}

// The field a key names: tried first at `expected`, the field after the one
// read last, so that members in the written order cost one comparison each.
template <class T>
std::size_t fieldNamed(std::string_view key, std::size_t expected) {
    // The keys are copied out of the tuple at compile time, since a tuple cannot be indexed by a
    // runtime number.
    static constexpr auto keys = std::apply(
        [](const auto&... field) {
            return std::array<std::string_view, sizeof...(field)>{field.key...};
        },
        Fields<T>::list);
    // The search wraps around. With five fields and expected at 3, the key of field 0 is found on
    // the third try, after 3 and 4. An expected equal to the count, as after the last field,
    // starts again at 0. The count itself is returned for an unknown key.
    for (std::size_t n = 0; n < keys.size(); ++n) {
        const std::size_t index = (expected + n) % keys.size();
        if (keys[index] == key) return index;
    }
    return keys.size();
}

template <class T, std::size_t... I>
void readField(JsonScanner& in, T& value, std::size_t index, std::index_sequence<I...>) {
    (void)((index == I ? (readValue(in, value.*(std::get<I>(Fields<T>::list).member)), true)
                       : false) ||
           ...);
}

template <HasFields T>
bool readValue(JsonScanner& in, T& value) {
    constexpr std::size_t count = kFieldCount<T>;
    // One bit of a 32-bit mask stands for each field.
    static_assert(count <= 32);
    // Bit n is set when field n must be present. ReceiverStatistics has seven fields, of which 3
    // and 6 are defaulted, so its mask is 1 + 2 + 4 + 16 + 32 = 55, and a text passes once those
    // five bits have been seen.
    static constexpr std::uint32_t requiredMask = std::apply(
        [](const auto&... field) {
            std::uint32_t mask = 0;
            std::size_t index = 0;
            ((mask |= field.defaulted ? 0u : std::uint32_t{1} << index, ++index), ...);
            return mask;
        },
        Fields<T>::list);
    static constexpr std::uint32_t defaultedMask = ~requiredMask;
    if (!in.beginObject()) return false;
    std::uint32_t seen = 0;
    std::size_t expected = 0;
    std::string_view key;
    while (in.nextMember(key)) {
        const std::size_t index = fieldNamed<T>(key, expected);
        if (index == count) {
            // An unknown member is stepped over without touching expected, so the next known key
            // is still found at the first try.
            if (!in.skipValue()) return false;
            continue;
        }
        expected = index + 1;
        const std::uint32_t bit = std::uint32_t{1} << index;
        // A repeated member: the parser keeps the last one; left to it.
        if ((seen & bit) != 0) return in.stop();
        seen |= bit;
        // Null leaves the member at its initial value, and the bit is already set, so a later
        // repeat of the key is still caught. For a required member null goes on to the typed read.
        if ((defaultedMask & bit) != 0 && in.nextIsNull()) {
            if (!in.readNull()) return false;
            continue;
        }
        readField(in, value, index, std::make_index_sequence<count>{});
        if (!in.ok()) return false;
    }
    // nextMember gives false at the end of the object and also on failure; this tells the two
    // apart before missing members are judged.
    if (!in.ok()) return false;
    // A missing member is the general decoder's to name.
    if ((seen & requiredMask) != requiredMask) return in.stop();
    return true;
}

// The one member names a case coded here. A second member, whether a case key
// (which fails) or another (which is ignored), is the general decoder's.
template <HasCases T>
bool readValue(JsonScanner& in, T& value) {
    std::string_view key;
    if (!in.beginObject() || !in.nextMember(key)) return in.stop();
    bool known = false;
    // The matching alternative is emplaced first and its payload read straight into it. As in
    // readField, the fold yields true on a match whatever the read gave.
    std::apply(
        [&](const auto&... oneCase) {
            (void)((oneCase.key == key
                        ? (known = true,
                           readValue(in, Cases<T>::value(value)
                                             .template emplace<typename std::remove_cvref_t<
                                                 decltype(oneCase)>::Alternative>()),
                           true)
                        : false) ||
                   ...);
        },
        Cases<T>::list);
    std::string_view more;
    // The test for known comes first, so nothing more is scanned when the key matched no case.
    if (!known || in.nextMember(more)) return in.stop();
    // The payload's own result was dropped in the fold, so a failed read shows up here through the
    // scanner's state.
    return in.ok();
}

template <Kind K>
std::optional<ControlMessage> readCase(JsonScanner& in) {
    // Value-initialization matters: members that the text leaves out keep what is set here.
    Message::Case<K> value{};
    if (!readValue(in, value)) return std::nullopt;
    return ControlMessage::make<K>(std::move(value));
}

template <Kind... Kinds>
std::optional<ControlMessage> readCaseNamed(std::string_view key, JsonScanner& in,
                                            KindList<Kinds...>) {
    // Stays empty both when the key names no kind in the list and when its payload cannot be read.
    // The caller treats the two alike.
    std::optional<ControlMessage> message;
    (void)((key == caseName(Kinds) ? (message = readCase<Kinds>(in), true) : false) || ...);
    return message;
}

// --- writing ---------------------------------------------------------------------

bool writeValue(JsonAppender& out, bool value) {
    out.boolean(value);
    return true;
}
bool writeValue(JsonAppender& out, std::int64_t value) {
    out.signedNumber(value);
    return true;
}
// This is where writing can fail, for a number without a JSON form. The false travels up through
// each enclosing value.
bool writeValue(JsonAppender& out, double value) {
    return out.number(value);
}
bool writeValue(JsonAppender& out, const Uuid& value) {
    out.uuid(value);
    return true;
}

template <class T>
requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) bool writeValue(JsonAppender& out,
                                                                            T value) {
    out.unsignedNumber(value);
    return true;
}

// The number is written from the raw type's own signedness, so a negative raw value keeps its sign
// and a large unsigned one is not turned negative.
template <RawValueEnum E>
bool writeValue(JsonAppender& out, E value) {
    using Raw = std::underlying_type_t<E>;
    if constexpr (std::is_signed_v<Raw>) {
        out.signedNumber(static_cast<Raw>(value));
    } else {
        out.unsignedNumber(static_cast<Raw>(value));
    }
    return true;
}

// Declared ahead for the same reason as the readers: structures and cases contain each other.
template <HasFields T>
bool writeValue(JsonAppender& out, const T& value);
template <HasCases T>
bool writeValue(JsonAppender& out, const T& value);

template <HasFields T>
bool writeValue(JsonAppender& out, const T& value) {
    bool written = true;
    // Tracks whether a comma is due. It is cleared only when a member is really written, so an
    // empty optional at the start, middle or end leaves no stray comma.
    bool first = true;
    out.text("{");
    std::apply(
        [&](const auto&... field) {
            auto writeMember = [&](const auto& one) {
                // After one failure the remaining members are skipped, so that a later success
                // cannot overwrite the false. The closing brace is still appended; the partial
                // text is cut off by the public write.
                if (!written) return;
                const auto& member = value.*(one.member);
                using Member = std::remove_cvref_t<decltype(member)>;
                if constexpr (IsOptional<Member>::value) {
                    if (!member) return;
                }
                out.text(first ? "\"" : ",\"");
                first = false;
                out.text(one.key);
                out.text("\":");
                if constexpr (IsOptional<Member>::value) {
                    written = writeValue(out, *member);
                } else {
                    written = writeValue(out, member);
                }
            };
            (writeMember(field), ...);
        },
        Fields<T>::list);
    out.text("}");
    return written;
}

// Tries the listed alternatives until it finds the one the variant holds, then writes an object
// with the case key as its single member. If none is held, nothing is appended and false is
// returned.
template <HasCases T>
bool writeValue(JsonAppender& out, const T& value) {
    bool written = false;
    std::apply(
        [&](const auto&... oneCase) {
            (void)(([&](const auto& one) {
                       using Alternative = typename std::remove_cvref_t<decltype(one)>::Alternative;
                       const auto* held = std::get_if<Alternative>(&Cases<T>::value(value));
                       if (held == nullptr) return false;
                       out.text("{\"");
                       out.text(one.key);
                       out.text("\":");
                       written = writeValue(out, *held);
                       out.text("}");
                       return true;
                   }(oneCase)) ||
                   ...);
        },
        Cases<T>::list);
    return written;
}

// The kind is compared before getIf is dereferenced, so the payload asked for is the one the
// message carries. A kind outside the list matches nothing and leaves the result false.
template <Kind... Kinds>
bool writeCase(const ControlMessage& message, JsonAppender& out, KindList<Kinds...>) {
    bool written = false;
    (void)((message.kind() == Kinds
                ? (out.text("{\""), out.text(caseName(Kinds)), out.text("\":"),
                   written = writeValue(out, *message.getIf<Kinds>()), out.text("}"), true)
                : false) ||
           ...);
    return written;
}

}  // namespace

bool FrequentControlMessageJson::write(const ControlMessage& message, Bytes& out) {
    // Remembers where the caller's bytes end. On failure the buffer is cut back to this size,
    // which removes a half-written message and keeps what was there before.
    const auto size = out.size();
    bool written = false;
    {
        // The inner block ends the appender's life before the buffer may be resized below.
        JsonAppender appender(out);
        written = writeCase(message, appender, FrequentKinds{});
    }
    if (!written) out.resize(size);
    return written;
}

// Takes the outer object's single key as the message kind, reads its payload, then insists that
// the object and the text both end there.
std::optional<ControlMessage> FrequentControlMessageJson::read(std::string_view text) {
    JsonScanner in(text);
    std::string_view key;
    if (!in.beginObject() || !in.nextMember(key)) return std::nullopt;
    auto message = readCaseNamed(key, in, FrequentKinds{});
    // Another top-level member, a second case key or one the decoder ignores,
    // is the general decoder's to judge.
    std::string_view more;
    // The order counts: a failed payload ends the test at once, then nextMember must find no
    // further member, and finally finish() must accept the end of the text.
    if (!message || in.nextMember(more) || !in.finish()) return std::nullopt;
    return message;
}

}  // namespace quorvel
