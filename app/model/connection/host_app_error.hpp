#pragma once

#include "core/support/case_error.hpp"

namespace quorvel {

enum class HostAppErrorCase { identityUnavailable };
QUORVEL_ENUM_NAMES(HostAppErrorCase, "identityUnavailable");
QUORVEL_ERROR_TEXTS(HostAppErrorCase,
                    "키링 기기 신원을 사용할 수 없어 연결을 시작할 수 없습니다.");
using HostAppError = CaseError<HostAppErrorCase>;

}  // namespace quorvel
