#include "app/ui/window/connection_settings_section.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/label_row.hpp"

namespace quorvel {

ConnectionSettingsSection::ConnectionSettingsSection(CommandSink sink, QWidget* parent)
    : CollapsibleSection(sink, parent) {
    auto* body = bodyLayout();
    policy_ = new CommandPicker(PickerStyle::menu, sink);
    body->addWidget(policy_);
    policyDescription_ = new LabelRow;
    body->addWidget(policyDescription_);
    preset_ = new CommandPicker(PickerStyle::menu, sink);
    body->addWidget(preset_);
    presetDescription_ = new LabelRow;
    body->addWidget(presetDescription_);

    // Orange at 8 % with an orange line at 22 %.
    betaBox_ = new CardFrame({QColor(0xe0, 0x7b, 0x00, 20), QColor(0xe0, 0x7b, 0x00, 56), 1, 10});
    betaBox_->setObjectName(QStringLiteral("host.connection.beta-box"));
    auto* box = new QVBoxLayout(betaBox_);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(8);
    beta_ = new CommandSwitch(sink);
    box->addWidget(beta_);
    auto* limit = new QHBoxLayout;
    limit->setSpacing(8);
    betaWarning_ = new LabelRow(1);
    betaWarning_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    limit->addWidget(betaWarning_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    betaSummary_ = new LabelRow(2);
    betaCaption_ = new LabelRow(3);
    lines->addWidget(betaSummary_);
    lines->addWidget(betaCaption_);
    limit->addLayout(lines, 1);
    box->addLayout(limit);
    betaLock_ = new LabelRow(2);
    box->addWidget(betaLock_);
    body->addWidget(betaBox_);

    trustDescription_ = new LabelRow;
    body->addWidget(trustDescription_);
    placement_ = new CommandPicker(PickerStyle::menu, sink);
    body->addWidget(placement_);
    quality_ = new CommandPicker(PickerStyle::menu, sink);
    body->addWidget(quality_);
    qualityDescription_ = new LabelRow;
    body->addWidget(qualityDescription_);
    touch_ = new CommandCheckBox(sink);
    body->addWidget(touch_);
    accessory_ = new CommandCheckBox(sink);
    body->addWidget(accessory_);
    inputDescription_ = new LabelRow;
    body->addWidget(inputDescription_);
}

void ConnectionSettingsSection::apply(const ConnectionSettingsPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    CollapsibleSection::apply(p.header);
    policy_->apply(p.policy);
    policyDescription_->apply(p.policyDescription);
    preset_->apply(p.preset);
    presetDescription_->apply(p.presetDescription);
    beta_->apply(p.beta.toggle);
    betaWarning_->apply(p.beta.warning);
    betaSummary_->apply(
        LabelPresentation{p.beta.summary, "", ColourRole::primary, TextStyle::caption, true});
    betaCaption_->apply(
        LabelPresentation{p.beta.caption, "", ColourRole::secondary, TextStyle::caption});
    setShownIfChanged(betaLock_, p.beta.lockVisible);
    betaLock_->apply(p.beta.lock);
    trustDescription_->apply(p.trustDescription);
    placement_->apply(p.placement);
    quality_->apply(p.quality);
    qualityDescription_->apply(p.qualityDescription);
    touch_->apply(p.touchInput);
    accessory_->apply(p.accessoryInput);
    inputDescription_->apply(p.inputDescription);
    presentation_ = p;
}

}  // namespace quorvel
