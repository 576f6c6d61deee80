// A room measurement end to end on the receivers' side: the simulated
// measuring iPhone and emitting iPad in one room, over loopback pairing
// sessions on one manual runner, so the room's time is virtual while the
// sockets are real. The test plays the host: it brings both into their
// sessions, runs the host's coordinator and message builders as the host's
// room flow does (the phone's prepare, the iPad's prepare once the phone is
// ready, one common start once the iPad is ready), admits what comes back
// and turns the report into the speaker's correction proposal. The room's
// truth judges the result.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/room_acoustic_measurement_wire_admission.hpp"
#include "core/protocol/sensor_readiness_validation.hpp"
#include "core/room/adaptive_acoustic_correction_planner.hpp"
#include "core/room/room_acoustic_measurement_coordinator.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Band = MaterialFrequencyBand;
using PhoneFaults = SimulatedRoomMeasuringReceiver::Faults;
using IPadFaults = SimulatedRoomEmittingSpeaker::Faults;
using Phases = std::vector<std::string>;
using CoordinatorCase = RoomAcousticMeasurementCoordinatorErrorCase;

// The host room flow's run.
const AcousticChirpSpecification kChirp{300, 12000, 200, -24};
// In virtual time the 4 s capture and the 1.5 s lead below come to 5.5 s, well inside the 12 s
// that measure() allows by default and just under the 6 s the foreign-command test lets pass.
constexpr std::uint64_t kCaptureMilliseconds = 4000;
// Added to the runner's now() when the iPad reports ready, so the common start still lies ahead
// when both receivers learn of it: ready at 10 s gives a start at 11.5 s.
constexpr std::uint64_t kStartLeadNanoseconds = 1'500'000'000;

// The two places are √(2.4² + 1.0²) = 2.6 m apart. Both the phone's noise level and the expected
// direct-path delay are derived from this distance, so moving either device shifts them together.
const RoomPoint kPhoneAt{0, 0, 0};
const RoomPoint kIPadAt{2.4, 1.0, 0};

// Default values mean a run without faults; each row of the fault test changes one field of a
// default setup.
struct RoadSetup {
    PhoneFaults phone;
    IPadFaults ipad;
    // The chirp's level at the phone over its microphone's noise.
    double signalToNoiseDB = 30;
};

// What the phone and the iPad said, as "phase" or "phase:failure".
template <class Message>
std::string said(const Message& m) {
    // Works for the phone's status and the iPad's receipt alike, as both carry a phase and an
    // optional failure. A busy phone gives "rejected:busy", a plain step just "ready".
    return std::string(caseName(m.phase)) +
           (m.failure ? ":" + std::string(caseName(*m.failure)) : "");
}

// One receiver's end of the road: its pairing session from the host.
struct Side {
    // Declared ahead of the receiver made from it, so this side lets go of its receiver before the
    // store is destroyed.
    ReceiverTrustStore store;
    std::shared_ptr<SimulatedReceiver> receiver;
    std::shared_ptr<ControlConnection> connection;
    std::shared_ptr<HostPairingSession> session;
    // Every secure message the host's session delivers, in order of arrival. Entries are never
    // removed, so received() also sees those the run has already handled.
    std::vector<ControlMessage> messages;
    // Index of the first message the host's run has not looked at yet. It only moves forward and
    // never passes messages.size().
    std::size_t handled = 0;
    bool paired = false;
    // Chosen before connecting and sent when the device session begins. The clock calibration and,
    // for the iPad, each emission prepare must name this same value.
    Uuid deviceSession = Uuid::random();
    std::vector<std::string> lines;

    DeviceID id() const { return receiver->deviceID(); }
    // Picks the payloads of one kind, oldest first, as copies. Because the whole history is
    // searched, counts add up over several runs on one road, and back() is the latest word.
    template <Kind K>
    std::vector<typename ControlMessage::Case<K>::PayloadType> received() const {
        std::vector<typename ControlMessage::Case<K>::PayloadType> found;
        for (const auto& m : messages) {
            if (const auto* c = m.getIf<K>()) found.push_back(c->payload);
        }
        return found;
    }
};

