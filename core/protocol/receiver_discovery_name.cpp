/*
 * Turns a free-form device name into one short enough to advertise for discovery. The name is
 * cleaned first; if nothing is left the fallback is cleaned in its place, and if that is empty too
 * the word "Receiver" is used. The cut to the byte limit comes last, because cleaning changes the
 * length.
 */
#include "core/protocol/receiver_discovery_name.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace quorvel::ReceiverDiscoveryName {

namespace {

icu::UnicodeString cleaned(std::string_view text) {
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString result;
    bool pendingSpace = false;
    for (int32_t i = 0; i < source.length();) {
        UChar32 scalar = source.char32At(i);
        i += U16_LENGTH(scalar);
        const auto category = u_charType(scalar);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ||
            u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE)) {
            // A space is only remembered here and written before the next visible character.
            // Leading blanks are dropped because the result is still empty, and trailing ones
            // because no character follows: " A \t B " becomes "A B".
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace) result.append(UChar32{0x20});
        pendingSpace = false;
        result.append(scalar);
    }
    return result;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string cutToWholeCharacters(const icu::UnicodeString& text, std::size_t limit) {
    std::string whole = utf8(text);
    if (whole.size() <= limit) return whole;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters)
        throw std::runtime_error("Unicode break data unavailable");
    // The iterator works on this text without owning it, so the string must stay alive and
    // unchanged during the loop.
    characters->setText(text);
    std::string kept;
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        std::string character = utf8(icu::UnicodeString(text, start, end - start));
        // Stops at the first character that does not fit, even if a later one is shorter, so the
        // result stays a prefix. With a limit of 63, 22 Hangul syllables of three bytes are cut to
        // 21.
        if (kept.size() + character.size() > limit) break;
        kept += character;
    }
    return kept;
}

}  // namespace

std::string normalizedDeviceName(std::string_view name, std::string_view fallback) {
    icu::UnicodeString chosen = cleaned(name);
    if (chosen.isEmpty()) chosen = cleaned(fallback);
    if (chosen.isEmpty())
        chosen = icu::UnicodeString("Receiver", -1, icu::UnicodeString::kInvariant);
    return cutToWholeCharacters(chosen, maximumServiceInstanceBytes);
}

std::string serviceInstanceName(std::string_view name) {
    return normalizedDeviceName(name, "Receiver");
}

}  // namespace quorvel::ReceiverDiscoveryName
