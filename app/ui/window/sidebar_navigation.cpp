/*
 * Draws the sidebar: a hand-painted status header, a heading and one checkable row for each
 * workspace. SidebarNavigation::apply passes the parts of its presentation to the children, and
 * both it and they return early when nothing changed. A toggled row sends its command to the sink
 * and then goes back to the selection it was last given, so the checked state follows the
 * presentation and not the click. The rows are made once, in the constructor, and found later by
 * position.
 */
#include "app/ui/window/sidebar_navigation.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {
// Side of the square tile in pixels. The size hints add 8 to it, 38 + 8 = 46, which leaves 4 above
// and 4 below.
constexpr int kTile = 38;
}  // namespace

SidebarStatusHeader::SidebarStatusHeader(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("host.sidebar.status"));
    setTextFormat(Qt::PlainText);
    // The text's width is ignored, so a long title cannot widen the sidebar; paintEvent elides it
    // to the width the layout gives.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
}

void SidebarStatusHeader::apply(const SidebarStatusHeaderPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    presentation_ = p;
    setTextIfChanged(this, qs(p.title) + QChar(u'\n') + qs(p.readiness.text));
    setAccessibleNameIfChanged(this, qs(p.accessibleName));
    countWidgetWrite();
    // A new symbol or readiness colour can leave both lines of text unchanged, and setting the
    // text would then bring no repaint.
    update();
}

QSize SidebarStatusHeader::sizeHint() const {
    return {240, kTile + 8};
}

QSize SidebarStatusHeader::minimumSizeHint() const {
    return {kTile, kTile + 8};
}

void SidebarStatusHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 4, kTile, kTile);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, QColor(0x3d, 0x8b, 0xff));
    gradient.setColorAt(1, QColor(0x1e, 0x5f, 0xd8));
    QPainterPath path;
    path.addRoundedRect(tile, 10, 10);
    painter.fillPath(path, gradient);
    // The symbol in white over the tile.
    const QPixmap symbol = symbolPixmap(presentation_.symbol, ColourRole::primary, 20);
    if (!symbol.isNull()) {
        QPixmap white(symbol.size());
        white.fill(Qt::transparent);
        QPainter tint(&white);
        tint.drawPixmap(0, 0, symbol);
        // SourceIn keeps the alpha already in the pixmap and replaces the colour, so the white
        // fill lands only where the symbol has pixels.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(white.rect(), Qt::white);
        tint.end();
        // The offset of 10 is half the size asked of symbolPixmap. The tile's centre is (19, 23),
        // so the symbol's corner goes to (9, 13).
        painter.drawPixmap(QPointF(tile.center().x() - 10, tile.center().y() - 10), white);
    }
    const qreal x = tile.right() + 12;
    // Clamped because the text starts at 38 + 12 = 50: a header only 38 wide would otherwise give
    // -12.
    const int textWidth = std::max(0, width() - static_cast<int>(x));
    QFont title = fontFor(TextStyle::headline, font());
    QFont caption = fontFor(TextStyle::caption, font());
    const QFontMetrics titleMetrics(title);
    const QFontMetrics captionMetrics(caption);
    // Centres both lines and their gap of 2 on the tile. With line heights of 20 and 14, top is 23
    // - 36 / 2 = 5. drawText takes a baseline, so each line adds its font's ascent to its own top.
    const qreal top = tile.center().y() - (titleMetrics.height() + 2 + captionMetrics.height()) / 2;
    painter.setFont(title);
    painter.setPen(colourOf(ColourRole::primary));
    painter.drawText(QPointF(x, top + titleMetrics.ascent()),
                     titleMetrics.elidedText(qs(presentation_.title), Qt::ElideRight, textWidth));
    painter.setFont(caption);
    painter.setPen(colourOf(presentation_.readiness.colour));
    painter.drawText(
        QPointF(x, top + titleMetrics.height() + 2 + captionMetrics.ascent()),
        captionMetrics.elidedText(qs(presentation_.readiness.text), Qt::ElideRight, textWidth));
}

WorkspaceRowButton::WorkspaceRowButton(CommandSink sink, QWidget* parent)
    : QPushButton(parent), sink_(std::move(sink)) {
    setCheckable(true);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; border: none; padding: 6px 8px; "
                       "background: transparent; border-radius: 7px; }"
                       "QPushButton:hover { background: rgba(0, 0, 0, 12); }"
                       "QPushButton:checked { background: rgba(30, 111, 232, 36); color: #1e6fe8; "
                       "font-weight: 600; }"
                       "QPushButton:focus { border: 1px solid rgba(30, 111, 232, 120); }"));
    // Toggled, not clicked: an accessibility client's "Toggle" only toggles.
    connect(this, &QPushButton::toggled, this, [this] {
        // The sink may run code that deletes this button, so the button is touched again only if
        // it is still alive.
        QPointer<WorkspaceRowButton> alive(this);
        if (sink_) sink_(presentation_.command);
        // The toggle has already flipped the button; this restores the applied selection. Clicking
        // the selected row unchecks it, and it is checked again here. If the sink applied a new
        // presentation meanwhile, presentation_ already holds that one. A setter that emitted
        // toggled would run this handler again.
        if (alive) setCheckedQuietly(this, presentation_.selected);
    });
}

void WorkspaceRowButton::apply(const WorkspaceRowPresentation& p) {
    if (applied_ && p == presentation_) return;
    const bool first = !applied_;
    applied_ = true;
    setObjectNameIfChanged(this, qs(p.objectName));
    setTextIfChanged(this, qs(p.title));
    setAccessibleNameIfChanged(this, qs(p.title));
    // The icon's colour depends on the selection, so a change of either value redraws it.
    // presentation_ still holds the previous state here and is replaced only at the end; the first
    // call draws even if the new values equal the defaults.
    if (first || p.symbol != presentation_.symbol || p.selected != presentation_.selected) {
        countWidgetWrite();
        setIcon(
            QIcon(symbolPixmap(p.symbol, p.selected ? ColourRole::blue : ColourRole::primary, 18)));
    }
    setCheckedQuietly(this, p.selected);
    presentation_ = p;
}

SidebarNavigation::SidebarNavigation(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    header_ = new SidebarStatusHeader;
    layout->addWidget(header_);
    layout->addSpacing(10);
    heading_ = new ElidedLabel;
    heading_->setObjectName(QStringLiteral("host.sidebar.workspaces-heading"));
    applyTextLook(heading_, ColourRole::secondary, TextStyle::caption, true, heading_->font());
    layout->addWidget(heading_);
    // Row i stands for entry i of allWorkspaces, and both apply() and row() rely on that position.
    for (std::size_t i = 0; i < allWorkspaces.size(); ++i) {
        auto* row = new WorkspaceRowButton(sink);
        layout->addWidget(row);
        rows_.push_back(row);
    }
}

void SidebarNavigation::apply(const SidebarNavigationPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    header_->apply(p.header);
    setTextIfChanged(heading_, qs(p.workspacesHeading));
    // Stops at the shorter of the two lists: with three presentations for four rows, the fourth
    // row keeps its last content.
    for (std::size_t i = 0; i < rows_.size() && i < p.workspaces.size(); ++i) {
        rows_[i]->apply(p.workspaces[i]);
    }
    presentation_ = p;
}

// The enum value is used directly as an index, so the values must count from zero in the order of
// allWorkspaces. A value past the last row gives nullptr, which callers must expect.
WorkspaceRowButton* SidebarNavigation::row(HostWorkspace workspace) const {
    const auto index = static_cast<std::size_t>(workspace);
    return index < rows_.size() ? rows_[index] : nullptr;
}

}  // namespace quorvel
