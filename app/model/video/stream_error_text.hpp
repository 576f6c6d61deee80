#pragma once

#include <exception>
#include <string>

namespace quorvel {

// The text a failure shows the user: the error's own description.
inline std::string streamErrorText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "알 수 없는 오류가 발생했습니다.";
    }
}

}  // namespace quorvel
