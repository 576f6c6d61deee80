#pragma once

#include "app/presenters/window/control_center/control_center_sheet_presenter.hpp"
#include "app/ui/window/sheet_host.hpp"

class QLabel;
class QScrollArea;

namespace quorvel {

class CardFrame;
class CommandButton;
class CommandPicker;
class ConnectedDevicesSection;
class DisplayDeviceCardsSection;
class LabelRow;
class QuickDisplaySwitchingSection;
class SpeakersPanel;

// "중앙 컨트롤": a window-modal sheet of at least 820 × 600 (940 × 700 when
// it opens) with the page picker and "완료" (also Return), the sections of
// the page shown — the same section classes as the window's pages, each
// applying the same presenter output — and the footer with the status line
// and the connection count. GUI thread only.
class ControlCenterSheet final : public HostSheet {
public:
    ControlCenterSheet(QWidget* window, CommandSink sink);
    ~ControlCenterSheet() override;

    void apply(const HostWindowSnapshot& snapshot, const HostRootViewState& viewState) override;

    const ControlCenterSheetPresentation& presentation() const { return presentation_; }
    CommandPicker* pagePicker() const { return page_; }
    CommandButton* doneButton() const { return done_; }
    QuickDisplaySwitchingSection* quickSwitching() const { return quick_; }
    QWidget* quickSwitchingPanel() const;
    ConnectedDevicesSection* connectedDevices() const { return devices_; }
    DisplayDeviceCardsSection* displayCards() const { return displays_; }
    // The audio page: the speakers panel, the same class as the sound
    // workspace's.
    QWidget* audioPage() const { return audio_; }
    SpeakersPanel* speakers() const { return speakers_; }
    LabelRow* status() const { return status_; }
    QLabel* count() const { return count_; }

private:
    CommandSink sink_;
    CommandPicker* page_;
    CommandButton* done_;
    QScrollArea* scroll_;
    CardFrame* quickPanel_;
    QuickDisplaySwitchingSection* quick_;
    ConnectedDevicesSection* devices_;
    DisplayDeviceCardsSection* displays_;
    QWidget* audio_;
    SpeakersPanel* speakers_;
    LabelRow* status_;
    QLabel* count_;
    ControlCenterSheetPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
