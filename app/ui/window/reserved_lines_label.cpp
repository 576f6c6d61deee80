/*
 * Wraps plain text to a limited number of lines and paints it itself instead of leaving that to
 * QLabel. Layouts ask for sizes first: with reserved height the answer depends on the line limit
 * and font alone, otherwise usedLines() lays the text out and caches the count per width.
 * paintEvent() then repeats the layout and elides the last allowed line. Counting and painting
 * must keep the same separators, wrap mode and width, or the height would not match the drawn
 * lines.
 */
#include "app/ui/window/reserved_lines_label.hpp"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <vector>

#include "app/ui/window/elided_label.hpp"

namespace quorvel {

namespace {

// Line breaks the text asks for, in the form the layout honours.
QString withLineSeparators(QString text) {
    // QTextLayout breaks at the Unicode line separator, not at a newline. Each replacement is one
    // character for one, so positions in the text stay valid; "a\r\nb" becomes "a", a space, the
    // separator and "b".
    text.replace(QChar(u'\n'), QChar::LineSeparator);
    text.replace(QChar(u'\r'), QChar(u' '));
    return text;
}

}  // namespace

ReservedLinesLabel::ReservedLinesLabel(int lines, QWidget* parent)
    : QLabel(parent), lines_(std::max(lines, 1)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // The ignored horizontal policy makes layouts disregard the hinted width, so long text cannot
    // widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
}

void ReservedLinesLabel::setLines(int lines) {
    lines = std::max(lines, 1);
    if (lines == lines_) return;
    lines_ = lines;
    updateGeometry();
    update();
}

void ReservedLinesLabel::setReservesHeight(bool reserves) {
    reservesHeight_ = reserves;
    QSizePolicy policy(QSizePolicy::Ignored,
                       reserves ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    // Layouts ask a widget's height for a width only when its policy says so.
    policy.setHeightForWidth(!reserves);
    setSizePolicy(policy);
    updateGeometry();
}

// The last line adds its height without the leading below it. With a line spacing of 18, a height
// of 16 and no margins, two lines take 18 + 16 = 34.
int ReservedLinesLabel::heightOfLines(int count) const {
    const auto margins = contentsMargins();
    const QFontMetrics metrics = fontMetrics();
    return metrics.lineSpacing() * (count - 1) + metrics.height() + margins.top() +
           margins.bottom();
}

// width is the text's width without margins. Counting stops at lines_, so a long text costs no
// more than the lines shown, and empty text counts as one line.
int ReservedLinesLabel::usedLines(int width) const {
    if (text().isEmpty() || width <= 0) return 1;
    // Cached counts hold for one text, font and limit; a change in any of them clears all entries.
    // Cleared entries have width -1, which cannot match because widths of 0 or less returned
    // above.
    if (countedText_ != text() || countedFont_ != font() || countedMaximum_ != lines_) {
        countedText_ = text();
        countedFont_ = font();
        countedMaximum_ = lines_;
        counted_.fill({});
        nextCount_ = 0;
    }
    for (const auto& entry : counted_) {
        if (entry.width == width) return entry.lines;
    }
    QTextLayout layout(withLineSeparators(text()), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int count = 0;
    layout.beginLayout();
    while (count < lines_) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    count = std::max(count, 1);
    counted_[nextCount_] = {width, count};
    // The slots are reused in turn, so a fifth width replaces the oldest of the four.
    nextCount_ = (nextCount_ + 1) % counted_.size();
    return count;
}

QSize ReservedLinesLabel::sizeHint() const {
    const int width = 240;
    // 240 is a nominal width: the policy ignores it, but without reserved height it decides the
    // hinted number of lines.
    return {width, reservesHeight_ ? heightOfLines(lines_) : heightForWidth(width)};
}

QSize ReservedLinesLabel::minimumSizeHint() const {
    return {1, reservesHeight_ ? heightOfLines(lines_) : heightOfLines(1)};
}

int ReservedLinesLabel::heightForWidth(int width) const {
    if (reservesHeight_) return heightOfLines(lines_);
    const auto margins = contentsMargins();
    // Margins come off the width before counting, and heightOfLines() adds the vertical ones back.
    return heightOfLines(usedLines(width - margins.left() - margins.right()));
}

void ReservedLinesLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Line heights come from the font, so layouts must ask for the size again.
    if (event->type() == QEvent::FontChange) updateGeometry();
}

void ReservedLinesLabel::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect();
    if (area.width() <= 0 || text().isEmpty()) return;
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QFontMetrics metrics = fontMetrics();
    const QString full = withLineSeparators(text());
    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<int> starts;
    layout.beginLayout();
    qreal y = 0;
    int lastStart = -1;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(area.width());
        // With a limit of 3, two lines are kept whole and the third ends the loop; with a limit of
        // 1 the first line already does. Text that needs fewer lines leaves lastStart at -1 and
        // nothing is elided.
        if (static_cast<int>(starts.size()) == lines_ - 1) {
            // The last line the label shows holds the rest of the text,
            // cut with an ellipsis.
            lastStart = line.textStart();
            break;
        }
        line.setPosition(QPointF(0, y));
        starts.push_back(line.textStart());
        y += metrics.lineSpacing();
    }
    layout.endLayout();
    // The layout may hold one line more than starts: the last one, created but never positioned.
    // The second bound keeps it from being drawn over the first line.
    for (int i = 0; i < layout.lineCount() && i < static_cast<int>(starts.size()); ++i) {
        layout.lineAt(i).draw(&painter, area.topLeft());
    }
    if (lastStart >= 0) {
        // The rest may contain further requested breaks; they become spaces so that it fits on a
        // single line. elidedText() leaves it uncut if it fits the width.
        const QString rest =
            ElidedLabel::oneLine(full.mid(lastStart).replace(QChar::LineSeparator, QChar(u' ')));
        painter.drawText(QRectF(area.left(), area.top() + y, area.width(), metrics.height()),
                         Qt::AlignLeft | Qt::TextSingleLine,
                         metrics.elidedText(rest, Qt::ElideRight, area.width()));
    }
}

}  // namespace quorvel
