#pragma once

#include <QWidget>
#include <vector>

#include "app/presenters/window/home/recovery_tools_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;
class QShortcut;
class QVBoxLayout;

namespace quorvel {

class CommandButton;
class LabelRow;

// The home page's quick recovery panel, or nothing. While its recovery
// buttons show, the pointer recovery also answers its shortcut (Alt+Meta+R,
// and Alt+Shift+R where the desktop keeps Meta). GUI thread only.
class RecoveryToolsSection : public QWidget {
public:
    explicit RecoveryToolsSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const RecoveryToolsPresentation& presentation);

    const std::vector<CommandButton*>& recoveryButtons() const { return buttons_; }
    QWidget* permissionWarning() const { return warningRow_; }
    CommandButton* audioControl() const { return audio_; }
    std::vector<QWidget*> pausedRows() const;
    const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

private:
    struct PausedRow;

    CommandSink sink_;
    QLabel* title_;
    QLabel* caption_;
    QWidget* grid_;
    std::vector<CommandButton*> buttons_;
    std::vector<QShortcut*> shortcuts_;
    QWidget* warningRow_;
    LabelRow* warning_;
    CommandButton* settings_;
    CommandButton* audio_;
    QVBoxLayout* pausedLayout_;
    KeyedRows<DeviceID, QWidget> paused_;
    RecoveryToolsPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