// Holds both receivers, the room and the host's state for one test. The constructor leaves both
// sides paired and in their sessions; measure() then alternates between delivering messages and
// moving virtual time, with fromPhone() and fromIPad() answering each message as it is delivered.
// The results stay in the public fields.
class RoomRoad {
public:
    explicit RoomRoad(RoadSetup setup = {}) {
        // The room reads its time from the same runner that drives the sessions, so sound, timers
        // and messages share one clock. The lambda holds its own shared pointer to the runner.
        room_ = std::make_shared<SimulatedRoom>([r = runner_] { return r->now(); });
        RoomDevice phone;
        phone.place = kPhoneAt;
        // The chirp's RMS at the phone: the Hann-windowed sweep's peak at
        // 1/r, times √(3/8) for the window and 1/√2 for the sine.
        const double chirpRMS = std::pow(10.0, kChirp.targetPeakDBFS / 20) /
                                kPhoneAt.distanceTo(kIPadAt) * std::sqrt(3.0 / 16);
        // With the numbers here: −24 dBFS is a peak of 0.0631, at 2.6 m 0.0243, as RMS 0.0105. A
        // signal-to-noise ratio of 30 dB then puts the noise at about 0.00033.
        phone.noiseRMS = chirpRMS * std::pow(10.0, -setup.signalToNoiseDB / 20);
        // Fixed seeds make the noise repeatable from run to run; the iPad gets a different one so
        // that the two devices do not share one noise.
        phone.noiseSeed = 42;
        RoomDevice ipad;
        ipad.place = kIPadAt;
        ipad.noiseSeed = 43;
        const auto phoneDevice = room_->addDevice(phone);
        const auto ipadDevice = room_->addDevice(ipad);
        // The truth the first test looks for: a 4 dB peak in mid and a 3 dB dip in highMid, laid
        // on the path from the iPad to the phone. The bands left untouched, such as high, must
        // come back near 0.
        RoomBandColouring colouring;
        colouring.gainsDB[static_cast<std::size_t>(Band::mid)] = 4;
        colouring.gainsDB[static_cast<std::size_t>(Band::highMid)] = -3;
        room_->colour(ipadDevice, phoneDevice, colouring);

        SimulatedReceiver::Options phoneOptions;
        phoneOptions.name = "Listening iPhone";
        phoneOptions.hardware.platform = DevicePlatform::iOS;
        phoneOptions.hardware.roomAcousticMeasurementProtocolVersion = 1;
        phoneOptions.roomDevice = phoneDevice;
        // Only this receiver is given measuring and only the iPad emitting, so the faults in the
        // setup land on the side they are meant for.
        phoneOptions.measuresRoom = setup.phone;
        connect(phone_, phoneOptions);
        SimulatedReceiver::Options ipadOptions;
        ipadOptions.name = "Living room iPad";
        ipadOptions.roomDevice = ipadDevice;
        ipadOptions.emitsRoomChirp = setup.ipad;
        connect(ipad_, ipadOptions);
        // Both must be done before measure(): the first provides phoneClock_ for scheduling the
        // start, the second the token, the clock calibration and the speaker that the iPad's
        // prepare and the coordinator are built from.
        beginSensorSession();
        beginAudioSession();
    }
    ~RoomRoad() {
        for (Side* side : {&phone_, &ipad_}) {
            side->session->cancel();
            side->receiver->disconnectAll();
        }
        // Runs what the teardown has queued or set to fire within a virtual second while the sides
        // still exist; the session callbacks hold references to them.
        runner_->advance(1s);
        runner_->runUntilIdle();
    }

    Side& phone() { return phone_; }
    Side& ipad() { return ipad_; }
    const SpeakerNode& speaker() const { return speaker_; }
    // Empty until the first measure(), which also replaces the one from an earlier run.
    const std::optional<RoomAcousticMeasurementCoordinator>& coordinator() const {
        return coordinator_;
    }
    std::uint64_t now() const { return runner_->now(); }

    // The host's choice of the phone: it serves as the reference sensor and
    // says it can measure rooms, with its microphone ready.
    bool phoneQualifies() const {
        // The latest descriptor and readiness count. Without both the answer is no, which also
        // keeps the back() calls below off an empty list.
        const auto descriptors = phone_.received<Kind::receiverDescriptor>();
        const auto readiness = phone_.received<Kind::referenceCalibrationSensorReady>();
        if (descriptors.empty() || readiness.empty()) return false;
        // validate() reports a mismatch with the phone's id or platform by throwing; here that
        // means an unqualified phone, not a broken test.
        try {
            validate(readiness.back(), phone_.id(), descriptors.back().capabilities.platform);
        } catch (const std::exception&) {
            return false;
        }
        return descriptors.back().capabilities.supportsRoomAcousticMeasurement() &&
               readiness.back().microphonePermissionGranted &&
               readiness.back().microphoneProfile.isValid();
    }

    // The host's run over the one speaker, until it has ended or the
    // room's time has run `bound` past the start.
    void measure(std::chrono::nanoseconds bound = 12s) {
        // What was said before this run is not its answer.
        phone_.handled = phone_.messages.size();
        ipad_.handled = ipad_.messages.size();
        // One speaker in the span means one request to the phone, and so one report and one
        // proposal from a run that succeeds.
        coordinator_ = RoomAcousticMeasurementCoordinator::make(
            Uuid::random(), phone_.id(), Bytes(16, 0x5A), ListenerOptimizationMode::personal,
            std::span(&speaker_, 1), kCaptureMilliseconds, kChirp);
        toPhone(coordinator_->begin(now()));
        // The bound is virtual time. At 50 ms a round, the default 12 s allows 240 rounds, and
        // each round waits at least 20 ms of real time in settle(), so a run that never ended
        // would still stop after some seconds.
        const auto until = now() + static_cast<std::uint64_t>(bound.count());
        // The order inside matters: messages already said are delivered before time moves, so an
        // answer given in time is not overtaken by the timeout. The second ended() check keeps the
        // clock still once the run is over.
        while (!ended() && now() < until) {
            settle();
            if (ended()) break;
            runner_->advance(50ms);
            // Timeouts are judged on virtual time, right after it has moved. stop() then tells the
            // receivers, and the coordinator's new phase ends the loop.
            if (auto timeout = coordinator_->checkTimeout(now())) stop(*timeout);
        }
        // Carries the last cancels out and collects the answers to them that come promptly. The
        // run has ended by then or is out of time.
        settle();
    }

