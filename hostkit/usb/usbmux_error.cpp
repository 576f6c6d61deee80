/*
 * Builds the USB errors and turns a failed request into text. Each factory sets only the field its
 * case uses, and the constructor composes the text once, so what() can return a pointer into the
 * stored string. The two free functions visit the failure variant and differ in how much of the
 * system's or parser's own wording they let through.
 */
#include "hostkit/usb/usbmux_error.hpp"

#include "core/support/user_error_text.hpp"

namespace quorvel {

// description() reads case_, message_ and code_, and members are initialised in declaration order,
// so description_ must stay declared after those three.
USBMuxError::USBMuxError(USBMuxErrorCase errorCase, std::string message, std::uint64_t code)
    : case_(errorCase), message_(std::move(message)), code_(code), description_(description()) {}

USBMuxError USBMuxError::connectionFailed(std::string message) {
    return USBMuxError(USBMuxErrorCase::connectionFailed, std::move(message));
}

USBMuxError USBMuxError::deviceRejected(std::uint64_t code) {
    return USBMuxError(USBMuxErrorCase::deviceRejected, {}, code);
}

std::string USBMuxError::description() const {
    switch (case_) {
        case USBMuxErrorCase::connectionFailed:
            return "USB 연결 실패: " + message_;
        case USBMuxErrorCase::deviceRejected:
            return "USB 기기가 연결을 거부했습니다. 코드: " + std::to_string(code_);
        case USBMuxErrorCase::unavailable:
            return "USB 기기 터널(usbmuxd)을 사용할 수 없습니다.";
        case USBMuxErrorCase::requestTimedOut:
            return "USB 기기 연결 요청 시간이 만료되었습니다.";
        case USBMuxErrorCase::invalidResponse:
            return "USB 기기에서 올바르지 않은 응답을 받았습니다.";
    }
    // Reached only when case_ holds a value outside the enumerators.
    return {};
}

std::string describe(const USBMuxFailure& failure) {
    struct {
        std::string operator()(const USBMuxError& error) const { return error.description(); }
        std::string operator()(const std::error_code& error) const { return error.message(); }
        std::string operator()(const PropertyListError& error) const { return error.reason; }
    } visitor;
    return std::visit(visitor, failure);
}

std::string userText(const USBMuxFailure& failure) {
    struct {
        std::string operator()(const USBMuxError& error) const { return error.description(); }
        std::string operator()(const std::error_code& error) const {
            return systemErrorText(error);
        }
        // The parser's reason is dropped here; describe() is the one that keeps it.
        std::string operator()(const PropertyListError&) const {
            return USBMuxError::invalidResponse().description();
        }
    } visitor;
    return std::visit(visitor, failure);
}

}  // namespace quorvel
