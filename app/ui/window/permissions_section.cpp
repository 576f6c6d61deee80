/*
 * Builds a column of three text rows followed by eight command buttons, then fills it from a
 * presentation. The constructor creates the widgets and passes the sink to the base class and the
 * buttons. apply() hands the presentation's parts to their widgets and keeps a copy, so an equal
 * one later costs a single comparison.
 */
#include "app/ui/window/permissions_section.hpp"

#include <QVBoxLayout>

#include "app/ui/window/label_row.hpp"

namespace quorvel {

PermissionsSection::PermissionsSection(CommandSink sink, QWidget* parent)
    : CollapsibleSection(sink, parent) {
    auto* body = bodyLayout();
    runtime_ = new LabelRow;
    guidance_ = new LabelRow;
    localNetwork_ = new LabelRow;
    for (auto* row : {runtime_, guidance_, localNetwork_}) body->addWidget(row);
    // The order of this list is the buttons' order in the body.
    for (auto** button :
         {&assistant_, &screenCapture_, &accessibility_, &screenCaptureSettings_,
          &accessibilitySettings_, &localNetworkSettings_, &refresh_, &trustReset_}) {
        *button = new CommandButton(sink);
        body->addWidget(*button);
    }
}

void PermissionsSection::apply(const PermissionsSectionPresentation& p) {
    // applied_ lets a first presentation through even when it equals the default-constructed
    // presentation_.
    if (applied_ && p == presentation_) return;
    applied_ = true;
    // Qualified because this apply() hides the base class's; the header is drawn there.
    CollapsibleSection::apply(p.header);
    runtime_->apply(p.runtime);
    guidance_->apply(p.guidance);
    localNetwork_->apply(p.localNetwork);
    assistant_->apply(p.assistant);
    screenCapture_->apply(p.screenCapture);
    accessibility_->apply(p.accessibility);
    screenCaptureSettings_->apply(p.screenCaptureSettings);
    accessibilitySettings_->apply(p.accessibilitySettings);
    localNetworkSettings_->apply(p.localNetworkSettings);
    refresh_->apply(p.refresh);
    trustReset_->apply(p.trustReset);
    presentation_ = p;
}

}  // namespace quorvel
