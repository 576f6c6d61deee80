#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The six-digit code that a receiver draws and shows and that the user types
// on the host. Always within 0 to 999,999. A plain value, any thread.
class PairingCode {
public:
    static constexpr std::int32_t kUpperBound = 1'000'000;

    // Throws PairingError(invalidCode) outside 0 to 999,999.
    explicit PairingCode(std::int64_t value);
    // Parses typed text: keeps every numeric character, which must then be
    // exactly six ASCII digits. Throws PairingError(invalidCode).
    static PairingCode parse(std::string_view typed);
    // A uniformly drawn code from the secure random source.
    static PairingCode random();

    std::int32_t value() const { return value_; }
    // Six digits with leading zeros and one blank after the third: "012 345".
    std::string description() const;
    // The six digits alone ("%06d"): the password stretched into the code key.
    std::string digits() const;

    bool operator==(const PairingCode&) const = default;

private:
    std::int32_t value_;
};

}  // namespace quorvel
