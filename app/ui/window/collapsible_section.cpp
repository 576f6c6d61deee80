/*
 * Pairs a header button, which paints its own disclosure mark, with a body widget that is shown or
 * hidden. Toggling the header does not settle anything by itself: it sends the presented command
 * and then puts the checked state back to what the presentation says. The section changes when
 * apply() arrives with a new expanded value. CollapsibleSection::apply() feeds header and body
 * from that same value, so the mark and the body agree.
 */
#include "app/ui/window/collapsible_section.hpp"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

SectionHeaderButton::SectionHeaderButton(CommandSink sink, QWidget* parent)
    : QPushButton(parent), sink_(std::move(sink)) {
    setCheckable(true);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; border: none; padding: 6px 26px 6px 4px; "
        "background: transparent; font-weight: 600; }"
        "QPushButton:hover { background: rgba(0, 0, 0, 12); border-radius: 6px; }"
        "QPushButton:focus { background: rgba(30, 111, 232, 26); border-radius: 6px; }"));
    // Toggled, not clicked: an accessibility client's "Toggle" only toggles.
    connect(this, &QPushButton::toggled, this, [this] {
        // The command may destroy this button, so the pointer is tested before the button is
        // touched again. The presented state is read after the sink returns: if a render came
        // meanwhile it is the new one, otherwise the click is undone.
        QPointer<SectionHeaderButton> alive(this);
        if (sink_) sink_(presentation_.toggle);
        if (alive) setCheckedQuietly(this, presentation_.expanded);
    });
}

void SectionHeaderButton::apply(const SectionHeaderPresentation& p) {
    // The flag makes the first call write even when the presentation equals a default-constructed
    // one.
    if (applied_ && p == presentation_) return;
    const bool first = !applied_;
    applied_ = true;
    const auto& label = p.label;
    // A symbol without its own colour takes the label's. Both sides of the comparison below use
    // this resolved colour, so naming the label's colour explicitly does not redraw the icon.
    const ColourRole symbolColour = label.symbolColour.value_or(label.colour);
    if (first || label.symbol != presentation_.label.symbol ||
        symbolColour != presentation_.label.symbolColour.value_or(presentation_.label.colour)) {
        countWidgetWrite();
        setIcon(QIcon(symbolPixmap(label.symbol, symbolColour, 16)));
    }
    presentation_ = p;
    setObjectNameIfChanged(this, qs(p.objectName));
    setTextIfChanged(this, qs(label.text));
    setAccessibleNameIfChanged(this, qs(label.text));
    setCheckedQuietly(this, p.expanded);
}

void SectionHeaderButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    // The disclosure mark at the trailing edge: pointing right while
    // collapsed, down while expanded.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(colourOf(ColourRole::secondary), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The centre lies in the middle of the 26 pixels of right padding that the style sheet keeps
    // free of text. In a header 200 pixels wide it is at x = 187, and the expanded mark runs from
    // 183 to 191. Change the padding and this offset together.
    const QPointF centre(width() - 13, height() / 2.0);
    QPolygonF mark;
    if (isChecked()) {
        mark << centre + QPointF(-4, -2) << centre + QPointF(0, 2) << centre + QPointF(4, -2);
    } else {
        mark << centre + QPointF(-2, -4) << centre + QPointF(2, 0) << centre + QPointF(-2, 4);
    }
    painter.drawPolyline(mark);
}

CollapsibleSection::CollapsibleSection(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    header_ = new SectionHeaderButton(std::move(sink));
    layout->addWidget(header_);
    body_ = new QWidget;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(8, 2, 2, 8);
    bodyLayout_->setSpacing(8);
    // Matches the unchecked header until the first apply() says whether the section is expanded.
    body_->hide();
    layout->addWidget(body_);
}

void CollapsibleSection::apply(const SectionHeaderPresentation& header) {
    header_->apply(header);
    setShownIfChanged(body_, header.expanded);
}

}  // namespace quorvel
