#include "hostkit/usb/usbmux_device.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace quorvel {
namespace {

constexpr std::int32_t kShownCharacters = 6;

// The last `count` grapheme clusters of a UTF-8 text.
std::string lastCharacters(const std::string& text, std::int32_t count) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return text;
    characters->setText(unicode);
    std::int32_t start = characters->last();
    for (std::int32_t taken = 0; taken < count; ++taken) {
        const std::int32_t previous = characters->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
    }
    std::string out;
    unicode.tempSubString(start).toUTF8String(out);
    return out;
}

}  // namespace

std::string USBMuxDevice::displayName() const {
    return "iPhone / iPad \u00b7 " + lastCharacters(serialNumber, kShownCharacters);
}

}  // namespace quorvel