    // A control sent to the phone or the iPad as the host would never send it.
    void sendToPhone(RoomAcousticMeasurementControl control) {
        // The ordinary run goes this way too: toPhone() passes each of the coordinator's controls
        // through here.
        phone_.session->sendSecureMessage(
            ControlMessage::make<Kind::roomAcousticMeasurement>(std::move(control)));
    }
    void sendToIPad(RoomAcousticSpeakerEmissionControl control) {
        ipad_.session->sendSecureMessage(
            ControlMessage::make<Kind::roomAcousticSpeakerEmission>(std::move(control)));
    }
    // Waits until the side has said `count` room-measurement messages.
    bool phoneSaid(std::size_t count) {
        // Counts everything said since pairing, not since the last call. Waiting here only
        // collects messages; the host's run does not react to them until settle() is called.
        return pumpUntil([&] { return phoneStatuses().size() >= count; });
    }
    bool ipadSaid(std::size_t count) {
        return pumpUntil([&] { return ipadReceipts().size() >= count; });
    }
    // Moves time in one jump and then delivers what came of it. Unlike measure() it does not ask
    // the coordinator about timeouts.
    void advance(std::chrono::nanoseconds by) {
        runner_->advance(by);
        settle();
    }

    std::vector<RoomAcousticMeasurementStatus> phoneStatuses() const {
        return phone_.received<Kind::roomAcousticMeasurementStatus>();
    }
    std::vector<RoomAcousticSpeakerEmissionReceipt> ipadReceipts() const {
        return ipad_.received<Kind::roomAcousticSpeakerEmissionReceipt>();
    }
    Phases phonePhases() const {
        Phases out;
        for (const auto& s : phoneStatuses()) out.push_back(said(s));
        return out;
    }
    Phases ipadPhases() const {
        Phases out;
        for (const auto& r : ipadReceipts()) out.push_back(said(r));
        return out;
    }

    // The iPad's bindings the host holds: its device session, audio token
    // and the clock calibration it acknowledged.
    RoomAcousticSpeakerEmissionPrepare prepareFor(const RoomAcousticMeasurementRequest& request) {
        // The foreign-command test starts from this same prepare and breaks the session, the token
        // or the calibration in turn; the iPad must reject each one.
        return RoomAcousticSpeakerEmissionPrepare::forRequest(1, request, ipad_.deviceSession,
                                                              ipadToken_, clock_.generation,
                                                              clock_.calibrationID, true, true);
    }

