#pragma once

#include <QToolButton>
#include <string>
#include <vector>

#include "app/presenters/window/sound/speaker_channel_cards_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QMenu;

namespace quorvel {

// A pull-down menu button whose items are MenuEntryPresentations: each item
// hands its command to the sink, read-outs show disabled, dividers stand
// where the items say. The menu is rebuilt only when its items change, so
// an unchanged render leaves an open menu alone. GUI thread only.
class MenuEntryButton : public QToolButton {
public:
    explicit MenuEntryButton(CommandSink sink, QWidget* parent = nullptr);

    void apply(const std::string& title, const std::string& symbol, bool enabled,
               const std::vector<MenuEntryPresentation>& items);
    QMenu* itemsMenu() const { return menu_; }

private:
    CommandSink sink_;
    QMenu* menu_;
    std::vector<MenuEntryPresentation> items_;
    std::string symbol_;
    bool applied_ = false;
};

}  // namespace quorvel
