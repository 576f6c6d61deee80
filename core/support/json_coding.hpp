#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/support/base64.hpp"
#include "core/support/bytes.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_coding_error.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/option_set.hpp"
#include "core/support/uuid.hpp"

// Strict keyed JSON coding shared by every wire and stored type.
//
// A type T opts in with two ADL functions next to it, declared in its header
// with QUORVEL_JSON_DECLARE (core/support/json_fwd.hpp) and defined in its
// .cpp, by a field list (core/support/json_fields.hpp), a case list
// (core/support/json_one_of.hpp) or by hand with json::put / json::get below.
// Only .cpp files include this header. Primitive members are coded here,
// strictly: integers exactly within their width, Booleans only as literals,
// UUIDs only as 8-4-4-4-12 text, bytes only as padded base64, a non-finite
// double never written. Optional members are omitted when absent and read as
// absent when missing or null. Unknown members are ignored. Objects keep their
// members in the order written (wire JSON is written in field order).
// Bytes (std::vector<std::uint8_t>) is always base64 text, never an array.

namespace quorvel {

namespace json {

Json parse(std::string_view text);             // throws JsonCodingError
std::string dump(const Json& value);           // compact, members in field order
std::string canonicalDump(const Json& value);  // sorted keys at every level, compact, "/" unescaped

template <class T>
struct Coder;

template <class T>
Json encode(const T& value) {
    return Coder<T>::encode(value);
}

template <class T>
T decode(const Json& value) {
    return Coder<T>::decode(value);
}

[[noreturn]] void typeMismatch(std::string_view expected, const Json& found);
const Json& requireObject(const Json& value);

// Members of an object.
template <class T>
void put(Json& object, std::string_view key, const T& value) {
    try {
        object[std::string(key)] = encode(value);
    } catch (const JsonCodingError& error) {
        throw error.nested(key);
    }
}

template <class T>
void put(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) put(object, key, *value);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
T get(const Json& object, std::string_view key) {
    const Json& members = requireObject(object);
    auto found = members.find(key);
    if constexpr (IsOptional<T>::value) {
        if (found == members.end() || found->is_null()) return std::nullopt;
        try {
            return decode<typename T::value_type>(*found);
        } catch (const JsonCodingError& error) {
            throw error.nested(key);
        }
    } else {
        if (found == members.end()) {
            throw JsonCodingError("No value associated with key \"" + std::string(key) + "\".",
                                  std::string(key));
        }
        if (found->is_null()) {
            throw JsonCodingError("Expected a value but found null instead.", std::string(key));
        }
        try {
            return decode<T>(*found);
        } catch (const JsonCodingError& error) {
            throw error.nested(key);
        }
    }
}

template <class T>
void get(const Json& object, std::string_view key, T& out) {
    out = get<T>(object, key);
}

// Enumerations with payloads are coded by core/support/json_one_of.hpp.
Json singleKeyObject(std::string_view key, Json value);
// Wraps a failure inside a case's payload with the case name in its path.
template <class F>
auto insideCase(std::string_view caseKey, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const JsonCodingError& error) {
        throw error.nested(caseKey);
    }
}

// --- primitive coders ---------------------------------------------------------

template <>
struct Coder<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json& value) {
        if (!value.is_boolean()) typeMismatch("Bool", value);
        return value.get<bool>();
    }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Coder<T> {
    static Json encode(T value) { return value; }
    static T decode(const Json& value) {
        constexpr auto low = std::numeric_limits<T>::min();
        constexpr auto high = std::numeric_limits<T>::max();
        if (value.is_number_unsigned()) {
            auto raw = value.get<std::uint64_t>();
            if (raw > static_cast<std::uint64_t>(high)) outOfRange(value);
            return static_cast<T>(raw);
        }
        if (value.is_number_integer()) {
            auto raw = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (raw < 0 || static_cast<std::uint64_t>(raw) > high) outOfRange(value);
            } else {
                if (raw < static_cast<std::int64_t>(low) || raw > static_cast<std::int64_t>(high)) {
                    outOfRange(value);
                }
            }
            return static_cast<T>(raw);
        }
        if (value.is_number_float()) {
            // An integral number written with a fraction or exponent ("3.0",
            // "3e2") is accepted as long as it is exact; "3.5" is not.
            double raw = value.get<double>();
            constexpr double exactLimit = 9007199254740992.0;  // 2^53
            if (!std::isfinite(raw) || raw != std::trunc(raw) || std::fabs(raw) > exactLimit) {
                outOfRange(value);
            }
            if (raw < static_cast<double>(low) || raw > static_cast<double>(high))
                outOfRange(value);
            return static_cast<T>(raw);
        }
        typeMismatch("an integer", value);
    }

private:
    [[noreturn]] static void outOfRange(const Json& value) {
        throw JsonCodingError("Number " + dump(value) + " does not fit in " +
                              (std::is_signed_v<T> ? "Int" : "UInt") +
                              std::to_string(sizeof(T) * 8) + ".");
    }
};

