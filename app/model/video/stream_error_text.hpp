#pragma once

#include <exception>
#include <string>

#include "core/support/user_error_text.hpp"

namespace quorvel {

// The text a stream's failure shows the user (none without an error).
inline std::string streamErrorText(const std::exception_ptr& error) {
    if (!error) return {};
    return userErrorText(error);
}

}  // namespace quorvel
