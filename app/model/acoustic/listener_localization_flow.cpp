/*
 * Measures the direction of a listener from the moment one clap or spoken "탁!" reaches the
 * microphones of several devices. A run goes from start, which sends Prepare, through
 * handleStatus, which sends Begin once every device is ready, to handleArrivalObservation, which
 * hands over to finish after the last arrival. Failures, the timeout and an accepted move of a
 * participant end it through cancel instead. The run's record lives with the delegate, and its
 * presence is what marks a run as active; the timer and the placement revisions are kept here.
 * Each counted trial updates a stored cue profile that picks the signal for the next run.
 */
#include "app/model/acoustic/listener_localization_flow.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <utility>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Control = ListenerLocalizationControl;
using Phase = ListenerLocalizationPhase;
using Failure = ListenerLocalizationFailure;
using Cue = ListenerAcousticCue;

// The same region goes into every run's request, and the estimator gets it back with that request
// in finish.
constexpr ListenerSearchRegion2D kSearchRegion{-3.0, 3.0, 0.1, 6.0};

constexpr std::string_view kTimedOut =
    "허용 또는 음성 입력 시간이 지나 청취 위치 측정을 중지했습니다.";
constexpr std::string_view kNoEstimate =
    "도착 시각 품질이 충분하지 않아 위치를 적용하지 않았습니다. 다음 추천 신호로 다시 측정하세요.";
constexpr std::string_view kSkippedRevision = "연속되지 않은 기기 이동 상태를 차단했습니다.";

std::string decimal(std::size_t value) {
    return std::to_string(value);
}

}  // namespace

// Lowercasing and sorting make the key depend on who takes part and not on the order: devices b
// and a, listed either way, give the prefix followed by "a.b". A changed spelling or separator
// would lose the profiles already stored.
std::string listenerCueProfileKey(const std::vector<DeviceID>& participants) {
    std::vector<std::string> ids;
    ids.reserve(participants.size());
    for (const auto& participant : participants)
        ids.push_back(participant.rawValue.lowercasedString());
    std::sort(ids.begin(), ids.end());
    std::string key(kListenerCueProfileKeyPrefix);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) key += '.';
        key += ids[i];
    }
    return key;
}

// Falls back to a default profile both when nothing is stored and when the data cannot be parsed
// or decoded, so callers get a usable profile and need no error path.
ListenerAdaptiveCueProfile loadListenerCueProfile(const UserDefaults& defaults,
                                                  std::string_view key) {
    const auto data = defaults.data(key);
    if (!data) return {};
    try {
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        return json::decode<ListenerAdaptiveCueProfile>(json::parse(text));
    } catch (const std::exception&) {
        // Whatever else is stored there stays for a later version to read.
        return {};
    }
}

// The profile is encoded completely before defaults are touched, so a failed encoding keeps the
// profile stored earlier.
void saveListenerCueProfile(UserDefaults& defaults, const ListenerAdaptiveCueProfile& profile,
                            std::string_view key) {
    std::string text;
    try {
        text = encodeJsonText(profile);
    } catch (const std::exception&) {
        return;
    }
    defaults.set(key, toBytes(text));
}

std::string_view listenerCuePromptName(ListenerAcousticCue cue) {
    return cue == Cue::spokenPlosive ? "‘탁!’ 음성" : "박수";
}

// Differs from listenerCuePromptName only for the clap, which is called "one clap" here because
// the name goes into advice on what to do next.
std::string_view listenerCueFailureName(ListenerAcousticCue cue) {
    return cue == Cue::spokenPlosive ? "‘탁!’ 음성" : "박수 한 번";
}

