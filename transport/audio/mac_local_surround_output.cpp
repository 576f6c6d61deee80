/*
 * Plays one silent buffer aimed at a chosen time and measures when it ended. begin() opens the
 * stream, fills it and uncorks it, poll() reads its position until the buffer has played or the
 * deadline passes, and finish() confirms that the output is still the same before it gives the
 * result. The state of a run travels in a shared Probe from step to step, and the stream is
 * released before `done` is called.
 */
#include "transport/audio/mac_local_surround_output.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace quorvel {
namespace {

using E = MacLocalSurroundFeasibilityErrorCase;
namespace Policy = MacLocalSilentSchedulingProbePolicy;

}  // namespace

// One run's state. The pending poll task owns it, so when the output object is gone by the time
// that task runs, the probe ends without a call to `done`.
struct MacLocalSurroundOutput::Probe {
    std::function<void(Result)> done;
    MacLocalOutputRouteSnapshot route;
    std::unique_ptr<SoundPlaybackStream> stream;
    std::uint64_t target = 0;
    std::uint64_t deadline = 0;
    std::uint64_t bufferNanoseconds = 0;
    std::uint32_t frames = 0;
};

std::shared_ptr<MacLocalSurroundOutput> MacLocalSurroundOutput::create(
    SoundServer& server, std::shared_ptr<TaskRunner> queue) {
    return std::shared_ptr<MacLocalSurroundOutput>(
        new MacLocalSurroundOutput(server, std::move(queue)));
}

MacLocalSurroundOutput::MacLocalSurroundOutput(SoundServer& server,
                                               std::shared_ptr<TaskRunner> queue)
    : server_(server), queue_(std::move(queue)), inspector_(server) {}

void MacLocalSurroundOutput::probeSilentScheduling(double lead, double duration,
                                                   std::function<void(Result)> done) {
    queue_->post([weak = weak_from_this(), lead, duration, done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->begin(lead, duration, std::move(done));
    });
}

void MacLocalSurroundOutput::begin(double lead, double duration, std::function<void(Result)> done) {
    auto probe = std::make_shared<Probe>();
    probe->done = std::move(done);
    try {
        Policy::validate(lead, duration);
        // The route comes first because the frame count and the stream's rate both derive from its
        // sample rate.
        probe->route = inspector_.currentRoute(queue_->now());
        probe->frames = Policy::silentFrameCount(duration, probe->route.sampleRate);
        SoundPlaybackStreamRequest request;
        request.sink = MacLocalOutputRouteInspector::sinkIndex(probe->route);
        request.streamName = "Quorvel Scheduling Probe";
        request.sampleRate = static_cast<std::uint32_t>(std::lround(probe->route.sampleRate));
        request.channelCount = 1;
        request.volume = 0;
        // Both callbacks stay empty because poll() asks the stream for its position itself.
        probe->stream = server_.openPlaybackStream(request, *queue_, {}, {});
        if (!probe->stream) throw MacLocalSurroundFeasibilityError(E::audioEngineUnavailable);

        // Read after the stream is open, so the time spent opening it doesn't shorten the lead.
        const std::uint64_t now = queue_->now();
        const std::uint64_t leadNs = Policy::leadNanoseconds(lead);
        probe->bufferNanoseconds =
            Policy::bufferNanoseconds(probe->frames, probe->route.sampleRate);
        // Compared by subtraction, since now + leadNs could wrap and put the target in the past.
        if (now > std::numeric_limits<std::uint64_t>::max() - leadNs) {
            throw MacLocalSurroundFeasibilityError(E::audioEngineUnavailable);
        }
        probe->target = now + leadNs;
        probe->deadline = now + Policy::waitNanoseconds(lead);
        const SoundPlaybackPosition position = probe->stream->position();
        // A fresh stream may have no latency reading yet; the route's latency, turned from
        // milliseconds into nanoseconds, stands in for it.
        const std::int64_t latency = position.latencyNanoseconds.value_or(
            std::llround(probe->route.outputLatencyMilliseconds() * 1e6));
        // Silence fills the part of the lead that the latency doesn't cover. A lead of 100 ms with
        // 20 ms latency leaves 80 ms, which is 3,840 frames at 48,000 Hz. A latency longer than
        // the lead gives zero, and the buffer follows at once.
        const auto silence = std::max<std::int64_t>(
            std::llround(static_cast<double>(static_cast<std::int64_t>(leadNs) - latency) *
                         probe->route.sampleRate / 1e9),
            0);
        // The stream is mono, so one float is one frame.
        const std::vector<float> zeros(static_cast<std::size_t>(silence) + probe->frames, 0.0f);
        if (probe->stream->write(zeros) != 0) {
            throw MacLocalSurroundFeasibilityError(E::audioEngineUnavailable);
        }
        // Uncorked only after everything is written, so playback doesn't begin with an empty
        // stream.
        probe->stream->setCorked(false);
    } catch (const MacLocalSurroundFeasibilityError& error) {
        probe->stream.reset();
        probe->done(error);
        return;
    }
    poll(std::move(probe));
}

void MacLocalSurroundOutput::poll(std::shared_ptr<Probe> probe) {
    const SoundPlaybackPosition position = probe->stream->position();
    // Nothing is written after the buffer, so its last frame sounds when the
    // latency of a frame written now has run out.
    if (position.latencyNanoseconds && *position.latencyNanoseconds <= 0) {
        // The latency is zero or negative here, hence the signed sum: measured at 1,000 ms with a
        // latency of -2 ms, the last frame sounded at 998 ms. This removes the delay that polling
        // adds.
        const auto completedAt =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(position.measuredAtNanoseconds) +
                                       *position.latencyNanoseconds);
        finish(std::move(probe), completedAt);
        return;
    }
    // Checked after the position, so a buffer that has finished counts even when this poll runs
    // past the deadline. A stream that gives no latency ends here too.
    if (queue_->now() >= probe->deadline) {
        probe->stream.reset();
        probe->done(MacLocalSurroundFeasibilityError(E::schedulingProbeTimedOut));
        return;
    }
    queue_->postDelayed(std::chrono::nanoseconds(pollNanoseconds),
                        [weak = weak_from_this(), probe = std::move(probe)]() mutable {
                            if (auto self = weak.lock()) self->poll(std::move(probe));
                        });
}

void MacLocalSurroundOutput::finish(std::shared_ptr<Probe> probe, std::uint64_t completedAt) {
    probe->stream.reset();
    try {
        const auto again = inspector_.currentRoute(queue_->now());
        // Written as a negated comparison so that a rate that isn't a number also counts as a
        // changed route.
        if (again.deviceID != probe->route.deviceID ||
            !(std::fabs(again.sampleRate - probe->route.sampleRate) < 1)) {
            throw MacLocalSurroundFeasibilityError(E::outputRouteChanged);
        }
    } catch (const MacLocalSurroundFeasibilityError& error) {
        probe->done(error);
        return;
    }
    probe->done(Policy::result(probe->route, probe->target, completedAt, probe->bufferNanoseconds,
                               probe->frames));
}

}  // namespace quorvel
