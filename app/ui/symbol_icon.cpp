#include "app/ui/symbol_icon.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <utility>

namespace quorvel {

namespace {

struct ThemeIcon {
    std::string_view symbol;
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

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
};

void drawMonitor(QPainter& painter, QRectF screen) {
    painter.drawRoundedRect(screen, 3, 3);
    const qreal footWidth = screen.width() * 0.36;
    QRectF foot(screen.center().x() - footWidth / 2, screen.bottom() + 3, footWidth, 4);
    painter.fillRect(foot, painter.pen().color());
}

}  // namespace

QIcon symbolIcon(std::string_view symbol) {
    for (const auto& entry : kThemeIcons) {
        if (entry.symbol != symbol) continue;
        auto fallback = QApplication::style()->standardIcon(entry.fallback);
        return QIcon::fromTheme(QString::fromLatin1(entry.themeName), fallback);
    }
    return {};
}

QIcon trayMarkIcon(std::string_view symbol, const QColor& colour) {
    const bool two = symbol == "display.2";
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour);
    pen.setWidthF(5);
    painter.setPen(pen);
    auto fill = colour;
    fill.setAlpha(60);
    painter.setBrush(fill);
    if (two) {
        drawMonitor(painter, QRectF(4, 10, 30, 22));
        drawMonitor(painter, QRectF(30, 24, 30, 22));
    } else {
        drawMonitor(painter, QRectF(6, 10, 52, 34));
    }
    painter.end();
    return QIcon(pixmap);
}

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
            return QColor(0x1e, 0x6f, 0xe8);
    }
    return palette.color(QPalette::WindowText);
}

}  // namespace quorvel