// The recommended cue appears only for signalNotFound, lowSignalQuality and measurementFailed,
// where another signal may help. The other texts name a cause on the device that a different cue
// would not change. measurementFailed shares the closing return with any value the switch does not
// list.
std::string listenerLocalizationFailureText(ListenerLocalizationFailure failure,
                                            const std::string& name,
                                            ListenerAcousticCue recommendedCue) {
    const std::string next(listenerCueFailureName(recommendedCue));
    switch (failure) {
        case Failure::authorizationDenied:
            return name + "에서 사용자가 마이크 측정을 허용하지 않았습니다.";
        case Failure::microphonePermissionDenied:
            return name + "의 마이크 권한이 없습니다. 연결 전에 한 번 허용해 주세요.";
        case Failure::unsupportedRoute:
            return name + "에서 Bluetooth·AirPlay·외장 입력을 끄고 내장 마이크를 사용하세요.";
        case Failure::clockSynchronizationUnavailable:
            return name + "의 공통 시계 정확도가 부족해 측정을 중지했습니다.";
        case Failure::busy:
            return name + "에서 다른 오디오 기능이 사용 중입니다.";
        case Failure::interrupted:
            return name + "의 오디오 세션이 중단돼 측정을 취소했습니다.";
        case Failure::signalNotFound:
            return name + "에서 시작점을 찾지 못했습니다. 학습 결과 다음에는 " + next +
                   "을 사용합니다.";
        case Failure::lowSignalQuality:
            return name + "의 소음·반사 영향이 커서 적용하지 않았습니다. 다음 추천: " + next;
        case Failure::invalidRequest:
            return name + "의 현재 인증 세션과 일치하지 않는 요청을 차단했습니다.";
        case Failure::measurementFailed:
            break;
    }
    return name + "에서 측정을 완료하지 못했습니다. 다음 추천: " + next;
}

// The flow must be owned by a shared_ptr: start takes weak_from_this for its timer, and without an
// owner that pointer would be empty and the timeout would do nothing.
std::shared_ptr<ListenerLocalizationFlow> ListenerLocalizationFlow::create(MainActor& mainActor,
                                                                           Delegate& delegate) {
    return std::shared_ptr<ListenerLocalizationFlow>(
        new ListenerLocalizationFlow(mainActor, delegate));
}

ListenerLocalizationFlow::ListenerLocalizationFlow(MainActor& mainActor, Delegate& delegate)
    : mainActor_(mainActor), delegate_(delegate) {}

// A receiver with no accepted move is at revision 1, so the first move it may report is revision
// 2.
std::uint64_t ListenerLocalizationFlow::placementRevision(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto found = placementRevisions_.find(receiver);
    return found == placementRevisions_.end() ? 1 : found->second;
}

ListenerAcousticCue ListenerLocalizationFlow::recommendedCue(
    const std::vector<DeviceID>& participants) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    return loadListenerCueProfile(delegate_.defaults(), listenerCueProfileKey(participants))
        .recommendedCue();
}

void ListenerLocalizationFlow::send(const DeviceID& receiver, Control control) const {
    delegate_.send(receiver, ControlMessage::make<Kind::listenerLocalization>(std::move(control)));
}

// Does nothing when no timer is armed, so each way of ending a run can call it without checking.
void ListenerLocalizationFlow::cancelTimeout() {
    if (timeout_) timeout_->cancel();
    timeout_.reset();
}

