#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace RemovalGuideSheetTexts {
inline constexpr std::string_view title = "Brelvane 설치·완전 제거";
inline constexpr std::string_view symbol = "externaldrive.badge.xmark";
inline constexpr std::string_view close = "닫기";
inline constexpr std::string_view introduction =
    "앱만 휴지통으로 옮기면 키링의 기기 신원과 신뢰 기록, 화면 배치 설정은 남을 수 있습니다. "
    "모든 연결을 먼저 해제하고 다음 순서로 진행하세요.";
inline constexpr std::string_view caution =
    "다른 앱의 키링 항목이나 환경설정 파일은 삭제하지 마세요. 앱을 다시 설치하면 새 기기 신원이 "
    "생성되므로 모든 상대 기기에서 6자리 번호를 다시 확인해야 합니다.";
inline constexpr std::string_view openApplicationsFolder = "설치 폴더 열기";
inline constexpr std::string_view openKeychainAccess = "암호 및 키 열기";
inline constexpr std::string_view done = "완료";
inline constexpr int width = 640;
}  // namespace RemovalGuideSheetTexts

// The six steps of removing everything of the host and nothing else, each
// naming the place this host really uses: the install folder (where the
// running executable lies, `installFolder`), its two Secret Service items,
// the autostart entry and the settings file; the paths come from the
// constants the code itself uses. Pure.
std::vector<std::string> removalGuideSteps(std::string_view installFolder);

}  // namespace quorvel
