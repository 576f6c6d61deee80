#include "app/ui/window/diagnostics_section.hpp"

#include <QFrame>
#include <QVBoxLayout>

#include "app/ui/window/label_row.hpp"

namespace quorvel {

namespace {

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 30);"));
    return line;
}

}  // namespace

DiagnosticsSection::DiagnosticsSection(CommandSink sink, QWidget* parent)
    : CollapsibleSection(sink, parent) {
    auto* body = bodyLayout();
    readiness_ = new CommandButton(sink);
    export_ = new CommandButton(sink);
    exportNote_ = new LabelRow;
    body->addWidget(readiness_);
    body->addWidget(export_);
    body->addWidget(exportNote_);
    body->addWidget(divider());
    roomCorrection_ = new LabelRow;
    roomCorrectionNote_ = new LabelRow;
    body->addWidget(roomCorrection_);
    body->addWidget(roomCorrectionNote_);
    body->addWidget(divider());
    lastResort_ = new LabelRow(1);
    recovery_ = new CommandButton(sink);
    recoveryHint_ = new LabelRow;
    removalGuide_ = new CommandButton(sink);
    body->addWidget(lastResort_);
    body->addWidget(recovery_);
    body->addWidget(recoveryHint_);
    body->addWidget(removalGuide_);
}

void DiagnosticsSection::apply(const DiagnosticsSectionPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    CollapsibleSection::apply(p.header);
    readiness_->apply(p.connectionReadiness);
    export_->apply(p.exportDiagnostics);
    exportNote_->apply(p.exportNote);
    roomCorrection_->apply(p.roomCorrection);
    roomCorrectionNote_->apply(p.roomCorrectionNote);
    lastResort_->apply(p.lastResort);
    recovery_->apply(p.emergencyRecovery);
    recoveryHint_->apply(p.emergencyRecoveryHint);
    removalGuide_->apply(p.removalGuide);
    presentation_ = p;
}

}  // namespace quorvel
