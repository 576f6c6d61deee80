/*
 * Picks the tray symbol and text by media session count; 2 gives "Brelvane, 2대 연결", below 1 the
 * waiting text.
 */
#include "app/presenters/menu_bar_label_presenter.hpp"

namespace quorvel {

MenuBarLabelPresentation presentMenuBarLabel(const HostShellSnapshot& model) {
    const auto count = model.mediaSessionCount;
    if (count < 1) return {"display", "Brelvane, 연결 대기"};
    return {"display.2", "Brelvane, " + std::to_string(count) + "대 연결"};
}

}  // namespace quorvel
