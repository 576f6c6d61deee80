#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

namespace quorvel {

// Set algebra of the bit sets that travel as a bare integer (session roles,
// input capabilities, modifier keys). A set keeps every bit it was built
// from, defined or not: the validators, not the constructor, decide which bits
// a peer may send. Derive as `struct Roles : OptionSet<Roles, std::uint8_t>`
// and inherit the constructors. Plain value; any thread.
template <class Set, std::unsigned_integral Raw = std::uint64_t>
struct OptionSet {
    using RawValue = Raw;
    Raw rawValue = 0;

    constexpr OptionSet() = default;
    constexpr explicit OptionSet(Raw raw) : rawValue(raw) {}
    constexpr OptionSet(std::initializer_list<Set> options) {
        for (Set option : options) rawValue = static_cast<Raw>(rawValue | option.rawValue);
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(Set other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(Set of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(Set of) const { return of.isSubset(self()); }
    constexpr bool isDisjoint(Set with) const { return (rawValue & with.rawValue) == 0; }

    constexpr Set unioned(Set other) const { return make(rawValue | other.rawValue); }
    constexpr Set intersected(Set other) const { return make(rawValue & other.rawValue); }
    constexpr Set symmetricDifference(Set other) const { return make(rawValue ^ other.rawValue); }
    constexpr Set subtracting(Set other) const { return make(rawValue & ~other.rawValue); }

    // True when some member was not yet in the set.
    constexpr bool insert(Set other) {
        bool isNew = !contains(other);
        rawValue = static_cast<Raw>(rawValue | other.rawValue);
        return isNew;
    }
    constexpr void update(Set other) { rawValue = static_cast<Raw>(rawValue | other.rawValue); }
    // The members that were removed, or nothing when none was present.
    constexpr std::optional<Set> remove(Set other) {
        Set removed = intersected(other);
        rawValue = static_cast<Raw>(rawValue & ~other.rawValue);
        if (removed.isEmpty()) return std::nullopt;
        return removed;
    }

    friend constexpr Set operator|(Set a, Set b) { return a.unioned(b); }
    friend constexpr Set operator&(Set a, Set b) { return a.intersected(b); }
    friend constexpr Set operator^(Set a, Set b) { return a.symmetricDifference(b); }

    constexpr bool operator==(const OptionSet&) const = default;

private:
    static constexpr Set make(std::uintmax_t raw) { return Set(static_cast<Raw>(raw)); }
    constexpr Set self() const { return Set(rawValue); }
};

template <class T>
concept OptionSetType = requires(const T& value) {
    typename T::RawValue;
    requires std::derived_from<T, OptionSet<T, typename T::RawValue>>;
};

}  // namespace quorvel

template <quorvel::OptionSetType T>
struct std::hash<T> {
    std::size_t operator()(const T& set) const noexcept {
        return std::hash<typename T::RawValue>{}(set.rawValue);
    }
};
