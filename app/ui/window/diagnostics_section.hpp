#pragma once

#include "app/presenters/window/diagnostics_presenter.hpp"
#include "app/ui/window/collapsible_section.hpp"
#include "app/ui/window/command_button.hpp"

namespace quorvel {

class LabelRow;

// The sidebar's last collapsible section, "진단 및 제거". GUI thread only.
class DiagnosticsSection : public CollapsibleSection {
public:
    explicit DiagnosticsSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const DiagnosticsSectionPresentation& presentation);

private:
    CommandButton* readiness_;
    CommandButton* export_;
    LabelRow* exportNote_;
    LabelRow* roomCorrection_;
    LabelRow* roomCorrectionNote_;
    LabelRow* lastResort_;
    CommandButton* recovery_;
    LabelRow* recoveryHint_;
    CommandButton* removalGuide_;
    DiagnosticsSectionPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
