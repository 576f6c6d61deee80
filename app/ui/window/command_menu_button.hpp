#pragma once

#include <QToolButton>

#include "app/presenters/window/window_controls.hpp"
#include "app/ui/window/command_sink.hpp"

class QMenu;

namespace quorvel {

// A pull-down menu button that shows a MenuPresentation: its label and
// symbol, and entries each handing its command to the sink; read-outs show
// disabled and dividers stand where the entries say. The entries are made
// again only when they change, so an unchanged render leaves an open menu
// alone. GUI thread only.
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
