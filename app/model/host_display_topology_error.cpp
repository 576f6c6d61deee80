/*
 * Builds each error through a named factory that pairs the case with its finished text; the error
 * owns that text, so the pointer from what() lasts no longer than the error.
 */
#include "app/model/host_display_topology_error.hpp"

#include <utility>

namespace quorvel {

HostDisplayTopologyError::HostDisplayTopologyError(HostDisplayTopologyErrorCase errorCase,
                                                   std::optional<std::int32_t> code,
                                                   std::string description)
    : case_(errorCase), code_(code), description_(std::move(description)) {}

// The code is kept as a number and also written into the text: 5 gives code() == 5 and a text
// ending in "(5).".
HostDisplayTopologyError HostDisplayTopologyError::enumerationFailed(std::int32_t code) {
    return HostDisplayTopologyError(
        HostDisplayTopologyErrorCase::enumerationFailed, code,
        "컴퓨터의 실제 모니터 구성을 읽지 못했습니다(" + std::to_string(code) + ").");
}

// No platform call failed in this case, so code() is empty.
HostDisplayTopologyError HostDisplayTopologyError::managedVirtualDisplayIsPrimary() {
    return HostDisplayTopologyError(
        HostDisplayTopologyErrorCase::managedVirtualDisplayIsPrimary, std::nullopt,
        "Brelvane 보조 화면을 컴퓨터의 주 디스플레이로 사용할 수 없습니다. 설정 > 디스플레이에서 "
        "실제 컴퓨터 모니터를 주 디스플레이로 되돌린 뒤 다시 시도하세요.");
}

}  // namespace quorvel
