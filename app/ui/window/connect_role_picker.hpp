#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QToolButton>
#include <array>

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

    // Qt's tool button measures its title again after every new text, and a
    // picker's title goes back and forth as its device connects ("연결 중")
    // and stops: the size each title had is kept until anything but the
    // enabled state changes (as Qt's own stored size is).
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct RememberedHint {
        QString text;
        QFont font;
        QSize iconSize;
        bool enabled = false;
        QSize hint;
    };

    CommandSink sink_;
    QMenu* menu_;
    ConnectRolePickerPresentation presentation_;
    bool applied_ = false;
    mutable std::array<RememberedHint, 2> hints_{};
    mutable std::size_t nextHint_ = 0;
};

}  // namespace quorvel
