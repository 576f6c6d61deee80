/*
 * Shows an invitation as a QR code with a countdown to its expiry. The constructor builds the
 * widgets once; apply() then compares the snapshot's payload and expiry with the ones it holds and
 * redoes only what changed. A new payload is encoded and swaps the code and the placeholder, while
 * a new expiry starts or stops the one-second timer. Both apply() and the timer end in
 * showCountdown(), which reads the injected clock afresh.
 */
#include "app/ui/window/qr_invitation_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/host_window_snapshot.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/qr_code_image.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = QRInvitationSheetTexts;

// The sink parameter is moved from here, so the cancel handler must use the member sink_.
QRInvitationSheet::QRInvitationSheet(QWidget* window, CommandSink sink, WallClock now)
    : HostSheet(window), sink_(std::move(sink)), now_(std::move(now)) {
    auto* layout = frameSheet("host.qr-invitation", T::title, T::width, 24);
    layout->setAlignment(Qt::AlignHCenter);

    layout->addLayout(sheetTitleLine(T::title, T::titleSymbol), 0);

    // The code on white with a 16-point margin; modules stay sharp squares.
    image_ = new QLabel;
    image_->setObjectName(QStringLiteral("host.qr-invitation.code"));
    image_->setAccessibleName(qs(T::imageName));
    // The label is larger than the pixmap by the margin on both sides: 300 + 2 × 16 = 332 points.
    // The centred pixmap leaves that margin white.
    image_->setFixedSize(T::imageSide + 2 * T::imageMargin, T::imageSide + 2 * T::imageMargin);
    image_->setAlignment(Qt::AlignCenter);
    image_->setStyleSheet(QStringLiteral("background: #ffffff; border-radius: 18px;"));
    layout->addWidget(image_, 0, Qt::AlignHCenter);

    placeholder_ = new QWidget;
    placeholder_->setObjectName(QStringLiteral("host.qr-invitation.placeholder"));
    placeholder_->setFixedSize(T::placeholderSide, T::placeholderSide);
    auto* placeholderLayout = new QVBoxLayout(placeholder_);
    placeholderLayout->setAlignment(Qt::AlignCenter);
    auto* placeholderSymbol = new QLabel;
    placeholderSymbol->setPixmap(symbolPixmap(T::placeholderSymbol, ColourRole::secondary, 44));
    placeholderSymbol->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(placeholderSymbol);
    auto* placeholderText = plainLabel();
    placeholderText->setText(qs(T::placeholder));
    placeholderText->setAlignment(Qt::AlignCenter);
    applyTextLook(placeholderText, ColourRole::secondary, TextStyle::headline, true,
                  placeholderText->font());
    placeholderLayout->addWidget(placeholderText);
    // Hidden explicitly, so showing the sheet does not reveal it; apply() shows it when a changed
    // payload yields no code.
    placeholder_->setVisible(false);
    layout->addWidget(placeholder_, 0, Qt::AlignHCenter);

    auto* instruction = plainLabel();
    instruction->setText(qs(T::instruction));
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignCenter);
    applyTextLook(instruction, ColourRole::primary, TextStyle::headline, true, instruction->font());
    layout->addWidget(instruction);

    countdown_ = plainLabel();
    countdown_->setObjectName(QStringLiteral("host.qr-invitation.countdown"));
    countdown_->setAlignment(Qt::AlignCenter);
    // Digits of equal width keep the centred text from shifting as the seconds change.
    QFont digits = fontFor(TextStyle::headline, monospacedDigitsFont(countdown_->font()), true);
    digits.setPointSizeF(digits.pointSizeF() * 1.3);
    countdown_->setFont(digits);
    countdown_->setStyleSheet(colourStyle(ColourRole::orange));
    countdown_->setVisible(false);
    layout->addWidget(countdown_);

    auto* explanation = plainLabel();
    explanation->setText(qs(T::explanation));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignCenter);
    applyTextLook(explanation, ColourRole::secondary, TextStyle::caption, false,
                  explanation->font());
    layout->addWidget(explanation);

    cancel_ = new QPushButton(qs(T::cancel));
    cancel_->setObjectName(QStringLiteral("host.qr-invitation.cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::DismissSheet{HostSheetID::qrInvitation}); });
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);

    // The timer is only configured here; apply() starts it once there is an expiry.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] { showCountdown(); });
}

void QRInvitationSheet::apply(const HostWindowSnapshot& snapshot, const HostRootViewState&) {
    const auto& payload = snapshot.state.qrInvitationPayload;
    // The code is made once per payload, never on a render that keeps it.
    if (payload != encodedPayload_) {
        countWidgetWrite();
        // Recorded before the result is known, so a payload that cannot be encoded is not tried
        // again on each render. An absent payload gives a null image, like a failed one.
        encodedPayload_ = payload;
        code_ = payload ? qrCodeImage(*payload) : QImage();
        ++encodeCount_;
        if (code_.isNull()) {
            image_->clear();
        } else {
            // Fast transformation picks existing pixels instead of blending them, so the scaled
            // code stays pure black and white, without grey edges.
            image_->setPixmap(QPixmap::fromImage(code_.scaled(
                T::imageSide, T::imageSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        }
        // The two visibilities are opposites, so after a payload change exactly one of the widgets
        // is shown.
        setShownIfChanged(image_, !code_.isNull());
        setShownIfChanged(placeholder_, code_.isNull());
    }
    // Checked apart from the payload, because the expiry can change while the code stays the same.
    // start() restarts a running timer, so calling it on every render would keep pushing the next
    // tick back.
    if (snapshot.state.qrInvitationExpiresAt != expiresAt_) {
        expiresAt_ = snapshot.state.qrInvitationExpiresAt;
        if (expiresAt_) {
            tick_.start();
        } else {
            tick_.stop();
        }
    }
    // Runs on every apply, so a new expiry appears at once instead of after the first tick.
    showCountdown();
}

// Without an expiry the label is hidden and its old text stays; the text is set again before it
// can matter, in the same call that shows the label.
void QRInvitationSheet::showCountdown() {
    setShownIfChanged(countdown_, expiresAt_.has_value());
    if (expiresAt_) setTextIfChanged(countdown_, qs(invitationCountdown(*expiresAt_, now_())));
}

}  // namespace quorvel
