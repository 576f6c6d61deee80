#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/support/json_coding.hpp"

namespace quorvel {

// Set algebra shared by the bit sets of remote input. A set keeps every bit it
// was built from, defined or not: the validators, not the constructor, decide
// which bits a peer may send. Plain value; any thread.
template <class Set>
struct RawOptionSet {
    std::uint64_t rawValue = 0;

    constexpr RawOptionSet() = default;
    constexpr explicit RawOptionSet(std::uint64_t raw) : rawValue(raw) {}

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(Set other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(Set of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(Set of) const { return of.isSubset(self()); }
    constexpr bool isDisjoint(Set with) const { return (rawValue & with.rawValue) == 0; }

    constexpr Set unioned(Set other) const { return Set(rawValue | other.rawValue); }
    constexpr Set intersected(Set other) const { return Set(rawValue & other.rawValue); }
    constexpr Set symmetricDifference(Set other) const { return Set(rawValue ^ other.rawValue); }
    constexpr Set subtracting(Set other) const { return Set(rawValue & ~other.rawValue); }

    constexpr void insert(Set other) { rawValue |= other.rawValue; }
    constexpr void update(Set other) { rawValue |= other.rawValue; }
    constexpr void remove(Set other) { rawValue &= ~other.rawValue; }

    friend constexpr Set operator|(Set a, Set b) { return a.unioned(b); }
    friend constexpr Set operator&(Set a, Set b) { return a.intersected(b); }
    friend constexpr Set operator^(Set a, Set b) { return a.symmetricDifference(b); }

    constexpr bool operator==(const RawOptionSet&) const = default;

protected:
    static constexpr std::uint64_t orOf(std::initializer_list<Set> options) {
        std::uint64_t raw = 0;
        for (Set option : options) raw |= option.rawValue;
        return raw;
    }

private:
    constexpr Set self() const { return Set(rawValue); }
};

// The kinds of input a grant lets a receiver send. Values meant for the wire
// lie below 64.
struct RemoteInputCapabilities : RawOptionSet<RemoteInputCapabilities> {
    constexpr RemoteInputCapabilities() = default;
    constexpr explicit RemoteInputCapabilities(std::uint64_t raw) : RawOptionSet(raw) {}
    constexpr RemoteInputCapabilities(std::initializer_list<RemoteInputCapabilities> options)
        : RawOptionSet(orOf(options)) {}

    static const RemoteInputCapabilities touch;
    static const RemoteInputCapabilities pointerMovement;
    static const RemoteInputCapabilities primaryClick;
    static const RemoteInputCapabilities secondaryClick;
    static const RemoteInputCapabilities scroll;
    static const RemoteInputCapabilities keyboard;
    // Everything but touch.
    static const RemoteInputCapabilities keyboardAndTrackpad;
};

inline constexpr RemoteInputCapabilities RemoteInputCapabilities::touch{1};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::pointerMovement{2};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::primaryClick{4};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::secondaryClick{8};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::scroll{16};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::keyboard{32};
inline constexpr RemoteInputCapabilities RemoteInputCapabilities::keyboardAndTrackpad{62};

// Modifier keys held during a key event. Five bits are defined (31 together).
struct ModifierKeys : RawOptionSet<ModifierKeys> {
    constexpr ModifierKeys() = default;
    constexpr explicit ModifierKeys(std::uint64_t raw) : RawOptionSet(raw) {}
    constexpr ModifierKeys(std::initializer_list<ModifierKeys> options)
        : RawOptionSet(orOf(options)) {}

    static const ModifierKeys shift;
    static const ModifierKeys control;
    static const ModifierKeys option;
    static const ModifierKeys command;
    static const ModifierKeys capsLock;
};

inline constexpr ModifierKeys ModifierKeys::shift{1};
inline constexpr ModifierKeys ModifierKeys::control{2};
inline constexpr ModifierKeys ModifierKeys::option{4};
inline constexpr ModifierKeys ModifierKeys::command{8};
inline constexpr ModifierKeys ModifierKeys::capsLock{16};

// Both sets travel as a bare JSON number, their raw value; any UInt64 decodes.
inline void to_json(Json& j, const RemoteInputCapabilities& value) {
    j = json::encode(value.rawValue);
}
inline void from_json(const Json& j, RemoteInputCapabilities& value) {
    value = RemoteInputCapabilities(json::decode<std::uint64_t>(j));
}
inline void to_json(Json& j, const ModifierKeys& value) {
    j = json::encode(value.rawValue);
}
inline void from_json(const Json& j, ModifierKeys& value) {
    value = ModifierKeys(json::decode<std::uint64_t>(j));
}

}  // namespace quorvel
