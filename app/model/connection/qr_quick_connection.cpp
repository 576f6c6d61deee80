/*
 * Keeps one QR invitation from its creation to its expiry, cancellation or replacement, and
 * mirrors it in the published host state. createInvitation publishes the code and starts a timer;
 * beginPINPairingForScannedReceiver checks the answers of discovered receivers against it and
 * passes the first that verifies to the delegate. When a match is found the published code is
 * hidden but invitation_ stays, so that republishInvitation can show it again if the attempt comes
 * to nothing. Dropping an invitation goes through clearInvitation, which keeps the timer, the
 * attempt and the published fields in step.
 */
#include "app/model/connection/qr_quick_connection.hpp"

#include <algorithm>
#include <utility>

#include "app/model/connection/receiver_limits.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

constexpr const char* kUnavailableText =
    "진행 중인 인증을 마치고 네트워크 연결이 가능한 상태에서 QR 초대를 만드세요.";
constexpr const char* kNoIdentityText = "호스트 암호화 신원을 사용할 수 없습니다.";
constexpr const char* kOfferedText =
    "iPhone 또는 iPad 수신기에서 QR을 스캔하세요. 6자리 번호와 현장 승인은 그대로 확인합니다.";
constexpr const char* kExpiredText =
    "QR 빠른 연결 초대가 만료되었습니다. 필요하면 새 QR을 만드세요.";
constexpr const char* kCancelledText = "QR 빠른 연결 초대를 취소했습니다.";
constexpr const char* kMatchedText =
    "QR을 스캔한 수신기를 찾았습니다. 6자리 번호 인증을 시작합니다.";

}  // namespace

QRQuickConnection::QRQuickConnection(MainActor& mainActor, const Clock& clock,
                                     HostStatePublisher& publisher, Delegate& delegate)
    : mainActor_(mainActor), clock_(clock), publisher_(publisher), delegate_(delegate) {}

// The flag is shared with the timer's callback, so a callback that still runs after the cancel
// sees false and does not touch this object.
QRQuickConnection::~QRQuickConnection() {
    *alive_ = false;
    expiry_.cancel();
}

void QRQuickConnection::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

// Asks whether one more session with the preset's roles would be admitted beside the pending ones.
// The limit follows the beta setting, and the answer reserves nothing.
bool QRQuickConnection::admitsPresetRoles() const {
    const HostPublishedState& s = publisher_.state();
    const auto existing = delegate_.pendingRoles();
    return DeviceSessionAdmissionPolicy::decide(
               existing, roles(s.newDeviceSessionPreset),
               ReceiverLimits::primaryRemoteDeviceLimit(s.multiReceiverBetaEnabled))
        .isAdmitted();
}

HostQRQuickConnectionAvailability QRQuickConnection::computeAvailability() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    using A = HostQRQuickConnectionAvailability;
    const HostPublishedState& s = publisher_.state();
    // The order decides which reason is published when several apply: a stopped host set to
    // usbOnly reports hostStopped, not networkDisabled.
    if (!s.isRunning) return A::hostStopped;
    if (!delegate_.identity()) return A::identityUnavailable;
    if (s.connectionPolicy == ConnectionPolicy::usbOnly) return A::networkDisabled;
    if (delegate_.attemptInProgress()) return A::pairingInProgress;
    if (admitsPresetRoles()) return A::ready;
    // Admission was refused, and the preset tells which limit to name. The comparisons are exact,
    // so a preset that combines roles falls through to the receiver limit.
    const DeviceSessionRoles preset = roles(s.newDeviceSessionPreset);
    if (preset == DeviceSessionRoles::calibrationSensor) return A::calibrationSensorLimitReached;
    if (preset == DeviceSessionRoles::inputController) return A::inputControllerLimitReached;
    return s.multiReceiverBetaEnabled ? A::betaReceiverLimitReached : A::stableReceiverLimitReached;
}

void QRQuickConnection::updateAvailability() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto availability = computeAvailability();
    if (publisher_.state().qrQuickConnectionAvailability == availability) return;
    publisher_.publish(
        [&](HostPublishedState& s) { s.qrQuickConnectionAvailability = availability; });
}

void QRQuickConnection::publishInvitation(const QRPairingInvitation& invitation) {
    // Made before publishing: if this throws, the published state is unchanged.
    std::string url = invitation.pairingURL(clock_.wallNow());
    publisher_.publish([&](HostPublishedState& s) {
        s.qrInvitationPayload = std::move(url);
        s.qrInvitationExpiresAt = std::chrono::system_clock::time_point(invitation.expiresAt());
    });
}

