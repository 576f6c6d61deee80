/*
 * Draws the switch by hand and works out the sizes to match. The size hints, textArea and
 * paintEvent share the same constants, so a change to the gap, track or ring has to hold in all of
 * them. The checked state and its toggling come from QAbstractButton; painting only reads them.
 */
#include "app/ui/window/switch_button.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "app/ui/text_measurements.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const {
    const int text = measuredAdvance(font(), ElidedLabel::oneLine(this->text()));
    // The label counts for at most 260 pixels. One 100 wide gives 100 + 12 + 38 + 2 = 152, of
    // which textArea gets its 100 back; one 300 wide gives 312 and is elided.
    return {std::min(text, 260) + kGap + kTrackWidth + kRing,
            std::max(kTrackHeight, fontMetrics().height()) + 4};
}

QSize SwitchButton::minimumSizeHint() const {
    // Room for the track, gap and ring alone, 52 pixels; the label then has no width at all.
    return {kTrackWidth + kGap + kRing, std::max(kTrackHeight, fontMetrics().height()) + 4};
}

QRect SwitchButton::textArea() const {
    // Clamped at 0, as a layout may still make the button narrower than its minimum hint.
    return {0, 0, std::max(0, width() - kTrackWidth - kRing - kGap), height()};
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track and its focus ring end at the button's trailing edge, so a
    // button at its size hint has the whole label's width left of them.
    const QRectF track(width() - kRing - kTrackWidth, height() / 2.0 - kTrackHeight / 2.0,
                       kTrackWidth, kTrackHeight);
    const QRect textArea = this->textArea();
    const bool enabled = isEnabled();
    // The colour group is chosen by hand, so the label does not fade when the window is merely
    // inactive.
    painter.setPen(
        palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(
        textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        measuredElidedText(font(), ElidedLabel::oneLine(text()), Qt::ElideRight, textArea.width()));
    QColor on = colourOf(ColourRole::blue);
    QColor off(0, 0, 0, 40);
    if (!enabled) {
        on.setAlpha(110);
        off.setAlpha(22);
    }
    QPainterPath path;
    path.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    painter.fillPath(path, isChecked() ? on : off);
    const qreal knob = kTrackHeight - 4;
    // The knob is 18 across and keeps 2 pixels from the track's edge: its left side is at 2 when
    // off and at 38 - 2 - 18 = 18 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    painter.setBrush(enabled ? QColor(Qt::white) : QColor(0xf2, 0xf2, 0xf4));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colourOf(ColourRole::blue), 1.5));
        // The ring lies 2 pixels outside the track, and its radius grows by the same 2 so that the
        // curves stay parallel.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2.0 + 2,
                                kTrackHeight / 2.0 + 2);
    }
}

}  // namespace quorvel
