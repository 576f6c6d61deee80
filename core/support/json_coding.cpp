#include "core/support/json_coding.hpp"

#include <charconv>
#include <system_error>

namespace quorvel {

namespace {

std::string joinPath(std::string_view outer, const std::string& inner) {
    if (inner.empty()) return std::string(outer);
    if (!inner.empty() && inner.front() == '[') return std::string(outer) + inner;
    return std::string(outer) + "." + inner;
}

const char* kindName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::boolean:
            return "a Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a number";
        default:
            return "an unsupported value";
    }
}

}  // namespace

JsonCodingError::JsonCodingError(std::string reason, std::string path)
    : std::runtime_error(path.empty() ? reason : path + ": " + reason),
      reason_(std::move(reason)),
      path_(std::move(path)) {}

JsonCodingError JsonCodingError::nested(std::string_view outerKey) const {
    return JsonCodingError(reason_, joinPath(outerKey, path_));
}

namespace json {

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        throw JsonCodingError(std::string("The given data was not valid JSON. ") + error.what());
    }
}

std::string dump(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception& error) {
        throw JsonCodingError(std::string("Unable to write JSON. ") + error.what());
    }
}

std::string canonicalDump(const Json& value) {
    try {
        // nlohmann::json keeps object members in a std::map, so converting
        // sorts every level by the UTF-8 bytes of the keys; it never escapes "/".
        return nlohmann::json(value).dump();
    } catch (const nlohmann::json::exception& error) {
        throw JsonCodingError(std::string("Unable to write JSON. ") + error.what());
    }
}

void typeMismatch(std::string_view expected, const Json& found) {
    throw JsonCodingError("Expected to decode " + std::string(expected) + " but found " +
                          kindName(found) + " instead.");
}

const Json& requireObject(const Json& value) {
    if (!value.is_object()) typeMismatch("an object", value);
    return value;
}

Json singleKeyObject(std::string_view key, Json value) {
    Json object = Json::object();
    object[std::string(key)] = std::move(value);
    return object;
}

Uuid Coder<Uuid>::decode(const Json& value) {
    if (!value.is_string()) typeMismatch("a UUID string", value);
    const auto& text = value.get_ref<const std::string&>();
    if (auto id = Uuid::parse(text)) return *id;
    throw JsonCodingError("Attempted to decode UUID from invalid UUID string.");
}

Json Coder<float>::encode(float value) {
    if (!std::isfinite(value)) {
        throw JsonCodingError("Unable to encode a non-finite floating-point value in JSON.");
    }
    // The double nearest to the float's shortest text has that same text as
    // its own shortest form (at most 9 significant digits, well inside what a
    // double keeps), so the JSON writer prints exactly the float's digits.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double widened = 0;
    const auto read = std::from_chars(text, written.ptr, widened);
    if (written.ec != std::errc() || read.ec != std::errc()) return static_cast<double>(value);
    return widened;
}

float Coder<float>::decode(const Json& value) {
    if (!value.is_number()) typeMismatch("a number", value);
    const double raw = value.get<double>();
    // Below this bound a double rounds to at most the largest float; the
    // largest float's own shortest text, 3.4028235e38, reads as a double just
    // above that float, so a plain "at most the largest float" test would
    // refuse what this coder writes. From the bound on the float is infinite.
    constexpr double firstOverflowing = 0x1.ffffffp127;
    if (!std::isfinite(raw) || std::fabs(raw) >= firstOverflowing) {
        throw JsonCodingError("Number " + value.dump() + " is not representable.");
    }
    return static_cast<float>(raw);
}

Bytes Coder<Bytes>::decode(const Json& value) {
    if (!value.is_string()) typeMismatch("a base64 string", value);
    if (auto bytes = base64Decode(value.get_ref<const std::string&>())) return std::move(*bytes);
    throw JsonCodingError("Encountered Data is not valid Base64.");
}

}  // namespace json
}  // namespace quorvel
