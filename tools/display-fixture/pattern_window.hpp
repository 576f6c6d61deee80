#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QRasterWindow>
#include <QTimer>
#include <cstdint>

namespace quorvel {

// The fixture's one window: fullscreen on its screen, it paints the software
// display's pattern (the given serial number, and the frame index counting
// the frames painted, so every frame differs from the one before) in device
// pixels, a new frame `framesPerSecond` times a second, and writes every
// pointer entry and motion, button, wheel turn and key it receives to standard output,
// one line each (see main.cpp). "ready" follows the second frame painted at
// the screen's full size: the compositor asks for a frame only once it has
// shown the one before, so by then the window is on the screen. Runs on the
// Qt event loop's thread.
class PatternWindow final : public QRasterWindow {
public:
    PatternWindow(std::uint32_t serialNumber, int framesPerSecond);

    std::uint64_t paintedFrames() const { return paintedFrames_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void logKey(const char* kind, QKeyEvent* event);

    const std::uint32_t serialNumber_;
    QElapsedTimer clock_;
    QTimer ticker_;
    std::int64_t ticks_ = 0;
    QImage frame_;
    std::uint64_t paintedFrames_ = 0;
    int fullSizeFrames_ = 0;
    bool ready_ = false;
};

}  // namespace quorvel