// Every request is built and validated before the record is written or a message is sent. A
// missing session, an expired clock or a request that fails validation therefore ends the start
// with just a status text, and no device is left waiting in a half-started run.
void ListenerLocalizationFlow::start() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!delegate_.canStart()) {
        return publish("공통 시계가 준비된 오디오 역할 iPhone/iPad 두 대 이상이 필요합니다.");
    }
    const std::vector<DeviceID> participants = delegate_.participants();
    const std::string key = listenerCueProfileKey(participants);
    const ListenerAdaptiveCueProfile profile = loadListenerCueProfile(delegate_.defaults(), key);
    // Both ids are new for each run. The handlers compare them with every status and observation,
    // which keeps late messages of an earlier run out of this one.
    const ListenerLocalizationRequest localization{Uuid::random(), Uuid::random(),
                                                   profile.recommendedCue(), kSearchRegion, false};
    const std::uint64_t now = delegate_.now();
    std::map<DeviceID, ListenerMicrophoneCaptureRequest> requests;
    for (const auto& participant : participants) {
        const auto deviceSession = delegate_.deviceSession(participant);
        // There is a clock only if there is a session, so the check below also covers the session
        // that the request dereferences.
        const auto clock = deviceSession
                               ? delegate_.synchronizedUpdate(participant, *deviceSession, now)
                               : std::nullopt;
        if (!clock) return publish("일부 기기의 공통 시계가 만료되어 다시 동기화하는 중입니다.");
        ListenerMicrophoneCaptureRequest request{localization,
                                                 *deviceSession,
                                                 participant,
                                                 clock->calibrationID,
                                                 placementRevision(participant),
                                                 kCaptureDurationMilliseconds,
                                                 true,
                                                 true};
        try {
            request.validate();
        } catch (const ListenerAcousticLocalizationError&) {
            return publish("현재 인증·공통 시계에 묶인 마이크 요청을 만들지 못했습니다.");
        }
        requests.insert_or_assign(participant, std::move(request));
    }
    // The map keeps one request per device, so a participant listed twice shows up here: two
    // entries with the same id give one request against two participants. Later counts compare
    // observations with the participants and would never be reached with a duplicate.
    if (requests.size() != participants.size()) {
        return publish("모든 기기의 마이크 요청을 준비하지 못했습니다.");
    }
    // The record has to be in place before Prepare goes out, because handleStatus ignores answers
    // that match no record.
    auto& record = delegate_.record();
    record.emplace();
    record->localization = localization;
    record->participantIDs = participants;
    record->captureRequests = requests;
    record->cueProfileKey = key;
    // Withdraws the estimate of the run before, so an old direction is not shown while a new one
    // is being measured.
    delegate_.publishEstimate(std::nullopt);
    publish(decimal(participants.size()) + "대에서 마이크 사용을 확인해 주세요. 이번 신호: " +
            std::string(listenerCuePromptName(localization.cue)));
    // Walks the local map and not the record's copy, so the loop does not depend on the record
    // staying unchanged while messages are sent.
    for (const auto& [receiver, request] : requests) send(receiver, {Control::Prepare{request}});
    cancelTimeout();
    // The timer holds the flow weakly, so it does not keep it alive, and it carries the session id
    // so that it can only end the run it was armed for.
    timeout_ = mainActor_.postDelayed(
        kTimeout, [weak = weak_from_this(), sessionID = localization.sessionID] {
            auto self = weak.lock();
            if (!self) return;
            const auto& run = self->delegate_.record();
            if (!run || run->localization.sessionID != sessionID) return;
            // This timer has already fired, so its handle is dropped before cancel would try to
            // cancel it.
            self->timeout_.reset();
            self->cancel(std::string(kTimedOut));
        });
}

