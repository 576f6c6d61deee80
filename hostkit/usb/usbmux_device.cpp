#include "hostkit/usb/usbmux_device.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quorvel {
namespace {

constexpr std::int32_t kShownCharacters = 6;

// The last `count` grapheme clusters of a UTF-8 text.
std::string lastCharacters(const std::string& text, std::int32_t count) {
    // A serial number is printable ASCII, where each byte is one character:
    // a window shows every device's name on each render.
    const bool printableASCII = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    if (printableASCII) {
        const std::size_t shown =
            std::min(text.size(), static_cast<std::size_t>(std::max(count, 0)));
        return text.substr(text.size() - shown);
    }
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
