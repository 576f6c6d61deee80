#pragma once

#include <QImage>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/presenters/window/qr_invitation_sheet_presenter.hpp"
#include "app/ui/window/sheet_host.hpp"

class QLabel;
class QPushButton;

namespace quorvel {

// The wall clock the countdown reads.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The QR invitation sheet: the invitation's code (made once per payload,
// drawn at 300 × 300 points without smoothing) or the placeholder when it
// cannot be made, the instruction, the countdown to the expiry and "QR 초대
// 취소". A one-second timer only repaints the countdown; the model's expiry
// closes the sheet. The payload is drawn, never written as text. GUI
// thread only.
class QRInvitationSheet final : public HostSheet {
public:
    QRInvitationSheet(QWidget* window, CommandSink sink, WallClock now);

    void apply(const HostWindowSnapshot& snapshot, const HostRootViewState& viewState) override;

    // What the sheet drew last, for tests and screenshots: the code at its
    // own size, or a null image while the placeholder shows.
    const QImage& codeImage() const { return code_; }
    QLabel* image() const { return image_; }
    QWidget* placeholder() const { return placeholder_; }
    QLabel* countdown() const { return countdown_; }
    QPushButton* cancelButton() const { return cancel_; }
    // How often the code was made.
    int encodeCount() const { return encodeCount_; }

private:
    void showCountdown();

    CommandSink sink_;
    WallClock now_;
    QTimer tick_;
    QLabel* image_;
    QWidget* placeholder_;
    QLabel* countdown_;
    QPushButton* cancel_;
    std::optional<std::string> encodedPayload_;
    std::optional<std::chrono::system_clock::time_point> expiresAt_;
    QImage code_;
    int encodeCount_ = 0;
};

}  // namespace quorvel
