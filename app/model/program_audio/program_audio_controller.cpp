/*
 * Puts one front before the parts that play computer sound: calls are checked to be on the main
 * actor and handed to the part that does the job, since the shared group state has no lock. The
 * parts work on one context and reach each other by direct reference or through PartsDelegate.
 * Controllers come from create, because callbacks are installed in a second step after
 * construction. What is worked out here is mostly what spans several parts, above all the teardown
 * of a session and the loss of a receiver.
 */
#include "app/model/program_audio/program_audio_controller.hpp"

#include <algorithm>
#include <utility>

#include "app/model/acoustic/speaker_order.hpp"
#include "app/model/program_audio/program_audio_channel_recovery.hpp"
#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_layout.hpp"
#include "app/model/program_audio/program_audio_group_start.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_mixer.hpp"
#include "app/model/program_audio/program_audio_pause.hpp"
#include "app/model/program_audio/program_audio_roles.hpp"
#include "app/model/program_audio/program_audio_skins.hpp"
#include "app/model/program_audio/program_audio_speaker_channels.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/clock/clock_synchronization_configuration.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {
// Callbacks are installed only once the parts exist and a shared_ptr owns the controller.
// Installed from the constructor, a callback could meet a part that is still null, and
// weak_from_this would yield nothing yet.
std::shared_ptr<ProgramAudioController> ProgramAudioController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate) {
    std::shared_ptr<ProgramAudioController> controller(
        new ProgramAudioController(std::move(services), publisher, delegate));
    controller->installCallbacks();
    return controller;
}

// The order matters, because parts are handed references to parts made before them: the layout
// takes road and mixer, the roles take the layout, the start takes layout and clock. C++
// initialises members in the order of their declaration, so a new part has to be declared after
// those it uses, wherever it stands in this list.
ProgramAudioController::ProgramAudioController(Services services, HostStatePublisher& publisher,
                                               Delegate& delegate)
    : services_(std::move(services)),
      publisher_(publisher),
      delegate_(delegate),
      context_(
          std::make_unique<ProgramAudioContext>(services_, publisher_, delegate_, group_, *this)),
      skins_(std::make_unique<ProgramAudioSkins>(*context_)),
      clock_(std::make_unique<ProgramAudioClockBinder>(*context_)),
      partsDelegate_(std::make_unique<PartsDelegate>(*this)),
      road_(std::make_unique<ProgramAudioMediaRoad>(*context_, *partsDelegate_)),
      mixer_(std::make_unique<ProgramAudioMixer>(*context_, *road_, *partsDelegate_)),
      layout_(std::make_unique<ProgramAudioGroupLayout>(*context_, *road_, *mixer_)),
      roles_(std::make_unique<ProgramAudioRoles>(*context_, *layout_, *road_, *mixer_)),
      start_(
          std::make_unique<ProgramAudioGroupStart>(*context_, *layout_, *clock_, *road_, *skins_)),
      pause_(std::make_unique<ProgramAudioPause>(*context_, *clock_, *road_)),
      recovery_(std::make_unique<ProgramAudioChannelRecovery>(*context_, *clock_, *road_,
                                                              *partsDelegate_)) {}

// What the parts ask of one another, answered by the controller.
class ProgramAudioController::PartsDelegate final : public ProgramAudioMediaRoad::Delegate,
                                                    public ProgramAudioMixer::Delegate,
                                                    public ProgramAudioChannelRecovery::Delegate {
public:
    // This object is made before the road, mixer and layout, so it keeps the controller and looks
    // the part up at call time. A part pointer copied here would still be null.
    explicit PartsDelegate(ProgramAudioController& controller) : controller_(controller) {}
    // The bool result of the rejoin is dropped, as the interface returns nothing; a part that asks
    // this way does not learn whether a rejoin began.
    void beginChannelRejoin(const DeviceID& receiver) override {
        controller_.beginProgramAudioChannelRejoin(receiver);
    }
    // Goes by way of the controller to the mixer, so the part that asks needs no reference to the
    // mixer.
    double effectiveChannelVolume(const DeviceID& channel,
                                  const std::set<DeviceID>& among) const override {
        return controller_.effectiveProgramAudioChannelVolume(channel, among);
    }
    void restartVolumeBroadcast() override { controller_.mixer_->restartVolumeBroadcast(); }
    std::vector<DeviceID> programAudioOutputDeviceIDs() const override {
        return controller_.layout_->programAudioOutputDeviceIDs();
    }

private:
    // Not owned: the controller owns this object through partsDelegate_ and so outlives it.
    ProgramAudioController& controller_;
};

