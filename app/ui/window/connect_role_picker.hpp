#pragma once

#include <QToolButton>

#include "app/presenters/window/connect_role_picker_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QMenu;

namespace quorvel {

// The pull-down menu "역할 선택 후 연결" at the end of a device card: one
// item per role set; picking one hands its connect command to the sink. The
// menu is enabled or not as a whole. GUI thread only.
class ConnectRolePicker : public QToolButton {
public:
    explicit ConnectRolePicker(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ConnectRolePickerPresentation& presentation);
    QMenu* roleMenu() const { return menu_; }

private:
    CommandSink sink_;
    QMenu* menu_;
    ConnectRolePickerPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
