#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/support/case_error.hpp"

namespace quorvel {

// The generic text a failure shows when its error has no text of its own: it
// names the error type and the case number, as the platform does for an error
// without a description ("작업을 완료할 수 없습니다. (PairingError 오류 13.)").
std::string genericFailureText(std::string_view domain, int code);

// Why asynchronous work ended, as a value: built once where the error arises
// and handed through callbacks unchanged, so no consumer has to rethrow and
// sort exceptions to find the text to show.
//
// `userText` is what a person sees: the case's own Korean text, or the generic
// failure text. It never holds a library's or the system's words (OpenSSL,
// libsecret, Avahi or errno texts); those go to `detail`, which is for logs
// only and is never shown. Neither field holds a secret, a code, a key or an
// address: errors carry only their case.
struct Failure {
    std::string domain;  // the error type, e.g. "ControlConnectionError"
    int code = 0;        // the case number within the domain
    std::string userText;
    std::string detail;

    // The case's own text when it has one, otherwise the generic text.
    static Failure make(std::string_view domain, int code, std::string_view ownText,
                        std::string detail = {});

    // One case of an error enumeration declared for CaseError.
    template <NamedEnum E>
    static Failure of(E errorCase, std::string detail = {}) {
        const CaseError<E> error(errorCase);
        return make(CaseError<E>::errorName(), error.caseNumber(),
                    error.hasOwnText() ? error.description() : std::string_view{},
                    std::move(detail));
    }
    template <NamedEnum E>
    static Failure of(const CaseError<E>& error, std::string detail = {}) {
        return of(error.errorCase(), std::move(detail));
    }

    template <NamedEnum E>
    bool is(E errorCase) const {
        return domain == CaseError<E>::errorName() && code == static_cast<int>(errorCase);
    }
    // The case when the failure is of enumeration E.
    template <NamedEnum E>
    std::optional<E> caseOf() const {
        if (domain != CaseError<E>::errorName() || code < 0 ||
            static_cast<std::size_t>(code) >= EnumCaseNames<E>::names.size()) {
            return std::nullopt;
        }
        return static_cast<E>(code);
    }

    // An error of the operating system or a socket library: the generic text
    // naming the error's category and number, the system's words as detail.
    static Failure ofSystemError(std::error_code error);

    // An exception caught where a call into a library or a part ended, as the
    // value that travels on. The text is the one a status line has always
    // shown for it (userErrorText): the error's own Korean text, a system
    // error's text, else the unexpected-error text; what() goes to the detail.
    static Failure ofException(const std::exception& error, std::string_view domain, int code);
    template <NamedEnum E>
    static Failure ofException(const CaseError<E>& error) {
        return ofException(error, CaseError<E>::errorName(), error.caseNumber());
    }
    // An exception no error case names (a library's, the standard library's):
    // a system error under its category and number, any other under "Error"
    // 0; a person reads what userErrorText makes of it, never its English
    // words, which go to the detail.
    static Failure ofException(const std::exception& error);
    // The same for any exception; one that is no std::exception gets the
    // unexpected-error text.
    static Failure ofException(const std::exception_ptr& error);

    // "<domain> <code>" and the detail, for a log line.
    std::string logText() const;

    bool operator==(const Failure&) const = default;
};

}  // namespace quorvel