// Defaulted here, where the part types are complete, because unique_ptr needs the full type to
// delete a part. Members are destroyed in reverse order of declaration, so a part declared after
// those it uses goes before them.
ProgramAudioController::~ProgramAudioController() = default;

void ProgramAudioController::installCallbacks() {
    road_->installCallbacks();
    skins_->installSpeakerSkinLevelHandler();
}

// --- the one teardown ---------------------------------------------------------------------

void ProgramAudioController::teardown(std::optional<std::string> reason) {
    road_->cancelProgramAudioAuthorizationGuidance();
    // A copy, because the Stop messages need the id and group_.sessionID is reset below. It may be
    // empty: teardown can run with no session, and then no Stop is sent but the state is cleared
    // all the same.
    const std::optional<Uuid> session = group_.sessionID;
    if (services_.platform.analyzer) services_.platform.analyzer->end(session);
    // Active and configured receivers can differ, so both are told to stop. With A and B active
    // and B and C configured, the set holds A, B and C, and B is still addressed once.
    std::set<DeviceID> receivers = group_.activeReceiverIDs;
    for (const auto& [receiver, configuration] : group_.configurationsByReceiver) {
        receivers.insert(receiver);
    }
    if (session) {
        for (const DeviceID& receiver : receivers) {
            const PendingReceiver* pending = context_->record(receiver);
            // Stop carries the receiver's current audio token, so one without a record or token
            // cannot be addressed. That includes a receiver whose transport was dropped, since
            // dropAudioTransport clears the token.
            if (!pending || !pending->audioSessionToken) continue;
            context_->send(receiver, ProgramAudioControl{ProgramAudioControl::Stop{
                                         *session, receiver, *pending->audioSessionToken}});
        }
    }
    // From here on isCurrent is false for the old session, so a late step that tests it stands
    // down. The messages above had to go out before this, while the group still knew its
    // receivers.
    group_.sessionID.reset();
    group_.activeReceiverIDs.clear();
    group_.readyReceiverIDs.clear();
    group_.timingPlan.reset();
    group_.configurationsByReceiver.clear();
    group_.macLocalConfiguration.reset();
    // The group's reported latencies last for one session, so the next one begins without them.
    group_.reportedOutputLatencyMilliseconds.clear();
    group_.recoveryCoordinator.reset();
    // The group holds only the shared state. Recovery, clock and mixer keep work of their own,
    // which has to be ended too, or it would run on for a session that no longer exists.
    recovery_->resetProgramAudioChannelRecovery();
    clock_->reset();
    mixer_->cancelVolumeBroadcast();
    // One edit covers all four fields, so the sound is not published as off while its old health
    // or clock rows still stand.
    publisher_.publish([](HostPublishedState& s) {
        s.programAudioEnabled = false;
        s.programAudioPaused = false;
        s.macLocalSurroundPlaybackHealth.reset();
        s.programAudioClockDiagnostics.clear();
    });
    skins_->endSpeakerSkinSession();
    // A start held for a room measurement is no session: it outlives a stop.
    if (group_.startStep != ProgramAudioStartStep::heldForRoomMeasurement) {
        group_.startStep = ProgramAudioStartStep::idle;
    }
    road_->stopCapture();
    pause_->endPauseSession();
    mixer_->clearProgramAudioMuteAndSolo();
    // Set last, so the reason replaces a text that an earlier step may have written. Without a
    // reason the status stays as the steps above left it.
    if (reason) setStatusText(*reason);
}

// Waiting starts are cancelled separately, because teardown alone keeps a start held for a room
// measurement, and that start could bring the sound back after it was switched off.
void ProgramAudioController::switchProgramAudioOff() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    start_->cancelWaitingStarts();
    teardown("컴퓨터 소리 전송을 끕니다.");
}

void ProgramAudioController::setStatusText(const std::string& text) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    context_->setStatusText(text);
}

// --- what the connection road asks -------------------------------------------------------

bool ProgramAudioController::isMissingSpeaker(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Without a coordinator no recovery is tracked, so no speaker counts as missing; a receiver
    // the coordinator does not know gets the same answer.
    if (!group_.recoveryCoordinator) return false;
    const auto& speakers = group_.recoveryCoordinator->speakers();
    auto found = speakers.find(receiver);
    return found != speakers.end() && found->second.phase == SurroundSpeakerRecoveryPhase::missing;
}