template <std::floating_point T>
struct Coder<T> {
    static Json encode(T value) {
        if (!std::isfinite(value)) {
            throw JsonCodingError("Unable to encode a non-finite floating-point value in JSON.");
        }
        return static_cast<double>(value);
    }
    static T decode(const Json& value) {
        if (!value.is_number()) typeMismatch("a number", value);
        double raw = value.get<double>();
        if (!std::isfinite(raw) ||
            std::fabs(raw) > static_cast<double>(std::numeric_limits<T>::max())) {
            throw JsonCodingError("Number " + dump(value) + " is not representable.");
        }
        return static_cast<T>(raw);
    }
};

// A 32-bit float is written as its own shortest text (0.1f as 0.1, not as the
// 0.10000000149011612 of its exact widening), which reads back to the same
// float.
template <>
struct Coder<float> {
    static Json encode(float value);
    static float decode(const Json& value);
};

template <>
struct Coder<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string decode(const Json& value) {
        if (!value.is_string()) typeMismatch("String", value);
        return value.get<std::string>();
    }
};

template <>
struct Coder<Uuid> {
    static Json encode(const Uuid& value) { return value.uuidString(); }
    static Uuid decode(const Json& value);
};

template <>
struct Coder<Bytes> {
    static Json encode(const Bytes& value) { return base64Encode(value); }
    static Bytes decode(const Json& value);
};

template <class T>
struct Coder<std::vector<T>> {
    static Json encode(const std::vector<T>& values) {
        Json array = Json::array();
        for (std::size_t i = 0; i < values.size(); ++i) {
            try {
                array.push_back(json::encode(values[i]));
            } catch (const JsonCodingError& error) {
                throw error.nested("[" + std::to_string(i) + "]");
            }
        }
        return array;
    }
    static std::vector<T> decode(const Json& value) {
        if (!value.is_array()) typeMismatch("an array", value);
        std::vector<T> values;
        values.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            try {
                values.push_back(json::decode<T>(value[i]));
            } catch (const JsonCodingError& error) {
                throw error.nested("[" + std::to_string(i) + "]");
            }
        }
        return values;
    }
};

// String-keyed dictionaries.
template <class T>
struct Coder<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& values) {
        Json object = Json::object();
        for (const auto& [key, value] : values) put(object, key, value);
        return object;
    }
    static std::map<std::string, T> decode(const Json& value) {
        std::map<std::string, T> values;
        for (const auto& [key, member] : requireObject(value).items()) {
            try {
                values.emplace(key, json::decode<T>(member));
            } catch (const JsonCodingError& error) {
                throw error.nested(key);
            }
        }
        return values;
    }
};

template <NamedEnum E>
struct Coder<E> {
    static Json encode(E value) {
        auto name = caseName(value);
        if (name.empty())
            throw JsonCodingError("Unknown case of " + std::string(EnumCaseNames<E>::typeName) +
                                  ".");
        return std::string(name);
    }
    static E decode(const Json& value) {
        if (!value.is_string()) typeMismatch("String", value);
        const auto& text = value.get_ref<const std::string&>();
        if (auto found = caseFromName<E>(text)) return *found;
        throw JsonCodingError("Cannot initialize " + std::string(EnumCaseNames<E>::typeName) +
                              " from invalid String value " + text + ".");
    }
};

template <RawValueEnum E>
struct Coder<E> {
    using Raw = std::underlying_type_t<E>;
    static Json encode(E value) { return static_cast<Raw>(value); }
    static E decode(const Json& value) {
        Raw raw = Coder<Raw>::decode(value);
        if (auto found = caseFromRawValue<E>(raw)) return *found;
        throw JsonCodingError("Cannot initialize " + std::string(EnumRawValues<E>::typeName) +
                              " from invalid raw value " + std::to_string(raw) + ".");
    }
};

// Bit sets travel as their bare raw value; any value of the width decodes.
template <OptionSetType T>
struct Coder<T> {
    using Raw = typename T::RawValue;
    static Json encode(const T& value) { return Coder<Raw>::encode(value.rawValue); }
    static T decode(const Json& value) { return T(Coder<Raw>::decode(value)); }
};

// Every other type: its own ADL to_json / from_json.
template <class T>
struct Coder {
    static Json encode(const T& value) {
        Json j;
        to_json(j, value);
        return j;
    }
    static T decode(const Json& value) {
        T result{};
        from_json(value, result);
        return result;
    }
};

}  // namespace json

// Whole messages to and from text.
template <class T>
std::string encodeJsonText(const T& value) {
    return json::dump(json::encode(value));
}

template <class T>
T decodeJsonText(std::string_view text) {
    return json::decode<T>(json::parse(text));
}

}  // namespace quorvel
