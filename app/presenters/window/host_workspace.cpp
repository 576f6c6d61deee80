/*
 * Maps each workspace to its fixed title, symbol name and summary; the returned views point at
 * string literals, so they stay valid for the whole run of the program.
 */
#include "app/presenters/window/host_workspace.hpp"

namespace quorvel {

HostWorkspaceInfo workspaceInfo(HostWorkspace workspace) {
    switch (workspace) {
        case HostWorkspace::overview:
            return {"홈", "house.fill", "연결된 기기와 자주 쓰는 기능을 한눈에 확인합니다."};
        case HostWorkspace::displays:
            return {"디스플레이", "display.2",
                    "화면 위치, 창 이동, 밝기와 표시 방식을 제어합니다."};
        case HostWorkspace::audio:
            return {"사운드", "hifispeaker.2.fill",
                    "전체 음량과 기기별 채널을 한곳에서 조절합니다."};
        case HostWorkspace::connect:
            return {"기기 연결", "plus.circle.fill",
                    "주변, QR, 직접 주소 또는 USB로 새 기기를 연결합니다."};
        case HostWorkspace::advanced:
            return {"보정·고급", "slider.horizontal.3",
                    "자동 보정, AirPods 포커스와 세부 화면 설정을 관리합니다."};
    }
    // Reached only by a value outside the five enumerators; it yields three empty views.
    return {};
}

}  // namespace quorvel