bool ProgramAudioController::isRejoiningSpeaker(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Read from the same single phase value as isMissingSpeaker, so one speaker cannot be missing
    // and rejoining at once. Both tests can be false, so a false here does not mean the speaker is
    // missing.
    if (!group_.recoveryCoordinator) return false;
    const auto& speakers = group_.recoveryCoordinator->speakers();
    auto found = speakers.find(receiver);
    return found != speakers.end() &&
           found->second.phase == SurroundSpeakerRecoveryPhase::rejoining;
}

std::optional<std::size_t> ProgramAudioController::missingSpeakerCount() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Empty and zero are different answers: nullopt means no recovery is tracked, while 0 means a
    // tracked group with no speaker missing.
    if (!group_.recoveryCoordinator) return std::nullopt;
    return group_.recoveryCoordinator->missingSpeakerIDs().size();
}

void ProgramAudioController::clearSpeakerIdentificationPlans() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Confirmed and pending plan go in one edit, so no state is published with just one of them
    // cleared.
    publisher_.publish([](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan.reset();
        s.pendingSpeakerIdentificationPlan.reset();
    });
}

std::vector<DeviceID> ProgramAudioController::orderedAudioRoleReceiverIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The namespace is spelled out because this member hides the free function of the same name;
    // the bare name would find the member, which takes no arguments, and fail to compile.
    return quorvel::orderedAudioRoleReceiverIDs(state(), delegate_.pending());
}

void ProgramAudioController::dropAudioTransport(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The channel is dropped before the record is edited, and the ready flag is cleared together
    // with port and token, so the record does not claim a ready transport that has neither.
    road_->channels().dropChannel(receiver);
    delegate_.updatePending(receiver, [](PendingReceiver& edited) {
        edited.audioTransportReady = false;
        edited.audioPort.reset();
        edited.audioSessionToken.reset();
    });
}

bool ProgramAudioController::receiverLost(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Done first, so a start still in preparation does not go on counting on a receiver that is
    // gone.
    start_->forgetReceiver(receiver);
    // Read before the recovery runs, since that may take the receiver out of the group. Either set
    // is enough, because a receiver can be configured without being active.
    const bool inGroup = group_.activeReceiverIDs.contains(receiver) ||
                         group_.configurationsByReceiver.contains(receiver);
    // The group plays on without the channel; only a channel the recovery
    // does not know ends computer sound here.
    const bool handled = updateSurroundRecovery(receiver, true, false);
    // Three conditions must meet before the sound stops. A loss the recovery took over has handled
    // true and the others play on; a device outside the group has inGroup false; and with the
    // sound already off there is nothing to stop.
    if (!handled && inGroup && state().programAudioEnabled) {
        stopProgramAudio("오디오 기기 연결이 끊겨 컴퓨터 소리를 중지했습니다.");
    }
    // Runs whether or not the group plays on: in both cases this receiver's channel and its
    // waiting calibration have lost their other end.
    road_->channels().dropChannel(receiver);
    clock_->cancelCalibration(receiver);
    // True tells the caller that the recovery took the loss. False covers both a group that was
    // stopped and a device that was not part of one.
    return handled;
}

void ProgramAudioController::receiverRemoved(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    skins_->speakerSkinReceiverEnded(receiver);
}

// --- the program-audio clock ------------------------------------------------------------

ClockSynchronizationService* ProgramAudioController::clockService() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Null between sessions, so callers must test the pointer each time they ask and should not
    // keep it: teardown resets the id this access depends on.
    return group_.sessionID ? &clock_->service() : nullptr;
}

const std::map<DeviceID, ProgramAudioClockBinding>& ProgramAudioController::clockBindings() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // This is a reference and not a snapshot, and unlike clockService it is not tied to a running
    // session. Copy whatever must outlast the next bind or teardown.
    return clock_->clockBindings();
}

void ProgramAudioController::handleProgramAudioClockReply(const ProgramAudioClockReply& reply,
                                                          const DeviceID& sender,
                                                          std::uint64_t receivedAtNanoseconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The arrival time is passed on as given. A fresh reading here would add the delay between
    // arrival and this call to the measured round trip.
    clock_->handleProgramAudioClockReply(reply, sender, receivedAtNanoseconds);
}

void ProgramAudioController::publishClockDiagnostics() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    clock_->publishClockDiagnostics();
}

// --- the speakers' skins -----------------------------------------------------------------

