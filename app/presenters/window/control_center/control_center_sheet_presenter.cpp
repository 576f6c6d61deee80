/*
 * Builds the control center sheet as a plain value, changing neither the snapshot nor the view
 * state. The page held in the view state decides both which picker option is selected and which
 * optional sections are filled; the other sections stay empty. The picker options and the done
 * button only carry commands, so a click shows up here once the command has changed the view state
 * and the sheet is presented again. The footer is filled for whichever page is shown.
 */
#include "app/presenters/window/control_center/control_center_sheet_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/home/control_center_card_presenter.hpp"
#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

namespace {

struct PageInfo {
    HostControlCenterPage page;
    const char* title;
    const char* symbol;
};

// The order here is the order of the picker's segments, and the selected index counts in it: the
// audio page gives index 2. A page without a row would have no option, and the picker would keep
// its default selection.
constexpr PageInfo kPages[] = {
    {HostControlCenterPage::overview, "전체", "rectangle.3.group"},
    {HostControlCenterPage::displays, "화면", "display.2"},
    {HostControlCenterPage::audio, "음향", "hifispeaker.2.fill"},
};

}  // namespace

ControlCenterSheetPresentation presentControlCenterSheet(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState) {
    using namespace DeviceControl;

    ControlCenterSheetPresentation out;
    out.title = ControlCenterSheetTexts::title;
    out.caption = "화면과 음향을 선택한 기기 기준으로 빠르게 제어합니다.";
    out.page.objectName = "host.control-center.page";
    out.page.label = "제어 영역";
    out.page.labelHidden = true;
    out.page.accessibleName = "제어 영역";
    out.page.style = PickerStyle::segmented;
    for (std::size_t i = 0; i < std::size(kPages); ++i) {
        out.page.options.push_back({kPages[i].title, kPages[i].symbol,
                                    DeviceControlCommand{SetControlCenterPage{kPages[i].page}}});
        if (kPages[i].page == viewState.controlCenterPage) out.page.selected = i;
    }
    out.done = labelledButton("host.control-center.done", "완료", "",
                              DeviceControlCommand{CloseControlCenter{}}, ButtonStyle::prominent);
    out.shownPage = viewState.controlCenterPage;
    // Each case must fill every section its page shows, because `out` starts with none; quick
    // switching is presented on two pages.
    switch (viewState.controlCenterPage) {
        case HostControlCenterPage::overview:
            out.quickSwitching = presentQuickDisplaySwitching(snapshot, viewState);
            out.connectedDevices = presentConnectedDevices(snapshot, viewState);
            break;
        case HostControlCenterPage::displays:
            out.quickSwitching = presentQuickDisplaySwitching(snapshot, viewState);
            out.displayCards = presentDisplayDeviceCards(snapshot);
            break;
        case HostControlCenterPage::audio:
            out.speakers = presentSpeakersPanel(snapshot);
            break;
    }
    const std::string& status = snapshot.state.statusMessage;
    out.status = {status, 2, ColourRole::secondary, TextStyle::caption, status, "info.circle"};
    // With two media sessions and a limit of four this reads "연결 2/4". The limit is worked out
    // from the snapshot, so it can change between presentations.
    out.count = {"연결 " + integerText(snapshot.mediaSessionCount) + "/" +
                     integerText(mediaSessionLimit(snapshot)),
                 "", mediaSessionCountColour(snapshot), TextStyle::caption, true};
    out.countToolTip = snapshot.receiverLimitSummary;
    return out;
}

}  // namespace quorvel
