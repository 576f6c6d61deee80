#pragma once

#include <QLayout>
#include <vector>

namespace quorvel {

// Lays its widgets out in an adaptive grid: as many columns of at least
// `minimum` wide as fit (at least one), each as wide as the room allows up
// to `maximum`, rows as tall as their tallest cell, leading-aligned. GUI
// thread only.
class AdaptiveGridLayout : public QLayout {
public:
    AdaptiveGridLayout(int minimumColumnWidth, int maximumColumnWidth, int spacing,
                       QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    // The columns the grid uses at `width` (the content width).
    int columnsFor(int width) const;

    // Widgets added from now on sit at their preferred width within their
    // cell, aligned so; with none (the default) a widget fills its cell.
    void setCellAlignment(Qt::Alignment alignment) { cellAlignment_ = alignment; }

private:
    // Places the items in `rect` when `apply`; returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    int minimum_;
    int maximum_;
    int spacing_;
    Qt::Alignment cellAlignment_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace quorvel
