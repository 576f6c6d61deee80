/*
 * Wires the capture, fanout, broadcaster and analyzer together and forwards the owner's calls to
 * them. create() builds the object and then connects the callbacks, so they are in place before
 * the owner can begin a capture. Audio runs straight from the isolation's callback into the fanout
 * and the analyzer without touching the pipeline object, while reports pass through onMain(),
 * which looks at the delegate only once it runs on the main actor. The pipeline keeps no channel
 * list or broadcasting flag of its own; that state lives in the broadcaster and the fanout.
 */
#include "transport/audio/program_audio_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/audio/host_program_audio_material_skin_analyzer.hpp"
#include "core/support/user_error_text.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/audio/program_audio_output_fanout.hpp"

namespace quorvel {
namespace {

// What a person reads of a broadcaster's report is what the status line has
// always shown: the case's own text where it has one, the system error's
// generic text for a socket's; the case name and the system's words go to
// the detail.
Failure broadcastFailure(const ProgramAudioBroadcastFailure& failure) {
    // The lambda is compiled once for each alternative of the variant, hence the compile-time
    // branch: a std::error_code brings its own category and value, while the other alternatives
    // are case enums that need CaseError around them to yield a name, number and text.
    return std::visit(
        [](const auto& value) -> Failure {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::error_code>) {
                return Failure{value.category().name(), value.value(), systemErrorText(value),
                               value.message()};
            } else {
                const CaseError<T> error(value);
                return Failure{std::string(CaseError<T>::errorName()), error.caseNumber(),
                               userErrorText(error), error.what()};
            }
        },
        failure);
}

}  // namespace

std::shared_ptr<ProgramAudioPipeline> ProgramAudioPipeline::create(Parts parts,
                                                                   MainActor& mainActor,
                                                                   const Clock& clock,
                                                                   Delegate& delegate) {
    // The constructor is private, which std::make_shared could not call, so the object is created
    // with new.
    std::shared_ptr<ProgramAudioPipeline> pipeline(
        new ProgramAudioPipeline(std::move(parts), mainActor, clock, delegate));
    // This cannot move into the constructor: weak_from_this() gives an empty pointer until a
    // shared_ptr owns the object, and every callback that reports through it would then do
    // nothing.
    pipeline->connect();
    return pipeline;
}

// The fanout is built from parts_, not from the parameter, which has been moved from by then; this
// relies on parts_ being declared before fanout_. The fanout gets no logger here, so its drops are
// counted but not logged.
ProgramAudioPipeline::ProgramAudioPipeline(Parts parts, MainActor& mainActor, const Clock& clock,
                                           Delegate& delegate)
    : parts_(std::move(parts)),
      mainActor_(mainActor),
      fanout_(std::make_shared<ProgramAudioOutputFanout>(parts_.broadcaster, parts_.localPlayback,
                                                         clock)),
      delegate_(&delegate) {}

// This only silences the reports. A running capture goes on feeding the fanout and the analyzer
// until stopCapture(), as that path does not look at the delegate.
void ProgramAudioPipeline::detach() {
    delegate_ = nullptr;
}

void ProgramAudioPipeline::onMain(std::function<void(Delegate&)> report) {
    // The delegate is checked when the task runs and not when it is posted, so a report already
    // queued when detach() is called is still suppressed. The weak pointer keeps a waiting task
    // from prolonging the pipeline's life.
    mainActor_.post([weak = weak_from_this(), report = std::move(report)] {
        auto self = weak.lock();
        if (self && self->delegate_) report(*self->delegate_);
    });
}

// The chunks stay on the capture queue: fanout, broadcaster and analyzer take
// them there. Everything else hops to the main actor.
void ProgramAudioPipeline::connect() {
    // The pipeline owns the objects that store these callbacks, so strong pointers in them would
    // form a cycle and nothing would be freed. A null analyzer gives a weak pointer that never
    // locks, which skips the analysis without a separate test.
    std::weak_ptr<ProgramAudioPipeline> weak = weak_from_this();
    std::weak_ptr<ProgramAudioOutputFanout> weakFanout = fanout_;
    std::weak_ptr<HostProgramAudioMaterialSkinAnalyzer> weakAnalyzer = parts_.analyzer;
    // The analyzer gets each chunk whether or not the fanout is broadcasting, but after deliver()
    // has returned, so the speakers' audio does not wait for the analysis.
    parts_.isolation->onAudio = [weakFanout, weakAnalyzer](const CapturedProgramAudioChunk& c) {
        if (auto fanout = weakFanout.lock()) fanout->deliver(c);
        if (auto analyzer = weakAnalyzer.lock()) analyzer->analyze(c);
    };
    parts_.isolation->onSourceFormat = [weak](const ProgramAudioSourceFormatTelemetry& format) {
        if (auto self = weak.lock()) {
            self->onMain([format](Delegate& d) { d.sourceFormatChanged(format); });
        }
    };
    parts_.isolation->onError = [weak](const Failure& failure) {
        if (auto self = weak.lock()) {
            self->onMain([failure](Delegate& d) { d.captureLost(failure); });
        }
    };
    fanout_->onError = [weak](ProgramAudioOutputFanoutError error) {
        if (auto self = weak.lock()) {
            // The error is turned into a Failure on the delivering thread, so the task posted to
            // the main actor carries a plain value of its own.
            self->onMain([failure = Failure::of(error)](Delegate& d) {
                d.presentationTimingFailed(failure);
            });
        }
    };
    parts_.broadcaster->onError = [weak](std::optional<DeviceID> receiver,
                                         ProgramAudioBroadcastFailure failure) {
        if (auto self = weak.lock()) {
            self->onMain([receiver, failure = broadcastFailure(failure)](Delegate& d) {
                d.sendFailed(receiver, failure);
            });
        }
    };
    parts_.broadcaster->onPacketDropped = [weak](DeviceID receiver) {
        if (auto self = weak.lock()) {
            self->onMain([receiver](Delegate& d) { d.packetDropped(receiver); });
        }
    };
}

