#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quorvel {

// Case names of an enumeration without payloads, in declaration order; the
// names are the JSON and stored forms. Declare with QUORVEL_ENUM_NAMES right
// after the enumeration, whose enumerators must be 0, 1, 2, ... in that order.
template <class E>
struct EnumCaseNames;

template <class E>
concept NamedEnum = requires {
    EnumCaseNames<E>::names;
};

template <NamedEnum E>
constexpr std::string_view caseName(E value) {
    const auto& names = EnumCaseNames<E>::names;
    auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view{};
}

template <NamedEnum E>
constexpr std::optional<E> caseFromName(std::string_view name) {
    const auto& names = EnumCaseNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <NamedEnum E>
constexpr auto allCases() {
    std::array<E, EnumCaseNames<E>::names.size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = static_cast<E>(i);
    return cases;
}

// Enumerations whose JSON form is their integer raw value (the enumerator's
// underlying value). Declare with QUORVEL_ENUM_RAW_VALUES listing every
// enumerator; any other number fails to decode.
template <class E>
struct EnumRawValues;

template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires {
    EnumRawValues<E>::values;
};

template <RawValueEnum E>
constexpr std::optional<E> caseFromRawValue(std::underlying_type_t<E> raw) {
    for (E value : EnumRawValues<E>::values) {
        if (static_cast<std::underlying_type_t<E>>(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace quorvel

// Must be used at namespace quorvel scope.
#define QUORVEL_ENUM_RAW_VALUES(Enum, ...)                                 \
    template <>                                                            \
    struct EnumRawValues<Enum> {                                           \
        static constexpr auto values = std::to_array<Enum>({__VA_ARGS__}); \
        static constexpr std::string_view typeName = #Enum;                \
    }

// Must be used at namespace quorvel scope.
#define QUORVEL_ENUM_NAMES(Enum, ...)                                                 \
    template <>                                                                       \
    struct EnumCaseNames<Enum> {                                                      \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
        static constexpr std::string_view typeName = #Enum;                           \
    }
