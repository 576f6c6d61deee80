/*
 * Builds Failure values from codes, system errors and exceptions, keeping the text a person sees
 * apart from the log detail. The make function chooses between an error's own text and the generic
 * one, while exceptions get theirs from userErrorText, or a fixed text when they are not standard
 * ones.
 */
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
    // The empty own text forces the generic text, so the system's message reaches only the detail.
    return make(error.category().name(), error.value(), {}, error.message());
}

Failure Failure::ofException(const std::exception& error, std::string_view domain, int code) {
    return Failure{std::string(domain), code, userErrorText(error), error.what()};
}

Failure Failure::ofException(const std::exception_ptr& error) {
    try {
        // A null pointer throws nothing and reaches the final return, as does an exception of a
        // non-standard type.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ofException(e);
    } catch (...) {
    }
    return Failure{"Error", 0, std::string(kUnexpectedErrorText), {}};
}

Failure Failure::ofException(const std::exception& error) {
    // The cast also matches types derived from std::system_error, which keep their category and
    // number.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return ofException(error, system->code().category().name(), system->code().value());
    }
    return ofException(error, "Error", 0);
}

std::string Failure::logText() const {
    std::string text = domain + " " + std::to_string(code);
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace quorvel
