#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <array>

namespace quorvel {

// A label of plain text that remembers the heights it gave for a few widths.
// Qt's label lays its text out again on every question, and a layout asks
// each wrapped label of a widget again whenever anything in that widget
// changed size: a page of wrapped captions would shape them all each time
// one status line changed. The answers stay until what they depend on (the
// text, the font, the alignment and wrapping, the margins) differs. A plain
// QLabel to everything else, accessibility included. GUI thread only.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    // What Qt's answer depends on, as it was when the cache was filled.
    struct Inputs {
        QString text;
        QFont font;
        int alignment = 0;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        QMargins contents;
        Qt::LayoutDirection direction = Qt::LeftToRight;

        bool operator==(const Inputs&) const = default;
    };
    Inputs inputs() const;

    struct Entry {
        int width = -1;
        int height = 0;
    };
    mutable Inputs cachedFor_;
    mutable std::array<Entry, 4> heights_{};
    mutable std::size_t nextSlot_ = 0;
};

// Gives a label new text, asking the layouts above it to lay out again only
// when what they read of it changed: its size hints as its size policy lets
// them count, and its height for the width it has. A status line or a
// counter whose text moves but whose room does not is repainted without
// every level above it being resized. GUI thread only.
void setLabelText(QLabel* label, const QString& text);

}  // namespace quorvel