    // What the host's run ended with.
    std::vector<RoomAcousticMeasurementReport> reports;
    // One for each completed report, planned from the speaker, that report and the request with
    // the same index.
    std::vector<AdaptiveAcousticCorrectionProposal> proposals;
    // Filled from a failure in the coordinator's output or from an error it throws. A run the iPad
    // brought down leaves it empty, since the coordinator is then cancelled and has not failed.
    std::optional<RoomAcousticMeasurementCoordinatorError> coordinatorError;
    // Set only when a message from the phone fails wire admission. It counts as an end in ended()
    // and is not cleared by measure(), so a road that has refused a message is finished.
    std::optional<RoomAcousticMeasurementWireAdmissionErrorCase> refused;

private:
    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*runner_, done); }

    bool ended() const {
        using Phase = RoomAcousticMeasurementCoordinatorPhase;
        // No run at all counts as ended, which lets the message handlers drop whatever arrives
        // outside a run.
        return !coordinator_ || coordinator_->phase() == Phase::completed ||
               coordinator_->phase() == Phase::cancelled ||
               coordinator_->phase() == Phase::failed || refused;
    }

    // Lets the sockets carry what has been said until nothing more comes
    // for a while (virtual time stands still), and handles it on the way.
    void settle() {
        // Real time is measured here, because the sockets need it while the virtual clock stands
        // still. Every handled message restarts the 20 ms, so a chain of question and answer is
        // carried to its end; an answer slower than that is picked up by a later call.
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quietSince < 20ms) {
            runner_->runUntilIdle();
            if (handleNew()) quietSince = std::chrono::steady_clock::now();
            std::this_thread::yield();
        }
    }

    // Hands new messages to the run, the phone's before the iPad's, and tells settle() whether
    // there were any. Before the first measure() there is no coordinator and the messages simply
    // wait.
    bool handleNew() {
        bool any = false;
        while (coordinator_ && phone_.handled < phone_.messages.size()) {
            any = true;
            // The index moves on before the handler runs, so a message is handed over once,
            // whatever comes of it.
            fromPhone(phone_.messages[phone_.handled++]);
        }
        while (coordinator_ && ipad_.handled < ipad_.messages.size()) {
            any = true;
            fromIPad(ipad_.messages[ipad_.handled++]);
        }
        return any;
    }

    // An output can hold controls and a failure together, so the controls are sent in either case.
    // An output without a failure leaves an earlier error in place.
    void toPhone(const RoomAcousticMeasurementCoordinatorOutput& output) {
        for (const auto& control : output.controls) sendToPhone(control);
        if (output.failure) coordinatorError = output.failure;
    }

    // The run stops: the phone and the iPad are told.
    void stop(const RoomAcousticMeasurementCoordinatorOutput& output) {
        toPhone(output);
        // A held prepare means the iPad may still be playing or about to. Only then is it sent a
        // cancel; clearing it afterwards keeps a second stop from sending another and makes
        // fromIPad() ignore the answer.
        if (prepare_) {
            sendToIPad({RoomAcousticSpeakerEmissionControl::Cancel{
                RoomAcousticSpeakerEmissionCancel::forPrepare(*prepare_)}});
            prepare_.reset();
        }
    }

    void fromPhone(const ControlMessage& message) {
        if (ended()) return;
        // Read before handle() can move the coordinator on, so the message is checked against, and
        // the iPad prepared from, the request that was current when it arrived.
        const auto request = coordinator_->currentRequest();
        try {
            RoomAcousticMeasurementWireAdmission::admit(
                message, RoomAcousticMeasurementWireDirection::measurementDeviceToHost, phone_.id(),
                phone_.received<Kind::receiverDescriptor>().back().capabilities, request);
        } catch (const RoomAcousticMeasurementWireAdmissionError& error) {
            // Kept apart from coordinatorError, as the coordinator did nothing wrong and is only
            // cancelled. A report naming another placement ends here with mismatchedChallenge,
            // although the phone itself says "completed".
            refused = error.errorCase();
            stop(coordinator_->cancel());
            return;
        }
        try {
            if (const auto* status = message.getIf<Kind::roomAcousticMeasurementStatus>()) {
                const auto output = coordinator_->handle(status->payload);
                using Phase = RoomAcousticMeasurementPhase;
                // The phone's ready is the only thing that brings in the iPad. A phone that
                // rejects or is denied never gets this far, so the iPad's list of phases stays
                // empty in those rows.
                if (status->payload.phase == Phase::ready) prepareIPad(*request);
                // A phone's rejection or failure comes back as output.failure. The stop reaches
                // the iPad only if it has been prepared and has not yet finished.
                if (output.failure || ended()) stop(output);
            } else if (const auto* report = message.getIf<Kind::roomAcousticMeasurementReport>()) {
                const auto output = coordinator_->handle(report->payload, speaker_, now());
                if (output.failure) return stop(output);
                if (output.completedReports) {
                    reports = *output.completedReports;
                    // Report and request are paired by index. The same speaker_ serves for each,
                    // which fits because the run is made over that one speaker.
                    for (std::size_t i = 0; i < reports.size(); ++i) {
                        proposals.push_back(AdaptiveAcousticCorrectionPlanner::makeProposal(
                            speaker_, reports[i], coordinator_->requests()[i]));
                    }
                }
            }
        } catch (const RoomAcousticMeasurementCoordinatorError& error) {
            // The coordinator can also refuse a message by throwing. There is no output to send
            // then, so cancel() supplies the controls that tell the phone.
            coordinatorError = error;
            stop(coordinator_->cancel());
        }
    }

    void prepareIPad(const RoomAcousticMeasurementRequest& request) {
        // Stored before it is sent, since fromIPad() accepts only receipts that match the stored
        // prepare.
        prepare_ = prepareFor(request);
        prepare_->validate();
        sendToIPad({RoomAcousticSpeakerEmissionControl::Prepare{*prepare_}});
    }

    void fromIPad(const ControlMessage& message) {
        const auto* receipt = message.getIf<Kind::roomAcousticSpeakerEmissionReceipt>();
        // Receipts for no prepare or a different one are passed over, as is anything after the end
        // of the run. Only a matching receipt is then validated.
        if (!receipt || ended() || !prepare_ || !receipt->payload.matches(*prepare_)) return;
        receipt->payload.validate();
        using Phase = RoomAcousticSpeakerEmissionPhase;
        switch (receipt->payload.phase) {
            case Phase::ready: {
                // Start times are fixed only now, with both receivers ready, so neither can be
                // asked to start before it is prepared.
                const auto output =
                    coordinator_->scheduleStart(phoneClock_, now() + kStartLeadNanoseconds, now());
                toPhone(output);
                if (output.scheduledEmission) {
                    // The iPad is given the instant out of the phone's own start rather than a
                    // fresh now() plus the lead, so both work towards one and the same host time.
                    sendToIPad({RoomAcousticSpeakerEmissionControl::StartAt{
                        RoomAcousticSpeakerEmissionStart::forPrepare(
                            *prepare_,
                            output.scheduledEmission->start.targetHostEmissionTimeNanoseconds)}});
                }
                break;
            }
            case Phase::completed:
                // The chirp has been played but the run goes on while the phone analyses. Clearing
                // the prepare means a later stop, such as for a late report, no longer cancels the
                // iPad.
                prepare_.reset();
                break;
            case Phase::cancelled:
            case Phase::rejected:
            case Phase::failed:
                // Cleared before the stop, so an iPad that has given up is not sent a cancel as
                // well; only the phone is told and answers "cancelled".
                prepare_.reset();
                stop(coordinator_->cancel());
                break;
            // The iPad's "scheduled" and "started" need no answer from the host.
            default:
                break;
        }
    }

    void connect(Side& side, SimulatedReceiver::Options options) {
        // Trust is laid down on both sides in advance: the receiver's store learns the host's key
        // here, and the lookup given to the host's session below returns the receiver's key. This
        // has to precede the pairing, which relies on it.
        side.store.trustHost(hostID_, hostIdentity_.signingPublicKey());
        // Receiver, connection and host session all run on the one manual runner, so nothing of
        // theirs happens unless the test pumps it.
        options.queue = runner_;
        options.autoApprove = true;
        options.room = room_;
        side.receiver = SimulatedReceiver::create(runtime_, side.store, options);
        side.receiver->onLine = [&side](const std::string& line) { side.lines.push_back(line); };
        auto [hostStream, receiverStream] = makeLocalControlStreamPair(runtime_.context());
        side.connection = ControlConnection::make(
            runner_, hostStream, {true, false, ControlConnectionTimeouts::host(), {}});
        side.session = HostPairingSession::make(
            side.connection, runner_, hostID_, "Brelvane Host · 1A2B", hostIdentity_,
            [&side](const DeviceID& id) -> std::optional<Bytes> {
                // Only this side's own receiver is known; for another id the host has no key to
                // offer.
                if (id == side.store.deviceID()) return side.store.identity().signingPublicKey();
                return std::nullopt;
            },
            true);
        // Both callbacks are set before start(), so no pairing or message can arrive unnoticed.
        side.session->onPaired = [&side](PairedPeer) { side.paired = true; };
        side.session->onSecureMessage = [&side](DeviceID, ControlMessage message) {
            side.messages.push_back(std::move(message));
        };
        side.session->start();
        side.receiver->accept(receiverStream, std::nullopt);
        // A failed ASSERT returns from the function it stands in and therefore needs one that
        // returns void, which a constructor is not; hence connecting and opening the sessions are
        // methods.
        ASSERT_TRUE(pumpUntil([&side] { return side.paired; }));
    }

    void beginSensorSession() {
        phone_.session->sendSecureMessage(
            ControlMessage::make<Kind::beginDeviceSession>(DeviceSessionRequest{
                phone_.deviceSession, phone_.id(), DeviceSessionRoles::calibrationSensor}));
        // Both messages are needed later: phoneQualifies() reads them, and fromPhone() takes the
        // capabilities for admission from the latest descriptor without checking that there is
        // one.
        ASSERT_TRUE(pumpUntil([&] {
            return !phone_.received<Kind::receiverDescriptor>().empty() &&
                   !phone_.received<Kind::referenceCalibrationSensorReady>().empty();
        }));
        phone_.handled = phone_.messages.size();
        // The common clock the phone's recording is timed on; until the
        // device clock is served, the room's own relation of the clocks.
        const std::uint64_t at = now();
        // The mapping sets the same instant against itself, since the phone and the host read one
        // runner and their clocks do not differ.
        phoneClock_ = {phone_.deviceSession, phone_.id(), Uuid::random(), Uuid::random(),
                       DistributedAudioClockMapping{at, at, 0, 1, 0.3, 0.95}};
    }

    // The iPad's program audio with its acknowledged clock calibration, and
    // its node as the host's room flow builds it.
    void beginAudioSession() {
        ipad_.session->sendSecureMessage(ControlMessage::make<Kind::beginDeviceSession>(
            DeviceSessionRequest{ipad_.deviceSession, ipad_.id(), DeviceSessionRoles::audio}));
        // Looks for the first programAudioReady and is asked again on each pump until it is there.
        // The token comes from the iPad, so nothing that names it can be sent earlier.
        const auto token = [&]() -> std::optional<Bytes> {
            for (const auto& m : ipad_.messages) {
                if (const auto* ready = m.getIf<Kind::programAudioReady>())
                    return ready->audioSessionToken;
            }
            return std::nullopt;
        };
        ASSERT_TRUE(pumpUntil([&] { return token().has_value(); }));
        ipadToken_ = *token();
        const Uuid audioSession = Uuid::random();
        // Names the token the iPad has just given; the calibration below repeats it together with
        // the same audio session id.
        const ProgramAudioConfiguration configuration{
            audioSession, ipad_.id(), ipadToken_, 7, {1.0, 1.0}, 0.8, 430, {}, {}, {}, {}, 0};
        ipad_.session->sendSecureMessage(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::Start{configuration}}));
        const std::uint64_t at = now();
        clock_ = {ipad_.deviceSession, ipad_.id(), Uuid::random(), Uuid::random(),
                  DistributedAudioClockMapping{at, at, 0, 1, 0.3, 0.95}};
        // The generation and calibration id sent here are the ones prepareFor() quotes later. A
        // prepare with another calibration id is rejected with clockSynchronizationFailed.
        ipad_.session->sendSecureMessage(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::ClockCalibration{
                {audioSession, ipad_.id(), ipadToken_, clock_.generation, clock_.calibrationID,
                 clock_.mapping}}}));
        // Looks into the receiver itself to see that the calibration has been taken in; sending it
        // is not enough, as a prepare quoting it could otherwise come too early.
        ASSERT_TRUE(pumpUntil([&] {
            const auto hosts = ipad_.receiver->hosts();
            return !hosts.empty() && hosts.back().clockCalibration.has_value();
        }));
        // There is no coordinator yet, so this only collects the messages still on their way, and
        // they are then marked as handled.
        settle();
        ipad_.handled = ipad_.messages.size();

        speaker_.id = Uuid::random();
        speaker_.deviceID = ipad_.id();
        speaker_.kind = AcousticSpeakerDeviceKind::iPadRemote;
        speaker_.deviceModelIdentifier = "Living room iPad";
        speaker_.position.zMeters = 0.5;
        speaker_.placementRevision = 1;
        speaker_.routeFingerprint = Bytes(16, 0xC3);
        // The 0.5 dB boost limit among these values is what the first test meets: a 3 dB dip in
        // highMid may be lifted by only that much.
        speaker_.capabilities = {100,
                                 16000,
                                 0.5,
                                 0.5,
                                 std::nullopt,
                                 false,
                                 SpeakerCapabilityEvidence::conservativeFallback};
        speaker_.validate();
    }

    // Declared first and so destroyed last, after the sides whose streams were made on its
    // context.
    IoRuntime runtime_{2};
    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room_;
    DeviceIdentity hostIdentity_;
    DeviceID hostID_ = DeviceID::random();
    Side phone_;
    Side ipad_;
    Bytes ipadToken_;
    DeviceClockCalibration clock_;
    DeviceClockCalibration phoneClock_;
    SpeakerNode speaker_;
    std::optional<RoomAcousticMeasurementCoordinator> coordinator_;
    // Set from the moment the iPad is sent its prepare until it finishes, gives up or is
    // cancelled. stop() and fromIPad() both go by whether it is there.
    std::optional<RoomAcousticSpeakerEmissionPrepare> prepare_;
};

