/*
 * Shows a MenuPresentation as a tool button whose press opens the menu directly. apply() writes
 * the button's own properties where they differ and rebuilds the entries when their list has
 * changed. Each entry with a command keeps its own copy and passes it to the sink when triggered.
 */
#include "app/ui/window/command_menu_button.hpp"

#include <QMenu>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

CommandMenuButton::CommandMenuButton(CommandSink sink, QWidget* parent)
    : QToolButton(parent), sink_(std::move(sink)), menu_(new QMenu(this)) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setMenu(menu_);
}

void CommandMenuButton::apply(const MenuPresentation& p) {
    if (applied_ && p == presentation_) return;
    // Both comparisons need the old presentation, so they are made before it is overwritten below.
    const bool itemsChanged = !applied_ || p.items != presentation_.items;
    const bool symbolChanged = !applied_ || p.symbol != presentation_.symbol;
    applied_ = true;
    presentation_ = p;
    setObjectNameIfChanged(this, qs(p.objectName));
    setTextIfChanged(this, qs(p.text));
    setAccessibleNameIfChanged(this, qs(p.text));
    setToolTipIfChanged(this, qs(p.toolTip));
    setEnabledIfChanged(this, p.enabled);
    if (symbolChanged) {
        countWidgetWrite();
        setIcon(p.symbol.empty() ? QIcon()
                                 : QIcon(symbolPixmap(p.symbol, ColourRole::primary, 16)));
    }
    if (!itemsChanged) return;
    countWidgetWrite();
    // Deletes the actions the menu owns, and their connections go with them.
    menu_->clear();
    for (const auto& item : p.items) {
        if (item.dividerBefore) menu_->addSeparator();
        QAction* action = menu_->addAction(qs(item.text));
        if (!item.symbol.empty()) {
            action->setIcon(QIcon(symbolPixmap(
                item.symbol, item.destructive ? ColourRole::red : ColourRole::primary, 16)));
        }
        // An entry without a command is disabled even if it is presented as enabled, and it gets
        // no connection.
        action->setEnabled(item.enabled && item.command.has_value());
        if (!item.command) continue;
        // The entry's command as it was presented; a later render makes new
        // entries rather than changing what an open menu would run.
        connect(action, &QAction::triggered, this, [this, command = *item.command] {
            if (sink_) sink_(command);
        });
    }
}

}  // namespace quorvel
