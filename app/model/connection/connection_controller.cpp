/*
 * Runs the host's side of connecting receivers: a thin controller forwards each request to the
 * part that does the work and keeps for itself the steps that span several parts, such as ending,
 * stopping and changing policy. An attempt comes in by cable, nearby service or typed address,
 * becomes a pairing, and after admission lives as a record in records_. The parts call back
 * through Wiring, which routes each question or event to the controller or to another part. They
 * share the published state, the reconnect bookkeeping and the USB bindings, and the work belongs
 * on the main actor. A stop takes two calls in order: stop() leaves the current pairing open, and
 * disconnectAllForStop() closes and counts it.
 */
#include "app/model/connection/connection_controller.hpp"

#include <algorithm>
#include <utility>

#include "app/model/connection/automatic_reconnect_planner.hpp"
#include "app/model/connection/control_ingress_drain.hpp"
#include "app/model/connection/network_connection_attempts.hpp"
#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/receiver_admission.hpp"
#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/receiver_pairing.hpp"
#include "app/model/connection/receiver_records.hpp"
#include "app/model/connection/trusted_device_records.hpp"
#include "app/model/connection/usb_control_attempts.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/device_clock_seam.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

constexpr const char* kPermissionSetupText =
    "권한 설정 도우미가 필요한 준비 단계를 순서대로 안내합니다.";
constexpr const char* kScreenCaptureRefusalText =
    "처음 설치할 때만 화면 기록 권한을 준비하면 됩니다. 권한 설정 도우미에서 바로 허용할 수 "
    "있습니다.";

}  // namespace

// What the parts ask of each other across the road: the checks every
// attempt passes, the end of an automatic attempt, the admission of a paired
// receiver and the end of its connection, the close of a flooding receiver,
// and what forgetting a trusted receiver takes.
class ConnectionController::Wiring : public ControlIngressDrain::Delegate,
                                     public ReceiverPairing::Delegate,
                                     public ReceiverAdmission::Delegate,
                                     public USBControlAttempts::Delegate,
                                     public NetworkConnectionAttempts::Delegate,
                                     public TrustedDeviceRecords::Delegate {
public:
    // Keeps only the reference, because the controller is still under construction here and the
    // parts behind it do not exist yet. For the same reason no part may call its delegate from its
    // own constructor.
    explicit Wiring(ConnectionController& controller) : c_(controller) {}

    bool ensureConnectionPrerequisites(DeviceSessionRoles requested) override {
        return c_.ensureConnectionPrerequisites(requested);
    }
    bool checkReceiverLimits(DeviceSessionRoles requested) override {
        return c_.checkReceiverLimits(requested);
    }
    DeviceSessionRoles requestedRoles(std::optional<DeviceSessionRoles> given) override {
        return c_.requestedRoles(given);
    }
    void endAutomaticAttempt(bool automatic, bool reschedule) override {
        c_.planner_->endAutomaticAttempt(automatic, reschedule);
    }
    void acceptPairedReceiver(const std::shared_ptr<HostPairingSession>& session,
                              const PairedPeer& peer) override {
        c_.admission_->acceptPairedReceiver(session, peer);
    }
    void pairingTerminated(const std::shared_ptr<HostPairingSession>& session,
                           const std::string& reason, const PairingRoute& route) override {
        // The records hear of the end first and unconditionally; the controller's own handler
        // returns at once when the host is not running.
        c_.records_->connectionClosed(session);
        c_.connectionClosed(session, reason, route);
    }
    void closeForControlFlood(const DeviceID& receiver) override {
        // Passes notify as true, so the receiver gets a goodbye with the reason instead of a bare
        // cancel.
        c_.cleanupReceiver(receiver, kControlFloodReason, true);
    }
    // True while any one trace of the receiver is left: its record, a stream session or its entry
    // on show. cleanupReceiver() looks for the same three before it decides that nothing remains
    // to tear down.
    bool isReceiverConnected(const DeviceID& receiver) const override {
        return c_.records_->contains(receiver) || c_.seams_.streams.hasStreamSession(receiver) ||
               c_.records_->isShown(receiver);
    }
    // Counts a pairing in progress as well, even though it has no admitted record yet. Stream
    // sessions and entries on show are not consulted here, unlike in the check for a single
    // receiver.
    bool isAnyReceiverConnected() const override {
        return c_.pairing_->isActive() || !c_.records_->all().empty();
    }
    // Clears what the host remembers for reconnecting to this receiver: reconnect state, USB
    // cooldown, tried and typed routes, the cable binding and its confirmed speaker plan. It
    // closes no connection. A new kind of per-receiver memory has to be cleared both here and in
    // forgetAllReceivers().
    void forgetReceiver(const DeviceID& receiver) override {
        c_.planner_->resetAutomaticReconnectState(receiver);
        c_.usb_->clearCooldown(receiver);
        c_.planner_->forgetRoutes(receiver);
        c_.usbBindings_.removeReceiver(receiver);
        c_.delegate_.forgetConfirmedSpeakerPlan(receiver);
    }
    void forgetAllReceivers() override {
        c_.planner_->resetAll();
        c_.usbBindings_.removeAll();
        c_.usb_->clearCooldowns();
        c_.planner_->forgetAllRoutes();
        // An empty optional stands for every receiver, where forgetReceiver() names one.
        c_.delegate_.forgetConfirmedSpeakerPlan(std::nullopt);
    }

private:
    ConnectionController& c_;
};

