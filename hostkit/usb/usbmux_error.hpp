#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/support/enum_names.hpp"

namespace quorvel {

enum class USBMuxErrorCase {
    connectionFailed,
    deviceRejected,
    unavailable,
    requestTimedOut,
    invalidResponse
};
QUORVEL_ENUM_NAMES(USBMuxErrorCase, "connectionFailed", "deviceRejected", "unavailable",
                   "requestTimedOut", "invalidResponse");

// A failure of the USB multiplexing service, with its Korean text. A value;
// any thread.
class USBMuxError : public std::exception {
public:
    static USBMuxError connectionFailed(std::string message);
    static USBMuxError deviceRejected(std::uint64_t code);
    static USBMuxError unavailable() { return USBMuxError(USBMuxErrorCase::unavailable); }
    static USBMuxError requestTimedOut() { return USBMuxError(USBMuxErrorCase::requestTimedOut); }
    static USBMuxError invalidResponse() { return USBMuxError(USBMuxErrorCase::invalidResponse); }

    USBMuxErrorCase errorCase() const { return case_; }
    const std::string& message() const { return message_; }  // connectionFailed
    std::uint64_t code() const { return code_; }             // deviceRejected
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const USBMuxError& other) const {
        return case_ == other.case_ && message_ == other.message_ && code_ == other.code_;
    }

private:
    explicit USBMuxError(USBMuxErrorCase errorCase, std::string message = {},
                         std::uint64_t code = 0);

    USBMuxErrorCase case_;
    std::string message_;
    std::uint64_t code_;
    std::string description_;
};

// The text of a "Connect" reply without a usable result.
inline constexpr std::uint64_t kUSBMuxMissingResultCode = UINT64_MAX;
inline constexpr std::string_view kUSBMuxUnexpectedEndMessage =
    "USBMux 연결이 예기치 않게 종료되었습니다.";

// A reply body that is not a property list.
struct PropertyListError {
    std::string reason;
    bool operator==(const PropertyListError&) const = default;
};

// What a request may fail with: the service's own error, a socket error as
// the system reported it, or a property-list error.
using USBMuxFailure = std::variant<USBMuxError, std::error_code, PropertyListError>;

// The failure in full, for logs and test messages: the system's and the
// property-list parser's own (English) words included.
std::string describe(const USBMuxFailure& failure);
// The failure as a status line says it: the service's own text, a socket
// error by its code, an unreadable reply as an invalid response.
std::string userText(const USBMuxFailure& failure);

}  // namespace quorvel
