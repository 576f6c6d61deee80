/*
 * Acts as a receiver in a speaker test: it checks a start command, waits out the countdown, plays
 * the steps as tones and reports each phase in a receipt. Control passes from start to accept,
 * then by timer to begin and finish, with the running test as the shared state that also rejects a
 * competing command. Tones go into the simulated room when there is one, and are listed with their
 * times either way. Configured faults change the answers, the timing or the playing along this
 * path.
 */
#include "tools/receiver-sim/room/simulated_speaker_test_receiver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>

#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/speaker_test_payload_validation.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = ReceiverSpeakerTestPhase;
using Failure = ReceiverSpeakerTestFailure;
using Channel = ReceiverSpeakerTestChannel;
using FaultKind = SimulatedSpeakerTestFault::Kind;

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
// Raised-cosine ramps at each end keep the tone from clicking.
constexpr double kRampSeconds = 0.005;

// Builds a sine whose peak comes from the dBFS value: -20 gives an amplitude of 0.1. At 48000 Hz,
// 200 ms makes 9600 samples with ramps of 240 samples.
std::vector<float> toneSamples(double frequencyHz, std::uint64_t durationMilliseconds,
                               double peakDBFS, double rate) {
    const auto count = static_cast<std::size_t>(
        std::llround(rate * static_cast<double>(durationMilliseconds) / 1000));
    const double amplitude = std::pow(10.0, peakDBFS / 20);
    const double ramp = rate * kRampSeconds;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Distance in samples to the nearer end. The gain is 0 at the edge, 0.5 halfway up the
        // ramp and 1 from its end onwards, so a tone shorter than both ramps never reaches full
        // level. The subtraction cannot wrap, since the loop runs only while i is below count.
        const double fromEdge =
            std::min<double>(static_cast<double>(i), static_cast<double>(count - 1 - i));
        const double gain =
            fromEdge < ramp ? 0.5 - 0.5 * std::cos(std::numbers::pi * fromEdge / ramp) : 1.0;
        samples[i] =
            static_cast<float>(amplitude * gain * std::sin(2 * std::numbers::pi * frequencyHz * t));
    }
    return samples;
}

}  // namespace

std::shared_ptr<SimulatedSpeakerTestReceiver> SimulatedSpeakerTestReceiver::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::shared_ptr<SimulatedSpeakerTestReceiver>(
        new SimulatedSpeakerTestReceiver(std::move(queue), std::move(options), std::move(send)));
}

SimulatedSpeakerTestReceiver::SimulatedSpeakerTestReceiver(std::shared_ptr<TaskRunner> queue,
                                                           Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {}

// Holds the receiver weakly, so a timer that outlives it does nothing.
template <class Task>
TaskHandle SimulatedSpeakerTestReceiver::after(std::chrono::nanoseconds delay, Task task) {
    return queue_->postDelayed(delay, [weak = weak_from_this(), task = std::move(task)]() mutable {
        if (auto self = weak.lock()) task(*self);
    });
}

bool SimulatedSpeakerTestReceiver::has(FaultKind kind) const {
    return std::any_of(options_.faults.begin(), options_.faults.end(),
                       [kind](const auto& fault) { return fault.kind == kind; });
}

// The first fault of the kind wins if the list holds several, and 0 comes back when there is none.
double SimulatedSpeakerTestReceiver::faultMilliseconds(FaultKind kind) const {
    for (const auto& fault : options_.faults) {
        if (fault.kind == kind) return fault.milliseconds;
    }
    return 0;
}

// Countdown origin and tone times are taken from this clock, so they follow the room when there is
// one and the queue otherwise.
std::uint64_t SimulatedSpeakerTestReceiver::now() const {
    return options_.room ? options_.room->now() : queue_->now();
}

std::int64_t SimulatedSpeakerTestReceiver::receiverTime(std::uint64_t trueTime) const {
    if (options_.room) return options_.room->hostTime(options_.device, trueTime);
    return static_cast<std::int64_t>(trueTime);
}

// A supplied conversion takes precedence over the room's own. With neither, the two clocks are
// treated as one, and a negative time has no unsigned equivalent, so the result is empty.
std::optional<std::uint64_t> SimulatedSpeakerTestReceiver::hostTime(std::int64_t receiver) const {
    if (options_.hostTimeOfReceiverTime) return options_.hostTimeOfReceiverTime(receiver);
    if (options_.room) return options_.room->roomTimeOfHostTime(options_.device, receiver);
    if (receiver < 0) return std::nullopt;
    return static_cast<std::uint64_t>(receiver);
}

void SimulatedSpeakerTestReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void SimulatedSpeakerTestReceiver::report(const ReceiverSpeakerTestCommand& command, Phase phase,
                                          std::optional<Failure> failure,
                                          std::vector<Channel> rendered) {
    say(std::string("speaker test: ") + std::string(caseName(phase)) +
        (failure ? " (" + std::string(caseName(*failure)) + ")" : ""));
    ReceiverSpeakerTestReceipt receipt;
    receipt.testID = command.testID;
    receipt.challengeID = command.challengeID;
    receipt.receiverID = options_.receiver;
    receipt.phase = phase;
    receipt.renderedChannels = std::move(rendered);
    // Route and volume follow the configured faults, so a receipt that rejects for Bluetooth or
    // muting also carries the matching route or a volume of 0.
    receipt.route = has(FaultKind::bluetooth) ? AcousticAudioRouteKind::bluetooth
                                              : AcousticAudioRouteKind::builtIn;
    receipt.sampleRateHz = kSampleRateHz;
    receipt.outputVolume = has(FaultKind::mute) ? 0 : kOutputVolume;
    receipt.failure = failure;
    send_(ControlMessage::make<Kind::speakerTestReceipt>(std::move(receipt)));
}

void SimulatedSpeakerTestReceiver::handle(const ReceiverSpeakerTestControl& control) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* start = std::get_if<ReceiverSpeakerTestControl::Start>(&control.value)) {
        if (has(FaultKind::late)) {
            // Milliseconds to nanoseconds: the default 13000 becomes 13,000,000,000.
            const auto delay = std::chrono::nanoseconds(
                static_cast<std::int64_t>(faultMilliseconds(FaultKind::late) * 1e6));
            say("speaker test: held back for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) +
                " ms");
            // The command is copied because the control message may be gone when the timer fires.
            // The handle is kept apart from the running test, which does not exist yet, so that
            // stop() can still call the start off.
            lateStarts_.push_back(
                after(delay, [command = start->command](auto& self) { self.start(command); }));
        } else {
            this->start(start->command);
        }
    } else {
        cancel(std::get<ReceiverSpeakerTestControl::Cancel>(control.value));
    }
}

