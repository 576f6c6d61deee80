/*
 * Answers a host's prepare, begin and cancel commands for one listening attempt at a time, and
 * reports each outcome through `send_`. A prepare that passes its checks stores the attempt and
 * tells the room's listener it is ready; a matching begin fixes the capture window and sets a
 * timer for its end. The timer then reads the window back from the room, detects the onset and
 * sends the observation. Every way out of a stored attempt goes through `drop`, which cancels the
 * timer and tells the listener, so that the listener is not left waiting for this receiver.
 */
#include "tools/receiver-sim/room/simulated_listening_receiver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/listener/listener_transient_onset_detector.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = ListenerLocalizationPhase;
using Failure = ListenerLocalizationFailure;
using Control = ListenerLocalizationControl;

}  // namespace

// Matches the whole text exactly, case included; an unknown name gives nullopt, which leaves the
// caller to decide what to do with it.
std::optional<SimulatedListeningReceiver::Fault> SimulatedListeningReceiver::parseFault(
    std::string_view text) {
    static constexpr std::pair<std::string_view, Fault> names[] = {
        {"deny", Fault::deny},
        {"busy", Fault::busy},
        {"no-microphone-permission", Fault::noMicrophonePermission},
        {"bluetooth-input", Fault::bluetoothInput},
        {"silence", Fault::silence},
        {"uncertain-clock", Fault::uncertainClock},
        {"second-observation", Fault::secondObservation},
        {"foreign-session", Fault::foreignSession},
    };
    for (const auto& [name, fault] : names) {
        if (name == text) return fault;
    }
    return std::nullopt;
}

std::shared_ptr<SimulatedListeningReceiver> SimulatedListeningReceiver::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::shared_ptr<SimulatedListeningReceiver>(
        new SimulatedListeningReceiver(std::move(queue), std::move(options), std::move(send)));
}

SimulatedListeningReceiver::SimulatedListeningReceiver(std::shared_ptr<TaskRunner> queue,
                                                       Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {}

bool SimulatedListeningReceiver::has(Fault fault) const {
    return std::find(options_.faults.begin(), options_.faults.end(), fault) !=
           options_.faults.end();
}

void SimulatedListeningReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

// Says the phase on the receiver's screen and sends the same status to the host. The session is
// passed in rather than read from the attempt, because refusals are sent without one and a fault
// can change the session answered under.
void SimulatedListeningReceiver::report(const Uuid& session, const Uuid& challenge,
                                        const Uuid& deviceSession, Phase phase,
                                        std::optional<Failure> failure) {
    say(std::string("listening: ") + std::string(caseName(phase)) +
        (failure ? " (" + std::string(caseName(*failure)) + ")" : ""));
    send_(ControlMessage::make<Kind::listenerLocalizationStatus>(ListenerLocalizationStatus{
        session, challenge, deviceSession, options_.receiver, phase, failure}));
}

// Does nothing without an attempt, so the listener hears `done` at most once for each attempt. The
// observation is passed on only by `finishCapture`; every other caller leaves it empty.
void SimulatedListeningReceiver::drop(
    const std::optional<ListenerArrivalObservation>& observation) {
    if (!attempt_) return;
    attempt_->timer.cancel();
    // Copied before the reset, which destroys the stored request. The attempt is already gone when
    // the listener is told.
    const auto request = attempt_->request;
    attempt_.reset();
    if (options_.listener) options_.listener->done(request, observation);
}

void SimulatedListeningReceiver::fail(Failure failure) {
    if (!attempt_) return;
    // The request and session are copied first because `drop` destroys the attempt they live in,
    // and the report still needs them.
    const auto request = attempt_->request;
    const auto session = attempt_->reportedSession;
    drop();
    report(session, request.localization.challengeID, request.deviceSessionID, Phase::failed,
           failure);
}

void SimulatedListeningReceiver::stop() {
    drop();
}

// Begin and cancel are validated here and dropped silently when malformed. A prepare only has its
// identifiers checked here, because once those are present `prepare` can answer a malformed
// request with a rejection.
void SimulatedListeningReceiver::handle(const ListenerLocalizationControl& control) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* prepare = std::get_if<Control::Prepare>(&control.value)) {
        // A command that names no complete attempt cannot be answered in a
        // valid status: it is dropped, and nothing is recorded.
        const auto& request = prepare->request;
        if (request.localization.sessionID.isZero() || request.localization.challengeID.isZero() ||
            request.deviceSessionID.isZero()) {
            return;
        }
        this->prepare(request);
    } else if (const auto* begin = std::get_if<Control::Begin>(&control.value)) {
        try {
            control.validate();
        } catch (const ListenerAcousticLocalizationError&) {
            return;
        }
        this->begin(*begin);
    } else {
        try {
            control.validate();
        } catch (const ListenerAcousticLocalizationError&) {
            return;
        }
        cancel(std::get<Control::Cancel>(control.value));
    }
}

