#pragma once

#include "app/presenters/window/removal_guide_sheet_presenter.hpp"
#include "app/ui/window/sheet_host.hpp"

class QPushButton;

namespace quorvel {

// "Brelvane 설치·완전 제거": six steps that name the host's real places and
// two buttons that open the install folder and the keyring manager. It
// changes nothing itself; opening either place leaves it open. GUI thread
// only.
class RemovalGuideSheet final : public HostSheet {
public:
    RemovalGuideSheet(QWidget* window, CommandSink sink, const std::string& installFolder);

    void apply(const HostWindowSnapshot& snapshot, const HostRootViewState& viewState) override;

    QPushButton* closeButton() const { return close_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* applicationsFolderButton() const { return applications_; }
    QPushButton* keychainButton() const { return keychain_; }

private:
    CommandSink sink_;
    QPushButton* close_;
    QPushButton* applications_;
    QPushButton* keychain_;
    QPushButton* done_;
};

}  // namespace quorvel
