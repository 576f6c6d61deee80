/*
 * Plays sound on one paired receiver, step by step on the calling thread: it sends a control
 * message, then waits in the inbox for the answer of the right kind. The session ID, receiver ID
 * and audio token are repeated in the control messages and tie them to this run. Sound travels
 * separately, from the fanout through the broadcaster to a datagram sender aimed at the announced
 * port. The receiver has to accept the channel and acknowledge a clock calibration before the
 * first chunk goes out.
 */
#include "tools/host-cli/program_audio_demo.hpp"

#include <cmath>
#include <future>
#include <iostream>
#include <thread>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/audio/pulse_sound_server.hpp"
#include "transport/audio/mac_process_audio_isolation_guard.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/audio/program_audio_datagram_sender.hpp"
#include "transport/audio/program_audio_output_fanout.hpp"
#include "transport/audio/udp_program_audio_datagram_sink.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessage::Kind;
using namespace std::chrono_literals;

constexpr int kChunkFrames = 480;  // 10 ms
constexpr int kProbeCount = 60;    // one per 100 ms: a 6 s window fits the drift

// Builds a matcher for ControlInbox::take that looks at the kind alone, so that getIf for the same
// kind can then be used on the message.
template <Kind K>
std::function<bool(const ControlMessage&)> is() {
    return [](const ControlMessage& m) { return m.kind() == K; };
}