// Builds the controller and then fills it from stored state: the USB bindings are loaded, and the
// trust keys are taken from the trusted devices already in the published state. The publisher must
// therefore hold that list before this call, or the controller starts with no keys from it.
std::shared_ptr<ConnectionController> ConnectionController::create(Services services,
                                                                   HostStatePublisher& publisher,
                                                                   ReconnectBookkeeping& reconnect,
                                                                   Seams seams,
                                                                   Delegate& delegate) {
    std::shared_ptr<ConnectionController> created(
        new ConnectionController(std::move(services), publisher, reconnect, seams, delegate));
    created->usbBindings_.load();
    created->trust_->replaceKeys(publisher.state().trustedDevices);
    return created;
}

// Each part receives references to parts built before it: pairing_ needs records_ and ingress_,
// network_ also needs usb_, and planner_ and admission_ need nearly all of them. Members are
// initialized in the order the class declares them, not in the order written here, so moving a
// declaration can hand a part a reference taken from an empty pointer. services_ is moved in
// first, and everything after reads the member, not the emptied parameter.
ConnectionController::ConnectionController(Services services, HostStatePublisher& publisher,
                                           ReconnectBookkeeping& reconnect, Seams seams,
                                           Delegate& delegate)
    : services_(std::move(services)),
      publisher_(publisher),
      reconnect_(reconnect),
      seams_(seams),
      delegate_(delegate),
      rememberedRoles_(services_.defaults),
      usbBindings_(services_.defaults),
      wiring_(std::make_unique<Wiring>(*this)),
      trust_(std::make_unique<TrustedDeviceRecords>(services_, publisher_, *wiring_)),
      records_(std::make_shared<ReceiverRecords>(services_.mainActor, publisher_, delegate_)),
      ingress_(std::make_shared<ControlIngressDrain>(services_.mainActor, publisher_, *records_,
                                                     delegate_, *wiring_)),
      pairing_(std::make_shared<ReceiverPairing>(services_, publisher_, *records_, *ingress_,
                                                 trust_->keys(), delegate_, *wiring_)),
      usb_(std::make_shared<USBControlAttempts>(services_, publisher_, reconnect_, usbBindings_,
                                                *pairing_, *wiring_)),
      network_(std::make_shared<NetworkConnectionAttempts>(services_, publisher_, *records_,
                                                           *pairing_, *usb_, delegate_, *wiring_)),
      planner_(std::make_shared<AutomaticReconnectPlanner>(
          services_, publisher_, reconnect_, seams_.streams, rememberedRoles_, usbBindings_,
          *records_, *pairing_, *network_, *usb_, delegate_)),
      admission_(std::make_unique<ReceiverAdmission>(
          services_, publisher_, reconnect_, seams_, usbBindings_,
          ReceiverAdmission::Parts{*pairing_, *records_, *ingress_, *usb_, *planner_, *trust_},
          delegate_, *wiring_)) {}

