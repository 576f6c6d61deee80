#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A 128-bit identifier. Its text is the 36-character 8-4-4-4-12 form, written
// in upper case and read in either case. The all-zero value stands for a
// missing identifier and is refused wherever one is required.
class Uuid {
public:
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A fresh version-4 identifier from the secure generator.
    static Uuid random();
    // Strict 8-4-4-4-12 hexadecimal text; anything else is absent.
    [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
    static constexpr Uuid zero() { return Uuid(); }

    std::string uuidString() const;  // upper case
    std::string lowercasedString() const;
    bool isZero() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::Uuid> {
    std::size_t operator()(const quorvel::Uuid& id) const noexcept;
};
