/*
 * Builds six-digit codes from typed text, from a number or from random bytes, and formats them
 * back to text. Parsing and drawing both end in the constructor, whose range check therefore
 * covers them too. Typed text is examined by user-perceived character with ICU, so foreign digits
 * are noticed and refused instead of being skipped.
 */
#include "core/pairing/pairing_code.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/pairing/pairing_error.hpp"
#include "core/support/secure_random.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel {
namespace {

[[noreturn]] void invalidCode() {
    throw PairingError(PairingErrorCase::invalidCode);
}

// Numeric characters in the user-perceived sense: a grapheme cluster whose
// first scalar has a Unicode numeric type (decimal digits of every script,
// fractions, circled and Roman numerals, CJK numerals).
bool isNumericCluster(const icu::UnicodeString& text, int32_t start) {
    return u_getIntPropertyValue(text.char32At(start), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

PairingCode::PairingCode(std::int64_t value) {
    // Checked on the 64-bit value, before the narrowing below could wrap a large number into
    // range.
    if (value < 0 || value >= kUpperBound) invalidCode();
    value_ = static_cast<std::int32_t>(value);
}

PairingCode PairingCode::parse(std::string_view typed) {
    // ICU would replace malformed bytes with U+FFFD, which is not numeric and would be skipped
    // unnoticed below.
    if (!isValidUTF8(typed)) invalidCode();
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) invalidCode();
    clusters->setText(text);

    std::array<char, 6> digits{};
    std::size_t count = 0;
    bool allAscii = true;
    for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        // Separators are dropped here: "012-345" and "012 345" both leave six digits.
        if (!isNumericCluster(text, start)) continue;
        // Throws at the seventh numeric character, which also keeps the index into the array below
        // 6.
        if (++count > digits.size()) invalidCode();
        char16_t unit = text.charAt(start);
        // A digit with a combining mark spans more than one UTF-16 unit. It is counted but spoils
        // the parse, as a digit of another script does.
        if (end - start != 1 || unit < u'0' || unit > u'9') {
            allAscii = false;
        } else {
            digits[count - 1] = static_cast<char>(unit);
        }
    }
    if (count != digits.size() || !allAscii) invalidCode();
    std::int64_t value = 0;
    // "012345" becomes 12345; digits() pads the zero back.
    for (char digit : digits) value = value * 10 + (digit - '0');
    return PairingCode(value);
}

PairingCode PairingCode::random() {
    // 4,294,000,000 is the largest multiple of 1,000,000 not above 2^32:
    // drawing again above it keeps every code equally likely.
    constexpr std::uint32_t kLimit = 4'294'000'000u;
    for (;;) {
        std::array<std::uint8_t, 4> raw{};
        fillSecureRandom(raw);
        std::uint32_t drawn = 0;
        std::memcpy(&drawn, raw.data(), sizeof drawn);
        // 2^32 is 4,294,967,296, so only the top 967,296 values, about one draw in 4,440, are
        // drawn again.
        if (drawn < kLimit) return PairingCode(static_cast<std::int64_t>(drawn % kUpperBound));
    }
}

std::string PairingCode::digits() const {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", static_cast<int>(value_));
    return text;
}

std::string PairingCode::description() const {
    std::string six = digits();
    return six.substr(0, 3) + " " + six.substr(3);
}

}  // namespace quorvel
