#pragma once

#include "app/ui/window/workspace_page.hpp"

namespace quorvel {

class DisplayDeviceCardsSection;
class QuickDisplaySwitchingSection;

// The displays workspace's page: quick display switching on its blue card,
// then the display cards. GUI thread only.
class DisplaysPage : public WorkspacePage {
public:
    explicit DisplaysPage(CommandSink sink, QWidget* parent = nullptr);

    void apply(const HostWindowPresentation& presentation) override;

    QuickDisplaySwitchingSection* quickSwitching() const { return quick_; }
    DisplayDeviceCardsSection* displayCards() const { return cards_; }

private:
    QuickDisplaySwitchingSection* quick_;
    DisplayDeviceCardsSection* cards_;
};

}  // namespace quorvel