// The checks run in a fixed order: busy, request validity, then the binding to this receiver's
// current state. A refusal from any of these leaves an attempt that is ready but not begun in
// place, since `drop` comes after them.
void SimulatedListeningReceiver::prepare(const ListenerMicrophoneCaptureRequest& request) {
    const auto refuse = [&](Failure failure) {
        report(request.localization.sessionID, request.localization.challengeID,
               request.deviceSessionID, Phase::rejected, failure);
    };
    if (attempt_ && attempt_->listening) return refuse(Failure::busy);
    try {
        request.validate();
    } catch (const ListenerAcousticLocalizationError&) {
        return refuse(Failure::invalidRequest);
    }
    // The current values are asked for at each prepare. Without a callback the session and
    // calibration count as absent, which refuses the request, while the placement revision counts
    // as 0 and can still match.
    const auto session = options_.deviceSession ? options_.deviceSession() : std::nullopt;
    const auto calibration = options_.clockCalibration ? options_.clockCalibration() : std::nullopt;
    const auto revision = options_.placementRevision ? options_.placementRevision() : 0;
    if (request.receiverID != options_.receiver || !session ||
        *session != request.deviceSessionID || !calibration ||
        calibration->id != request.clockCalibrationID || request.placementRevision != revision) {
        return refuse(Failure::invalidRequest);
    }
    // A new attempt replaces one that has not begun.
    drop();
    // These faults are checked after the old attempt was dropped, so a receiver simulating them
    // refuses the new request and also loses the one it had ready.
    if (has(Fault::busy)) return refuse(Failure::busy);
    if (has(Fault::noMicrophonePermission)) return refuse(Failure::microphonePermissionDenied);
    if (has(Fault::bluetoothInput)) return refuse(Failure::unsupportedRoute);
    // Refusals above use the true session; from here on the attempt answers under this one. The
    // listener still gets the original request, so the attempt is filed there under its real
    // identifiers.
    const auto reported =
        has(Fault::foreignSession) ? Uuid::random() : request.localization.sessionID;
    report(reported, request.localization.challengeID, request.deviceSessionID,
           Phase::awaitingLocalApproval);
    // The user's denial comes after the approval phase was reported, so the host sees
    // awaitingLocalApproval and then rejected. No attempt is stored and the listener never hears
    // of it.
    if (has(Fault::deny)) {
        return report(reported, request.localization.challengeID, request.deviceSessionID,
                      Phase::rejected, Failure::authorizationDenied);
    }
    attempt_.emplace();
    attempt_->request = request;
    attempt_->reportedSession = reported;
    report(reported, request.localization.challengeID, request.deviceSessionID, Phase::ready);
    // From here the listener counts this receiver among those the cue waits for, until it begins
    // or is done.
    if (options_.listener) options_.listener->ready(request, options_.device, options_.name);
}