const AcousticBandResponseMeasurement& bandOf(const RoomAcousticMeasurementReport& report,
                                              Band band) {
    // Relies on the report listing its bands in the order of the enum. The result refers into the
    // report, which has to outlive it.
    return report.bandMeasurements[static_cast<std::size_t>(band)];
}

TEST(RoomRoad, TheRoomsColouringComesBackAsTheSpeakersProposal) {
    RoomRoad road;
    ASSERT_TRUE(road.phoneQualifies());
    road.measure();
    // The lists hold everything said since pairing, so an extra, missing or repeated step fails as
    // well as a wrong one.
    EXPECT_EQ(road.phonePhases(),
              (Phases{"awaitingLocalApproval", "ready", "measuring", "analyzing", "completed"}));
    EXPECT_EQ(road.ipadPhases(), (Phases{"ready", "scheduled", "started", "completed"}));
    EXPECT_FALSE(road.coordinatorError);
    EXPECT_FALSE(road.refused);
    ASSERT_EQ(road.reports.size(), 1u);
    const auto& report = road.reports[0];
    EXPECT_EQ(report.speakerDeviceID, road.ipad().id());
    EXPECT_TRUE(report.rawAudioWasDiscarded);
    // The sound's flight plus the iPad's output and the phone's input latency.
    const RoomDevice defaults;
    // Neither device in the constructor sets a latency, so one default RoomDevice stands for both.
    // The flight is 2.6 m over the speed of sound, turned into milliseconds like the latencies.
    const double expected =
        kPhoneAt.distanceTo(kIPadAt) / SimulatedRoom::kDefaultSpeedOfSound * 1000 +
        (defaults.outputLatencySeconds + defaults.inputLatencySeconds) * 1000;
    // In 0.1 ms sound travels about 3.4 cm, so a wrong distance or a forgotten latency of more
    // than that shows up.
    EXPECT_NEAR(report.directPathDelayMilliseconds, expected, 0.1);
    struct Row {
        Band band;
        double deviationDB;
    };
    for (const Row row : {Row{Band::mid, 4}, Row{Band::highMid, -3}, Row{Band::high, 0}}) {
        SCOPED_TRACE(caseName(row.band));
        // Within 1 dB the three expected values 4, −3 and 0 cannot be taken for one another.
        EXPECT_NEAR(bandOf(report, row.band).measuredDeviationDB, row.deviationDB, 1.0);
        EXPECT_TRUE(bandOf(report, row.band).directPathResolved);
    }
    // The sweep's faded start, its lowMid section, lies below the phone's
    // noise and is left unmeasured rather than read as a peak; the bass
    // bands lie below the sweep.
    for (auto band : {Band::subBass, Band::bass, Band::lowMid}) {
        EXPECT_FALSE(bandOf(report, band).directPathResolved) << caseName(band);
        EXPECT_EQ(bandOf(report, band).confidence, 0) << caseName(band);
    }

    // The proposal, within what the host's conservative capabilities allow:
    // the peak cut by deviation × confidence, the dip lifted only to the
    // speaker's 0.5 dB.
    ASSERT_EQ(road.proposals.size(), 1u);
    const auto& proposal = road.proposals[0];
    EXPECT_NO_THROW(proposal.validate());
    EXPECT_TRUE(proposal.requiresUserApproval);
    EXPECT_FALSE(proposal.automaticApplicationAllowed);
    EXPECT_EQ(proposal.speakerDeviceID, road.ipad().id());
    EXPECT_EQ(proposal.routeFingerprint, road.speaker().routeFingerprint);
    const auto& mid = bandOf(report, Band::mid);
    const auto& midDecision = proposal.decisions[static_cast<std::size_t>(Band::mid)];
    EXPECT_EQ(midDecision.classification, AcousticResponseClassification::roomPeak);
    // Computed from the report's own figures rather than from the room's 4 dB, so it can be exact:
    // a deviation of 4 at a confidence of 0.9 would have to give −3.6.
    EXPECT_DOUBLE_EQ(midDecision.correctionGainDB, -mid.measuredDeviationDB * mid.confidence);
    EXPECT_DOUBLE_EQ(proposal.curve.midDB, midDecision.correctionGainDB);
    const auto& highMidDecision = proposal.decisions[static_cast<std::size_t>(Band::highMid)];
    EXPECT_EQ(highMidDecision.classification, AcousticResponseClassification::shallowDip);
    // Undoing a dip of about 3 dB would take far more than the limit, so the gain stops at exactly
    // 0.5, and the decision has to name the limit as its reason.
    EXPECT_EQ(highMidDecision.correctionGainDB, 0.5);
    EXPECT_EQ(highMidDecision.suppressionReasons,
              std::vector{AcousticCorrectionSuppressionReason::deviceBoostLimit});
    // The curve's largest lift is 0.5 dB, and the same amount is held back as headroom.
    EXPECT_EQ(proposal.curve.headroomGainDB(), -0.5);
}

