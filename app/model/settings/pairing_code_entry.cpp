/*
 * Filters the text in one pass, so "12a34567" becomes "123 456".
 */
#include "app/model/settings/pairing_code_entry.hpp"

namespace quorvel {

std::string formatPairingCode(std::string_view text) {
    std::string formatted;
    std::size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || digits == 6) continue;
        // Waiting for the fourth digit leaves "123" without a trailing blank.
        if (digits == 3) formatted.push_back(' ');
        formatted.push_back(c);
        ++digits;
    }
    return formatted;
}

}  // namespace quorvel
