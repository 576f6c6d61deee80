#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <array>
#include <optional>

namespace quorvel {

// A label of plain text that answers a layout's questions with one text
// measurement where Qt's label makes several. Qt's label lays its text out
// again for each hint (up to three trial widths for its preferred size, one
// line for its minimum height, the widest word for its minimum width) and on
// every height-for-width question, and a layout asks each wrapped label of a
// widget again whenever anything in that widget changed size. This one
// measures its text on one line once per text, answers every width that
// line fits in from it (Qt lays such a text out the same at any of them),
// asks Qt only for the widths where the text wraps, and keeps its answers
// until what they depend on (the text, the font, the alignment and wrapping,
// the margins, the size limits) differs. Its answers are Qt's label's own; a
// plain QLabel to everything else, accessibility included. GUI thread only.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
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
        QSize minimum;
        QSize maximum;

        bool operator==(const Inputs&) const = default;
    };
    Inputs inputs() const;
    // Whether the answers are this label's own: plain text a label draws
    // itself, with no buddy's shortcut, no tabs and no right-to-left text.
    bool measuresItself() const;
    // The cache, emptied when the inputs changed.
    void refresh() const;
    // Qt's label's size for the width `width` (-1: its preferred size).
    QSize sizeForWidth(int width) const;
    // Qt's bounding box of the text laid out `width` wide.
    QSize textSize(int width, int flags) const;

    struct Entry {
        int width = -1;
        int height = 0;
    };
    mutable Inputs cachedFor_;
    mutable std::optional<QSize> oneLine_;
    mutable std::optional<QSize> hint_;
    mutable std::optional<QSize> minimumHint_;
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
