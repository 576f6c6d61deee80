#include "tools/display-fixture/pattern_window.hpp"

#include <unistd.h>

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "hostkit/display/software_virtual_display_bridge.hpp"

namespace quorvel {

namespace {

void line(const char* format, auto... values) {
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

// The state word of the X input fixture's lines: Shift 1, Lock 2, Control 4,
// Mod1 (Alt) 8, Mod4 (Super) 64, then buttons 1 to 3 as 256, 512, 1024.
unsigned stateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    unsigned state = 0;
    if (modifiers & Qt::ShiftModifier) state |= 1;
    if (modifiers & Qt::ControlModifier) state |= 4;
    if (modifiers & Qt::AltModifier) state |= 8;
    if (modifiers & Qt::MetaModifier) state |= 64;
    if (buttons & Qt::LeftButton) state |= 256;
    if (buttons & Qt::MiddleButton) state |= 512;
    if (buttons & Qt::RightButton) state |= 1024;
    return state;
}

// X's button numbers: 1 left, 2 middle, 3 right, 8 back, 9 forward.
unsigned buttonNumber(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        case Qt::RightButton:
            return 3;
        case Qt::BackButton:
            return 8;
        case Qt::ForwardButton:
            return 9;
        default:
            return 0;
    }
}

// The pixel the pointer is in, in window coordinates.
int pixelOf(double coordinate) {
    return static_cast<int>(std::floor(coordinate));
}

// A key's text as one word: bytes up to the space, the backslash and DEL as
// \xNN, everything else (UTF-8 included) as it is.
std::string escapedText(const QString& text) {
    std::string escaped;
    for (const char byte : text.toStdString()) {
        const auto value = static_cast<unsigned char>(byte);
        if (value <= 0x20 || value == 0x7F || value == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", value);
            escaped += hex;
        } else {
            escaped += byte;
        }
    }
    return escaped;
}

}  // namespace

PatternWindow::PatternWindow(std::uint32_t serialNumber, int framesPerSecond)
    : serialNumber_(serialNumber) {
    setTitle("Quorvel display fixture");
    // Ticks fall on a grid of whole periods from the start, each timer
    // armed for what is left to the next one: Qt's timers count whole
    // milliseconds, which alone would make 60 Hz into 62.5.
    const std::int64_t period = 1'000'000'000LL / framesPerSecond;
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setSingleShot(true);
    QObject::connect(&ticker_, &QTimer::timeout, this, [this, period] {
        update();
        const std::int64_t elapsed = clock_.nsecsElapsed();
        ticks_ = std::max(ticks_ + 1, elapsed / period + 1);
        ticker_.start(static_cast<int>((ticks_ * period - elapsed + 999'999) / 1'000'000));
    });
    clock_.start();
    ticker_.start(0);
}

void PatternWindow::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatio();
    const QSize pixels = size() * ratio;
    if (pixels.isEmpty()) return;
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_RGB32);
    // Format_RGB32 keeps each pixel as 0xffRRGGBB in memory order B, G, R, X:
    // the software display's own layout, so the pattern goes in unchanged.
    SoftwareDisplayPattern::draw(
        std::span<std::uint8_t>(frame_.bits(), static_cast<std::size_t>(frame_.sizeInBytes())),
        static_cast<std::uint32_t>(frame_.width()), static_cast<std::uint32_t>(frame_.height()),
        static_cast<std::uint32_t>(frame_.bytesPerLine()), serialNumber_, paintedFrames_);
    frame_.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame_);
    ++paintedFrames_;

    if (ready_ || screen() == nullptr) return;
    if (size() != screen()->geometry().size()) {
        fullSizeFrames_ = 0;
        return;
    }
    if (++fullSizeFrames_ < 2) return;
    ready_ = true;
    const std::string name = screen()->name().toStdString();
    line("ready output=%s width=%d height=%d pid=%d", name.c_str(), pixels.width(), pixels.height(),
         static_cast<int>(::getpid()));
}

// A compositor tells where the pointer came in with the entry alone: no
// motion follows until it moves again.
bool PatternWindow::event(QEvent* event) {
    if (event->type() == QEvent::Enter) {
        const auto* entered = static_cast<QEnterEvent*>(event);
        line("enter x=%d y=%d", pixelOf(entered->position().x()), pixelOf(entered->position().y()));
    }
    return QRasterWindow::event(event);
}

void PatternWindow::mouseMoveEvent(QMouseEvent* event) {
    line("motion x=%d y=%d state=%u", pixelOf(event->position().x()),
         pixelOf(event->position().y()), stateOf(event->modifiers(), event->buttons()));
}

// As X reports them, the state of a button's event is the one before it.
void PatternWindow::mousePressEvent(QMouseEvent* event) {
    line("button-press button=%u x=%d y=%d state=%u", buttonNumber(event->button()),
         pixelOf(event->position().x()), pixelOf(event->position().y()),
         stateOf(event->modifiers(), event->buttons() & ~event->button()));
}

void PatternWindow::mouseReleaseEvent(QMouseEvent* event) {
    line("button-release button=%u x=%d y=%d state=%u", buttonNumber(event->button()),
         pixelOf(event->position().x()), pixelOf(event->position().y()),
         stateOf(event->modifiers(), event->buttons() | event->button()));
}

// Wheel turns in eighths of a degree, 120 a notch: +y away from the user
// (up), +x to the left, as Qt reports them; a touchpad's scroll also in
// pixels, with its phase (0 none, 1 begin, 2 update, 3 end, 4 momentum).
void PatternWindow::wheelEvent(QWheelEvent* event) {
    line("scroll x=%d y=%d angle_x=%d angle_y=%d state=%u pixel_x=%d pixel_y=%d phase=%d",
         pixelOf(event->position().x()), pixelOf(event->position().y()), event->angleDelta().x(),
         event->angleDelta().y(), stateOf(event->modifiers(), event->buttons()),
         event->pixelDelta().x(), event->pixelDelta().y(), static_cast<int>(event->phase()));
}

void PatternWindow::keyPressEvent(QKeyEvent* event) {
    logKey("key-press", event);
}

void PatternWindow::keyReleaseEvent(QKeyEvent* event) {
    logKey("key-release", event);
}

// The keycode is the XKB one (evdev + 8), as an X server numbers keys.
void PatternWindow::logKey(const char* kind, QKeyEvent* event) {
    std::string extra;
    if (!event->text().isEmpty()) extra += " text=" + escapedText(event->text());
    if (event->isAutoRepeat()) extra += " repeat=1";
    line("%s keycode=%u state=%u%s", kind, event->nativeScanCode(),
         stateOf(event->modifiers(), Qt::NoButton), extra.c_str());
}

}  // namespace quorvel
