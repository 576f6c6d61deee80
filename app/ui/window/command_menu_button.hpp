#pragma once

#include <QToolButton>

#include "app/presenters/window/displays/display_device_cards_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QMenu;

namespace quorvel {

// A pull-down menu button that shows a MenuPresentation: its label and
// symbol, and entries each handing its command to the sink. The entries are
// made again only when they change. GUI thread only.
class CommandMenuButton : public QToolButton {
public:
    explicit CommandMenuButton(CommandSink sink, QWidget* parent = nullptr);

    void apply(const MenuPresentation& presentation);
    const MenuPresentation& presentation() const { return presentation_; }
    QMenu* entries() const { return menu_; }

private:
    CommandSink sink_;
    QMenu* menu_;
    MenuPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
