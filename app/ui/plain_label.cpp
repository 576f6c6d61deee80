#include "app/ui/plain_label.hpp"

namespace quorvel {

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

PlainLabel::Inputs PlainLabel::inputs() const {
    // A selectable label lays its text out through a document of its own.
    const int layoutFlags = static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0) |
                            (static_cast<int>(textInteractionFlags()) << 20);
    return {text(),   font(),       layoutFlags,       margin(),
            indent(), frameWidth(), contentsMargins(), layoutDirection()};
}

int PlainLabel::heightForWidth(int width) const {
    // A label showing a picture, or text Qt reads as markup, answers as Qt's.
    if (textFormat() != Qt::PlainText || text().isEmpty()) return QLabel::heightForWidth(width);
    Inputs now = inputs();
    if (!(now == cachedFor_)) {
        cachedFor_ = std::move(now);
        heights_.fill({});
        nextSlot_ = 0;
    }
    for (const auto& entry : heights_) {
        if (entry.width == width) return entry.height;
    }
    const int height = QLabel::heightForWidth(width);
    heights_[nextSlot_] = {width, height};
    nextSlot_ = (nextSlot_ + 1) % heights_.size();
    return height;
}

}  // namespace quorvel
