#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace quorvel {

// One line of plain text that never widens its window: text longer than the
// room is cut with an ellipsis, and line breaks (a receiver's name may hold
// any) show as spaces. The label's text, and so what a screen reader reads,
// stays the whole text. GUI thread only.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text as one line: every kind of line break becomes a space.
    static QString oneLine(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text's width as last measured, with the text and font it was
    // measured for: layouts ask for the size hint of every label of a
    // widget whenever anything in it changed.
    mutable QString measuredText_;
    mutable QFont measuredFont_;
    mutable int measuredWidth_ = -1;
};

}  // namespace quorvel
