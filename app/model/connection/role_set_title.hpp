#pragma once

#include <string>
#include <string_view>

#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_roles.hpp"

namespace quorvel {

// How status texts name a set of session roles: "화면과 오디오", "화면 전용",
// "오디오 전용", "전용 iPhone 보정 센서", "지원 종료된 입력 연결", and
// "선택한 역할" for any other set. Pure; any thread.
std::string roleSetTitle(DeviceSessionRoles roles);

// The host's own name of a session preset: "확장 화면 + 스피커", "확장 화면만",
// "스피커만 사용", "iPhone 보정 센서", "지원 종료됨". Pure; any thread.
std::string_view hostTitle(DeviceSessionPreset preset);

}  // namespace quorvel
