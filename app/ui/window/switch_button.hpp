#pragma once

#include <QAbstractButton>

namespace quorvel {

// A switch: its label on the leading side and a track with a knob on the
// trailing side, blue while on. A checkable button to the keyboard and to
// screen readers (Space toggles it). GUI thread only.
class SwitchButton : public QAbstractButton {
public:
    explicit SwitchButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kTrackWidth = 38;
    static constexpr int kTrackHeight = 22;
};

}  // namespace quorvel
