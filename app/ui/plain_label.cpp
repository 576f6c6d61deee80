#include "app/ui/plain_label.hpp"

#include <QFontMetrics>
#include <QSizePolicy>
#include <QStyle>
#include <algorithm>

#include "app/ui/text_measurements.hpp"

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
    return {text(),        font(),       layoutFlags,       margin(),
            indent(),      frameWidth(), contentsMargins(), layoutDirection(),
            minimumSize(), maximumSize()};
}

bool PlainLabel::measuresItself() const {
    // A label showing a picture, text Qt reads as markup, or text it lays out
    // through a document of its own (selectable, or taking the focus)
    // answers as Qt's.
    constexpr auto selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    const QString& shown = text();
    return textFormat() == Qt::PlainText && !shown.isEmpty() &&
           !(textInteractionFlags() & selectable) && focusPolicy() == Qt::NoFocus &&
           buddy() == nullptr && !shown.contains(QLatin1Char('\t')) && !shown.isRightToLeft();
}

void PlainLabel::refresh() const {
    Inputs now = inputs();
    if (now == cachedFor_) return;
    cachedFor_ = std::move(now);
    oneLine_.reset();
    hint_.reset();
    minimumHint_.reset();
    heights_.fill({});
    nextSlot_ = 0;
}

QSize PlainLabel::textSize(int width, int flags) const {
    if (!oneLine_) oneLine_ = measuredBoundingSize(font(), QWIDGETSIZE_MAX, flags, text());
    // Laid out where its widest line fits, a text breaks only where it says
    // so, whatever the width; unwrapped, it never breaks. A little room is
    // kept for a glyph that reaches past its advance.
    constexpr int kRoom = 2;
    if (!(flags & Qt::TextWordWrap) || width >= oneLine_->width() + kRoom) return *oneLine_;
    return measuredBoundingSize(font(), width, flags, text());
}

QSize PlainLabel::sizeForWidth(int width) const {
    // As Qt's label sizes plain text it draws itself.
    if (minimumWidth() > 0) width = std::max(width, minimumWidth());
    const QMargins contents = contentsMargins();
    const QSize contentsExtra(contents.left() + contents.right(),
                              contents.top() + contents.bottom());
    int horizontalExtra = 2 * margin();
    int verticalExtra = horizontalExtra;
    const QFontMetrics metrics = fontMetrics();
    const int stored =
        static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextExpandTabs;
    const int align =
        static_cast<int>(QStyle::visualAlignment(Qt::LeftToRight, Qt::Alignment(QFlag(stored))));
    int indentation = indent();
    if (indentation < 0 && frameWidth() != 0) {
        indentation = metrics.horizontalAdvance(QLatin1Char('x')) - margin() * 2;
    }
    if (indentation > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) horizontalExtra += indentation;
        if (align & (Qt::AlignTop | Qt::AlignBottom)) verticalExtra += indentation;
    }
    const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const bool tryWidth = width < 0 && (align & Qt::TextWordWrap);
    if (tryWidth) {
        width = std::min(metrics.averageCharWidth() * 80, maximumSize().width());
    } else if (width < 0) {
        width = 2000;
    }
    width -= horizontalExtra + contentsExtra.width();
    QSize box = textSize(width, flags);
    if (tryWidth && box.height() < 4 * metrics.lineSpacing() && box.width() > width / 2) {
        box = textSize(width / 2, flags);
    }
    if (tryWidth && box.height() < 2 * metrics.lineSpacing() && box.width() > width / 4) {
        box = textSize(width / 4, flags);
    }
    const QSize contentsSize(box.width() + horizontalExtra, box.height() + verticalExtra);
    return (contentsSize + contentsExtra).expandedTo(minimumSize());
}

QSize PlainLabel::sizeHint() const {
    if (!measuresItself()) return QLabel::sizeHint();
    ensurePolished();
    refresh();
    if (!hint_) hint_ = sizeForWidth(-1);
    return *hint_;
}

QSize PlainLabel::minimumSizeHint() const {
    if (!measuresItself()) return QLabel::minimumSizeHint();
    ensurePolished();
    refresh();
    if (!minimumHint_) {
        const QSize hint = sizeHint();
        // One line high (or the preferred height, when less), the widest
        // word wide.
        QSize minimum(sizeForWidth(0).width(), sizeForWidth(QWIDGETSIZE_MAX).height());
        if (hint.height() < minimum.height()) minimum.setHeight(hint.height());
        minimumHint_ = minimum;
    }
    return *minimumHint_;
}

int PlainLabel::heightForWidth(int width) const {
    const bool own = measuresItself();
    // A label showing a picture, or text Qt reads as markup, answers as Qt's.
    if (textFormat() != Qt::PlainText || text().isEmpty()) return QLabel::heightForWidth(width);
    refresh();
    for (const auto& entry : heights_) {
        if (entry.width == width) return entry.height;
    }
    const int height = own ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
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