std::vector<DeviceID> ProgramAudioController::speakerSkinGroupReceiverIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The list comes from the skins part rather than from group_.activeReceiverIDs, so the skin
    // group need not be taken as equal to the receivers that play.
    return skins_->speakerSkinGroupReceiverIDs();
}

void ProgramAudioController::sendSpeakerSkinGroupContext() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    skins_->sendSpeakerSkinGroupContext();
}

void ProgramAudioController::handleSpeakerSkinGroupSelectionRequest(
    const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    skins_->handleSpeakerSkinGroupSelectionRequest(request, sender);
}

void ProgramAudioController::resetProgramAudioSkinAnalysis() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    skins_->resetProgramAudioSkinAnalysis();
}

void ProgramAudioController::analyzeProgramAudioLevel(const ProgramAudioVisualLevel& level) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    skins_->analyzeProgramAudioLevel(level);
}

std::optional<std::string> ProgramAudioController::recommendedSpeakerSkinTitle() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return skins_->recommendedSpeakerSkinTitle();
}

void ProgramAudioController::applyRecommendedSpeakerSkin() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    skins_->applyRecommendedSpeakerSkin();
}

std::size_t ProgramAudioController::applySpeakerSkinToGroup(
    SpeakerSkinStyle skin, const Uuid& requestID,
    std::optional<std::uint16_t> transitionMilliseconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // An empty transition is passed on as such; no default duration is filled in here, so that
    // choice rests with the skins part.
    return skins_->applySpeakerSkinToGroup(skin, requestID, transitionMilliseconds);
}

// --- texts and failures ------------------------------------------------------------------

std::string ProgramAudioController::programAudioFailureText(
    std::optional<ProgramAudioFailure> failure, const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // An empty failure is handed on as well, so the recovery part also words the case in which no
    // failure was named.
    return recovery_->programAudioFailureText(failure, receiver);
}

// --- the mixer and the trims --------------------------------------------------------------

bool ProgramAudioController::isProgramAudioChannel(const DeviceID& device) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The const of these queries covers the pointer, not the part behind it: unique_ptr lets a
    // const method call non-const members, so the signature alone does not prove that the part
    // stays unchanged.
    return mixer_->isProgramAudioChannel(device);
}

bool ProgramAudioController::isAnyProgramAudioChannelSoloed() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return mixer_->isAnyProgramAudioChannelSoloed();
}

void ProgramAudioController::setProgramAudioChannelGain(double gain, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The gain goes on as given, with no range applied here, so any limit has to be kept by the
    // mixer.
    mixer_->setProgramAudioChannelGain(gain, channel);
}

void ProgramAudioController::setProgramAudioChannelMuted(bool muted, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->setProgramAudioChannelMuted(muted, channel);
}

void ProgramAudioController::setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->setProgramAudioChannelSoloed(soloed, channel);
}

void ProgramAudioController::clearProgramAudioSolo() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->clearProgramAudioSolo();
}

void ProgramAudioController::resetProgramAudioMixer() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->resetProgramAudioMixer();
}

void ProgramAudioController::clearProgramAudioMuteAndSolo() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Teardown takes the same step in the mixer, so mute and solo are not carried from one session
    // into the next.
    mixer_->clearProgramAudioMuteAndSolo();
}

void ProgramAudioController::setProgramAudioDelayTrim(double stepMilliseconds,
                                                      const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->setProgramAudioDelayTrim(stepMilliseconds, channel);
}

void ProgramAudioController::resetProgramAudioDelayTrim(const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->resetProgramAudioDelayTrim(channel);
}

void ProgramAudioController::setProgramAudioDistance(double stepMeters, const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->setProgramAudioDistance(stepMeters, channel);
}

void ProgramAudioController::clearProgramAudioDistance(const DeviceID& channel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->clearProgramAudioDistance(channel);
}

ProgramAudioChannelControl ProgramAudioController::programAudioChannelControl(
    const DeviceID& channel) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return mixer_->programAudioChannelControl(channel);
}

double ProgramAudioController::programAudioDelayTrimMilliseconds(const DeviceID& channel) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return mixer_->programAudioDelayTrimMilliseconds(channel);
}

std::optional<double> ProgramAudioController::programAudioDistanceFromListenerMeters(
    const DeviceID& channel) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return mixer_->programAudioDistanceFromListenerMeters(channel);
}

double ProgramAudioController::effectiveProgramAudioChannelVolume(
    const DeviceID& channel, const std::set<DeviceID>& among) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // PartsDelegate sends the parts' own question here too, so they and outside callers get one
    // answer. The set travels with the channel, which lets a caller ask about a group other than
    // the active one.
    return mixer_->effectiveProgramAudioChannelVolume(channel, among);
}