// The parts are shared objects that another holder may keep alive longer, while wiring_, which
// they call back through, goes with the controller. Attempts, the pairing's session and the
// admitted sessions are therefore cancelled here. Nothing is published and no goodbye is sent.
ConnectionController::~ConnectionController() {
    usb_->cancel();
    network_->cancelResolution();
    if (const auto* active = pairing_->current()) active->session->cancel();
    records_->cancelAll();
}

// Appends at most the first four characters of the ID's text to the prefix: an ID written
// "3F2A9C..." gives the prefix followed by "3F2A". A shorter text is used whole, since substr from
// position 0 does not throw.
std::string ConnectionController::hostPairingName(const DeviceID& hostID) {
    return std::string(kHostPairingNamePrefix) + hostID.description().substr(0, 4);
}

const HostPublishedState& ConnectionController::state() const {
    return publisher_.state();
}

void ConnectionController::setStatus(std::string text) {
    // The text is moved out inside the edit, so the edit is good for a single run.
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

void ConnectionController::attachQRQuickConnection(QRQuickConnection* qr) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // A plain pointer that the controller does not own. Null means no QR connection, which is why
    // the uses of qr_ here test it first. The same pointer goes to four parts as well, so it has
    // to be replaced through this method to keep them in step, and detached before the object it
    // points to is destroyed.
    qr_ = qr;
    records_->attachQRQuickConnection(qr);
    pairing_->attachQRQuickConnection(qr);
    network_->attachQRQuickConnection(qr);
    admission_->attachQRQuickConnection(qr);
}

// --- start and stop --------------------------------------------------------------

void ConnectionController::start() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    usb_->reset();
}

void ConnectionController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The pairing in progress is closed with the admitted receivers'
    // sessions, by disconnectAllForStop().
    abandonCurrentAttempt(false);
    planner_->forgetTypedRoutes();
}

// Ends the attempt at whatever stage it has reached: cable, address resolution or, if
// closingPairing, the pairing itself. Passing false leaves the pairing for disconnectAllForStop(),
// which must still find it to count it. QR availability is updated after the cancels and the
// cleared invitation, so it is judged on what is left. The reconnect target is not touched here.
void ConnectionController::abandonCurrentAttempt(bool closingPairing) {
    usb_->cancel();
    network_->cancelResolution();
    if (closingPairing) pairing_->cancel();
    if (qr_) qr_->clearInvitation();
    updateQRAvailability();
    pairing_->closeCodeEntry();
}

void ConnectionController::updateQRAvailability() {
    if (qr_) qr_->updateAvailability();
}

// Returns how many connections were ended, so the caller knows whether a pause is due. With one
// pairing in progress and two admitted receivers, closed becomes 1 and the result is 3; with
// nothing open it is 0.
int ConnectionController::disconnectAllForStop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    int closed = 0;
    // Not paired yet, so there is nobody to tell: it ends at once, and the
    // stop still gives its connection the pause it gives every other.
    if (pairing_->cancel()) {
        updateQRAvailability();
        ++closed;
    }
    if (records_->all().empty()) {
        // Even with no receiver left, messages may still be queued from one that has gone, so the
        // queue is emptied on this path too.
        ingress_->queue().removeAll();
        return closed;
    }
    // Counted before takeAll(), which moves the records out and would leave a size of zero.
    const int told = closed + static_cast<int>(records_->all().size());
    auto receivers = records_->takeAll();
    for (auto& [id, record] : receivers) {
        reconnect_.activeConnectionTimers().cancel(id);
        seams_.deviceClock.stop(id);
        seams_.streams.endStreams(id);
        records_->sayGoodbye(record.pairing, kStopReason);
    }
    // No session delivers any more: what is queued is never handled.
    ingress_->queue().removeAll();
    // Published once after the loop, when the records are already gone, so the summaries do not
    // list receivers that are being told goodbye.
    publishDeviceSessionSummaries();
    return told;
}

// --- checks ------------------------------------------------------------------------

std::vector<DeviceSessionRoles> ConnectionController::pendingRoles() const {
    return records_->roles();
}

// An empty refusal means the requested roles fit beside those already held. Otherwise the refusal
// is itself the text for the user and becomes the status, so a caller that gets false need not set
// another.
bool ConnectionController::checkReceiverLimits(DeviceSessionRoles requested) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto refusal =
        ReceiverLimits::refusal(pendingRoles(), requested, state().multiReceiverBetaEnabled);
    if (!refusal) return true;
    setStatus(std::move(*refusal));
    return false;
}

