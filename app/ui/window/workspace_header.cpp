/*
 * Builds a white bar with a tile, two stacked text lines and a command button, and refreshes it
 * from a presentation value. The constructor lays the widgets out once and leaves tile and texts
 * blank; `apply` fills them in. It keeps the last presentation as the basis for comparison, so an
 * equal one costs nothing and an unchanged symbol spares redrawing the tile. The command sink is
 * moved into the button, and the header keeps no copy.
 */
#include "app/ui/window/workspace_header.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// The 44-point tile: blue at 10 % under the symbol in blue.
QPixmap tilePixmap(std::string_view symbol) {
    QPixmap tile(44, 44);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 44, 44), 11, 11);
    QColor fill = colourOf(ColourRole::blue);
    // Alpha runs to 255, so 26 is about 10 %.
    fill.setAlpha(26);
    painter.fillPath(path, fill);
    const QPixmap glyph = symbolPixmap(symbol, ColourRole::blue, 24);
    // Centres the symbol: (44 - 24) / 2 = 10 on each side. A null glyph leaves the plain tile.
    if (!glyph.isNull()) painter.drawPixmap(10, 10, glyph);
    return tile;
}

}  // namespace

WorkspaceHeader::WorkspaceHeader(CommandSink sink, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("host.workspace.header"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 14, 24, 14);
    layout->setSpacing(14);
    tile_ = new QLabel;
    tile_->setFixedSize(44, 44);
    layout->addWidget(tile_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = new ElidedLabel;
    title_->setObjectName(QStringLiteral("host.workspace.title"));
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    summary_ = new ElidedLabel;
    summary_->setObjectName(QStringLiteral("host.workspace.summary"));
    applyTextLook(summary_, ColourRole::secondary, TextStyle::caption, false, summary_->font());
    text->addWidget(title_);
    text->addWidget(summary_);
    // Stretch 1 gives spare width to the text column, which keeps the button at the right edge.
    layout->addLayout(text, 1);
    layout->addSpacing(16);
    button_ = new CommandButton(std::move(sink));
    layout->addWidget(button_);
}

void WorkspaceHeader::apply(const WorkspaceHeaderPresentation& p) {
    // The `applied_` test lets the first call through even when `p` equals the default-constructed
    // `presentation_`; without it the tile would stay blank.
    if (applied_ && p == presentation_) return;
    if (!applied_ || p.symbol != presentation_.symbol) {
        countWidgetWrite();
        tile_->setPixmap(tilePixmap(p.symbol));
    }
    applied_ = true;
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(summary_, qs(p.summary));
    button_->apply(p.button);
    presentation_ = p;
}

}  // namespace quorvel
