#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/window/window_controls.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"

namespace quorvel {

namespace ConnectionReadinessSheetTexts {
inline constexpr std::string_view title = "연결 상태 점검";
inline constexpr std::string_view readySummary =
    "연결을 시도할 수 있습니다. 확인 항목은 기능별로 안내합니다.";
inline constexpr std::string_view blockedSummary = "먼저 해결해야 할 항목이 있습니다.";
inline constexpr std::string_view close = "닫기";
inline constexpr std::string_view note =
    "이 점검은 Linux 권한을 임의로 바꾸거나 신뢰 기기를 삭제하지 않습니다.";
inline constexpr int width = 660;
inline constexpr int minimumHeight = 520;
inline constexpr int findingsMaximumHeight = 480;
}  // namespace ConnectionReadinessSheetTexts

// The fix button's title for an action; empty for `none`, which has no
// button. Pure.
std::string_view connectionRecoveryActionTitle(ConnectionRecoveryAction action);

// One finding: the level's symbol and colour, the check's own title and
// detail unchanged.
struct ConnectionReadinessCardPresentation {
    ConnectionReadinessCheckID id;
    std::string symbol;
    ColourRole colour = ColourRole::green;
    std::string title;
    std::string detail;

    bool operator==(const ConnectionReadinessCardPresentation&) const = default;
};

// The readiness sheet of one report: the header (green when no check is
// blocked), a card per check in report order, and the fix of the first
// check that needs one.
struct ConnectionReadinessSheetPresentation {
    bool ready = true;
    std::string headerSymbol;
    ColourRole headerColour = ColourRole::green;
    std::string summary;
    std::vector<ConnectionReadinessCardPresentation> cards;
    // Absent when no check needs a fix.
    std::optional<ConnectionRecoveryAction> fix;
    std::string fixTitle;

    bool operator==(const ConnectionReadinessSheetPresentation&) const = default;
};

// Pure.
ConnectionReadinessSheetPresentation presentConnectionReadinessSheet(
    const ConnectionReadinessReport& report);

}  // namespace quorvel