// Takes statuses out of the inbox until one has the wanted phase; the others are consumed and gone
// for later waits. A rejected or failed status ends the wait early, a malformed one is skipped.
// The 5 s apply to each message, so the whole wait can last longer.
std::optional<ProgramAudioStatus> waitForStatus(ControlInbox& inbox,
                                                ProgramAudioStatusPhase phase) {
    while (auto message = inbox.take(is<Kind::programAudioStatus>(), 5s)) {
        const auto& status = message->getIf<Kind::programAudioStatus>()->payload;
        try {
            status.validate();
        } catch (const ProgramAudioError&) {
            std::cout << "sound: refused a malformed status" << std::endl;
            continue;
        }
        if (status.phase == phase) return status;
        if (status.phase == ProgramAudioStatusPhase::rejected ||
            status.phase == ProgramAudioStatusPhase::failed) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// One chunk of interleaved 16-bit stereo, low byte first, hence 4 bytes a frame.
Bytes toneChunk(int chunk, double hertz) {
    Bytes pcm(kChunkFrames * 4);
    for (int f = 0; f < kChunkFrames; ++f) {
        // Time counts from the start of the tone, not of the chunk, so the sine runs on without a
        // jump at the seams: chunk 2 begins at frame 960, or 0.02 s.
        const double t = static_cast<double>(chunk * kChunkFrames + f) / 48'000.0;
        // The peak of 8000 is about a quarter of the 16-bit range, so the cast cannot overflow.
        const auto sample =
            static_cast<std::int16_t>(std::lround(8'000 * std::sin(2 * M_PI * hertz * t)));
        for (int channel = 0; channel < 2; ++channel) {
            // Both channels get the same sample. Frame 1, channel 1 lands in bytes 6 and 7.
            pcm[4 * f + 2 * channel] = static_cast<std::uint8_t>(sample & 0xFF);
            pcm[4 * f + 2 * channel + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Isolates the computer's own output (its speakers fall silent while the
// receiver plays) and sends what the isolation captures for `seconds`. The
// number of chunks sent, or none when the isolation could not begin.
std::optional<int> sendSystemSound(IoRuntime& runtime, ProgramAudioOutputFanout& fanout,
                                   const Clock& clock, double seconds) {
    // Declared ahead of the server, which uses the queue by reference, so that the queue is
    // destroyed after it.
    auto serverQueue = runtime.makeQueue("app.quorvel.audio.sound-server");
    PulseSoundServer server(*serverQueue, "Quorvel");
    auto guard = MacProcessAudioIsolationGuard::create(
        server, runtime.makeQueue("app.quorvel.audio.process-tap-startup"),
        runtime.makeQueue("app.quorvel.audio.process-tap"), clock,
        SoundServerRecoveryStore(SoundServerRecoveryStore::defaultPath("output-isolation.json")));
    // Atomic because the audio callback counts while this thread sleeps.
    std::atomic<int> delivered{0};
    guard->onAudio = [&](const CapturedProgramAudioChunk& chunk) {
        fanout.deliver(chunk);
        ++delivered;
    };
    guard->onError = [](const Failure& failure) {
        std::cout << "sound: " << failure.userText << std::endl;
    };
    // The connection reports its first snapshot on its own time.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Running out of time is not an error here: the isolation is begun either way, and its result
    // decides.
    while (!server.snapshot() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Turns the callback into a blocking wait. It has no time limit and relies on beginAsync
    // reporting a result.
    std::promise<MacProcessAudioIsolationGuard::Result> begun;
    guard->beginAsync([&begun](MacProcessAudioIsolationGuard::Result result) {
        begun.set_value(std::move(result));
    });
    auto result = begun.get_future().get();
    if (auto* failure = std::get_if<Failure>(&result)) {
        std::cout << "sound: the system sound cannot be isolated: " << failure->userText
                  << std::endl;
        return std::nullopt;
    }
    std::cout << "sound: the computer's own output is isolated; sending its sound" << std::endl;
    // Capture goes on through the callback while this thread sleeps, so `seconds` is elapsed time
    // and the chunk count is whatever arrived in it.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The guard is stopped and released while `delivered`, which its audio callback holds by
    // reference, still exists.
    guard->stop();
    guard.reset();
    return delivered.load();
}

}  // namespace

void ControlInbox::push(ControlMessage message) {
    {
        std::lock_guard guard(lock_);
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so that a woken taker does not block on it at once. All
    // takers are woken, as each may want a different message.
    arrived_.notify_all();
}

// Scans from the oldest message and leaves those that do not match in place and in order for later
// calls. `matches` runs with the lock held, so it must not call back into the inbox.
std::optional<ControlMessage> ControlInbox::take(
    const std::function<bool(const ControlMessage&)>& matches, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // One deadline for the whole call: unrelated messages that keep arriving do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (matches(*it)) {
                ControlMessage found = std::move(*it);
                messages_.erase(it);
                return found;
            }
        }
        // Waiting releases the lock so that push can get in. Any wake-up, even a spurious one,
        // leads to a new scan from the front.
        if (arrived_.wait_until(guard, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

// Blocks the caller for the whole leg. It must not run on the thread that fills `inbox`, or its
// waits would time out with the answers still undelivered.
bool runProgramAudioDemo(IoRuntime& runtime, const PairedPeer& peer, ControlInbox& inbox,
                         const std::function<void(ControlMessage)>& send,
                         const ProgramAudioDemoOptions& options) {
    const SystemClock clock;
    // The readiness may already be waiting in the inbox, in which case this returns at once.
    auto readyMessage = inbox.take(is<Kind::programAudioReady>(), 10s);
    if (!readyMessage) {
        std::cout << "sound: the receiver announced no program-audio channel" << std::endl;
        return false;
    }
    const auto ready = *readyMessage->getIf<Kind::programAudioReady>();
    // The token and port are used for everything that follows, so a readiness for another
    // receiver, a token that is not 16 bytes or a port of 0 ends the leg here.
    if (ready.receiver != peer.id || ready.audioSessionToken.size() != 16 || ready.audioPort == 0) {
        std::cout << "sound: refused a readiness that does not name this receiver" << std::endl;
        return false;
    }
    const Uuid session = Uuid::random();
    const std::uint16_t streamID = 1;
    ProgramAudioConfiguration configuration{
        session, peer.id, ready.audioSessionToken, streamID, {1.0, 1.0}, 1.0, 35, {}, {}, {},
        {},      0};
    configuration.validate();
    send(ControlMessage::make<Kind::programAudio>(
        ProgramAudioControl{ProgramAudioControl::Start{configuration}}));
    if (!waitForStatus(inbox, ProgramAudioStatusPhase::ready)) {
        std::cout << "sound: the receiver did not accept the channel" << std::endl;
        return false;
    }

    ClockSynchronizationService clocks(ClockSynchronizationConfiguration::programAudioClock());
    clocks.beginSession(peer.id, session, ClockSynchronizationTrigger::initialConnection,
                        clock.uptimeNanoseconds());
    // One probe is in flight at a time. With quick replies the 60 rounds take a little over 6 s;
    // with none, each round waits 1 s plus the pause, about 66 s in all.
    for (int round = 0; round < kProbeCount; ++round) {
        // The send time is stamped right before the message goes out, because a delay in between
        // would count as travel time.
        const auto ticket = clocks.issueProbe(peer.id, session, clock.uptimeNanoseconds());
        send(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::ClockProbe{
                {session, peer.id, ready.audioSessionToken, ticket.generation, ticket.sequence,
                 ticket.hostSentNanoseconds}}}));
        if (auto reply = inbox.take(is<Kind::programAudioClockReply>(), 1s)) {
            // Read before the reply is checked, so that the checking does not lengthen the
            // measured round trip.
            const std::uint64_t receivedAt = clock.uptimeNanoseconds();
            const auto& r = reply->getIf<Kind::programAudioClockReply>()->payload;
            try {
                r.validate();
                if (r.receiverID == peer.id && r.sessionID == session &&
                    r.audioSessionToken == ready.audioSessionToken) {
                    // Passes on the sequence and generation from the reply itself, since the reply
                    // may answer an earlier probe whose wait ran out.
                    clocks.recordReply(peer.id, session, r.clockGeneration, r.sequence,
                                       r.hostSentNanoseconds, r.receiverReceivedNanoseconds,
                                       r.receiverSentNanoseconds, receivedAt);
                }
            } catch (const std::exception& error) {
                // A bad reply costs one round; the fit can still come from the others.
                std::cout << "sound: refused a clock reply: " << error.what() << std::endl;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto update = clocks.pendingCalibration(peer.id, session);
    if (!update) {
        std::cout << "sound: the clock could not be fitted" << std::endl;
        return false;
    }
    ProgramAudioClockCalibration calibration{
        session,        peer.id, ready.audioSessionToken, update->generation, update->calibrationID,
        update->mapping};
    calibration.validate();
    send(ControlMessage::make<Kind::programAudio>(
        ProgramAudioControl{ProgramAudioControl::ClockCalibration{calibration}}));
    const auto synchronized = waitForStatus(inbox, ProgramAudioStatusPhase::synchronized);
    // The status must name the calibration just sent; an acknowledgement of another one does not
    // count.
    if (!synchronized || synchronized->clockCalibrationID != update->calibrationID) {
        std::cout << "sound: the receiver did not acknowledge the calibration" << std::endl;
        return false;
    }
    clocks.acknowledgeCalibration(peer.id, session, *synchronized->clockGeneration,
                                  *synchronized->clockCalibrationID);
    // Nanoseconds divided by a million give milliseconds: an offset of 2,500,000 ns prints as
    // +2.500 ms.
    std::printf(
        "sound: clock synchronized: offset %+.3f ms, drift %+.1f ppm, uncertainty %.3f ms\n",
        static_cast<double>(update->estimate.offsetNanoseconds) / 1e6,
        update->estimate.driftPartsPerMillion, update->mapping.uncertaintyMilliseconds);

    auto broadcaster =
        ProgramAudioBroadcaster::create(runtime.makeQueue("app.quorvel.audio.broadcast"), clock);
    // Errors do not stop the playing; they are counted, and a count above zero makes the result
    // false at the end.
    std::atomic<int> failures{0};
    broadcaster->onError = [&failures](std::optional<DeviceID>, ProgramAudioBroadcastFailure) {
        ++failures;
    };
    auto sink = std::make_shared<UdpProgramAudioDatagramSink>(
        runtime.context(), options.receiverAddress, ready.audioPort,
        TransportParameters::interactiveVoiceUDP(ConnectionPolicy::automatic));
    auto sender =
        ProgramAudioDatagramSender::create(runtime.makeQueue("app.quorvel.audio.sender"), sink, 40);
    // The token and stream ID are the same as in the configuration sent with the start, and the
    // key comes from this pairing.
    broadcaster->addEndpoint(peer.id, sender, peer.sessionKeys.hostToReceiverAudio,
                             ready.audioSessionToken, streamID, true, 0);
    ProgramAudioOutputFanout fanout(broadcaster, nullptr, clock);
    fanout.setBroadcasting(true);

    // A hundred 10 ms chunks a second, so 3 s make 300. Rounding matters: 0.29 * 100 falls just
    // below 29 in floating point and would be cut to 28.
    int chunks = static_cast<int>(std::lround(options.toneSeconds * 100));
    if (options.systemSound) {
        auto captured = sendSystemSound(runtime, fanout, clock, options.toneSeconds);
        if (!captured) return false;
        chunks = *captured;
    } else {
        // Each chunk is due at a fixed time from the start, so the time spent making and
        // delivering chunks does not add up to a slower stream.
        auto next = std::chrono::steady_clock::now();
        for (int c = 0; c < chunks; ++c) {
            fanout.deliver(CapturedProgramAudioChunk::make(
                toneChunk(c, options.toneHertz), kChunkFrames, clock.uptimeNanoseconds()));
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }
    // Leaves the last chunks 200 ms to go out before the endpoint is removed.
    std::this_thread::sleep_for(200ms);
    fanout.setBroadcasting(false);
    broadcaster->removeAllEndpoints();
    broadcaster->hasEndpoint(peer.id);
    send(ControlMessage::make<Kind::programAudio>(
        ProgramAudioControl{ProgramAudioControl::Stop{session, peer.id, ready.audioSessionToken}}));
    // The answer is not checked: a missing one costs some waiting but does not change the result.
    waitForStatus(inbox, ProgramAudioStatusPhase::stopped);
    const auto drops = fanout.dropCounts();
    std::printf(
        "sound: sent %d chunks (%d blocks, %llu datagrams with copies), %llu lost to a "
        "full socket, %llu chunks dropped late, %d send errors\n",
        chunks, chunks * 2, static_cast<unsigned long long>(sender->sentDatagramCount()),
        static_cast<unsigned long long>(sender->lostDatagramCount()),
        static_cast<unsigned long long>(drops.stale + drops.underTenMillisecondsAhead +
                                        drops.presentationTimeOverflow),
        failures.load());
    // Lost datagrams and late chunks are printed but do not count as failure; send errors do.
    return failures.load() == 0;
}

}  // namespace quorvel
