/*
 * Turns heartbeats and single-receiver notices into JSON bytes and back by appending and matching
 * fixed pieces of text. Writing finds out which case the message holds and builds the text
 * straight into the caller's buffer; reading walks a cursor over the text in the same member
 * order. A mismatch leaves the cursor failed from then on, so the reader can run through several
 * steps and test the outcome once at the end. An unsupported message or text shows in the result,
 * which sends the caller to the general coder.
 */
#include "transport/control/frequent_control_message_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

// The notices whose only member is the receiver's identifier.
const DeviceID* noticeReceiver(const ControlMessage& message) {
    // The null result is how `write` learns that the message is not one of these notices.
    if (const auto* c = message.getIf<Kind::requestKeyFrame>()) return &c->receiver;
    if (const auto* c = message.getIf<Kind::beginStream>()) return &c->receiver;
    if (const auto* c = message.getIf<Kind::inputControllerReady>()) return &c->receiver;
    return nullptr;
}

std::optional<ControlMessage> makeNotice(Kind kind, DeviceID receiver) {
    switch (kind) {
        case Kind::requestKeyFrame:
            return ControlMessage::make<Kind::requestKeyFrame>(receiver);
        case Kind::beginStream:
            return ControlMessage::make<Kind::beginStream>(receiver);
        case Kind::inputControllerReady:
            return ControlMessage::make<Kind::inputControllerReady>(receiver);
        // Kinds without a lone receiver end here; `read` has already dealt with ping and pong
        // before it calls this.
        default:
            return std::nullopt;
    }
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// A 64-bit value has at most 20 digits (18446744073709551615), so std::to_chars cannot run out of
// room and its error code needs no check. It writes no terminator; `ptr` marks the end.
void appendNumber(Bytes& out, std::uint64_t value) {
    std::array<char, 20> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.insert(out.end(), digits.data(), end);
}

// Upper case, 8-4-4-4-12, as the general coder writes a UUID.
void appendUuid(Bytes& out, const Uuid& id) {
    constexpr const char* kDigits = "0123456789ABCDEF";
    const auto& bytes = id.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the groups. A byte yields two digits, high half
        // first: 0xA7 becomes A, then 7.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(static_cast<std::uint8_t>(kDigits[bytes[i] >> 4]));
        out.push_back(static_cast<std::uint8_t>(kDigits[bytes[i] & 0x0f]));
    }
}

// Reads the exact text it is told to expect, piece by piece; any difference
// stops it for good.
class Cursor {
public:
    // Holds a view, not a copy: the text must outlive the cursor and the pieces `plainString`
    // returns.
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool literal(std::string_view expected) {
        // If fewer characters remain than expected, substr gives the shorter rest, which then
        // differs, so cut-off text fails without a read past the end.
        if (!ok_ || rest_.substr(0, expected.size()) != expected) return fail();
        rest_.remove_prefix(expected.size());
        return true;
    }

    // Up to the next quote; no escapes.
    std::string_view plainString() {
        if (!ok_) return {};
        // Whichever comes first decides: a backslash, or no quote at all, fails. The closing quote
        // stays unread, so with `ping":{"` left this returns `ping` and the next literal has to
        // start with the quote.
        auto end = rest_.find_first_of("\"\\");
        if (end == std::string_view::npos || rest_[end] != '"') {
            fail();
            return {};
        }
        auto text = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return text;
    }

    // A JSON integer without sign, fraction or exponent that fits 64 bits.
    std::uint64_t unsignedNumber() {
        if (!ok_) return 0;
        // With `42,` left the length becomes 2 and the comma stays for the next literal. A sign,
        // as in `-1`, leaves the length at 0 and fails.
        std::size_t length = 0;
        while (length < rest_.size() && rest_[length] >= '0' && rest_[length] <= '9') ++length;
        // JSON allows no leading zero; anything after the digits that
        // belongs to the number (".", "e") is left to the general decoder.
        if (length == 0 || (length > 1 && rest_[0] == '0') ||
            (length < rest_.size() &&
             (rest_[length] == '.' || rest_[length] == 'e' || rest_[length] == 'E'))) {
            fail();
            return 0;
        }
        std::uint64_t value = 0;
        // Overflow is caught here: 18446744073709551616, one past the largest 64-bit value,
        // reports an error instead of wrapping.
        auto [end, error] = std::from_chars(rest_.data(), rest_.data() + length, value);
        if (error != std::errc() || end != rest_.data() + length) {
            fail();
            return 0;
        }
        rest_.remove_prefix(length);
        return value;
    }

    // Trailing text counts as a mismatch, so even one space after the last brace makes `read`
    // decline.
    bool atEnd() const { return ok_ && rest_.empty(); }
    bool ok() const { return ok_; }

private:
    bool fail() {
        ok_ = false;
        return false;
    }

    std::string_view rest_;
    bool ok_ = true;
};

std::optional<Kind> caseNamed(std::string_view name) {
    for (auto kind : {Kind::ping, Kind::pong, Kind::requestKeyFrame, Kind::beginStream,
                      Kind::inputControllerReady}) {
        if (caseName(kind) == name) return kind;
    }
    return std::nullopt;
}

}  // namespace

bool FrequentControlMessageJson::write(const ControlMessage& message, Bytes& out) {
    const auto* ping = message.getIf<Kind::ping>();
    const auto* pong = message.getIf<Kind::pong>();
    if (ping || pong) {
        append(out, ping ? R"({"ping":{"sequence":)" : R"({"pong":{"sequence":)");
        appendNumber(out, ping ? ping->sequence : pong->sequence);
        append(out, R"(,"sentNanoseconds":)");
        appendNumber(out, ping ? ping->sentNanoseconds : pong->sentNanoseconds);
        append(out, "}}");
        return true;
    }
    if (const auto* receiver = noticeReceiver(message)) {
        append(out, "{\"");
        append(out, message.caseKey());
        append(out, R"(":{"receiver":{"rawValue":")");
        appendUuid(out, receiver->rawValue);
        append(out, "\"}}}");
        return true;
    }
    return false;
}

std::optional<ControlMessage> FrequentControlMessageJson::read(std::string_view text) {
    Cursor cursor(text);
    // Results may be ignored here and below because failure sticks: later steps then return false,
    // an empty view or 0, and the checks before each return catch it.
    cursor.literal("{\"");
    auto kind = caseNamed(cursor.plainString());
    if (!kind || !cursor.literal("\":{\"")) return std::nullopt;
    if (*kind == Kind::ping || *kind == Kind::pong) {
        cursor.literal("sequence\":");
        // For `{"ping":{"sequence":7,"sentNanoseconds":1500}}` this reads 7, the next number is
        // 1500, and the closing braces must then end the text.
        auto sequence = cursor.unsignedNumber();
        cursor.literal(",\"sentNanoseconds\":");
        auto sent = cursor.unsignedNumber();
        cursor.literal("}}");
        if (!cursor.atEnd()) return std::nullopt;
        if (*kind == Kind::ping) return ControlMessage::make<Kind::ping>(sequence, sent);
        return ControlMessage::make<Kind::pong>(sequence, sent);
    }
    cursor.literal("receiver\":{\"rawValue\":\"");
    auto id = Uuid::parse(cursor.plainString());
    cursor.literal("\"}}}");
    // The identifier can be well formed while the text around it is not, so both are tested.
    if (!id || !cursor.atEnd()) return std::nullopt;
    return makeNotice(*kind, DeviceID{*id});
}

}  // namespace quorvel