// Malformed statuses cost the sender its connection, while well-formed ones that do not fit the
// current run are dropped quietly: they may simply be late, such as a status arriving after finish
// or cancel has cleared the record.
void ListenerLocalizationFlow::handleStatus(const ListenerLocalizationStatus& status,
                                            const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        status.validate();
    } catch (const ListenerAcousticLocalizationError&) {
        return delegate_.cleanupReceiver(sender,
                                         "올바르지 않은 사용자 음성 측정 상태를 차단했습니다.");
    }
    auto& record = delegate_.record();
    if (status.receiverID != sender || !record ||
        status.sessionID != record->localization.sessionID ||
        status.challengeID != record->localization.challengeID) {
        return;
    }
    // Besides the run's ids, the status must name the device session the request was made for, so
    // a receiver that has since opened another session cannot answer for the old one.
    auto request = record->captureRequests.find(sender);
    if (request == record->captureRequests.end() ||
        request->second.deviceSessionID != status.deviceSessionID) {
        return;
    }
    const std::string name = delegate_.displayName(sender);
    switch (status.phase) {
        case Phase::awaitingLocalApproval:
            record->awaitingApprovalReceiverIDs.insert(sender);
            return publish(name + "에서 마이크 사용 확인을 기다리는 중입니다.");
        case Phase::ready: {
            // A set, so a repeated ready from one device does not raise the count.
            record->readyReceiverIDs.insert(sender);
            publish("마이크 준비 " + decimal(record->readyReceiverIDs.size()) + "/" +
                    decimal(record->participantIDs.size()) + "대");
            const std::set<DeviceID> everyone(record->participantIDs.begin(),
                                              record->participantIDs.end());
            // Begin goes out once, when the ready devices are exactly the participants. With three
            // devices the first two ready statuses only update the count; hasBegun stops a
            // repeated ready after the third from prompting the user and sending Begin again.
            if (record->hasBegun || record->readyReceiverIDs != everyone) return;
            record->hasBegun = true;
            publish(record->localization.cue == Cue::spokenPlosive
                        ? "모든 기기 준비 완료 · 지금 짧고 또렷하게 ‘탁!’ 한 번 말해 주세요."
                        : "모든 기기 준비 완료 · 지금 박수를 한 번만 쳐 주세요.");
            const auto& run = record->localization;
            // Each device gets back its own session and clock calibration from its capture
            // request, so Begin refers to the same terms as its Prepare.
            for (const auto& [receiver, capture] : record->captureRequests) {
                send(receiver,
                     {Control::Begin{run.sessionID, run.challengeID, capture.deviceSessionID,
                                     capture.receiverID, capture.clockCalibrationID}});
            }
            return;
        }
        case Phase::listening:
            return publish(name + " 마이크 입력 중 · 원음은 기기 내부에서만 처리");
        // Only a progress text. The run advances when the device's arrival observation comes in,
        // not on this status.
        case Phase::completed:
            return publish(name + " 도착 시각 확인 완료");
        // One device stopping ends the run for all of them, since finish needs an observation from
        // every participant.
        case Phase::cancelled:
            return cancel("수신 기기에서 사용자 음성 측정을 중지했습니다.");
        case Phase::rejected:
        case Phase::failed:
            break;
    }
    // A rejection or failure without a reason is treated as measurementFailed, and so counts as a
    // trial below.
    const Failure failure = status.failure.value_or(Failure::measurementFailed);
    // Only these failures say something about how well the cue was heard. A denied permission, a
    // busy device or a wrong route must not lower the cue's standing in the profile.
    if (failure == Failure::signalNotFound || failure == Failure::lowSignalQuality ||
        failure == Failure::measurementFailed) {
        recordTrial(*record);
    }
    // Read after recordTrial, so the advice already includes this failure, and before cancel,
    // which clears the record holding the profile key.
    const Cue next =
        loadListenerCueProfile(delegate_.defaults(), record->cueProfileKey).recommendedCue();
    cancel(listenerLocalizationFailureText(failure, name, next));
}

// Follows the same split as handleStatus: an invalid observation disconnects the sender, one for
// another run is ignored.
void ListenerLocalizationFlow::handleArrivalObservation(
    const ListenerArrivalObservation& observation, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        observation.validate();
    } catch (const ListenerAcousticLocalizationError&) {
        return delegate_.cleanupReceiver(sender,
                                         "올바르지 않은 사용자 음성 도착 결과를 차단했습니다.");
    }
    auto& record = delegate_.record();
    if (observation.microphoneID != sender || !record ||
        observation.sessionID != record->localization.sessionID ||
        observation.challengeID != record->localization.challengeID) {
        return;
    }
    // The observation must also match the clock calibration and placement revision fixed at the
    // start. An arrival time taken on another calibration or from another position cannot be
    // compared with the rest.
    auto request = record->captureRequests.find(sender);
    if (request == record->captureRequests.end() ||
        request->second.deviceSessionID != observation.deviceSessionID ||
        request->second.clockCalibrationID != observation.clockCalibrationID ||
        request->second.placementRevision != observation.placementRevision) {
        return;
    }
    // The first accepted observation of a receiver counts.
    if (!record->observations.emplace(sender, observation).second) return;
    // With three participants the second arrival shows "2/3대" and the third goes on to finish.
    if (record->observations.size() < record->participantIDs.size()) {
        return publish("음성 도착 확인 " + decimal(record->observations.size()) + "/" +
                       decimal(record->participantIDs.size()) + "대");
    }
    finish(*record);
}

