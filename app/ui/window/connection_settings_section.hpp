#pragma once

#include "app/presenters/window/connection_settings_presenter.hpp"
#include "app/ui/window/collapsible_section.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/command_toggle.hpp"

namespace quorvel {

class CardFrame;
class LabelRow;

// The sidebar's collapsible "세부 연결 설정" section: route policy, default
// purpose, the beta box, placement and quality of new displays, receiver
// input. GUI thread only.
class ConnectionSettingsSection : public CollapsibleSection {
public:
    explicit ConnectionSettingsSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ConnectionSettingsPresentation& presentation);

private:
    CommandPicker* policy_;
    LabelRow* policyDescription_;
    CommandPicker* preset_;
    LabelRow* presetDescription_;
    CardFrame* betaBox_;
    CommandSwitch* beta_;
    LabelRow* betaWarning_;
    LabelRow* betaSummary_;
    LabelRow* betaCaption_;
    LabelRow* betaLock_;
    LabelRow* trustDescription_;
    CommandPicker* placement_;
    CommandPicker* quality_;
    LabelRow* qualityDescription_;
    CommandCheckBox* touch_;
    CommandCheckBox* accessory_;
    LabelRow* inputDescription_;
    ConnectionSettingsPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