bool ConnectionController::ensureConnectionPrerequisites(DeviceSessionRoles requested) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Asked before the roles are looked at, so the delegate's check runs for an audio-only request
    // too, although its answer then does not matter. Moving it below the first return would drop
    // that call.
    const bool met = delegate_.displayPrerequisitesMet();
    if (!requested.contains(DeviceSessionRoles::display)) return true;
    if (met) return true;
    // The assistant is put on show before its step starts, and marked as presented for this
    // launch. The attempt is refused from here on, whatever startPermissionSetup() answers; that
    // answer only chooses the status text.
    publisher_.publish([](HostPublishedState& s) {
        s.isShowingPermissionSetup = true;
        s.hasPresentedPermissionSetupThisLaunch = true;
        s.setStatusMessage(kPermissionSetupText);
    });
    // The step's own answer would hide why the pick connected nothing; the
    // assistant now on screen shows the step.
    if (delegate_.startPermissionSetup()) {
        setStatus(kScreenCaptureRefusalText);
    }
    return false;
}

// Roles the caller names win. Without them the remembered roles are asked for the target of the
// automatic attempt, with the preset for new devices passed along. When no automatic attempt runs,
// the target passed is empty.
DeviceSessionRoles ConnectionController::requestedRoles(std::optional<DeviceSessionRoles> given) {
    if (given) return *given;
    return rememberedRoles_.roles(reconnect_.activeAttempt(), state().newDeviceSessionPreset);
}

bool ConnectionController::isEndpointBusy(const ServiceEndpoint& endpoint) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return network_->isEndpointBusy(endpoint);
}

// --- the road ----------------------------------------------------------------------

void ConnectionController::connectReceiver(
    const DiscoveredReceiver& receiver, bool automatic, std::optional<DeviceSessionRoles> roles,
    bool mayUseCable, const std::optional<QRPairingExpectation>& qrExpectation) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    network_->connectReceiver(receiver, automatic, roles, mayUseCable, qrExpectation);
}

void ConnectionController::connectManualAddress(const std::string& typed) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    network_->connectManualAddress(typed);
}

void ConnectionController::connectTrustedTypedAddress(const HostPortEndpoint& endpoint,
                                                      DeviceSessionRoles roles) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    network_->connectTrustedTypedAddress(endpoint, roles);
}

void ConnectionController::connectUSBDevice(const USBMuxDevice& device,
                                            DeviceSessionPreset preset) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Uses the same retry count and first delay as beginTrustedUSBAttempt(). The two differ in the
    // second argument and in the roles, which here come from the preset the user picked.
    usb_->begin(device, false, roles(preset), kUSBRetries, kFirstUSBRetryDelayMilliseconds);
}

void ConnectionController::beginTrustedUSBAttempt(const USBMuxDevice& device,
                                                  DeviceSessionRoles roles) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    usb_->begin(device, true, roles, kUSBRetries, kFirstUSBRetryDelayMilliseconds);
}

bool ConnectionController::isUSBAttemptPending(const USBMuxDevice& device) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return usb_->isPending(device);
}

bool ConnectionController::isAutomaticUSBRouteCoolingDown(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return usb_->isCoolingDown(receiver);
}

std::optional<USBMuxDevice> ConnectionController::preferredUSBDevice(
    const DiscoveredReceiver& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return usb_->preferredDevice(receiver);
}

const USBControlConnectionGate& ConnectionController::usbGate() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return usb_->gate();
}

// A reference to the live map, not a copy. Whoever disconnects receivers while walking it must
// collect the IDs first, as connectionPolicyChanged() does, because removing a record invalidates
// the iterator standing on it.
const std::map<DeviceID, PendingReceiver>& ConnectionController::pending() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return records_->all();
}

RemoteControlIngressQueue& ConnectionController::ingress() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return ingress_->queue();
}

bool ConnectionController::hasActivePairing() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return pairing_->isActive();
}

bool ConnectionController::hasActiveResolution() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return network_->isResolving();
}

// True from the first cable or resolution step until the pairing ends. Receivers already admitted
// do not count.
bool ConnectionController::isAttemptInProgress() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return pairing_->isActive() || network_->isResolving() || usb_->isInProgress();
}

// --- automatic attempts ----------------------------------------------------------