// Reads the stored profile, adds this run and writes it back. The participant count is passed
// beside the observations, so a failed run with one arrival out of three is summarised as such. If
// no summary can be made, the stored profile stays unchanged.
void ListenerLocalizationFlow::recordTrial(const ActiveHostListenerLocalization& run) const {
    std::vector<ListenerArrivalObservation> observations;
    observations.reserve(run.observations.size());
    for (const auto& [_, observation] : run.observations) observations.push_back(observation);
    try {
        const auto summary = ListenerCueTrialSummary::make(
            run.localization.cue, static_cast<std::int64_t>(run.participantIDs.size()),
            observations);
        const auto profile = loadListenerCueProfile(delegate_.defaults(), run.cueProfileKey);
        saveListenerCueProfile(delegate_.defaults(), profile.recording(summary), run.cueProfileKey);
    } catch (const ListenerAcousticLocalizationError&) {
        // Nothing is learned from a trial that does not hold together.
    }
}

// Takes the run by value because it clears the delegate's record halfway and still needs the
// participants, cue and profile key afterwards.
void ListenerLocalizationFlow::finish(ActiveHostListenerLocalization run) {
    cancelTimeout();
    // Recorded before the estimate is attempted, so the cue is learned from even when no direction
    // comes out, and the recommendation read below reflects this run.
    recordTrial(run);
    std::optional<ListenerLocalizationEstimate> estimate;
    const auto& ids = run.participantIDs;
    // The direction comes from the first and last participant in list order: for A, B, C these are
    // A and C, and B counts only towards the cue profile. Comparing front with back also rules out
    // a run with a single device, which has no arrival difference to use.
    if (!ids.empty() && ids.front() != ids.back() && run.observations.contains(ids.front()) &&
        run.observations.contains(ids.back())) {
        const ListenerArrivalObservation ends[] = {run.observations.at(ids.front()),
                                                   run.observations.at(ids.back())};
        try {
            estimate = ListenerAcousticDirectionEstimator::estimate(run.localization, ends);
        } catch (const ListenerAcousticLocalizationError&) {
            estimate.reset();
        }
    }
    // Every receiver has finished: nothing is sent either way.
    delegate_.record().reset();
    // An estimator error ends the run without a direction but is no failure of a device, so the
    // text asks for another try.
    if (!estimate) {
        delegate_.publishEstimate(std::nullopt);
        return publish(std::string(kNoEstimate));
    }
    delegate_.publishEstimate(estimate);
    // With two devices the text speaks of two microphones. From three on it gives the count, as in
    // "4대", and says that only the outer ones set the direction.
    const std::string prefix =
        ids.size() < 3 ? std::string("두 마이크 방향 계산")
                       : decimal(ids.size()) + "대 모두 신호 품질 학습 · 양끝 마이크로 방향 계산";
    const std::string thisCue(listenerCuePromptName(run.localization.cue));
    const std::string nextCue(listenerCuePromptName(
        loadListenerCueProfile(delegate_.defaults(), run.cueProfileKey).recommendedCue()));
    char confidence[16];
    // Confidence is a fraction shown as a whole percentage: 0.82 becomes "82%".
    std::snprintf(confidence, sizeof confidence, "%.0f%%", estimate->confidence * 100);
    // Checked before the hint, so a result within the clock error is never described to the user
    // as a side or as the centre.
    if (estimate->disposition == ListenerLocalizationDisposition::insufficientConfidence) {
        return publish(prefix +
                       " · 기기 간 시계 오차가 도착 차이보다 커 방향을 적용하지 않았습니다. 이번 " +
                       thisCue + ", 다음 추천 " + nextCue);
    }
    // Without a hint, or with one that names no closer microphone, the arrivals were too close
    // together to choose a side and the text below reports the centre.
    if (estimate->directionHint && estimate->directionHint->closerMicrophoneID) {
        return publish(prefix + " · " +
                       delegate_.displayName(*estimate->directionHint->closerMicrophoneID) +
                       " 쪽에 가까움 · 신뢰도 " + confidence + " · 이번 " + thisCue +
                       ", 다음 추천 " + nextCue);
    }
    publish(prefix + " · 양끝 도착 차이가 작아 중앙 방향 · 신뢰도 " + confidence + " · 다음 추천 " +
            nextCue);
}

