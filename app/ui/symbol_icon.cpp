/*
 * Turns symbol names and tones into Qt icons and colours. symbolIcon() looks a name up in a fixed
 * table, asks the icon theme for the match and falls back to the widget style. The tray and
 * application icons also ask the theme first, but fall back to a mark that trayMarkIcon() paints,
 * so they need no installed file. Nothing is cached: each call looks up or paints again, and needs
 * the application object to exist.
 */
#include "app/ui/symbol_icon.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <utility>

namespace quorvel {

namespace {

// One row of the table: the name to match, the theme's name for it, and the style icon used when
// the theme has none.
struct ThemeIcon {
    std::string_view symbol;
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

// Searched from the top by exact name, so order matters only if a symbol is listed twice, when the
// first row wins. Several symbols may share a theme icon: "display" and "display.2" both give
// "video-display" and look the same through symbolIcon(); only the drawn marks tell them apart.
constexpr ThemeIcon kThemeIcons[] = {
    {"arrow.clockwise", "view-refresh", QStyle::SP_BrowserReload},
    {"cable.connector", "drive-removable-media", QStyle::SP_DriveHDIcon},
    {"antenna.radiowaves.left.and.right", "network-wireless", QStyle::SP_DriveNetIcon},
    {"checkmark.circle.fill", "emblem-ok", QStyle::SP_DialogApplyButton},
    {"xmark.circle.fill", "window-close", QStyle::SP_DialogCloseButton},
    {"power", "system-shutdown", QStyle::SP_TitleBarCloseButton},
    {"stop.circle", "process-stop", QStyle::SP_BrowserStop},
    {"slider.horizontal.3", "preferences-system", QStyle::SP_FileDialogDetailedView},
    {"ipad.landscape", "computer", QStyle::SP_ComputerIcon},
    {"ipad.and.iphone", "phone", QStyle::SP_ComputerIcon},
    {"iphone.gen3.radiowaves.left.and.right", "camera-web", QStyle::SP_ComputerIcon},
    {"hifispeaker.fill", "audio-speakers", QStyle::SP_MediaVolume},
    {"speaker.wave.2.fill", "audio-volume-high", QStyle::SP_MediaVolume},
    {"link.badge.plus", "list-add", QStyle::SP_ArrowForward},
    {"rectangle.on.rectangle", "video-display", QStyle::SP_DesktopIcon},
    {"rectangle.on.rectangle.angled", "video-display", QStyle::SP_DesktopIcon},
    {"rectangle.and.hand.point.up.left.fill", "input-tablet", QStyle::SP_DesktopIcon},
    {"arrow.triangle.2.circlepath", "view-refresh", QStyle::SP_BrowserReload},
    {"info.circle.fill", "dialog-information", QStyle::SP_MessageBoxInformation},
    {"exclamationmark.triangle.fill", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"xmark.octagon.fill", "dialog-error", QStyle::SP_MessageBoxCritical},
    {"display", "video-display", QStyle::SP_DesktopIcon},
    {"display.2", "video-display", QStyle::SP_DesktopIcon},
    // The device sections and the control center.
    {"chevron.left", "go-previous", QStyle::SP_ArrowLeft},
    {"chevron.right", "go-next", QStyle::SP_ArrowRight},
    {"cursorarrow", "input-mouse", QStyle::SP_ArrowBack},
    {"cursorarrow.motionlines", "input-mouse", QStyle::SP_ArrowBack},
    {"macwindow.on.rectangle", "window-new", QStyle::SP_TitleBarMaxButton},
    {"macwindow.badge.plus", "window-new", QStyle::SP_TitleBarMaxButton},
    {"arrow.down.left.and.arrow.up.right", "view-restore", QStyle::SP_TitleBarNormalButton},
    {"arrow.uturn.backward.square", "edit-undo", QStyle::SP_ArrowBack},
    {"arrow.counterclockwise", "edit-undo", QStyle::SP_BrowserReload},
    {"arrow.clockwise.circle", "view-refresh", QStyle::SP_BrowserReload},
    {"xmark.circle", "window-close", QStyle::SP_DialogCloseButton},
    {"sun.max.fill", "display-brightness", QStyle::SP_DesktopIcon},
    {"gauge.with.dots.needle.67percent", "utilities-system-monitor", QStyle::SP_ComputerIcon},
    {"speaker.badge.plus", "list-add", QStyle::SP_MediaVolume},
    {"speaker.wave.2.circle", "audio-volume-high", QStyle::SP_MediaVolume},
    {"hourglass", "appointment-soon", QStyle::SP_BrowserReload},
    {"clock.fill", "appointment-soon", QStyle::SP_BrowserReload},
    {"cross.case.fill", "help-browser", QStyle::SP_DialogHelpButton},
    {"keyboard.badge.ellipsis", "input-keyboard", QStyle::SP_ComputerIcon},
    {"airpodspro", "audio-headphones", QStyle::SP_MediaVolume},
    {"scope", "zoom-fit-best", QStyle::SP_FileDialogContentsView},
    {"viewfinder", "zoom-fit-best", QStyle::SP_FileDialogContentsView},
    {"plus.circle", "list-add", QStyle::SP_FileDialogNewFolder},
    {"info.circle", "dialog-information", QStyle::SP_MessageBoxInformation},
    {"ipad.and.iphone.slash", "phone", QStyle::SP_ComputerIcon},
    {"rectangle.slash", "video-display", QStyle::SP_DesktopIcon},
    {"rectangle.connected.to.line.below", "video-display", QStyle::SP_DesktopIcon},
    {"rectangle.3.group.fill", "video-display", QStyle::SP_DesktopIcon},
    // The main window's.
    {"house.fill", "go-home", QStyle::SP_DirHomeIcon},
    {"hifispeaker.2.fill", "audio-speakers", QStyle::SP_MediaVolume},
    {"plus.circle.fill", "list-add", QStyle::SP_FileDialogNewFolder},
    {"plus", "list-add", QStyle::SP_FileDialogNewFolder},
    {"rectangle.3.group", "video-display", QStyle::SP_DesktopIcon},
    {"stethoscope", "system-search", QStyle::SP_FileDialogContentsView},
    {"qrcode.viewfinder", "camera-photo", QStyle::SP_FileDialogContentsView},
    {"checkmark.shield.fill", "security-high", QStyle::SP_DialogApplyButton},
    {"exclamationmark.shield.fill", "security-low", QStyle::SP_MessageBoxWarning},
    {"exclamationmark.circle.fill", "dialog-warning", QStyle::SP_MessageBoxWarning},
    {"wifi", "network-wireless", QStyle::SP_DriveNetIcon},
    {"wifi.exclamationmark", "network-wireless-offline", QStyle::SP_MessageBoxWarning},
    {"hand.tap.fill", "help-about", QStyle::SP_DialogHelpButton},
    {"record.circle", "media-record", QStyle::SP_MediaPlay},
    {"keyboard", "input-keyboard", QStyle::SP_ComputerIcon},
    {"gearshape", "preferences-system", QStyle::SP_FileDialogDetailedView},
    {"key.slash", "edit-delete", QStyle::SP_TrashIcon},
    {"key.fill", "dialog-password", QStyle::SP_DialogYesButton},
    {"trash", "user-trash", QStyle::SP_TrashIcon},
    {"trash.slash", "user-trash", QStyle::SP_TrashIcon},
    {"wrench.and.screwdriver", "applications-utilities", QStyle::SP_FileDialogDetailedView},
    {"doc.badge.gearshape", "document-save", QStyle::SP_DialogSaveButton},
    {"waveform.path.ecg.rectangle", "audio-x-generic", QStyle::SP_MediaVolume},
    {"cursorarrow.motionlines.click", "input-mouse", QStyle::SP_ArrowBack},
    {"pause.circle.fill", "media-playback-pause", QStyle::SP_MediaPause},
    {"ellipsis.circle", "content-loading", QStyle::SP_BrowserReload},
    {"lock.fill", "changes-prevent", QStyle::SP_MessageBoxWarning},
    {"rectangle.lefthalf.inset.filled", "go-previous", QStyle::SP_ArrowLeft},
    {"rectangle.righthalf.inset.filled", "go-next", QStyle::SP_ArrowRight},
    {"rectangle.tophalf.inset.filled", "go-up", QStyle::SP_ArrowUp},
    {"rectangle.bottomhalf.inset.filled", "go-down", QStyle::SP_ArrowDown},
};

void drawMonitor(QPainter& painter, QRectF screen) {
    painter.drawRoundedRect(screen, 3, 3);
    const qreal footWidth = screen.width() * 0.36;
    QRectF foot(screen.center().x() - footWidth / 2, screen.bottom() + 3, footWidth, 4);
    // Filled with the pen's colour, not the brush, so the foot is as solid as the outline while
    // the screen stays translucent.
    painter.fillRect(foot, painter.pen().color());
}

}  // namespace

QIcon symbolIcon(std::string_view symbol) {
    for (const auto& entry : kThemeIcons) {
        if (entry.symbol != symbol) continue;
        // Built before the theme is asked, because fromTheme() takes the fallback as a ready icon.
        // It comes from the widget style, so a QApplication is needed here, not just a
        // QGuiApplication.
        auto fallback = QApplication::style()->standardIcon(entry.fallback);
        return QIcon::fromTheme(QString::fromLatin1(entry.themeName), fallback);
    }
    // A symbol missing from the table gives a null icon, which draws nothing; a new symbol
    // therefore needs a row above.
    return {};
}

QIcon trayMarkIcon(std::string_view symbol, const QColor& colour) {
    // Any name but "display.2" draws the single monitor, so an unknown symbol still gives a
    // visible mark.
    const bool two = symbol == "display.2";
    QPixmap pixmap(64, 64);
    // A new pixmap's content is undefined until it is filled, and the area around the monitors
    // must stay clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour);
    pen.setWidthF(5);
    painter.setPen(pen);
    auto fill = colour;
    // Replaces whatever alpha the given colour had: 60 of 255 is about 24 percent, a light tint
    // inside the full-strength outline.
    fill.setAlpha(60);
    painter.setBrush(fill);
    if (two) {
        // The screens overlap from x 30 to 34 and y 24 to 32. The second is drawn later, so it
        // lies in front, with the first showing through its tint. The first foot ends at x 24.4,
        // clear of the second outline, which begins at 27.5.
        drawMonitor(painter, QRectF(4, 10, 30, 22));
        drawMonitor(painter, QRectF(30, 24, 30, 22));
    } else {
        drawMonitor(painter, QRectF(6, 10, 52, 34));
    }
    // The painter lives until the function returns, so painting is ended by hand before the icon
    // copies the pixmap.
    painter.end();
    return QIcon(pixmap);
}

QIcon themedTrayIcon(std::string_view symbol) {
    const auto id = QGuiApplication::desktopFileName();
    // With an empty id the name below would be a bare "-tray", which belongs to no application, so
    // the theme is not asked.
    if (id.isEmpty()) return trayMarkIcon(symbol);
    const auto name =
        id + (symbol == "display.2" ? QStringLiteral("-tray-connected") : QStringLiteral("-tray"));
    return QIcon::fromTheme(name, trayMarkIcon(symbol));
}

QIcon applicationIcon() {
    const auto id = QGuiApplication::desktopFileName();
    // The fallback is always the single monitor, whatever the connection state, unlike the tray's.
    if (id.isEmpty()) return trayMarkIcon("display");
    return QIcon::fromTheme(id, trayMarkIcon("display"));
}

// The first two tones follow the palette as it is at the call, so a colour kept across a theme
// change goes stale and has to be asked for again. The other three are fixed in light and dark
// themes alike.
QColor toneColor(PanelTone tone) {
    const auto palette = QApplication::palette();
    switch (tone) {
        case PanelTone::primary:
            return palette.color(QPalette::WindowText);
        case PanelTone::secondary:
            return palette.color(QPalette::PlaceholderText);
        case PanelTone::green:
            return QColor(0x1f, 0x9d, 0x55);
        case PanelTone::orange:
            return QColor(0xe0, 0x7b, 0x00);
        case PanelTone::blue:
            // The same value as trayMarkIcon()'s default colour in the header; it is written out
            // in both places, so changing one leaves the other behind.
            return QColor(0x1e, 0x6f, 0xe8);
    }
    // Reached only by a value outside the listed tones. The switch has no default, which lets the
    // compiler warn when a new tone is not handled.
    return palette.color(QPalette::WindowText);
}

}  // namespace quorvel