void ProgramAudioController::groupVolumeChanged() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    mixer_->groupVolumeChanged();
}

// --- health, recovery and rejoin -------------------------------------------------------

void ProgramAudioController::publishPlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                                   const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    recovery_->publishPlaybackHealth(health, receiver);
}

bool ProgramAudioController::observePlaybackHealth(const ProgramAudioPlaybackHealth& health,
                                                   const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return recovery_->observePlaybackHealth(health, receiver);
}

bool ProgramAudioController::observeStatusFailure(std::optional<ProgramAudioFailure> failure,
                                                  const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return recovery_->observeStatusFailure(failure, receiver);
}

bool ProgramAudioController::updateSurroundRecovery(const DeviceID& receiver, bool removesEndpoint,
                                                    bool awaitsRejoin) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The result matters after a lost connection: receiverLost passes true and false for the two
    // flags and, if this returns false for a member of a playing group, stops the sound for
    // everyone.
    return recovery_->updateSurroundRecovery(receiver, removesEndpoint, awaitsRejoin);
}

bool ProgramAudioController::resynchronizeProgramAudioChannel(const DeviceID& receiver,
                                                              ProgramAudioQualityIssue issue,
                                                              int attempt) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return recovery_->resynchronizeProgramAudioChannel(receiver, issue, attempt);
}

void ProgramAudioController::isolateProgramAudioChannel(const DeviceID& receiver,
                                                        ProgramAudioQualityIssue issue) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    recovery_->isolateProgramAudioChannel(receiver, issue);
}

bool ProgramAudioController::beginProgramAudioChannelRejoin(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Requests from other parts come through PartsDelegate to this method, so they pass the same
    // main-actor check as calls from outside.
    return recovery_->beginProgramAudioChannelRejoin(receiver);
}

void ProgramAudioController::completeChannelRejoin(const DeviceID& receiver,
                                                   const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The session id comes along because a rejoin can complete late; it lets the recovery part
    // tell whether the session it began in is still the running one.
    recovery_->completeChannelRejoin(receiver, sessionID);
}

// --- the media road ----------------------------------------------------------------------

void ProgramAudioController::startProgramAudioSender(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Work on a single receiver's transport goes to the road's channels object, while steps that
    // concern all of them, such as closing, go to the road itself.
    road_->channels().startProgramAudioSender(receiver);
}

void ProgramAudioController::closeAllChannels() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Audio-only starts still waiting are dropped before the channels close, so none is left
    // counting on a channel that is gone.
    start_->clearPendingAudioOnlyStarts();
    road_->closeAllChannels();
}

void ProgramAudioController::startCaptureWhenSynchronized(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    start_->startCaptureWhenSynchronized(sessionID);
}

void ProgramAudioController::restoreMacOutputIsolationNow() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    road_->restoreMacOutputIsolationNow();
}

bool ProgramAudioController::hasTransportSetUp(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return road_->channels().hasTransportSetUp(receiver);
}

std::int64_t ProgramAudioController::packetDropCount() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return road_->channels().packetDropCount();
}

// --- the start ----------------------------------------------------------------------------

void ProgramAudioController::startProgramAudioGroup() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    start_->startProgramAudioGroup();
}

void ProgramAudioController::startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    start_->startProgramAudioForAudioOnlyReceiver(receiver);
}

void ProgramAudioController::resumeStartHeldForRoomMeasurement() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Because a held start outlives teardown, one can be waiting here although no session exists
    // any more; a caller should not take a missing session to mean there is nothing to resume.
    start_->resumeStartHeldForRoomMeasurement();
}

bool ProgramAudioController::isStartHeldForRoomMeasurement() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return start_->isStartHeldForRoomMeasurement();
}

void ProgramAudioController::resumePendingAudioOnlyStarts(std::set<DeviceID> ready) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The set is taken by value and moved on, so the start part works on its own copy and the
    // caller's set may change while starts are resumed.
    start_->resumePendingAudioOnlyStarts(std::move(ready));
}

const std::set<DeviceID>& ProgramAudioController::pendingAudioOnlyStartReceiverIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // A reference into the start part's own set, which closeAllChannels, for one, clears. Copy it
    // before looping over it with calls back into the controller.
    return start_->pendingAudioOnlyStartReceiverIDs();
}

// --- pause and remote commands -------------------------------------------------------------