bool ConnectionController::canStartAutomaticReconnect() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return planner_->canStartAutomaticReconnect();
}

void ConnectionController::planAutomaticConnections() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    planner_->planAutomaticConnections();
}

void ConnectionController::scheduleAutomaticReconnect(const DeviceID& receiver,
                                                      ReconnectNotice notice) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    planner_->scheduleAutomaticReconnect(receiver, notice);
}

void ConnectionController::beginTrustedReconnect(const DeviceID& receiver, const std::string& name,
                                                 const std::string& routeLabel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    planner_->beginTrustedReconnect(receiver, name, routeLabel);
}

std::optional<DiscoveredReceiver> ConnectionController::takeTrustedNetworkRoute(
    const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return planner_->takeTrustedNetworkRoute(receiver);
}

std::optional<ConnectionController::TypedRoute> ConnectionController::typedRoute(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return planner_->typedRoute(receiver);
}

void ConnectionController::allowAutomaticReconnect(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    planner_->allowAutomaticReconnect(receiver);
}

// Does nothing unless an automatic target is set, so an attempt the user started is left running.
// Unlike cancelPairing(), it does not suppress the target and keeps any QR invitation. The target
// is cleared only after the cancels.
void ConnectionController::cancelActiveAutomaticReconnectAttempt() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!reconnect_.activeAttempt()) return;
    usb_->cancel();
    network_->cancelResolution();
    pairing_->cancel();
    updateQRAvailability();
    reconnect_.setActiveAttempt(std::nullopt);
    pairing_->closeCodeEntry();
}

// --- pairing -----------------------------------------------------------------------

void ConnectionController::cancelPairing() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Cancelling an automatic attempt also suppresses its receiver, or the next planning pass
    // could start the same attempt again. With no automatic target, only the attempt itself is
    // dropped.
    if (const auto target = reconnect_.activeAttempt()) reconnect_.suppress(*target);
    abandonCurrentAttempt();
}

void ConnectionController::submitPairingCode() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    pairing_->submitPairingCode();
}

// --- admission ---------------------------------------------------------------------

void ConnectionController::connectionClosed(const std::shared_ptr<HostPairingSession>& session,
                                            const std::string& reason, const PairingRoute& route) {
    // Sorts the end of a session into three cases: it belonged to an admitted receiver, it was the
    // current pairing, or it is neither and is ignored. The last covers a late report from a
    // session that has already been replaced or cancelled.
    if (!state().isRunning) return;
    if (const auto held = records_->receiverOf(session)) {
        const DeviceID lost = *held;
        cleanupReceiver(lost, "제어 연결 종료: " + reason, false);
        // The host itself ended it for what the receiver sent: a breach, like
        // those the dispatcher refuses. No reconnect is scheduled, whose text
        // would call the loss unexpected and hide the refusal's own.
        if (!session->endedForProtocolViolation()) scheduleAutomaticReconnect(lost);
        return;
    }
    if (!pairing_->isCurrent(session)) return;
    // The denial is recognized by its text, since only the reason string arrives here. The
    // comparison is exact, so a reason with anything added to it would be handled as an ordinary
    // failure.
    const bool denied =
        reason == ControlConnectionError(ControlConnectionErrorCase::localNetworkPermissionDenied)
                      .description();
    if (denied) {
        publisher_.publish([](HostPublishedState& s) { s.localNetworkAccessDenied = true; });
        delegate_.updatePermissionGuidance();
    }
    // A receiver that scanned the code may not listen yet: while the
    // invitation lasts, its answer is looked for again.
    const bool qrRetry =
        !denied && qr_ && qr_->isPairingAttempt(*session) && qr_->activeInvitation();
    pairing_->release();
    updateQRAvailability();
    if (qr_) qr_->forgetPairingAttempt();
    pairing_->closeCodeEntry();
    if (const auto target = reconnect_.activeAttempt()) {
        if (route.isUSB()) {
            // The cooldown is set before the reconnect is scheduled, so the cable that just failed
            // is already resting when routes are considered again.
            usb_->coolDown(*target);
        }
        scheduleAutomaticReconnect(*target);
    }
    if (!denied) {
        // Set after the scheduling above, so the actual reason is the text that stays.
        if (!qrRetry) return setStatus(reason);
        qr_->republishInvitation();
        delegate_.refreshDiscovery();
        return setStatus(
            "수신기가 아직 연결을 받을 수 없어 QR 유효 시간 안에서 다시 찾는 중입니다.");
    }
    // A denied connection keeps a valid invitation on offer, so the scan can still be used once
    // access is granted, but discovery is not restarted as it is for a retry.
    if (qr_ && qr_->activeInvitation()) qr_->republishInvitation();
    setStatus(reason);
    publisher_.publish([](HostPublishedState& s) {
        s.hasPresentedPermissionSetupThisLaunch = true;
        s.isShowingPermissionSetup = true;
    });
    delegate_.openLocalNetworkSettingsOnce();
}

