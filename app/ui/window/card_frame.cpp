/*
 * Paints rounded cards from a small look description and builds a compact text chip on top of
 * that. CardFrame keeps its look and repaints only when setLook() receives a different one.
 * ChipLabel reuses this: setColour() tints both its text and, through setLook(), its background.
 */
#include "app/ui/window/card_frame.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/ui/text_measurements.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/elided_label.hpp"

namespace quorvel {

CardFrame::CardFrame(Look look, QWidget* parent) : QFrame(parent), look_(look) {
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_StyledBackground, false);
}

void CardFrame::setLook(const Look& look) {
    if (look == look_) return;
    countWidgetWrite();
    look_ = look;
    update();
}

CardFrame::Look CardFrame::deviceCard() {
    return {QColor(0, 0, 0, 13), QColor(0, 0, 0, 24), 1, 14};
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the box shrinks by half the border width to keep the
    // stroke inside the widget: a width of 2 gives an inset of 1.
    const qreal inset = look_.borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, look_.radius, look_.radius);
    painter.fillPath(path, look_.fill);
    // The width check matters because Qt draws a pen of width 0 as a one-pixel line. The outline
    // comes after the fill so that the fill does not cover its inner half.
    if (look_.borderWidth > 0 && look_.border.alpha() > 0) {
        painter.setPen(QPen(look_.border, look_.borderWidth));
        painter.drawPath(path);
    }
}

ChipLabel::ChipLabel(QWidget* parent) : CardFrame({QColor(0, 0, 0, 20), QColor(), 0, 9}, parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    label_ = new ElidedLabel;
    layout->addWidget(label_);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void ChipLabel::setText(const QString& text) {
    // The comparison must come before the text is replaced below. A text measuring 60 gets a
    // minimum width of 62, and one measuring 300 is held at 240.
    if (label_->text() != text) {
        // A chip holds a short state word: it takes the room its text needs,
        // up to a bound, rather than the elided line's none.
        label_->setMinimumWidth(std::min(measuredAdvance(label_->font(), text) + 2, 240));
    }
    setTextIfChanged(label_, text);
    setAccessibleNameIfChanged(this, text);
}

QString ChipLabel::text() const {
    return label_->text();
}

void ChipLabel::setColour(const QColor& colour) {
    QPalette palette = label_->palette();
    if (palette.color(QPalette::WindowText) != colour) {
        countWidgetWrite();
        palette.setColor(QPalette::WindowText, colour);
        label_->setPalette(palette);
    }
    // The fill takes the text's colour but a fixed alpha of 30, whatever alpha was passed in. The
    // current radius is carried over, and setLook() ignores the call if nothing changed.
    QColor fill = colour;
    fill.setAlpha(30);
    setLook({fill, QColor(), 0, look().radius});
}

}  // namespace quorvel
