#pragma once

#include <exception>
#include <string>

namespace quorvel {

// The user's text of a reported error: its description, or nothing for an
// error that is no std::exception.
inline std::string programAudioErrorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

}  // namespace quorvel