// --- receivers ---------------------------------------------------------------------

void ConnectionController::cleanupReceiver(const DeviceID& receiver, const std::string& reason,
                                           bool notify) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Once the host has stopped, disconnectAllForStop() does the teardown, and a late cleanup must
    // not publish over it.
    if (!state().isRunning) return;
    // What is bound to the receiver goes first, whatever else is left of it.
    reconnect_.activeConnectionTimers().cancel(receiver);
    delegate_.receiverEnded(receiver, false);
    seams_.deviceClock.stop(receiver);
    receiverLostFromSpeakerGroup(receiver);
    // Nothing else left of it (a second cleanup, say): no text, nothing sent.
    if (!records_->contains(receiver) && !records_->isShown(receiver) &&
        !seams_.streams.hasStreamSession(receiver)) {
        return;
    }
    // The streams and input, torn down next, find the record stopping.
    markReceiverStopping(receiver);
    seams_.streams.endStreams(receiver);
    ingress_->queue().removeReceiver(receiver);
    const auto session = records_->remove(receiver);
    // The session is empty when only streams or an entry on show were left; then there is nobody
    // to notify or cancel.
    if (session) {
        if (notify) {
            records_->sayGoodbye(session, reason);
        } else {
            session->cancel();
        }
    }
    // Starts from the reason and gains a second sentence if rearranging the displays fails. That
    // failure is caught because the receiver is already gone by now, and the user should still
    // learn why. The text is published last so that nothing earlier in the cleanup covers it.
    std::string status = reason;
    try {
        delegate_.rearrangeAfterCleanup();
    } catch (const std::exception& error) {
        status += " 화면 재배치도 실패했습니다: " + userErrorText(error);
    }
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(status)); });
}

void ConnectionController::disconnectReceiver(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    delegate_.receiverEnded(receiver, true);
    reconnect_.activeConnectionTimers().cancel(receiver);
    // Without this the receiver, still trusted, could be reconnected automatically right after the
    // user let it go. cleanupReceiver() does not suppress, because a lost connection is meant to
    // come back.
    reconnect_.suppress(receiver);
    markReceiverStopping(receiver);
    seams_.deviceClock.stop(receiver);
    receiverLostFromSpeakerGroup(receiver);
    ingress_->queue().removeReceiver(receiver);
    seams_.streams.endStreams(receiver);
    const auto session = records_->remove(receiver);
    publisher_.publish(
        [](HostPublishedState& s) { s.setStatusMessage("기기 연결을 안전하게 해제했습니다."); });
    // The goodbye uses the session taken out of the records above, so by the time it is sent the
    // receiver no longer counts as held.
    if (session) records_->sayGoodbye(session, "호스트에서 연결을 해제했습니다.");
}

// A loss the group does not play on through leaves no left/right arrangement
// naming the receiver on show; the stored one stays, to come back with the
// same devices.
void ConnectionController::receiverLostFromSpeakerGroup(const DeviceID& receiver) {
    // Three outcomes: the group plays on and the plan stays; the plan is absent or does not name
    // this receiver and stays as it is; or the plan names it, and both the confirmed and the
    // pending plan are cleared from the published state.
    if (seams_.programAudio.receiverLost(receiver)) return;
    const auto& plan = state().confirmedSpeakerIdentificationPlan;
    if (!plan || std::none_of(plan->assignments.begin(), plan->assignments.end(),
                              [&](const auto& a) { return a.deviceID == receiver; })) {
        return;
    }
    publisher_.publish([](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan.reset();
        s.pendingSpeakerIdentificationPlan.reset();
    });
}

void ConnectionController::markReceiverStopping(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    records_->markStopping(receiver);
}

