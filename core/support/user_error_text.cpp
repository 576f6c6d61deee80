/*
 * Chooses the text shown for an error by scanning it for a Hangul scalar. The exception overloads
 * narrow down step by step: a pointer is rethrown to reach the exception, whose own text is tried
 * first, then its system error code, then the fixed fallback.
 */
#include "core/support/user_error_text.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvel {

bool isTextForAPerson(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        // Malformed bytes are skipped, so Hangul after them still counts.
        if (scalar < 0) continue;
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(scalar, &status) == USCRIPT_HANGUL && U_SUCCESS(status)) {
            return true;
        }
    }
    return false;
}

std::string userErrorText(std::string_view text) {
    return std::string(isTextForAPerson(text) ? text : kUnexpectedErrorText);
}

std::string systemErrorText(std::error_code error) {
    return "시스템 오류가 발생했습니다(오류 " + std::to_string(error.value()) + ").";
}

std::string userErrorText(const std::exception& error) {
    const std::string_view text = error.what();
    if (isTextForAPerson(text)) return std::string(text);
    // Tried only after what(), so a system error thrown with a Korean text keeps it.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return systemErrorText(system->code());
    }
    return std::string(kUnexpectedErrorText);
}

std::string userErrorText(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined, so null goes straight to the fallback.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userErrorText(e);
    } catch (...) {
    }
    return std::string(kUnexpectedErrorText);
}

}  // namespace quorvel