void SimulatedSpeakerTestReceiver::start(const ReceiverSpeakerTestCommand& command) {
    // A command that names no test cannot be answered in a valid receipt.
    if (command.testID.isZero() || command.challengeID.isZero()) return;
    // Checked before anything else is judged, so a repeat of the running command is ignored
    // instead of being refused as busy.
    if (running_ && running_->command.testID == command.testID &&
        running_->command.challengeID == command.challengeID) {
        return;  // the same command again
    }
    const auto refuse = [&](Failure failure) { report(command, Phase::rejected, failure); };
    try {
        validate(command);
    } catch (const ProtocolValidationError&) {
        return refuse(Failure::authorizationDenied);
    }
    // A missing callback and an empty token both count as no session, and the command is refused.
    const auto token = options_.sessionToken ? options_.sessionToken() : std::nullopt;
    if (command.receiverID != options_.receiver || !token || *token != command.videoSessionToken) {
        return refuse(Failure::authorizationDenied);
    }
    // Reached only by an authorized command. Busy is tested before the route and the muting, so it
    // is the answer when several of these apply.
    if (running_ || has(FaultKind::busy)) return refuse(Failure::busy);
    if (has(FaultKind::bluetooth)) return refuse(Failure::unsupportedRoute);
    if (has(FaultKind::mute)) return refuse(Failure::outputMuted);
    accept(command);
}

void SimulatedSpeakerTestReceiver::accept(const ReceiverSpeakerTestCommand& command) {
    running_.emplace();
    running_->command = command;
    // The list of the previous test is kept until a new one is accepted.
    tones_.clear();
    report(command, Phase::scheduled);
    const auto countdown =
        std::chrono::milliseconds(static_cast<std::int64_t>(command.countdownMilliseconds));
    // The origin is fixed now, and tone times are computed from it, so a countdown timer that
    // fires late does not shift them.
    running_->origin =
        now() + static_cast<std::uint64_t>(std::chrono::nanoseconds(countdown).count());
    running_->timers.push_back(after(countdown, [](auto& self) { self.begin(); }));
}

