#pragma once

#include <QColor>
#include <QIcon>
#include <string_view>

#include "app/presenters/menu_bar_panel_presenter.hpp"

namespace quorvel {

// Icons for the symbol names the presenters give: the desktop's icon theme
// where it has a matching icon, the widget style's standard icons otherwise.
// The tray's own "display" and "display.2" marks are drawn, so the tray icon
// exists on any desktop. GUI thread only.
QIcon symbolIcon(std::string_view symbol);
QIcon trayMarkIcon(std::string_view symbol, const QColor& colour = QColor(0x1e, 0x6f, 0xe8));

// The tray's mark for the label's symbol as the installed icon theme has it,
// named after the application's desktop file name (app.quorvel.host-tray,
// app.quorvel.host-tray-connected), so a theme can restyle it; the drawn mark
// where the application is not installed.
QIcon themedTrayIcon(std::string_view symbol);
// The application's own icon, named as its desktop file, for its windows,
// with the drawn mark as the fallback.
QIcon applicationIcon();

QColor toneColor(PanelTone tone);

}  // namespace quorvel
