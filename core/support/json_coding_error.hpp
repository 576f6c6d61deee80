#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

// Every failure to read or write JSON. `reason()` is the bare message, `path()`
// the dotted member path where it happened.
class JsonCodingError : public std::runtime_error {
public:
    explicit JsonCodingError(std::string reason, std::string path = {});
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    // The same error, one member further out.
    JsonCodingError nested(std::string_view outerKey) const;

private:
    std::string reason_;
    std::string path_;
};

inline constexpr std::string_view kInvalidNumberOfKeysMessage =
    "Invalid number of keys found, expected one.";

}  // namespace quorvel