void QRQuickConnection::createInvitation() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // The published value may be out of date, so it is recomputed before it decides.
    updateAvailability();
    if (publisher_.state().qrQuickConnectionAvailability !=
        HostQRQuickConnectionAvailability::ready) {
        return setStatus(kUnavailableText);
    }
    const DeviceSessionRoles requested = delegate_.requestedRoles();
    if (!delegate_.ensurePrerequisites(requested)) return;
    const auto& identity = delegate_.identity();
    if (!identity) {
        auto stored = delegate_.identityErrorMessage();
        return setStatus(stored.value_or(kNoIdentityText));
    }
    // Retires an earlier invitation together with its timer, so at most one is active.
    clearInvitation();
    try {
        invitation_ = QRPairingInvitation::make(identity->signingPublicKey(), clock_.wallNow(),
                                                kLifetimeSeconds);
        publishInvitation(*invitation_);
    } catch (const QRPairingInvitationError& error) {
        // The invitation may have been made before publishing it failed, so it is dropped as well.
        clearInvitation();
        return setStatus(std::string(error.description()));
    }
    // The expiry is a whole wall-clock second, so the wait may be a little
    // under the lifetime; taken upwards, the timer never fires before it.
    const auto remaining = invitation_->expiresAt() - clock_.wallNow();
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    // A wall clock already past the expiry gives a negative wait: -250 ms, for example, becomes 0.
    wait = std::max(wait, std::chrono::milliseconds(0));
    const Uuid id = invitation_->id;
    expiry_ = mainActor_.postDelayed(wait, [this, alive = alive_, id] {
        if (*alive) invitationExpired(id);
    });
    setStatus(kOfferedText);
}

void QRQuickConnection::invitationExpired(const Uuid& invitationID) {
    if (!invitation_ || invitation_->id != invitationID) return;
    clearInvitation();
    setStatus(kExpiredText);
}

void QRQuickConnection::cancelInvitation() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!invitation_) return;
    clearInvitation();
    setStatus(kCancelledText);
}

void QRQuickConnection::clearInvitation() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    expiry_.cancel();
    invitation_.reset();
    attempt_.reset();
    const HostPublishedState& s = publisher_.state();
    // A match may already have hidden the code while the invitation was still held; then there is
    // nothing to publish.
    if (!s.qrInvitationPayload && !s.qrInvitationExpiresAt) return;
    publisher_.publish([](HostPublishedState& published) {
        published.qrInvitationPayload.reset();
        published.qrInvitationExpiresAt.reset();
    });
}

void QRQuickConnection::republishInvitation() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!invitation_) return;
    try {
        // The URL is built anew for the current time, while the timer and the expiry stay those of
        // the original offer.
        publishInvitation(*invitation_);
    } catch (const QRPairingInvitationError&) {
        clearInvitation();
    }
}

void QRQuickConnection::beginPINPairingForScannedReceiver(
    const std::vector<DiscoveredReceiver>& receivers) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!invitation_) return;
    if (delegate_.attemptInProgress()) return;
    // Receivers may have been admitted since the code was offered, so the limit is checked again.
    if (!admitsPresetRoles()) return;
    // One time serves every check in the loop and is recorded as validatedAt.
    const auto now = clock_.wallNow();
    // The list order decides. If A has no answer, B answers another invitation, and C and D both
    // verify, then A and B are skipped, C is taken and D is not looked at.
    for (const auto& receiver : receivers) {
        if (!receiver.qrAdvertisement) continue;
        try {
            invitation_->verifyAdvertisement(*receiver.qrAdvertisement, now);
        } catch (const QRPairingInvitationError&) {
            continue;  // not an answer to this invitation
        }
        // Holds its own copies, so it stays valid if connecting clears invitation_.
        const QRPairingExpectation expectation{*invitation_, *receiver.qrAdvertisement, now};
        publisher_.publish([](HostPublishedState& s) {
            s.qrInvitationPayload.reset();
            s.qrInvitationExpiresAt.reset();
        });
        setStatus(kMatchedText);
        // The receiver is copied: connecting may change the list it came from.
        const DiscoveredReceiver chosen = receiver;
        delegate_.connect(chosen, expectation);
        // connect returns nothing, so a refusal is recognised by no attempt being in progress
        // afterwards. The invitation may be gone by then, hence the second test.
        const bool refused = !delegate_.attemptInProgress();
        if (refused && invitation_) republishInvitation();
        return;
    }
}

void QRQuickConnection::pairingBegan(const std::shared_ptr<HostPairingSession>& session) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Held weakly, so remembering the attempt does not keep its session alive.
    attempt_ = session;
}

bool QRQuickConnection::isPairingAttempt(const HostPairingSession& session) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Locking first means that a destroyed session cannot match a new one that happens to have the
    // same address.
    auto attempt = attempt_.lock();
    return attempt && attempt.get() == &session;
}

}  // namespace quorvel
