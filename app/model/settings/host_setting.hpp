#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/model/settings/host_setting_values.hpp"
#include "core/support/enum_names.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

class HostSettings;

// When a setting writes its key. The difference shows when the key holds a
// value the host does not recognise: a setting stored on every assignment
// replaces it as soon as the user picks the default, one stored on change
// leaves it until the user picks something else.
enum class SettingStore {
    onEveryAssignment,
    onChange,
    // Written elsewhere (or by nothing): the settings only read it.
    never,
};

// A value a setting does not keep: it is replaced by `kept`, as a change from
// the refused value, and `statusMessage` (unless empty) says why.
template <typename V>
struct SettingRefusal {
    V kept;
    std::string_view statusMessage;
};

// One row of the settings table: a stored setting and everything it does.
template <typename V>
struct HostSetting {
    using Value = V;

    std::string_view key;
    V HostSettingValues::*member;
    V defaultValue;
    // The stored value, or nothing when it is absent or unusable; nothing
    // keeps the default and writes nothing. Without a rule the key is never
    // read and every launch stores the default.
    std::optional<V> (*load)(const UserDefaults&, std::string_view key) = nullptr;
    SettingStore store = SettingStore::onChange;
    // Filters an assignment before it happens: nothing drops it unseen, a
    // value replaces the proposed one.
    std::optional<V> (*accept)(V current, V proposed) = nullptr;
    // Checked after the assignment, before the value is stored.
    std::optional<SettingRefusal<V>> (HostSettings::*refuse)(V value) const = nullptr;
    // What a stored change does beyond storing.
    void (HostSettings::*didChange)(V value) = nullptr;
};

// The stored form of a value: enumerations as their case name.
template <typename V>
DefaultsValue storedForm(V value) {
    if constexpr (std::is_enum_v<V>) {
        return DefaultsValue(std::string(caseName(value)));
    } else {
        return DefaultsValue(value);
    }
}

// The load rules of the table.
namespace setting_load {

// A Boolean, read only when a Boolean is stored.
std::optional<bool> boolean(const UserDefaults& defaults, std::string_view key);

// A case name, letter case included; any other text or kind is unusable.
template <typename E>
std::optional<E> caseName(const UserDefaults& defaults, std::string_view key) {
    auto text = defaults.string(key);
    if (!text) return std::nullopt;
    return caseFromName<E>(*text);
}

// A number clamped into 0...1 (an integer counts as a number).
std::optional<double> clampedVolume(const UserDefaults& defaults, std::string_view key);

}  // namespace setting_load

// The assignment filters of the table.
namespace setting_accept {

// The group volume clamped into 0...1; a value that is not a number, or a move
// of at most 0.0005 from the current volume, is dropped, so that a dragged
// slider neither publishes nor stores sub-step moves.
std::optional<double> volumeStep(double current, double proposed);

}  // namespace setting_accept

}  // namespace quorvel
