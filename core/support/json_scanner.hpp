#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

// Reads JSON text in place, value by value, with no allocation: the reader of
// the coders that skip the document tree for the most frequent messages.
//
// It takes only what it can judge exactly as the library's parser and the
// strict coders of core/support/json_coding.hpp would: any whitespace, any
// member order, numbers of the JSON grammar, the literals, and strings of
// printable ASCII without escapes. At anything else (an escape, a byte above
// 0x7E, a number that the strict coders would read only with a check of their
// own, malformed text, deep nesting) it stops for good, and every later call
// fails. A caller that sees it stopped hands the whole text to the general
// decoder, which accepts or refuses it with its own error: so this reader
// never has an error text of its own, and nothing it reads differs from what
// the general decoder would have made of the same text. Used on one thread at
// a time; the text must outlive it.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text) : rest_(text) {}

    bool ok() const { return ok_; }
    // Gives up: the caller saw something it leaves to the general decoder.
    bool stop() {
        ok_ = false;
        return false;
    }

    // '{', then the members one by one: true with the next member's key (the
    // scanner then stands before its value), false at the closing '}' (read)
    // or when stopped.
    [[nodiscard]] bool beginObject();
    [[nodiscard]] bool nextMember(std::string_view& key);

    // The next value, when it is of the asked kind; otherwise stops.
    [[nodiscard]] bool readNull();
    [[nodiscard]] bool readBool(bool& value);
    // An integer written without sign, fraction or exponent that fits 64 bits.
    [[nodiscard]] bool readUnsigned(std::uint64_t& value);
    // An integer written without fraction or exponent that fits 64 bits.
    [[nodiscard]] bool readSigned(std::int64_t& value);
    // Any number, converted as the library converts it: an integer that fits
    // 64 bits exactly, every other number as its nearest double.
    [[nodiscard]] bool readDouble(double& value);
    // A string's text, which has no escapes.
    [[nodiscard]] bool readString(std::string_view& value);
    // True, without reading it, when the next value is null.
    bool nextIsNull();
    // Reads over one value of any kind, checking it as the parser would.
    [[nodiscard]] bool skipValue();

    // True when only whitespace is left.
    [[nodiscard]] bool finish();

private:
    [[nodiscard]] bool skipValue(int depth);
    void skipWhitespace();
    bool literal(std::string_view word);
    // The text of a number of the JSON grammar and whether it is written as
    // an integer. What follows the value is checked by whatever reads next.
    bool numberToken(std::string_view& token, bool& integral);

    std::string_view rest_;
    bool ok_ = true;
    // Just after an object's '{': its first member comes without a ','.
    bool atObjectStart_ = false;
};

}  // namespace quorvel