TEST(RoomRoad, EachFaultEndsTheRunWithItsFailure) {
    // One fault and the whole conversation it must lead to. An empty coordinator entry means the
    // run is cancelled and not failed; refused is filled only where wire admission stops the
    // phone's message.
    struct Row {
        const char* what;
        std::function<void(RoadSetup&)> fault;
        Phases phone;
        Phases ipad;
        std::optional<CoordinatorCase> coordinator;
        std::optional<RoomAcousticMeasurementWireAdmissionErrorCase> refused;
    };
    // Shared by rows where the phone gets through its recording; where the report is late, the run
    // ends before the phone says "completed".
    const Phases measured{"awaitingLocalApproval", "ready", "measuring", "analyzing"};
    const Phases played{"ready", "scheduled", "started", "completed"};
    const auto remote = CoordinatorCase::remoteFailure;
    const Row rows[] = {
        {"the phone's user denies",
         [](RoadSetup& s) { s.phone.deny = true; },
         {"awaitingLocalApproval", "rejected:authorizationDenied"},
         {},
         remote,
         {}},
        {"no microphone permission",
         [](RoadSetup& s) { s.phone.noMicrophonePermission = true; },
         {"awaitingLocalApproval", "rejected:microphonePermissionDenied"},
         {},
         remote,
         {}},
        {"the phone is busy",
         [](RoadSetup& s) { s.phone.busy = true; },
         {"rejected:busy"},
         {},
         remote,
         {}},
        {"the phone listens over Bluetooth",
         [](RoadSetup& s) { s.phone.bluetoothRoute = true; },
         {"rejected:unsupportedRoute"},
         {},
         remote,
         {}},
        {"the iPad is busy",
         [](RoadSetup& s) { s.ipad.busy = true; },
         {"awaitingLocalApproval", "ready", "cancelled"},
         {"rejected:busy"},
         {},
         {}},
        {"the iPad's output is muted",
         [](RoadSetup& s) { s.ipad.mutedOutput = true; },
         {"awaitingLocalApproval", "ready", "cancelled"},
         {"rejected:outputMuted"},
         {},
         {}},
        {"the iPad plays over Bluetooth",
         [](RoadSetup& s) { s.ipad.bluetoothRoute = true; },
         {"awaitingLocalApproval", "ready", "cancelled"},
         {"rejected:unsupportedRoute"},
         {},
         {}},
        {"the iPad stays silent",
         [](RoadSetup& s) { s.ipad.silent = true; },
         {"awaitingLocalApproval", "ready", "measuring", "analyzing", "failed:signalNotFound"},
         played,
         remote,
         {}},
        {"the report comes too late",
         [](RoadSetup& s) { s.phone.lateReport = 3s; },
         measured,
         played,
         CoordinatorCase::timedOut,
         {}},
        {"the report names another placement",
         [](RoadSetup& s) { s.phone.otherPlacementRevision = true; },
         {"awaitingLocalApproval", "ready", "measuring", "analyzing", "completed"},
         played,
         {},
         RoomAcousticMeasurementWireAdmissionErrorCase::mismatchedChallenge},
        // JSON has no NaN: the report never reaches the host as a report.
        {"the report's delay is NaN",
         [](RoadSetup& s) { s.phone.nanReport = true; },
         {"awaitingLocalApproval", "ready", "measuring", "analyzing", "completed"},
         played,
         CoordinatorCase::timedOut,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RoadSetup setup;
        row.fault(setup);
        // A new road for each row, so no message, error or refusal carries over from the row
        // before.
        RoomRoad road(setup);
        road.measure();
        // The host's cancel is answered once where the phone still holds
        // the measurement; on a busy machine that answer can come after
        // the run has settled, so each side is waited for up to its count.
        road.phoneSaid(row.phone.size());
        // The results of the two waits are not checked here: if a message is missing, the
        // comparison of the lists below fails and shows what was said instead.
        road.ipadSaid(row.ipad.size());
        EXPECT_EQ(road.phonePhases(), row.phone);
        EXPECT_EQ(road.ipadPhases(), row.ipad);
        ASSERT_TRUE(road.coordinator());
        using Phase = RoomAcousticMeasurementCoordinatorPhase;
        // Failed goes with a coordinator error, cancelled with a refusal or with an iPad that
        // rejected its prepare.
        EXPECT_EQ(road.coordinator()->phase(), row.coordinator ? Phase::failed : Phase::cancelled);
        EXPECT_EQ(road.coordinatorError ? std::optional(road.coordinatorError->errorCase())
                                        : std::nullopt,
                  row.coordinator);
        EXPECT_EQ(road.refused, row.refused);
        // However far a faulty run got, it must leave neither a report nor a proposal behind.
        EXPECT_TRUE(road.reports.empty());
        EXPECT_TRUE(road.proposals.empty());
        // Rejections and failures have to be well-formed messages too, not only the steps of a
        // good run.
        for (const auto& status : road.phoneStatuses()) EXPECT_NO_THROW(status.validate());
        for (const auto& receipt : road.ipadReceipts()) EXPECT_NO_THROW(receipt.validate());
    }
}

TEST(RoomRoad, AForeignCommandIsRejectedAndNothingPlaysOrRecords) {
    RoomRoad road;
    // Made only for a valid request to alter; it is never begun. The road has no coordinator of
    // its own yet, so the answers to what follows are collected without a reaction.
    const auto run = RoomAcousticMeasurementCoordinator::make(
        Uuid::random(), road.phone().id(), Bytes(16, 1), ListenerOptimizationMode::personal,
        std::span(&road.speaker(), 1), kCaptureMilliseconds, kChirp);
    const auto request = run.requests()[0];
    using PhoneControl = RoomAcousticMeasurementControl;
    using IPadControl = RoomAcousticSpeakerEmissionControl;

    // The phone: a request for another phone, and a start of a request it
    // never took.
    auto another = request;
    // The iPad's id is a real device, just not the one the request is sent to.
    another.measurementDeviceID = road.ipad().id();
    road.sendToPhone({PhoneControl::Prepare{another}});
    road.sendToPhone({PhoneControl::StartAt{RoomAcousticMeasurementStart::forRequest(
        1, request, Uuid::random(), Uuid::random(), Uuid::random(), road.now() + 1'500'000'000)}});
    ASSERT_TRUE(road.phoneSaid(2));

    // The iPad: another device session, another audio token, another clock
    // calibration, and a start it was never prepared for.
    const auto prepare = road.prepareFor(request);
    // Three copies of a prepare that would fit, each with one binding changed below, so each
    // rejection can be traced to that binding.
    std::vector<RoomAcousticSpeakerEmissionPrepare> foreign(3, prepare);
    foreign[0].speakerSessionID = Uuid::random();
    foreign[1].speakerAudioSessionToken = Bytes(16, 0x77);
    foreign[2].clockCalibrationID = Uuid::random();
    for (const auto& p : foreign) road.sendToIPad({IPadControl::Prepare{p}});
    // Built from the unaltered prepare, which was never sent. What is wrong with this start is
    // only that nothing came before it.
    road.sendToIPad({IPadControl::StartAt{
        RoomAcousticSpeakerEmissionStart::forPrepare(prepare, road.now() + 1'500'000'000)}});
    // Three prepares and one start, each to be answered once.
    ASSERT_TRUE(road.ipadSaid(4));

    // Longer than the 1.5 s lead and the 4 s capture together. Had one of the starts been taken
    // up, its later phases would appear in the lists compared next.
    road.advance(6s);
    EXPECT_EQ(road.phonePhases(), Phases(2, "rejected:invalidRequest"));
    // Answers come in the order the commands were sent. The third has its own failure because only
    // its clock calibration was wrong.
    EXPECT_EQ(road.ipadPhases(),
              (Phases{"rejected:invalidRequest", "rejected:invalidRequest",
                      "rejected:clockSynchronizationFailed", "rejected:invalidRequest"}));
    for (const auto& status : road.phoneStatuses()) EXPECT_NO_THROW(status.validate());
    for (const auto& receipt : road.ipadReceipts()) EXPECT_NO_THROW(receipt.validate());

    // Neither is stuck: the run the host really means goes through.
    road.measure();
    // measure() skips the rejections already received, so exactly one report and one proposal come
    // from the real run.
    EXPECT_EQ(road.reports.size(), 1u);
    EXPECT_EQ(road.proposals.size(), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
