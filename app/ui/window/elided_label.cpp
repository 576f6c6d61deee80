/*
 * Replaces QLabel's own measuring and painting with a single elided line. sizeHint() and
 * paintEvent() both pass the text through oneLine(), so the string that is measured is the one
 * that is painted.
 */
#include "app/ui/window/elided_label.hpp"

#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "app/ui/text_measurements.hpp"

namespace quorvel {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored makes layouts disregard the hinted width, so long text cannot push its neighbours
    // aside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
}

QString ElidedLabel::oneLine(const QString& text) {
    QString line = text;
    // Replacement is one for one, so the length stays the same: a carriage return followed by a
    // line feed becomes two spaces.
    for (QChar& c : line) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t' || u == 0x0085 || u == 0x2028 || u == 0x2029 ||
            u == 0x000B || u == 0x000C) {
            c = QChar(u' ');
        }
    }
    return line;
}

QSize ElidedLabel::sizeHint() const {
    const auto margins = contentsMargins();
    if (measuredWidth_ < 0 || measuredText_ != text() || measuredFont_ != font()) {
        measuredText_ = text();
        measuredFont_ = font();
        measuredWidth_ = measuredAdvance(measuredFont_, oneLine(measuredText_));
    }
    // Long text asks for at most 240 pixels plus margins: a measured 300 gives 240, a measured 80
    // stays 80.
    const int width = std::min(measuredWidth_, 240);
    return {width + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const auto margins = contentsMargins();
    return {1, fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown =
        measuredElidedText(font(), oneLine(text()), Qt::ElideRight, std::max(area.width(), 0));
    // An enabled label takes the Active colours even in an inactive window, so its text keeps its
    // colour when the window loses focus.
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

}  // namespace quorvel
