/*
 * Places child items row by row in equal columns whose number and width come from
 * adaptiveGridMetrics. One routine, arrange, serves both Qt's question about height and the real
 * placement, so the two cannot drift apart. The layout owns the items given to addItem until
 * takeAt hands them out.
 */
#include "app/ui/window/adaptive_grid_layout.hpp"

#include <QWidget>
#include <algorithm>

#include "app/presenters/window/adaptive_grid_metrics.hpp"

namespace quorvel {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int maximumColumnWidth, int spacing,
                                       QWidget* parent)
    : QLayout(parent),
      minimum_(minimumColumnWidth),
      maximum_(maximumColumnWidth),
      spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the items still held; QLayout leaves that to the subclass that stores them.
AdaptiveGridLayout::~AdaptiveGridLayout() {
    for (auto* item : items_) delete item;
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) {
    if (cellAlignment_) item->setAlignment(cellAlignment_);
    items_.push_back(item);
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

// The caller owns the item returned. Later items move down one index, so emptying the layout means
// taking index 0 until null comes back.
QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    auto* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

int AdaptiveGridLayout::columnsFor(int width) const {
    return adaptiveGridMetrics(width, minimum_, maximum_, spacing_).columns;
}

// One column of the minimum width plus the side margins, with the height of the visible items
// stacked in that column.
QSize AdaptiveGridLayout::sizeHint() const {
    const auto margins = contentsMargins();
    const int width = minimum_ + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const {
    return sizeHint();
}

int AdaptiveGridLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
    const auto margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    const auto metrics = adaptiveGridMetrics(area.width(), minimum_, maximum_, spacing_);
    std::vector<QLayoutItem*> visible;
    for (auto* item : items_) {
        // Hidden widgets report empty and get no cell, so the items after them close the gap.
        if (!item->isEmpty()) visible.push_back(item);
    }
    int y = area.top();
    // Needs at least one column: with zero this condition would stay true while an item is
    // visible.
    for (std::size_t row = 0; row * metrics.columns < visible.size(); ++row) {
        int rowHeight = 0;
        const std::size_t first = row * static_cast<std::size_t>(metrics.columns);
        const std::size_t last =
            std::min(visible.size(), first + static_cast<std::size_t>(metrics.columns));
        for (std::size_t i = first; i < last; ++i) {
            auto* item = visible[i];
            const int height = item->hasHeightForWidth() ? item->heightForWidth(metrics.columnWidth)
                                                         : item->sizeHint().height();
            rowHeight = std::max({rowHeight, height, item->minimumSize().height()});
        }
        if (apply) {
            int x = area.left();
            for (std::size_t i = first; i < last; ++i) {
                visible[i]->setGeometry(QRect(x, y, metrics.columnWidth, rowHeight));
                x += metrics.columnWidth + spacing_;
            }
        }
        y += rowHeight + spacing_;
    }
    // Takes back the gap added after the last row: two rows of 62 with spacing 10 give 62 + 10 +
    // 62 = 134. With nothing visible no gap was added, and the margins alone make up the height.
    if (!visible.empty()) y -= spacing_;
    return y - area.top() + margins.top() + margins.bottom();
}

}  // namespace quorvel
