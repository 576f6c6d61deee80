/*
 * A tool button that opens a menu of roles and sends the picked item's command to the sink. Its
 * apply compares the new presentation with the stored one field by field and rebuilds the menu
 * only when the items differ. Menu actions hold an index and not a command, so they depend on the
 * stored presentation. Size hints are remembered for two states and dropped on widget changes that
 * their key does not cover.
 */
#include "app/ui/window/connect_role_picker.hpp"

#include <QEvent>
#include <QMenu>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

ConnectRolePicker::ConnectRolePicker(CommandSink sink, QWidget* parent)
    : QToolButton(parent), sink_(std::move(sink)) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "QToolButton { background: #1e6fe8; color: white; border: none; border-radius: 7px; "
        "padding: 6px 12px; font-weight: 600; }"
        "QToolButton:hover { background: #1a62cf; }"
        "QToolButton:focus { border: 2px solid #9cc0f7; }"
        "QToolButton:disabled { background: #b3cdf5; color: #f2f6fd; }"
        "QToolButton::menu-indicator { image: none; width: 0; }"));
    // setMenu does not take ownership, so the menu is made a child of the button and is deleted
    // with it.
    menu_ = new QMenu(this);
    setMenu(menu_);
}

QSize ConnectRolePicker::sizeHint() const {
    const QString shown = text();
    const QFont shownFont = font();
    const QSize icon = iconSize();
    // A hit needs the same text, font, icon size and enabled state. Unfilled entries hold an
    // invalid size and are passed over.
    for (const auto& remembered : hints_) {
        if (remembered.hint.isValid() && remembered.text == shown && remembered.font == shownFont &&
            remembered.iconSize == icon && remembered.enabled == isEnabled()) {
            return remembered.hint;
        }
    }
    const QSize hint = QToolButton::sizeHint();
    hints_[nextHint_] = {shown, shownFont, icon, isEnabled(), hint};
    // The slot alternates 0, 1, 0, so a third state replaces the older of the two.
    nextHint_ = (nextHint_ + 1) % hints_.size();
    return hint;
}

void ConnectRolePicker::changeEvent(QEvent* event) {
    // The enabled state is part of each entry's key, so its change can keep them. A style change
    // is not, and would leave stale sizes. Clearing comes before Qt's handler so that a
    // measurement made during it starts afresh.
    if (event->type() != QEvent::EnabledChange) hints_.fill({});
    QToolButton::changeEvent(event);
}

void ConnectRolePicker::apply(const ConnectRolePickerPresentation& p) {
    if (applied_ && p == presentation_) return;
    // This has to be read before the flag is set; it makes every field count as changed on the
    // first call.
    const bool first = !applied_;
    applied_ = true;
    const auto changed = [&](const auto& field) {
        return first || p.*field != presentation_.*field;
    };
    using P = ConnectRolePickerPresentation;
    if (changed(&P::label)) setTextIfChanged(this, qs(p.label));
    if (first || p.symbol != presentation_.symbol) {
        countWidgetWrite();
        setIcon(QIcon(symbolPixmap(p.symbol, ColourRole::primary, 16)));
    }
    if (changed(&P::accessibleName)) setAccessibleNameIfChanged(this, qs(p.accessibleName));
    if (changed(&P::accessibleDescription)) {
        setAccessibleDescriptionIfChanged(this, qs(p.accessibleDescription));
    }
    if (changed(&P::toolTip)) setToolTipIfChanged(this, qs(p.toolTip));
    setEnabledIfChanged(this, p.enabled);
    if (first || p.items != presentation_.items) {
        countWidgetWrite();
        // Clearing deletes the menu's old actions together with their connections, so no index
        // from an earlier item list remains.
        menu_->clear();
        for (std::size_t i = 0; i < p.items.size(); ++i) {
            const auto& item = p.items[i];
            auto* action = menu_->addAction(
                QIcon(symbolPixmap(item.symbol, ColourRole::primary, 16)), qs(item.title));
            action->setObjectName(QStringLiteral("host.connect.role.") + qs(caseName(item.preset)));
            // The item's command as it is when picked: the menu stays the
            // same while the card's device changes nothing but its flags.
            connect(action, &QAction::triggered, this, [this, i] {
                if (sink_ && i < presentation_.items.size()) sink_(presentation_.items[i].command);
            });
        }
    }
    // Stored last, because the comparisons above need the old values. From here on a picked action
    // finds the new commands.
    presentation_ = p;
}

}  // namespace quorvel
