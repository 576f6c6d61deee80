#pragma once

#include "app/presenters/window/host_window_actions.hpp"

class QWidget;

namespace quorvel {

// The desktop's save dialog: Qt's own, which can carry the line that says
// what the file leaves out, JSON only, starting in the home folder with the
// proposed name. Modal while it shows. GUI thread only.
class FileDialogSavePathProvider final : public SavePathProvider {
public:
    explicit FileDialogSavePathProvider(QWidget* parent) : parent_(parent) {}

    std::optional<std::string> chooseSavePath(const std::string& title, const std::string& message,
                                              const std::string& proposedName) override;

private:
    QWidget* parent_;
};

}  // namespace quorvel