// Moves a ready attempt to listening. A begin that doesn't match is rejected and leaves the
// attempt as it was, but a calibration that no longer holds fails the attempt and ends it.
void SimulatedListeningReceiver::begin(const Control::Begin& begin) {
    const auto refuse = [&](Failure failure) {
        report(begin.sessionID, begin.challengeID, begin.deviceSessionID, Phase::rejected, failure);
    };
    if (!attempt_) return refuse(Failure::invalidRequest);
    const auto& request = attempt_->request;
    // Compared with the request's own session, not `reportedSession`, so a foreign-session
    // receiver still accepts the host's begin.
    if (begin.sessionID != request.localization.sessionID ||
        begin.challengeID != request.localization.challengeID ||
        begin.deviceSessionID != request.deviceSessionID ||
        begin.receiverID != request.receiverID ||
        begin.clockCalibrationID != request.clockCalibrationID) {
        return refuse(Failure::invalidRequest);
    }
    // A repeated begin of the attempt already listening.
    if (attempt_->listening) return;
    // The calibration the attempt was prepared on must still hold, and be
    // good enough to time an arrival.
    const auto calibration = options_.clockCalibration ? options_.clockCalibration() : std::nullopt;
    // The ranges are written as negated conditions so that a NaN uncertainty or confidence, for
    // which every comparison is false, is refused too.
    if (has(Fault::uncertainClock) || !calibration ||
        calibration->id != request.clockCalibrationID ||
        !(calibration->uncertaintyMilliseconds >= 0 &&
          calibration->uncertaintyMilliseconds <=
              ListenerAcousticLocalizationLimits::maximumClockUncertaintyMilliseconds) ||
        !(calibration->confidence >= 0 && calibration->confidence <= 1)) {
        return fail(Failure::clockSynchronizationUnavailable);
    }

    auto& room = *options_.room;
    const auto device = options_.device;
    // Read once, so that the start sample and the timer's delay are measured from the same
    // instant.
    const std::uint64_t now = room.now();
    const double rate = room.device(device).nominalSampleRateHz;
    attempt_->listening = true;
    // Kept with the attempt because `finishCapture` reports this calibration's confidence and
    // uncertainty, whatever the receiver holds by then.
    attempt_->calibration = calibration;
    // Rounded up so that the window never starts before `now`: a sample time of 4800.25 gives a
    // start at sample 4801.
    attempt_->captureStartSample =
        static_cast<std::int64_t>(std::ceil(room.sampleTimeAt(device, now)));
    // A window of 1500 ms at 48000 Hz is 72000 samples.
    attempt_->captureSamples = static_cast<std::size_t>(
        std::llround(rate * static_cast<double>(request.captureDurationMilliseconds) / 1000));
    report(attempt_->reportedSession, request.localization.challengeID, request.deviceSessionID,
           Phase::listening);
    // Told only once the window is fixed, since this may be the last begin the cue was waiting
    // for. The queue goes along because the cue is made on the queue of the last receiver to
    // begin.
    if (options_.listener) options_.listener->began(request, queue_);
    // The instant of the first sample after the window. It goes through the device's own sample
    // clock, so a device running fast or slow still gets its full number of samples.
    const auto end = room.roomTimeOfSample(
        device, attempt_->captureStartSample + static_cast<std::int64_t>(attempt_->captureSamples));
    // One millisecond past the last sample: the room renders only what has
    // happened.
    const auto delay =
        std::chrono::nanoseconds(end > now ? static_cast<std::int64_t>(end - now) : 0) +
        std::chrono::milliseconds(1);
    // Holds only a weak pointer, so a pending capture doesn't keep the receiver alive; if the
    // receiver is gone the timer does nothing.
    attempt_->timer = queue_->postDelayed(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finishCapture();
    });
}

// A cancel for another attempt, or one arriving after the attempt ended, gets no answer. A match
// works both before and during listening.
void SimulatedListeningReceiver::cancel(const Control::Cancel& cancel) {
    if (!attempt_ || cancel.receiverID != options_.receiver ||
        cancel.sessionID != attempt_->request.localization.sessionID ||
        cancel.challengeID != attempt_->request.localization.challengeID ||
        cancel.deviceSessionID != attempt_->request.deviceSessionID) {
        return;
    }
    const auto session = attempt_->reportedSession;
    drop();
    report(session, cancel.challengeID, cancel.deviceSessionID, Phase::cancelled);
}

