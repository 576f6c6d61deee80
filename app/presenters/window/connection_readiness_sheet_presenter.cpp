/*
 * Translates a readiness report into the sheet's header, cards and optional fix button. The header
 * follows the report's overall verdict, while a card's look follows the level of its own check, so
 * a ready header can stand above cards of other colours. The report picks the recovery action;
 * this code just supplies its title.
 */
#include "app/presenters/window/connection_readiness_sheet_presenter.hpp"

namespace quorvel {

namespace T = ConnectionReadinessSheetTexts;

namespace {

struct LevelLook {
    const char* symbol;
    ColourRole colour;
};

// Symbol and colour are chosen together, so a level can be told apart without relying on colour.
LevelLook lookOf(ConnectionReadinessLevel level) {
    switch (level) {
        case ConnectionReadinessLevel::passed:
            return {"checkmark.circle.fill", ColourRole::green};
        case ConnectionReadinessLevel::information:
            return {"info.circle.fill", ColourRole::blue};
        case ConnectionReadinessLevel::attention:
            return {"exclamationmark.circle.fill", ColourRole::orange};
        case ConnectionReadinessLevel::blocked:
            return {"xmark.octagon.fill", ColourRole::red};
    }
    // Reached when the value matches none of the cases; such a check is shown as plain
    // information.
    return {"info.circle.fill", ColourRole::blue};
}

}  // namespace

// A new action needs a title here, because presentConnectionReadinessSheet shows a fix for
// whatever is not none, and an unmatched value would leave its button without text.
std::string_view connectionRecoveryActionTitle(ConnectionRecoveryAction action) {
    switch (action) {
        case ConnectionRecoveryAction::none:
            return "";
        case ConnectionRecoveryAction::repairVirtualDisplayRuntime:
            return "설치 폴더 열기";
        case ConnectionRecoveryAction::openScreenCaptureSettings:
            return "화면 기록 설정 열기";
        case ConnectionRecoveryAction::openAccessibilitySettings:
            return "입력 권한 설정 열기";
        case ConnectionRecoveryAction::openLocalNetworkSettings:
            return "로컬 네트워크 설정 열기";
        case ConnectionRecoveryAction::enableNetworkDiscovery:
            return "자동 연결 켜기";
        case ConnectionRecoveryAction::enableUSBConnections:
            return "USB 연결 켜기";
        case ConnectionRecoveryAction::refreshDiscovery:
            return "주변 기기 새로고침";
        case ConnectionRecoveryAction::connectDiscoveredDevice:
            return "기기 목록 확인";
        case ConnectionRecoveryAction::pairOrResumeTrustedDevice:
            return "신뢰 기기 재연결";
    }
    return "";
}

ConnectionReadinessSheetPresentation presentConnectionReadinessSheet(
    const ConnectionReadinessReport& report) {
    ConnectionReadinessSheetPresentation out;
    out.ready = report.isReady();
    out.headerSymbol = out.ready ? "checkmark.circle.fill" : "exclamationmark.triangle.fill";
    out.headerColour = out.ready ? ColourRole::green : ColourRole::orange;
    out.summary = std::string(out.ready ? T::readySummary : T::blockedSummary);
    out.cards.reserve(report.checks.size());
    for (const auto& check : report.checks) {
        const LevelLook look = lookOf(check.level);
        // Cards keep the order of the report and carry the check's id, which ties a card back to
        // its check.
        out.cards.push_back({check.id, look.symbol, look.colour, check.title, check.detail});
    }
    const ConnectionRecoveryAction fix = report.primaryRecoveryAction();
    // The action and its title are set together. For none, fix stays absent and fixTitle stays
    // empty, so the presence of fix decides whether there is a button.
    if (fix != ConnectionRecoveryAction::none) {
        out.fix = fix;
        out.fixTitle = std::string(connectionRecoveryActionTitle(fix));
    }
    return out;
}

}  // namespace quorvel
