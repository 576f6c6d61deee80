#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <array>

namespace quorvel {

// Plain text wrapped over at most `lines` lines, the last one cut with an
// ellipsis when the text needs more. It always takes the height of that
// many lines, so the rows below it do not move when the text changes;
// unless `reservesHeight` is off, when it takes only the lines it shows (a
// dialog's title). It never widens its window. GUI thread only.
class ReservedLinesLabel : public QLabel {
public:
    explicit ReservedLinesLabel(int lines = 1, QWidget* parent = nullptr);

    void setLines(int lines);
    int lines() const { return lines_; }
    void setReservesHeight(bool reserves);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !reservesHeight_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The lines the text takes at `width`, at most lines_.
    int usedLines(int width) const;
    int heightOfLines(int count) const;

    int lines_;
    bool reservesHeight_ = true;
    // The lines the text took at a few widths, for the text and font they
    // were counted with: layouts ask again each time the widget around
    // changes size.
    struct CountedLines {
        int width = -1;
        int lines = 1;
    };
    mutable QString countedText_;
    mutable QFont countedFont_;
    mutable int countedMaximum_ = 0;
    mutable std::array<CountedLines, 4> counted_{};
    mutable std::size_t nextCount_ = 0;
};

}  // namespace quorvel
