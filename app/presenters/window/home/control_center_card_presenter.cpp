/*
 * Builds the home page's card from the snapshot's status message, media session count and receiver
 * limit summary. Two small helpers supply the limit and the count's colour.
 */
#include "app/presenters/window/home/control_center_card_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

int mediaSessionLimit(const HostWindowSnapshot& snapshot) {
    return snapshot.state.multiReceiverBetaEnabled ? 4 : 2;
}

ColourRole mediaSessionCountColour(const HostWindowSnapshot& snapshot) {
    // The threshold does not follow the limit: three sessions are orange whether the limit is 2 or
    // 4.
    return snapshot.mediaSessionCount >= 3 ? ColourRole::orange : ColourRole::secondary;
}

ControlCenterCardPresentation presentControlCenterCard(const HostWindowSnapshot& snapshot) {
    ControlCenterCardPresentation out;
    out.title = {"기기 연결 현황",    "display.2", ColourRole::primary,
                 TextStyle::headline, true,        ColourRole::blue};
    const std::string& status = snapshot.state.statusMessage;
    out.status = {status, 2, ColourRole::secondary, TextStyle::body, status, ""};
    out.open = labelledButton("host.control-center.open", "중앙 컨트롤", "rectangle.3.group",
                              WindowCommand::ShowControlCenter{HostControlCenterPage::overview},
                              ButtonStyle::prominent);
    out.open.toolTip = "연결된 화면과 스피커를 한곳에서 빠르게 전환하고 제어합니다.";
    // The count is not capped at the limit, so three sessions with the beta setting off read 3/2.
    // The text is built once, so the visible label and the accessible name below carry the same
    // numbers.
    const std::string count = integerText(snapshot.mediaSessionCount) + "/" +
                              integerText(mediaSessionLimit(snapshot)) + "대 연결";
    out.count = {count, "", mediaSessionCountColour(snapshot), TextStyle::headline, true};
    out.limitSummary = {snapshot.receiverLimitSummary, "", ColourRole::secondary,
                        TextStyle::smallCaption};
    out.countAccessibleName = count + ", " + snapshot.receiverLimitSummary;
    out.countToolTip = snapshot.receiverLimitSummary;
    return out;
}

}  // namespace quorvel
