#include "core/support/failure.hpp"

#include "core/support/user_error_text.hpp"

namespace quorvel {

std::string genericFailureText(std::string_view domain, int code) {
    return "작업을 완료할 수 없습니다. (" + std::string(domain) + " 오류 " + std::to_string(code) +
           ".)";
}

Failure Failure::make(std::string_view domain, int code, std::string_view ownText,
                      std::string detail) {
    return Failure{std::string(domain), code,
                   ownText.empty() ? genericFailureText(domain, code) : std::string(ownText),
                   std::move(detail)};
}

Failure Failure::ofSystemError(std::error_code error) {
    return make(error.category().name(), error.value(), {}, error.message());
}

Failure Failure::ofException(const std::exception& error) {
    return Failure{"Exception", 0, userErrorText(error), error.what()};
}

std::string Failure::logText() const {
    std::string text = domain + " " + std::to_string(code);
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace quorvel
