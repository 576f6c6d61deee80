#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {

// The text a person reads for an error that ends up in a status line.
//
// The host's own errors carry their Korean text in what(). Everything else an
// exception may say is not for a person: an error the host leaves without a
// text of its own reads "<Error>.<case>" (for logs), the standard library's
// texts are English and name types ("basic_string::substr", "map::at"), and
// the platform libraries' (the sound server's, OpenSSL's) are English as
// well. A text without a Korean letter is therefore never shown: a system
// error reads as systemErrorText of its code, anything else as
// kUnexpectedErrorText, and the log keeps what().
inline constexpr std::string_view kUnexpectedErrorText = "예상하지 못한 내부 오류가 발생했습니다.";

std::string userErrorText(const std::exception& error);
// The same rule for a failure's text that comes as a text (a library's
// reason, a system error's message).
std::string userErrorText(std::string_view text);
// "시스템 오류가 발생했습니다(오류 111)." : the system's own words are English.
std::string systemErrorText(std::error_code error);
// Also for an error that is no std::exception, or none at all.
std::string userErrorText(const std::exception_ptr& error);

// Whether `text` holds a letter of the Korean script: a text written for the
// person who uses the host.
bool isTextForAPerson(std::string_view text);

}  // namespace quorvel