void SimulatedSpeakerTestReceiver::begin() {
    if (!running_) return;
    const auto& command = running_->command;
    report(command, Phase::started);
    const std::uint64_t origin = running_->origin;
    std::uint64_t lastEnd = 0;
    for (const auto& step : command.steps) {
        // Updated before the silent fault skips the step, so a silent test still lasts as long as
        // one that plays.
        lastEnd = std::max(lastEnd, step.endOffsetMilliseconds());
        if (has(FaultKind::silent)) continue;
        const std::uint64_t at =
            origin +
            step.startOffsetMilliseconds * static_cast<std::uint64_t>(kNanosecondsPerMillisecond);
        if (options_.room) {
            auto& room = *options_.room;
            const auto rate = room.device(options_.device).nominalSampleRateHz;
            // Rounded up so the tone does not begin before its instant. The sample number is also
            // remembered, because drop() needs it to retract the emission.
            const auto sample =
                static_cast<std::int64_t>(std::ceil(room.sampleTimeAt(options_.device, at)));
            room.emit(options_.device, sample,
                      toneSamples(step.frequencyHz, step.durationMilliseconds, step.targetPeakDBFS,
                                  rate));
            running_->emissions.push_back(sample);
        }
        PlayedTone tone{step.channel,
                        step.frequencyHz,
                        step.durationMilliseconds,
                        step.targetPeakDBFS,
                        receiverTime(at),
                        std::nullopt,
                        at};
        // Derived from the receiver's time and not from the true instant, so the logged host time
        // reflects the clock conversion in use.
        tone.hostNanoseconds = hostTime(tone.receiverNanoseconds);
        tones_.push_back(tone);
        char line[200];
        std::snprintf(line, sizeof line, "speaker test: %s %.0f Hz for %llu ms at host %s ns",
                      std::string(caseName(step.channel)).c_str(), step.frequencyHz,
                      static_cast<unsigned long long>(step.durationMilliseconds),
                      tone.hostNanoseconds ? std::to_string(*tone.hostNanoseconds).c_str() : "-");
        say(line);
    }
    // One millisecond after the latest step ends, counted from this call: steps ending at 400 and
    // 900 ms give 901. Taking the maximum means the steps need not be in order.
    const auto end = std::chrono::milliseconds(static_cast<std::int64_t>(lastEnd) + 1);
    running_->timers.push_back(after(end, [](auto& self) { self.finish(); }));
}

void SimulatedSpeakerTestReceiver::finish() {
    if (!running_) return;
    // Copied because the running test is cleared before the final receipt is sent.
    const auto command = running_->command;
    std::vector<Channel> rendered;
    if (!has(FaultKind::silent)) {
        // The set lists a channel once however many steps used it: left, right, left gives two
        // entries. Under the silent fault the list stays empty.
        std::set<Channel> channels;
        for (const auto& step : command.steps) channels.insert(step.channel);
        rendered.assign(channels.begin(), channels.end());
    }
    // Cleared directly and not through drop(), which would retract the tones that have been
    // played.
    running_.reset();
    if (options_.wavPath && !tones_.empty()) {
        // A failed write is only shown as a line; the test is still reported as completed.
        if (const auto error = writeTones(*options_.wavPath, tones_)) {
            say("speaker test: could not write " + options_.wavPath->string() + ": " +
                error.message());
        }
    }
    report(command, Phase::completed, std::nullopt, std::move(rendered));
}

// Receiver, test and challenge must all match the running test, otherwise the cancel gets no
// answer.
void SimulatedSpeakerTestReceiver::cancel(const ReceiverSpeakerTestControl::Cancel& cancel) {
    if (!running_ || cancel.receiverID != options_.receiver ||
        cancel.testID != running_->command.testID ||
        cancel.challengeID != running_->command.challengeID) {
        return;
    }
    // Copied before drop() destroys the original, since the receipt needs it.
    const auto command = running_->command;
    drop();
    report(command, Phase::cancelled);
}

// Cancels the pending timers and takes back the emissions already handed to the room, which
// begin() places there all at once, ahead of their time. No receipt is sent from here.
void SimulatedSpeakerTestReceiver::drop() {
    if (!running_) return;
    for (auto& timer : running_->timers) timer.cancel();
    if (options_.room) {
        for (const auto sample : running_->emissions)
            options_.room->retract(options_.device, sample);
    }
    running_.reset();
}

// Sends nothing. Held-back starts belong to no running test, so they are cancelled separately;
// otherwise one could begin a test after the stop.
void SimulatedSpeakerTestReceiver::stop() {
    drop();
    for (auto& start : lateStarts_) start.cancel();
    lateStarts_.clear();
}

std::error_code SimulatedSpeakerTestReceiver::writeTones(const std::filesystem::path& path,
                                                         const std::vector<PlayedTone>& tones) {
    std::vector<RecordedTone> recorded;
    for (const auto& tone : tones) {
        // The two flags come from excluding the opposite side: left gives true and false, right
        // gives false and true, and any other channel gives true for both. Samples are generated
        // anew at the recording rate, whatever rate the device uses.
        recorded.push_back({std::string(caseName(tone.channel)), tone.channel != Channel::right,
                            tone.channel != Channel::left, tone.frequencyHz,
                            tone.durationMilliseconds, tone.peakDBFS, tone.hostNanoseconds,
                            tone.trueNanoseconds,
                            toneSamples(tone.frequencyHz, tone.durationMilliseconds, tone.peakDBFS,
                                        kToneRecordingRateHz)});
    }
    return writeRecordedTones(path, recorded);
}

}  // namespace quorvel