// Runs when the window has passed. It copies what it needs out of the attempt first, because both
// `fail` and `drop` destroy the attempt before the last messages are built.
void SimulatedListeningReceiver::finishCapture() {
    if (!attempt_) return;
    auto& room = *options_.room;
    const auto device = options_.device;
    const auto deviceState = room.device(device);
    const auto request = attempt_->request;
    const auto session = attempt_->reportedSession;
    const auto calibration = attempt_->calibration;
    if (!calibration) return fail(Failure::clockSynchronizationUnavailable);
    auto capture = room.capture(device, attempt_->captureStartSample, attempt_->captureSamples);
    // The sound is replaced after the capture, so detection runs as usual on zeros and the failure
    // comes from the detector.
    if (has(Fault::silence)) std::fill(capture.begin(), capture.end(), 0.0f);
    ListenerTransientDetection detection;
    try {
        detection = ListenerTransientOnsetDetector::detect(capture, deviceState.nominalSampleRateHz,
                                                           request.localization.cue);
    } catch (const ListenerTransientDetectionError& error) {
        // Only a missing signal is reported as signalNotFound; every other detection error becomes
        // measurementFailed.
        return fail(error.errorCase() == ListenerTransientDetectionErrorCase::signalNotFound
                        ? Failure::signalNotFound
                        : Failure::measurementFailed);
    }
    // The raw audio stays here and goes now.
    std::fill(capture.begin(), capture.end(), 0.0f);
    capture.clear();
    // The detector counts from the start of the capture, so the start sample is added to get the
    // device's own sample number before converting to room time.
    const auto onsetRoomTime =
        room.roomTimeOfSample(device, attempt_->captureStartSample + detection.arrivalSampleIndex);
    // The error is in milliseconds and the time in nanoseconds: 0.4 ms adds 400000. The lower
    // bound of 1 keeps a negative error near time zero from going below the unsigned range.
    const auto onsetHostTime = static_cast<std::uint64_t>(std::max<double>(
        static_cast<double>(onsetRoomTime) + options_.clockErrorMilliseconds * 1e6, 1));
    // The signal figures are clamped to fixed ranges for the message, so an extreme measurement is
    // sent at the limit. The line said on screen shows the unclamped values.
    const ListenerArrivalObservation observation{
        session,
        request.localization.challengeID,
        request.deviceSessionID,
        request.clockCalibrationID,
        options_.receiver,
        onsetHostTime,
        AcousticAudioRouteKind::builtIn,
        request.placementRevision,
        deviceState.reportedInputLatencySeconds * 1000,
        std::clamp(detection.signalToNoiseRatioDB, -20.0, 120.0),
        detection.onsetConfidence,
        std::clamp(detection.peakDBFS, -120.0, 6.0),
        calibration->confidence,
        calibration->uncertaintyMilliseconds};
    char line[160];
    std::snprintf(line, sizeof line,
                  "listening: heard the %s at sample %lld (%.1f dB, confidence %.2f, %.1f dBFS)",
                  std::string(caseName(request.localization.cue)).c_str(),
                  static_cast<long long>(detection.arrivalSampleIndex),
                  detection.signalToNoiseRatioDB, detection.onsetConfidence, detection.peakDBFS);
    say(line);
    // Ends the attempt before anything is sent, handing the listener the same observation the host
    // gets.
    drop(observation);
    send_(ControlMessage::make<Kind::listenerArrivalObservation>(observation));
    if (has(Fault::secondObservation)) {
        send_(ControlMessage::make<Kind::listenerArrivalObservation>(observation));
    }
    // Sent after the observation, so the host has the measurement before it hears that the attempt
    // completed.
    report(session, request.localization.challengeID, request.deviceSessionID, Phase::completed);
}

}  // namespace quorvel
