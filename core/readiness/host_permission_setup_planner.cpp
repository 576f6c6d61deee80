/*
 * Walks the host's permissions in a fixed order, picks the first one still unmet, and supplies the
 * fixed texts for that step. The planner functions look only at the snapshot, and the text
 * functions only at the step, so a caller asks nextStep() first and passes its answer to the text
 * lookups.
 */
#include "core/readiness/host_permission_setup_planner.hpp"

#include <array>

namespace quorvel {

namespace {

struct StepTexts {
    std::string_view title;
    std::string_view detail;
    std::string_view actionTitle;
    std::string_view symbolName;
};

// Entries stand in enumerator order because texts() uses the step's value as the index. A step
// added in the middle of the enum needs its entry at the same place here.
constexpr std::array<StepTexts, 5> kTexts = {{
    {"확장 화면 호환성 확인", "현재 Linux에서 확장 화면을 만들 수 있는지 확인해야 합니다.",
     "호환성 안내 보기", "rectangle.on.rectangle.slash"},
    {"화면과 컴퓨터 소리 보내기",
     "iPad에 컴퓨터 화면과 프로그램 소리를 보내려면 X11 세션과 사운드 서버(PulseAudio 또는 "
     "PipeWire)가 필요합니다.",
     "다시 확인", "record.circle"},
    {"마우스·키보드 입력 제어",
     "iPad의 터치·트랙패드·키보드로 컴퓨터를 조작하려면 X 서버의 XTEST 확장이나 /dev/uinput "
     "쓰기 권한이 필요합니다.",
     "다시 확인", "keyboard"},
    {"로컬 네트워크 연결",
     "같은 네트워크의 수신 기기를 찾고 연결하려면 방화벽이 Quorvel의 로컬 네트워크 연결을 "
     "허용해야 합니다.",
     "안내 보기", "wifi"},
    {"권한 설정 완료",
     "필요한 권한이 준비되었습니다. 로컬 네트워크 권한은 실제 연결 때도 다시 확인합니다.", "완료",
     "checkmark.shield.fill"},
}};

const StepTexts& texts(HostPermissionSetupStep step) {
    return kTexts[static_cast<std::size_t>(step)];
}

}  // namespace

// The returned view points at a string literal and stays valid for the whole run, as do those of
// the three lookups below.
std::string_view title(HostPermissionSetupStep step) {
    return texts(step).title;
}
std::string_view detail(HostPermissionSetupStep step) {
    return texts(step).detail;
}
std::string_view actionTitle(HostPermissionSetupStep step) {
    return texts(step).actionTitle;
}
std::string_view symbolName(HostPermissionSetupStep step) {
    return texts(step).symbolName;
}

namespace HostPermissionSetupPlanner {

// The first unmet need wins, so later ones stay hidden until it is settled: without capture
// permission and with the network denied, the answer is screenCapture.
HostPermissionSetupStep nextStep(const HostPermissionSetupSnapshot& s) {
    if (!s.virtualDisplayAvailable) return HostPermissionSetupStep::virtualDisplayRuntime;
    if (!s.screenCaptureAuthorized) return HostPermissionSetupStep::screenCapture;
    // Accessibility is skipped unless it is required.
    if (s.accessibilityRequired && !s.accessibilityAuthorized)
        return HostPermissionSetupStep::accessibility;
    if (s.localNetworkDenied) return HostPermissionSetupStep::localNetwork;
    return HostPermissionSetupStep::complete;
}

// Can be true while nextStep() still returns localNetwork, because localNetworkDenied is not read
// here.
bool isConnectionSetupComplete(const HostPermissionSetupSnapshot& s) {
    return s.virtualDisplayAvailable && s.screenCaptureAuthorized &&
           (!s.accessibilityRequired || s.accessibilityAuthorized);
}

}  // namespace HostPermissionSetupPlanner
}  // namespace quorvel
