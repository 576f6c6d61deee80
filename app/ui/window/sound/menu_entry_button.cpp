/*
 * Turns a list of entries into a drop-down menu whose actions send their commands to the sink.
 * Each apply checks the title, symbol and enabled state one by one, then compares the entries as a
 * whole and refills the menu only if they differ.
 */
#include "app/ui/window/sound/menu_entry_button.hpp"

#include <QMenu>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

MenuEntryButton::MenuEntryButton(CommandSink sink, QWidget* parent)
    : QToolButton(parent), sink_(std::move(sink)), menu_(new QMenu(this)) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setMenu(menu_);
}

void MenuEntryButton::apply(const std::string& title, const std::string& symbol, bool enabled,
                            const std::vector<MenuEntryPresentation>& items) {
    setTextIfChanged(this, qs(title));
    setAccessibleNameIfChanged(this, qs(title));
    if (!applied_ || symbol != symbol_) {
        countWidgetWrite();
        setIcon(symbol.empty() ? QIcon() : QIcon(symbolPixmap(symbol, ColourRole::primary, 16)));
        symbol_ = symbol;
    }
    setEnabledIfChanged(this, enabled);
    if (applied_ && items == items_) return;
    // Set only after the symbol and the entries have both been checked, so the first call goes
    // through both even with an empty symbol and no entries.
    applied_ = true;
    items_ = items;
    countWidgetWrite();
    // Clearing deletes the actions the menu owns, and their connections go with them, so no old
    // command stays attached.
    menu_->clear();
    for (const auto& item : items_) {
        if (item.dividerBefore) menu_->addSeparator();
        QAction* action = menu_->addAction(qs(item.text));
        if (!item.symbol.empty()) {
            action->setIcon(QIcon(symbolPixmap(
                item.symbol, item.destructive ? ColourRole::red : ColourRole::primary, 16)));
        }
        // An entry without a command is disabled even when its enabled flag is true, since nothing
        // would be connected to it.
        action->setEnabled(item.enabled && item.command.has_value());
        if (item.command) {
            // The action gets its own copy of the command, because item refers into items_, which
            // a later apply replaces.
            const HostWindowCommand command = *item.command;
            connect(action, &QAction::triggered, this, [this, command] {
                if (sink_) sink_(command);
            });
        }
    }
}

}  // namespace quorvel