void ProgramAudioController::setPaused(bool paused) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    pause_->setPaused(paused);
}

void ProgramAudioController::setProgramAudioGroupPaused(bool paused,
                                                        std::optional<DeviceID> requester) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // An empty requester is passed on as such, so the pause part has to cope with a request that
    // names no device.
    pause_->setProgramAudioGroupPaused(paused, std::move(requester));
}

void ProgramAudioController::toggleProgramAudioGroupPause() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    pause_->toggleProgramAudioGroupPause();
}

void ProgramAudioController::resumeProgramAudioGroup(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    pause_->resumeProgramAudioGroup(sessionID);
}

void ProgramAudioController::handleProgramAudioRemoteCommand(
    const ProgramAudioRemoteCommand& command, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    pause_->handleProgramAudioRemoteCommand(command, sender);
}

// --- roles ---------------------------------------------------------------------------------

void ProgramAudioController::setProgramAudioChannelRole(SurroundChannelRole role,
                                                        const DeviceID& device) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    roles_->setProgramAudioChannelRole(role, device);
}

void ProgramAudioController::resetProgramAudioChannelRoles() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    roles_->resetProgramAudioChannelRoles();
}

void ProgramAudioController::applyProgramAudioTimingChange() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    roles_->applyProgramAudioTimingChange();
}

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioController::programAudioConfigurationsForTimingChange(const Uuid& sessionID) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // An empty optional is not an empty map: the first means no configurations could be given, so
    // it has to be tested before use.
    return roles_->programAudioConfigurationsForTimingChange(sessionID);
}

// --- the layout ----------------------------------------------------------------------------

std::optional<std::string> ProgramAudioController::programAudioUnavailableReason() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->programAudioUnavailableReason();
}

std::string ProgramAudioController::programAudioToggleHelpText() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->programAudioToggleHelpText();
}

void ProgramAudioController::setIncludesMacLocalSpeaker(bool included) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    layout_->setIncludesMacLocalSpeaker(included);
}

std::vector<DeviceID> ProgramAudioController::programAudioOutputDeviceIDs() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The parts get the same list through PartsDelegate, which asks the layout as well, so the
    // order and content seen inside and outside agree.
    return layout_->programAudioOutputDeviceIDs();
}

SurroundOutputDeviceKind ProgramAudioController::surroundOutputDeviceKind(
    const DeviceID& device) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->surroundOutputDeviceKind(device);
}

bool ProgramAudioController::isSpeakerLeftRightConfirmed() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->isSpeakerLeftRightConfirmed();
}

int ProgramAudioController::programAudioChannelCount() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->programAudioChannelCount();
}

std::optional<SurroundDeviceRoles> ProgramAudioController::programAudioChannelAssignments(
    std::span<const DeviceID> receivers) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The span only borrows the caller's ids, so the storage behind it has to live until the call
    // returns. As the list is an argument, roles can be tried for receivers that are not active.
    return layout_->programAudioChannelAssignments(receivers);
}

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioController::buildProgramAudioConfigurations(const Uuid& sessionID) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The session id is an argument and not read from group_, so configurations can be built for a
    // session before the group takes on its id.
    return layout_->buildProgramAudioConfigurations(sessionID);
}

std::optional<MacLocalSurroundPlaybackConfiguration>
ProgramAudioController::makeMacLocalProgramAudioConfiguration(const Uuid& sessionID) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->makeMacLocalProgramAudioConfiguration(sessionID);
}

SurroundPlaybackTimingPlan ProgramAudioController::computeProgramAudioTimingPlan(
    const std::map<DeviceID, ProgramAudioConfiguration>& configurations) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The plan is worked out from the configurations passed in, so one can be computed for a
    // layout that is not the running one.
    return layout_->computeProgramAudioTimingPlan(configurations);
}

void ProgramAudioController::recordReportedOutputLatency(const DeviceID& receiver,
                                                         double milliseconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Recording a latency and applying it are two calls, so several receivers can report before
    // applyReportedOutputLatency is run once.
    layout_->recordReportedOutputLatency(receiver, milliseconds);
}

std::optional<double> ProgramAudioController::lastReportedOutputLatencyMilliseconds(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Empty means no report is held for this receiver, which is not the same as a reported latency
    // of 0 ms.
    return layout_->lastReportedOutputLatencyMilliseconds(receiver);
}

bool ProgramAudioController::applyReportedOutputLatency() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return layout_->applyReportedOutputLatency();
}

}  // namespace quorvel
