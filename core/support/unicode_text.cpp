/*
 * Checks UTF-8 text and builds trimmed, composed or lower-cased copies of it with ICU's character
 * data. The tests on single scalars share one scan, which decodes in order and ends at the first
 * refusal; each test decides what a malformed sequence, seen as a negative scalar, means for it.
 * Trimming walks in from both ends instead, and equivalence compares composed copies once
 * malformed text is ruled out.
 */
#include "core/support/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <stdexcept>

namespace quorvel {

namespace {

bool isWhitespaceOrNewline(UChar32 scalar) {
    // Unicode files these under control characters (Cc), so the separator categories below would
    // miss them.
    if (scalar == 0x09 || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85) return true;
    auto category = u_charType(scalar);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
           category == U_PARAGRAPH_SEPARATOR;
}

// Calls `visit` with each scalar of `text` in order, a malformed sequence
// as a negative one, until it returns false; whether it never did.
template <class Visit>
bool everyScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        // Moves offset on by at least one byte even for malformed input, so the loop ends.
        U8_NEXT(bytes, offset, length, scalar);
        if (!visit(scalar)) return false;
    }
    return true;
}

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw std::runtime_error("Unicode normalization data unavailable");
    }
    return *normalizer;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
    return everyScalar(text, [](UChar32 scalar) { return scalar >= 0; });
}

// A malformed sequence counts as a control character.
bool containsControlCharacters(std::string_view text) {
    // The test refuses a control scalar, and the negation turns that early stop into true; empty
    // text gives false.
    return !everyScalar(text, [](UChar32 scalar) {
        if (scalar < 0) return false;
        const auto category = u_charType(scalar);
        return category != U_CONTROL_CHAR && category != U_FORMAT_CHAR;
    });
}

std::string trimmingWhitespacesAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());

    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 scalar;
        U8_NEXT(bytes, next, length, scalar);
        // A malformed sequence ends the trimming on this side, so its bytes stay in the result.
        if (scalar < 0 || !isWhitespaceOrNewline(scalar)) break;
        start = next;
    }
    std::int32_t end = length;
    // Text of white space alone arrives with start equal to length and gives an empty string. For
    // the bytes 20 C2 A0 61 0A, start goes 0, 1, 3 and end goes 5, 4, which leaves 61.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 scalar;
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !isWhitespaceOrNewline(scalar)) break;
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool containsWhitespaceOrNewline(std::string_view text) {
    return !everyScalar(
        text, [](UChar32 scalar) { return scalar < 0 || !isWhitespaceOrNewline(scalar); });
}

std::string canonicalComposition(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    auto composed = nfc().normalize(source, status);
    // A failed normalization hands back the input bytes unchanged.
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

namespace {

bool isAlphanumericScalar(UChar32 scalar) {
    // Counting marks (M) keeps the accent of a letter written as base plus combining mark.
    const auto mask = U_GET_GC_MASK(scalar);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string lowercasedAlphanumerics(std::string_view text) {
    icu::UnicodeString kept;
    everyScalar(text, [&kept](UChar32 scalar) {
        if (scalar >= 0 && isAlphanumericScalar(scalar)) kept.append(scalar);
        return true;
    });
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i.
    kept.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

bool isAlphanumericOnly(std::string_view text) {
    return everyScalar(text,
                       [](UChar32 scalar) { return scalar >= 0 && isAlphanumericScalar(scalar); });
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    // Must come before the validity check, or a malformed text would not equal itself.
    if (a == b) return true;
    // Invalid bytes would all normalize to U+FFFD; such texts equal only themselves.
    if (!isValidUTF8(a) || !isValidUTF8(b)) return false;
    return canonicalComposition(a) == canonicalComposition(b);
}

}  // namespace quorvel
