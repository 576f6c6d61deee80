#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/support/json_coding.hpp"
#include "core/support/unlabelled_case.hpp"

// Enumerations with payloads: a std::variant whose alternatives are the
// cases, in the order of their names, coded as an object with exactly one
// case key whose value is the case's own coding. Members whose key names no
// case are ignored (a later peer may add some), so {"stop": {…}, "x": 1} is a
// stop; no case key or two case keys fail with kInvalidNumberOfKeysMessage. A
// failure inside a case carries the case name in its path.
//
// In the type's .cpp, with `value` the variant member:
//
//     namespace { constexpr std::array<std::string_view, 3> kCases{"prepare", "startAt", "cancel"};
//     } QUORVEL_JSON_ONE_OF(SurroundGroupPulseControl, value, kCases)

namespace quorvel::json {

template <const auto& Names>
struct CaseKeyTable {
    static constexpr std::size_t count = Names.size();
    struct Entry {
        std::string_view key;
        std::size_t index;
    };
    // Sorted once, so a key costs one binary search whatever the case count.
    static constexpr auto sorted = [] {
        std::array<Entry, count> entries{};
        for (std::size_t i = 0; i < count; ++i) entries[i] = {Names[i], i};
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        return entries;
    }();

    static std::optional<std::size_t> find(std::string_view key) {
        auto found = std::lower_bound(sorted.begin(), sorted.end(), key,
                                      [](const Entry& e, std::string_view k) { return e.key < k; });
        if (found == sorted.end() || found->key != key) return std::nullopt;
        return found->index;
    }
};

template <const auto& Names, class Variant>
Json encodeOneOf(const Variant& value) {
    static_assert(Names.size() == std::variant_size_v<Variant>);
    const std::string_view key = Names[value.index()];
    return insideCase(key, [&] {
        return std::visit([&](const auto& c) { return singleKeyObject(key, encode(c)); }, value);
    });
}

// Decodes into `out`, which keeps its value when the decoding fails.
template <const auto& Names, class Variant>
void decodeOneOf(const Json& object, Variant& out) {
    static constexpr std::size_t kCount = std::variant_size_v<Variant>;
    static_assert(Names.size() == kCount);
    // One decoder per case, each building its case in place.
    using Decoder = void (*)(const Json&, Variant&);
    static constexpr auto kDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Decoder, kCount>{+[](const Json& c, Variant& target) {
            target.template emplace<I>(decode<std::variant_alternative_t<I, Variant>>(c));
        }...};
    }
    (std::make_index_sequence<kCount>{});

    const Json& members = requireObject(object);
    const Json* caseValue = nullptr;
    const std::string* caseKey = nullptr;
    std::size_t index = 0;
    for (auto member = members.begin(); member != members.end(); ++member) {
        auto found = CaseKeyTable<Names>::find(member.key());
        if (!found) continue;
        if (caseValue != nullptr) throw JsonCodingError(std::string(kInvalidNumberOfKeysMessage));
        caseValue = &member.value();
        caseKey = &member.key();
        index = *found;
    }
    if (caseValue == nullptr) throw JsonCodingError(std::string(kInvalidNumberOfKeysMessage));
    insideCase(*caseKey, [&] { kDecoders[index](*caseValue, out); });
}

template <auto Tag, class Payload>
struct Coder<UnlabelledCase<Tag, Payload>> {
    static Json encode(const UnlabelledCase<Tag, Payload>& c) {
        Json members = Json::object();
        put(members, "_0", c.payload);
        return members;
    }
    static UnlabelledCase<Tag, Payload> decode(const Json& members) {
        return {get<Payload>(members, "_0")};
    }
};

}  // namespace quorvel::json

#define QUORVEL_JSON_ONE_OF(Type, member, names)               \
    void to_json(::quorvel::Json& j, const Type& value) {      \
        j = ::quorvel::json::encodeOneOf<names>(value.member); \
    }                                                          \
    void from_json(const ::quorvel::Json& j, Type& value) {    \
        ::quorvel::json::decodeOneOf<names>(j, value.member);  \
    }