std::set<DeviceID> ConnectionController::readyAudioOnlyReceivers(
    const std::set<DeviceID>& among) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return records_->readyAudioOnly(among);
}

void ConnectionController::publishDeviceSessionSummaries() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    records_->publishSummaries();
}

bool ConnectionController::updatePending(const DeviceID& receiver,
                                         const std::function<void(PendingReceiver&)>& edit) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return records_->update(receiver, edit);
}

void ConnectionController::sendToReceiver(const DeviceID& receiver, ControlMessage message) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    records_->send(receiver, std::move(message));
}

std::optional<ControlEndpoint> ConnectionController::remoteEndpoint(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return records_->remoteEndpoint(receiver);
}

// --- trust records -------------------------------------------------------------------

void ConnectionController::removeTrustedDevice(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    trust_->removeTrustedDevice(receiver);
}

void ConnectionController::resetAllTrustedDevices() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    trust_->resetAllTrustedDevices();
}

void ConnectionController::reloadTrustedDevices() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    trust_->reload();
}

// --- discovery ---------------------------------------------------------------------

void ConnectionController::receiversChanged() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Goes before planning, so a receiver the user has just scanned gets its pairing ahead of any
    // automatic attempt.
    if (qr_) qr_->beginPINPairingForScannedReceiver(state().discoveredReceivers);
    planAutomaticConnections();
}

void ConnectionController::usbDevicesChanged() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    planAutomaticConnections();
}

// Pairing and address resolution block a refresh because it empties the list of discovered
// receivers. A cable attempt does not block it.
bool ConnectionController::canRefreshNearbyReceivers() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return state().isRunning && state().connectionPolicy != ConnectionPolicy::usbOnly &&
           !pairing_->isActive() && !network_->isResolving();
}

void ConnectionController::refreshReceivers() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!canRefreshNearbyReceivers()) {
        return setStatus(pairing_->isActive() ? "진행 중인 인증을 마친 뒤 주변 기기를 새로고치세요."
                                              : "현재 연결 방식에서는 주변 기기 검색을 사용할 수 "
                                                "없습니다.");
    }
    publisher_.publish([](HostPublishedState& s) {
        s.discoveredReceivers.clear();
        s.discoveryState = DiscoveryState::waiting();
        s.setStatusMessage("주변 수신 기기 목록을 새로고치는 중입니다.");
    });
    // Back-off and tried routes are forgotten before discovery restarts, so a receiver found again
    // is planned as if nothing had been tried. Typed routes are kept.
    reconnect_.forgetAllAttempts();
    planner_->forgetAllTriedRoutes();
    delegate_.refreshDiscovery();
}

void ConnectionController::connectionPolicyChanged() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The result is kept because it is the only sign, once cancelled, that a resolution was
    // running; busy needs it below.
    const bool hadResolution = network_->cancelResolution();
    usb_->cancel();
    // No invitation of the old policy stays offered.
    if (qr_) qr_->clearInvitation();
    const bool running = state().isRunning;
    // IDs are copied from both the records and the displays on show, since either may hold a
    // receiver the other lacks. The set removes duplicates, so each one is disconnected once.
    std::set<DeviceID> held;
    if (running) {
        for (const auto& [id, record] : records_->all()) held.insert(id);
        for (const auto& display : state().connectedDisplays) held.insert(display.id);
    }
    // Decided before anything is closed, as the pairing would no longer be active afterwards. It
    // chooses between telling the user that connections were ended and merely describing the new
    // policy.
    const bool busy = (running && pairing_->isActive()) || hadResolution || !held.empty();
    if (pairing_->isActive() && running) cancelPairing();
    // An automatic attempt without a pairing yet (its tunnel request was
    // just made stale) ends here too, or its target would stay set.
    cancelActiveAutomaticReconnectAttempt();
    for (const auto& id : held) disconnectReceiver(id);
    updateQRAvailability();
    if (!running) return;
    if (busy) {
        // Comes after the disconnects, each of which publishes its own status, so this text is the
        // one left on show.
        setStatus("연결 방식이 바뀌어 기존 연결을 종료했습니다. 새 정책으로 다시 인증하세요.");
    } else {
        setStatus(std::string(detail(state().connectionPolicy)));
    }
}

}  // namespace quorvel
