#pragma once

#include <string>

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The last collapsible sidebar section, "진단 및 제거": the readiness check,
// the privacy-safe diagnostics file, the room correction's state, the
// emergency recovery and the install and removal guide.
struct DiagnosticsSectionPresentation {
    SectionHeaderPresentation header;
    ButtonPresentation connectionReadiness;
    ButtonPresentation exportDiagnostics;
    ReservedTextPresentation exportNote;
    ReservedTextPresentation roomCorrection;
    ReservedTextPresentation roomCorrectionNote;
    LabelPresentation lastResort;
    ButtonPresentation emergencyRecovery;
    ReservedTextPresentation emergencyRecoveryHint;
    ButtonPresentation removalGuide;

    bool operator==(const DiagnosticsSectionPresentation&) const = default;
};

// Pure.
DiagnosticsSectionPresentation presentDiagnosticsSection(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState);

}  // namespace quorvel
