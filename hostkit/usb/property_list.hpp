#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/support/bytes.hpp"
#include "hostkit/usb/usbmux_error.hpp"

namespace quorvel {

// A property-list value held by us, not by libplist, so reply handling reads
// plain C++ values. Integers keep their 64 bits unsigned, as the wire does.
// A value; the functions below are pure and may run on any thread.
struct PlistValue {
    struct Integer {
        std::uint64_t value = 0;
        bool operator==(const Integer&) const = default;
    };
    struct Other {  // dates, UIDs and anything else no reader here needs
        bool operator==(const Other&) const = default;
    };
    using Array = std::vector<PlistValue>;
    using Dictionary = std::vector<std::pair<std::string, PlistValue>>;

    std::variant<Dictionary, Array, std::string, Integer, double, bool, Bytes, Other> value;

    const PlistValue* find(std::string_view key) const;  // dictionaries only
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }
    const Array* array() const { return std::get_if<Array>(&value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const Integer* integer() const { return std::get_if<Integer>(&value); }

    bool operator==(const PlistValue&) const = default;
};

// Writes an XML property list (version 1.0); nothing when it cannot.
std::optional<std::string> serializePropertyList(const PlistValue& root);

// Reads an XML property list. Empty input, other formats, nesting deeper than
// 32 levels and malformed XML are PropertyListError.
std::variant<PlistValue, PropertyListError> parsePropertyList(ByteView bytes);

}  // namespace quorvel