// Accepts moves one revision at a time. With the current revision at 1, a report of 1 is an old or
// repeated one and is dropped, 2 is examined, and 3 disconnects the sender because a move in
// between was missed.
void ListenerLocalizationFlow::handlePlacementMotion(const SpeakerPlacementMotionReport& report,
                                                     const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        report.validate();
    } catch (const ListenerAcousticLocalizationError&) {
        return delegate_.cleanupReceiver(sender, "올바르지 않은 기기 이동 보고를 차단했습니다.");
    }
    // The report must be about the sender itself and belong to its present session; unlike a late
    // status, a mismatch here ends the connection.
    const auto deviceSession = delegate_.deviceSession(sender);
    if (report.evidence.deviceID != sender || !deviceSession ||
        report.deviceSessionID != *deviceSession) {
        return delegate_.cleanupReceiver(sender, "다른 기기 또는 세션의 이동 보고를 차단했습니다.");
    }
    const std::uint64_t revision = report.evidence.placementRevision;
    const std::uint64_t current = placementRevision(sender);
    if (revision <= current) return;
    // The check above ensures that revision is the larger one, so this unsigned difference cannot
    // wrap around.
    if (revision - current > 1)
        return delegate_.cleanupReceiver(sender, std::string(kSkippedRevision));
    SpeakerPlacementChangeDecision decision;
    try {
        decision = SpeakerPlacementChangeDetector::decide(report.evidence);
    } catch (const ListenerAcousticLocalizationError&) {
        return delegate_.cleanupReceiver(sender, std::string(kSkippedRevision));
    }
    // A move still settling, or none at all, leaves the placement as it was:
    // the settled report of the same revision is the one that counts.
    if (decision != SpeakerPlacementChangeDecision::recalibrationRequired) return;
    // From here on start puts the new revision into its capture requests. A run already under way
    // keeps the revision it began with.
    placementRevisions_.insert_or_assign(sender, revision);
    // Any direction on show was computed with this device at its former position.
    delegate_.publishEstimate(std::nullopt);
    delegate_.moveAccepted(sender, revision);
    const std::string name = delegate_.displayName(sender);
    // A participant that moved spoils the run in progress, so all its devices are told to stop. A
    // move by any other device just changes the status text.
    if (involves(sender)) return cancel(name + " 이동을 감지해 진행 중인 측정을 중지했습니다.");
    publish(name + " 이동 감지 · 기존 청취 위치 보정을 무효화했습니다. 안정된 뒤 다시 측정하세요.");
}

// Ends the run and tells every device that was sent a request, including one that has already
// finished or that caused the cancel. Without a run it only shows the status, and a null status
// leaves the current text as it is.
void ListenerLocalizationFlow::cancel(const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    cancelTimeout();
    auto& record = delegate_.record();
    if (!record) {
        if (status) publish(*status);
        return;
    }
    // The run is moved out and the record cleared before anything is sent, so code reached through
    // the delegate already finds no active run, while the loop still has the requests it needs.
    const ActiveHostListenerLocalization run = std::move(*record);
    record.reset();
    for (const auto& [receiver, capture] : run.captureRequests) {
        send(receiver, {Control::Cancel{run.localization.sessionID, run.localization.challengeID,
                                        capture.deviceSessionID, capture.receiverID}});
    }
    if (status) publish(*status);
}

}  // namespace quorvel
