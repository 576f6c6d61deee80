#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "app/presenters/window/host_window_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace quorvel {

// One sheet of the main window: a window-modal dialog over the window that
// shows while its condition holds. It renders from the same snapshot and
// view state as the window and hands its controls' commands to the sink.
// GUI thread only.
class HostSheet : public QDialog {
public:
    using QDialog::QDialog;
    virtual void apply(const HostWindowSnapshot& snapshot, const HostRootViewState& viewState) = 0;

protected:
    // Names the sheet for tests and assistive clients, fixes its width and
    // gives it its column: the given margins above and below, 24 beside.
    QVBoxLayout* frameSheet(const char* objectName, std::string_view title, int width,
                            int verticalMargin);
};

// A sheet's title with its symbol, in the section-title style.
QHBoxLayout* sheetTitleLine(std::string_view text, std::string_view symbol);

// Builds a sheet, parented to the window.
using HostSheetFactory =
    std::function<std::unique_ptr<HostSheet>(QWidget* window, const CommandSink& sink)>;

// Shows the first shown sheet that has a factory and closes it as soon as
// its condition stops holding (without running its dismissal); a sheet the
// user dismisses (Escape, the close button) runs the sheet's dismissal
// command. GUI thread only.
class SheetHost {
public:
    SheetHost(QWidget* window, CommandSink sink);
    ~SheetHost();

    void setFactory(HostSheetID sheet, HostSheetFactory factory);
    void apply(const std::vector<HostSheetID>& shown, const HostWindowSnapshot& snapshot,
               const HostRootViewState& viewState);

    HostSheet* current() const { return current_; }
    std::optional<HostSheetID> currentID() const { return currentID_; }

private:
    void closeQuietly();

    QWidget* window_;
    CommandSink sink_;
    std::map<HostSheetID, HostSheetFactory> factories_;
    QPointer<HostSheet> current_;
    std::optional<HostSheetID> currentID_;
};

}  // namespace quorvel
