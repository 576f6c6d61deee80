/*
 * Turns a ButtonPresentation into the state of a push button, and supplies the style sheets and
 * label cutting that dialogs use for plain push buttons too. apply() compares the new presentation
 * with the last one field by field and converts and writes what differs, because converting
 * strings, drawing symbols and laying out labels cost more than comparing. A click hands over the
 * command of the presentation applied last.
 */
#include "app/ui/window/command_button.hpp"

#include "app/ui/text_measurements.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

QString buttonStyleSheet(ButtonStyle style) {
    switch (style) {
        case ButtonStyle::bordered:
            return {};
        case ButtonStyle::plain:
            return QStringLiteral(
                "QPushButton { text-align: left; border: none; padding: 4px 6px; "
                "background: transparent; }"
                "QPushButton:hover { background: rgba(0, 0, 0, 14); border-radius: 6px; }"
                "QPushButton:focus { background: rgba(30, 111, 232, 30); border-radius: 6px; }");
        // The placeholder stands alone among the declarations, so colourStyle must give a complete
        // one. The disabled rule still outweighs it, since a selector with a pseudo-state is more
        // specific.
        case ButtonStyle::destructive:
            return QStringLiteral(
                       "QPushButton { text-align: left; border: none; padding: 4px 6px; "
                       "background: transparent; %1 }"
                       "QPushButton:hover { background: rgba(215, 0, 21, 20); border-radius: 6px; "
                       "}"
                       "QPushButton:focus { background: rgba(215, 0, 21, 26); border-radius: 6px; "
                       "}"
                       "QPushButton:disabled { color: #c7a0a4; }")
                .arg(colourStyle(ColourRole::red));
        // ConfirmationDialog makes its destructive button by replacing #1e6fe8 and #1a62cf in this
        // text. Changing either colour or its spelling here needs the same change there, or that
        // button stays blue.
        case ButtonStyle::prominent:
            return QStringLiteral(
                // The focus ring only recolours a border that is always
                // there: a button sized without it would cut its title.
                "QPushButton { background: #1e6fe8; color: white; border: 2px solid #1e6fe8; "
                "border-radius: 7px; padding: 4px 12px; font-weight: 600; }"
                "QPushButton:hover { background: #1a62cf; border-color: #1a62cf; }"
                "QPushButton:focus { border-color: #9cc0f7; }"
                "QPushButton:disabled { background: #b3cdf5; border-color: #b3cdf5; "
                "color: #f2f6fd; }");
        case ButtonStyle::borderless:
            return QStringLiteral(
                "QPushButton { border: none; background: transparent; padding: 3px; }"
                "QPushButton:hover { background: rgba(0, 0, 0, 14); border-radius: 5px; }");
    }
    // Reached for a value outside the enumerators. Without a default label, a compiler can warn
    // when a new style has no case.
    return {};
}

// Line breaks are taken out before measuring, because eliding works on a single line.
QString buttonLabel(const QString& text, const QFont& font, int width) {
    return measuredElidedText(font, ElidedLabel::oneLine(text), Qt::ElideRight, width);
}

CommandButton::CommandButton(CommandSink sink, QWidget* parent)
    : QPushButton(parent), sink_(std::move(sink)) {
    setCursor(Qt::PointingHandCursor);
    // Focus and Return reach it like any button; a default button of a
    // dialog it is not.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (sink_) sink_(presentation_.command);
    });
}

void CommandButton::apply(const ButtonPresentation& p) {
    if (applied_ && p == presentation_) return;
    const bool first = !applied_;
    applied_ = true;
    // What the button shows is compared as given: most renders change one
    // field (its enabled state) and converting the rest would cost more.
    const auto changed = [&](const auto& field) {
        return first || p.*field != presentation_.*field;
    };
    if (changed(&ButtonPresentation::objectName)) setObjectNameIfChanged(this, qs(p.objectName));
    // Cutting a label lays it out: only a new text or font asks for it.
    if (first || p.text != presentation_.text || font() != labelFont_) {
        labelFont_ = font();
        // The cut text is what gets compared, so two long labels that differ only beyond the cut
        // cause no write here; the accessible name below still tells them apart.
        setTextIfChanged(this, buttonLabel(qs(p.text), font(), kMaximumLabelWidth));
    }
    if (first || p.symbol != presentation_.symbol || p.symbolColour != presentation_.symbolColour) {
        countWidgetWrite();
        const ColourRole tint = p.style == ButtonStyle::prominent     ? ColourRole::primary
                                : p.style == ButtonStyle::destructive ? ColourRole::red
                                                                      : p.symbolColour;
        // An empty symbol, or one that gives no pixmap, ends in an empty icon, which clears
        // whatever icon the button had before.
        const QPixmap pixmap = p.symbol.empty() ? QPixmap() : symbolPixmap(p.symbol, tint, 16);
        setIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
    }
    if (first || p.style != presentation_.style) {
        setStyleSheetIfChanged(this, buttonStyleSheet(p.style));
    }
    // The name falls back on the text, so a change of either field can change it. It takes the
    // whole text, not the cut label.
    if (changed(&ButtonPresentation::accessibleName) || changed(&ButtonPresentation::text)) {
        setAccessibleNameIfChanged(this, qs(p.accessibleName.empty() ? p.text : p.accessibleName));
    }
    if (changed(&ButtonPresentation::accessibleDescription)) {
        setAccessibleDescriptionIfChanged(this, qs(p.accessibleDescription));
    }
    if (changed(&ButtonPresentation::toolTip)) setToolTipIfChanged(this, qs(p.toolTip));
    // Needs no test with changed(): a flag costs nothing to convert, and the helper compares it
    // itself.
    setEnabledIfChanged(this, p.enabled);
    // Must stay last, because changed() compares with the previous presentation. Stored earlier,
    // it would make the fields look unchanged and their writes would be skipped.
    presentation_ = p;
}

}  // namespace quorvel
