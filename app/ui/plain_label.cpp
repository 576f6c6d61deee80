#include "app/ui/plain_label.hpp"

#include <QSizePolicy>

namespace quorvel {

namespace {

// What a layout reads of a label: a dimension its policy ignores does not
// count.
struct LayoutHints {
    QSize hint;
    QSize minimum;
    int heightForWidth = -1;

    bool operator==(const LayoutHints&) const = default;
};

LayoutHints layoutHints(const QLabel& label) {
    const QSizePolicy policy = label.sizePolicy();
    const auto counted = [&policy](QSize size) {
        if (policy.horizontalPolicy() == QSizePolicy::Ignored) size.setWidth(0);
        if (policy.verticalPolicy() == QSizePolicy::Ignored) size.setHeight(0);
        return size;
    };
    LayoutHints hints{counted(label.sizeHint()), counted(label.minimumSizeHint())};
    if (label.hasHeightForWidth()) hints.heightForWidth = label.heightForWidth(label.width());
    return hints;
}

}  // namespace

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

void setLabelText(QLabel* label, const QString& text) {
    // A window, a hidden label or one not yet laid out has no layout above it
    // to spare.
    if (label->isWindow() || label->isHidden() || label->parentWidget() == nullptr ||
        !label->testAttribute(Qt::WA_WState_Visible)) {
        label->setText(text);
        return;
    }
    const LayoutHints before = layoutHints(*label);
    // Qt's label asks for a new layout on every text; for an explicitly
    // hidden widget that request goes no further than its own cached hints.
    // The flag is up only while the text is set: nothing is shown or hidden.
    label->setAttribute(Qt::WA_WState_Hidden, true);
    label->setText(text);
    label->setAttribute(Qt::WA_WState_Hidden, false);
    if (!(layoutHints(*label) == before)) label->updateGeometry();
}

}  // namespace quorvel
