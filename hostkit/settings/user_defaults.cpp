/*
 * Typed reads of preferences, and a map that holds them in memory. Each typed getter fetches
 * through the virtual object(), so it works over whichever store overrides that, and yields the
 * value only if its kind matches. The map's key order drives the prefix search.
 */
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

namespace {

template <class T>
std::optional<T> kind(const std::optional<DefaultsValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* typed = std::get_if<T>(&value->storage)) return *typed;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    return kind<std::string>(object(key));
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    return kind<bool>(object(key));
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    return kind<std::int64_t>(object(key));
}

std::optional<double> UserDefaults::number(std::string_view key) const {
    auto value = object(key);
    // A stored 3 reads as 3.0 here, while integer() on a stored 3.0 is absent. Magnitudes above
    // 2^53 may round.
    if (auto integral = kind<std::int64_t>(value)) return static_cast<double>(*integral);
    return kind<double>(value);
}

std::optional<Bytes> UserDefaults::data(std::string_view key) const {
    return kind<Bytes>(object(key));
}

std::optional<DefaultsDictionary> UserDefaults::dictionary(std::string_view key) const {
    return kind<DefaultsDictionary>(object(key));
}

std::optional<DefaultsValue> InMemoryUserDefaults::object(std::string_view key) const {
    auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void InMemoryUserDefaults::set(std::string_view key, DefaultsValue value) {
    values_[std::string(key)] = std::move(value);
}

void InMemoryUserDefaults::remove(std::string_view key) {
    values_.erase(std::string(key));
}

std::vector<std::string> InMemoryUserDefaults::keysWithPrefix(std::string_view prefix) const {
    std::vector<std::string> keys;
    // Sorted order keeps matching keys adjacent, so the scan can stop at the first mismatch: among
    // a, ba, bb, c, prefix b gives ba and bb. An empty prefix gives every key.
    for (auto it = values_.lower_bound(std::string(prefix));
         it != values_.end() && std::string_view(it->first).starts_with(prefix); ++it) {
        keys.push_back(it->first);
    }
    return keys;
}

}  // namespace quorvel