// --- capture -------------------------------------------------------------------------------

void ProgramAudioPipeline::beginCapture(std::function<void(ProgramAudioIsolation::Result)> done) {
    std::weak_ptr<ProgramAudioPipeline> weak = weak_from_this();
    // The actor is captured by reference, apart from the pipeline, because the answer may come on
    // another thread after the pipeline is gone; the actor outlives both.
    MainActor& actor = mainActor_;
    parts_.isolation->beginAsync(
        [weak, &actor, done = std::move(done)](ProgramAudioIsolation::Result result) mutable {
            // Both lambdas are mutable so that `done` and the result can be moved on instead of
            // copied. Since `done` is moved out, the outer one is good for a single answer.
            actor.post([weak, done = std::move(done), result = std::move(result)]() mutable {
                auto self = weak.lock();
                // After detach() or the end of the pipeline `done` is not called at all, so a
                // caller must not rely on it for its own cleanup.
                if (self && self->delegate_) done(std::move(result));
            });
        });
}

void ProgramAudioPipeline::stopCapture() {
    parts_.isolation->stop();
}

bool ProgramAudioPipeline::isCapturing() const {
    return parts_.isolation->isActive();
}

bool ProgramAudioPipeline::captureHolds() const {
    return parts_.isolation->verifyIsolation();
}

// --- fanout --------------------------------------------------------------------------------

void ProgramAudioPipeline::setBroadcasting(bool broadcasting) {
    // The fanout passes the switch on to the broadcaster, so this one call sets both; calling the
    // broadcaster directly would leave the fanout's own flag behind.
    fanout_->setBroadcasting(broadcasting);
}

void ProgramAudioPipeline::setPresentationTiming(double leadMilliseconds,
                                                 std::optional<double> localDelayMilliseconds) {
    // The broadcaster takes whole milliseconds and the fanout the exact value: a lead of 55.2 ms
    // becomes 56 for the broadcaster and 55'200'000 ns in the fanout. Rounding up keeps the
    // broadcaster's figure from falling below the real lead.
    const double lead = std::ceil(leadMilliseconds);
    parts_.broadcaster->setPresentationLeadTime(
        static_cast<std::uint16_t>(std::clamp(lead, 0.0, 65'535.0)));
    // An absent local delay leaves the one of the current local target as it is.
    fanout_->setPresentationTiming(leadMilliseconds, localDelayMilliseconds);
}

void ProgramAudioPipeline::setLocalTarget(const Uuid& sessionID, double delayMilliseconds) {
    fanout_->setLocalTarget(sessionID, delayMilliseconds);
}

void ProgramAudioPipeline::clearLocalTarget() {
    fanout_->clearLocalTarget();
}

// --- channels ------------------------------------------------------------------------------

std::shared_ptr<ProgramAudioPacketSending> ProgramAudioPipeline::makeDatagramSender(
    const std::string& host, std::uint16_t port, ConnectionPolicy policy,
    const std::optional<NetworkInterface>& requiredInterface,
    std::optional<std::uint64_t> redundantCopyDelayMilliseconds) {
    // The sender belongs to no speaker yet; it has to be handed to addChannel() for the
    // broadcaster to use it.
    return parts_.senders->makeDatagramSender(host, port, policy, requiredInterface,
                                              redundantCopyDelayMilliseconds);
}

std::shared_ptr<ProgramAudioPacketSending> ProgramAudioPipeline::makeTunnelSender(
    USBMuxTunnel tunnel) {
    return parts_.senders->makeTunnelSender(std::move(tunnel));
}

void ProgramAudioPipeline::addChannel(const DeviceID& receiver,
                                      std::shared_ptr<ProgramAudioPacketSending> sender,
                                      const SymmetricKey& audioKey, ByteView audioSessionToken,
                                      std::uint16_t streamID, bool enabled,
                                      double delayMilliseconds) {
    // The broadcaster takes over this reference to the sender, and the pipeline keeps none.
    parts_.broadcaster->addEndpoint(receiver, std::move(sender), audioKey, audioSessionToken,
                                    streamID, enabled, delayMilliseconds);
}

bool ProgramAudioPipeline::hasChannel(const DeviceID& receiver) const {
    return parts_.broadcaster->hasEndpoint(receiver);
}

void ProgramAudioPipeline::removeChannel(const DeviceID& receiver) {
    parts_.broadcaster->removeEndpoint(receiver);
}

void ProgramAudioPipeline::removeAllChannels() {
    parts_.broadcaster->removeAllEndpoints();
}

void ProgramAudioPipeline::setChannelEnabled(const DeviceID& receiver, bool enabled) {
    // The broadcaster takes the value first and the receiver second, the reverse of this method;
    // the same holds for the delay below.
    parts_.broadcaster->setEndpointEnabled(enabled, receiver);
}

void ProgramAudioPipeline::setChannelDelay(const DeviceID& receiver, double delayMilliseconds) {
    parts_.broadcaster->setPresentationDelay(delayMilliseconds, receiver);
}

}  // namespace quorvel
