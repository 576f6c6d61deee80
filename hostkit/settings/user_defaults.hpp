#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/support/bytes.hpp"

namespace quorvel {

struct DefaultsValue;
using DefaultsDictionary = std::map<std::string, DefaultsValue>;

// One stored preference: a string, Boolean, integer, double, opaque bytes or a
// dictionary of such values. The kinds stay apart: a Boolean is never read as
// a number nor a number as text.
struct DefaultsValue {
    std::variant<std::string, bool, std::int64_t, double, Bytes, DefaultsDictionary> storage;

    DefaultsValue() = default;
    DefaultsValue(std::string value) : storage(std::move(value)) {}
    DefaultsValue(const char* value) : storage(std::string(value)) {}
    DefaultsValue(bool value) : storage(value) {}
    DefaultsValue(std::int64_t value) : storage(value) {}
    DefaultsValue(int value) : storage(static_cast<std::int64_t>(value)) {}
    DefaultsValue(double value) : storage(value) {}
    DefaultsValue(Bytes value) : storage(std::move(value)) {}
    DefaultsValue(DefaultsDictionary value) : storage(std::move(value)) {}

    bool operator==(const DefaultsValue&) const = default;
};

// The host's preferences, keyed by name ("Quorvel.Host.…"). Used on the main
// actor only. Writes have no failure path for callers: a store that cannot
// write keeps the value in memory and reports the problem through
// `persistenceProblem()`.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;
    virtual std::vector<std::string> keysWithPrefix(std::string_view prefix) const = 0;

    // Typed reads: absent when nothing is stored or the stored kind differs.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    // Integers read as doubles too, as a number typed without a fraction is
    // still the same number.
    std::optional<double> number(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<DefaultsDictionary> dictionary(std::string_view key) const;

    // A problem that the user should hear about (a damaged file moved aside, a
    // failed write), or empty.
    virtual std::string persistenceProblem() const { return {}; }
};

// Preferences kept in memory, for tests and for a host that must not write.
class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keysWithPrefix(std::string_view prefix) const override;

private:
    DefaultsDictionary values_;
};

}  // namespace quorvel
