#pragma once

#include <QWidget>

#include "app/presenters/window/window_controls.hpp"

class QLabel;

namespace quorvel {

class ReservedLinesLabel;

// A symbol and a text in one row: a LabelPresentation (the text wraps, at
// most `maximumLines` lines) or a ReservedTextPresentation (the text always
// takes its reserved lines). Plain text; the symbol takes the colour role.
// GUI thread only.
class LabelRow : public QWidget {
public:
    explicit LabelRow(int maximumLines = 3, QWidget* parent = nullptr);

    void apply(const LabelPresentation& presentation);
    void apply(const ReservedTextPresentation& presentation);

    ReservedLinesLabel* text() const { return text_; }

    // The symbol and the text's own width on one line (up to a cap past
    // which it wraps): the label itself asks for no width, so a row that
    // sets this beside a stretch still gives it room to be read.
    QSize sizeHint() const override;

private:
    void applySymbol(const std::string& symbol, ColourRole colour);
    void applyText(const std::string& text, ColourRole colour, TextStyle style, bool bold);

    QLabel* symbol_;
    ReservedLinesLabel* text_;
    std::string shownSymbol_;
    ColourRole shownSymbolColour_ = ColourRole::primary;
    QFont baseFont_;
    // The text's one-line width as last measured, for that text and font.
    mutable QString measuredText_;
    mutable QFont measuredFont_;
    mutable int measuredWidth_ = -1;
};

// Gives a label the role's colour and the text style's font, writing only
// what differs.
void applyTextLook(QWidget* label, ColourRole colour, TextStyle style, bool bold,
                   const QFont& baseFont);

}  // namespace quorvel
