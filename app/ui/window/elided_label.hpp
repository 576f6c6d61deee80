#pragma once

#include <QLabel>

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
};

}  // namespace quorvel
