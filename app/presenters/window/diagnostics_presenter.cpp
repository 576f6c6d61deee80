/*
 * Builds the diagnostics section from the snapshot and the view state. Every row is filled even
 * while the section is collapsed; only the header carries the expanded flag. Of the snapshot, just
 * the room correction text and the running state of the emergency recovery are used, so the
 * remaining wording is fixed.
 */
#include "app/presenters/window/diagnostics_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_command_presenter.hpp"

namespace quorvel {

namespace {

// Sets only the text and the line count; symbol, style and colour keep their defaults unless the
// caller changes them afterwards.
ReservedTextPresentation caption(std::string text, int lines) {
    ReservedTextPresentation out;
    out.text = std::move(text);
    out.lines = lines;
    return out;
}

}  // namespace

DiagnosticsSectionPresentation presentDiagnosticsSection(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState) {
    using namespace WindowCommand;
    const bool recovering = snapshot.state.isEmergencyRecoveryRunning;
    DiagnosticsSectionPresentation out;
    const bool expanded = viewState.isDiagnosticsSectionExpanded;
    // The command names the state to reach, the opposite of the one shown: an expanded section
    // carries false. Performing it twice therefore does not flip the section back.
    out.header = {"host.diagnostics.section",
                  {"진단 및 제거", "wrench.and.screwdriver"},
                  expanded,
                  SetSectionExpanded{SidebarSection::diagnostics, !expanded}};

    out.connectionReadiness =
        labelledButton("host.diagnostics.connection-readiness", "연결 상태 한 번에 점검",
                       "stethoscope", CheckConnectionReadiness{});
    out.exportDiagnostics = labelledButton("host.diagnostics.export", "개인정보 보호 진단 저장…",
                                           "doc.badge.gearshape", ExportDiagnostics{});
    out.exportNote =
        caption("기기 이름·ID·IP·PIN·키·화면 내용은 진단 파일에 포함하지 않습니다.", 2);

    out.roomCorrection = caption(snapshot.roomCorrectionStatusText, 3);
    out.roomCorrection.symbol = "waveform.path.ecg.rectangle";
    out.roomCorrectionNote = caption(
        "기기 사이 거리 측정은 룸 EQ가 아닙니다. 원본 마이크 오디오는 저장하지 않으며 보정은 자동 "
        "적용하지 않습니다.",
        3);
    out.roomCorrectionNote.style = TextStyle::smallCaption;
    out.roomCorrectionNote.colour = ColourRole::tertiary;

    out.lastResort = {"마지막 수단", "", ColourRole::secondary, TextStyle::caption, true};

    // One flag drives both the label and the enabled state, so while a recovery runs the button
    // says so and cannot start a second one.
    out.emergencyRecovery =
        labelledButton("host.connection.emergency-recovery",
                       recovering ? "커서·연결 복구 중" : "커서 복구·모든 연결 종료",
                       "cursorarrow.motionlines.click", RecoverCursorAndDisconnectAll{},
                       ButtonStyle::destructive, !recovering);
    // The keys named are the ones the window's "안전" menu binds to the same
    // recovery.
    std::string keys;
    // The separator goes before every key but the first: keys A and B give "A 또는 B", and a single
    // key stands alone.
    for (auto shortcut : HostCommandTexts::recoveryShortcuts) {
        if (!keys.empty()) keys += " 또는 ";
        keys += shortcut;
    }
    out.emergencyRecoveryHint = caption(
        keys + " · 빠른 복구로 해결되지 않을 때만 커서를 되돌리고 모든 보조 화면을 종료합니다.", 2);

    out.removalGuide = labelledButton("host.diagnostics.removal-guide", "설치·완전 제거 안내",
                                      "trash.slash", ShowRemovalGuide{});
    return out;
}

}  // namespace quorvel
