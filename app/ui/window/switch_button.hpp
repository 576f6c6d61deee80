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

    // Where the label is drawn: the width left of the track and its gap.
    QRect textArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kTrackWidth = 38;
    static constexpr int kTrackHeight = 22;
    static constexpr int kGap = 12;
    // Room for the focus ring beyond the track's trailing end.
    static constexpr int kRing = 2;
};

}  // namespace quorvel
