/*
 * Declares a sidebar section whose rows and buttons are created once and then updated in place.
 * Callers construct it with a command sink and pass a whole presentation to apply() whenever the
 * state may have changed. The last applied presentation is kept to skip equal ones.
 */
#pragma once

#include "app/presenters/window/permissions_presenter.hpp"
#include "app/ui/window/collapsible_section.hpp"
#include "app/ui/window/command_button.hpp"

namespace quorvel {

class LabelRow;

// The sidebar's collapsible "권한 및 상태" section. GUI thread only.
class PermissionsSection : public CollapsibleSection {
public:
    explicit PermissionsSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const PermissionsSectionPresentation& presentation);

private:
    // Set in the constructor and not replaced later, so apply() uses these pointers without null
    // checks.
    LabelRow* runtime_;
    LabelRow* guidance_;
    LabelRow* localNetwork_;
    CommandButton* assistant_;
    CommandButton* screenCapture_;
    CommandButton* accessibility_;
    CommandButton* screenCaptureSettings_;
    CommandButton* accessibilitySettings_;
    CommandButton* localNetworkSettings_;
    CommandButton* refresh_;
    CommandButton* trustReset_;
    PermissionsSectionPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
