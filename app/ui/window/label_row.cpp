/*
 * Shows a symbol beside a text and writes to the widgets only where the wanted look differs from
 * the shown one. Both apply overloads go through applySymbol and applyText, which compare with
 * what was last set. applyTextLook does the same for colour and font and also serves labels
 * outside a LabelRow.
 */
#include "app/ui/window/label_row.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "app/ui/text_measurements.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/reserved_lines_label.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

void applyTextLook(QWidget* label, ColourRole colour, TextStyle style, bool bold,
                   const QFont& baseFont) {
    const QColor wanted = colourOf(colour);
    QPalette palette = label->palette();
    // Testing the active group is enough because both groups are written together below. The
    // inactive one is set so that the text keeps its colour when the window loses focus.
    if (palette.color(QPalette::Active, QPalette::WindowText) != wanted) {
        countWidgetWrite();
        palette.setColor(QPalette::Active, QPalette::WindowText, wanted);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, wanted);
        label->setPalette(palette);
    }
    const QFont font = fontFor(style, baseFont, bold);
    if (label->font() != font) {
        countWidgetWrite();
        label->setFont(font);
    }
}

LabelRow::LabelRow(int maximumLines, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    symbol_ = new QLabel;
    symbol_->setFixedSize(18, 18);
    symbol_->hide();
    layout->addWidget(symbol_, 0, Qt::AlignTop);
    text_ = new ReservedLinesLabel(maximumLines);
    text_->setReservesHeight(false);
    // Taken before a style is applied: each later style starts from this font, so repeated updates
    // don't build on one another.
    baseFont_ = text_->font();
    layout->addWidget(text_, 1);
}

QSize LabelRow::sizeHint() const {
    constexpr int kWidestLine = 240;
    QSize hint = QWidget::sizeHint();
    // Layouts ask for the hint often, so the text is measured again only after it or its font
    // changed; -1 marks a width never measured.
    if (measuredWidth_ < 0 || measuredText_ != text_->text() || measuredFont_ != text_->font()) {
        measuredText_ = text_->text();
        measuredFont_ = text_->font();
        measuredWidth_ = measuredAdvance(measuredFont_, ElidedLabel::oneLine(measuredText_));
    }
    // A text 100 px wide adds 100, one of 400 px adds 240 and wraps.
    hint.setWidth(hint.width() + std::min(measuredWidth_, kWidestLine));
    return hint;
}

void LabelRow::applySymbol(const std::string& symbol, ColourRole colour) {
    // An empty symbol hides its label, so the text starts at the left edge without the 18 px box
    // or the spacing.
    setShownIfChanged(symbol_, !symbol.empty());
    if (symbol == shownSymbol_ && colour == shownSymbolColour_) return;
    countWidgetWrite();
    shownSymbol_ = symbol;
    shownSymbolColour_ = colour;
    symbol_->setPixmap(symbol.empty() ? QPixmap() : symbolPixmap(symbol, colour, 16));
}

void LabelRow::applyText(const std::string& text, ColourRole colour, TextStyle style, bool bold) {
    setTextIfChanged(text_, qs(text));
    applyTextLook(text_, colour, style, bold, baseFont_);
}

void LabelRow::apply(const LabelPresentation& p) {
    // Without a colour of its own, the symbol takes the text's.
    applySymbol(p.symbol, p.symbolColour.value_or(p.colour));
    applyText(p.text, p.colour, p.style, p.bold);
}

void LabelRow::apply(const ReservedTextPresentation& p) {
    if (text_->lines() != p.lines) {
        countWidgetWrite();
        text_->setLines(p.lines);
    }
    // Reserving is switched on while the label still has height for width. The other overload
    // doesn't switch it off again.
    if (text_->hasHeightForWidth()) {
        countWidgetWrite();
        text_->setReservesHeight(true);
    }
    applySymbol(p.symbol, p.symbolColour);
    applyText(p.text, p.colour, p.style, false);
    setToolTipIfChanged(text_, qs(p.toolTip));
}

}  // namespace quorvel
