/*
 * Turns a pairing error case into its what() text by indexing a table built once from the case
 * names.
 */
#include "core/pairing/pairing_error.hpp"

#include <array>
#include <string>

namespace quorvel {
namespace {

constexpr std::size_t kCaseCount = EnumCaseNames<PairingErrorCase>::names.size();

const std::array<std::string, kCaseCount>& whatTexts() {
    // Built on first use and kept until the program ends, so the pointer that what() returns
    // outlives the exception.
    static const std::array<std::string, kCaseCount> texts = [] {
        std::array<std::string, kCaseCount> result;
        for (std::size_t i = 0; i < kCaseCount; ++i) {
            result[i] = "PairingError." + std::string(EnumCaseNames<PairingErrorCase>::names[i]);
        }
        return result;
    }();
    return texts;
}

}  // namespace

const char* PairingError::what() const noexcept {
    return whatTexts()[static_cast<std::size_t>(case_)].c_str();
}

}  // namespace quorvel
