/*
 * Takes other programs' sound off the user's output by putting it on two private null sinks, whose
 * monitors are recorded, stamped, mixed and handed to `onAudio`. A start loads both sinks, waits
 * until the server lists them, opens the taps, makes one sink the default for new streams, moves
 * the running streams to the other and verifies the result. These steps run on `startupQueue_`,
 * driven by replies and change notices, while recorded fragments are handled through
 * `captureQueue_`. `stateLock_` guards the attempt, the active state, the recovery record and a
 * generation number, which rises when an isolation ends so that late callbacks can tell they are
 * outdated. The record is stored as the start proceeds, so the next start can undo what a crash
 * left behind.
 */
#include "transport/audio/mac_process_audio_isolation_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "transport/audio/mac_local_output_route_inspector.hpp"

namespace quorvel {
namespace {

using Case = MacProcessAudioIsolationErrorCase;
using Tap = ProgramAudioTapMixer::Tap;

// Bounds the whole start, not one step: the timer is set once, before the sinks load, and
// cancelled when the attempt finishes or is abandoned.
constexpr std::chrono::seconds kStepBound{5};
// The server's "no such entity", for a tap whose source vanished as it opened.
constexpr int kSourceUnavailable = 5;

// Written by `startCancelledFailure` and compared by `isStartCancelled`, so both must keep using
// this one constant.
constexpr std::string_view kCancelledDomain = "OperationCancelledError";

// Drops the hyphens of the UUID, so a 36-character UUID adds 32 hex digits after the prefix. The
// second sink's name is this one plus "_new".
std::string sinkNameFor(const Uuid& uuid) {
    std::string name = "quorvel_isolation_";
    for (char ch : uuid.lowercasedString()) {
        if (ch != '-') name += ch;
    }
    return name;
}

// The property's presence is enough, whatever its value: an earlier run's sinks carry a different
// UUID and must still be found.
bool ownsIsolationProperty(const SoundServerSink& sink) {
    return sink.properties.count(MacProcessAudioIsolationGuard::uuidProperty) != 0;
}

// What the server lets a sink be named, and so what may stand in a module's
// argument unquoted.
bool isPlainSinkName(const std::string& name) {
    // The empty name needs its own test, because `all_of` is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

// The status reaches the failure's detail only for cases that carry one; for the others the detail
// is empty and a status passed in is not shown there.
Failure isolationFailure(MacProcessAudioIsolationErrorCase errorCase, std::int32_t status) {
    const MacProcessAudioIsolationError error(errorCase, status);
    return Failure::make(CaseError<Case>::errorName(), static_cast<int>(errorCase),
                         error.description(),
                         MacProcessAudioIsolationError::carriesStatus(errorCase)
                             ? "sound server status " + std::to_string(error.status())
                             : std::string());
}

// The domain is overwritten after the conversion, so that a cancelled start is recognised by it
// and not mistaken for a start that went wrong.
Failure startCancelledFailure() {
    Failure failure = Failure::ofException(OperationCancelledError());
    failure.domain = kCancelledDomain;
    return failure;
}

bool isStartCancelled(const Failure& failure) {
    return failure.domain == kCancelledDomain;
}

// One start under way. The pending callbacks share it, so it outlives the step that made it. Its
// phase and counters have no lock of their own and are changed on the startup queue, which is why
// server replies are posted there first. `over` is final: replies that arrive later check for it
// and leave the attempt alone.
struct MacProcessAudioIsolationGuard::Attempt {
    enum class Phase { loadingModule, waitingForSink, moving, verifying, over };
    // The guard's number when the attempt began; if the guard's has moved on since, a stop
    // overtook this start.
    std::uint64_t generation = 0;
    std::function<void(Result)> done;
    Active state;
    Phase phase = Phase::loadingModule;
    int pendingLoads = 0;
    int pendingMoves = 0;
    TaskHandle timeout;
};

// The change handler is added after construction because it needs a weak pointer to the finished
// object. Both it and the task it posts hold only that weak pointer, so a registered handler does
// not keep the guard alive.
std::shared_ptr<MacProcessAudioIsolationGuard> MacProcessAudioIsolationGuard::create(
    SoundServer& server, std::shared_ptr<TaskRunner> startupQueue,
    std::shared_ptr<TaskRunner> captureQueue, const Clock& clock, SoundServerRecoveryStore store) {
    std::shared_ptr<MacProcessAudioIsolationGuard> guard(new MacProcessAudioIsolationGuard(
        server, std::move(startupQueue), std::move(captureQueue), clock, std::move(store)));
    std::weak_ptr<MacProcessAudioIsolationGuard> weak = guard;
    guard->changeHandler_ = server.addChangeHandler([weak] {
        if (auto self = weak.lock()) {
            self->startupQueue_->post([weak] {
                if (auto again = weak.lock()) again->onServerChange();
            });
        }
    });
    return guard;
}

MacProcessAudioIsolationGuard::MacProcessAudioIsolationGuard(
    SoundServer& server, std::shared_ptr<TaskRunner> startupQueue,
    std::shared_ptr<TaskRunner> captureQueue, const Clock& clock, SoundServerRecoveryStore store)
    : server_(server),
      startupQueue_(std::move(startupQueue)),
      captureQueue_(std::move(captureQueue)),
      clock_(clock),
      store_(std::move(store)) {}

MacProcessAudioIsolationGuard::~MacProcessAudioIsolationGuard() {
    server_.removeChangeHandler(changeHandler_);
    stop();
}

// Compares the number taken at the start with the current one. `stop` raises the current one even
// when nothing is active yet, and that is how it cancels a start.
bool MacProcessAudioIsolationGuard::isStale(const Attempt& attempt) const {
    std::lock_guard lock(stateLock_);
    return generation_ != attempt.generation;
}

bool MacProcessAudioIsolationGuard::isActive() const {
    std::lock_guard lock(stateLock_);
    return active_.has_value();
}

// Called with `stateLock_` released, so a handler can ask `isActive()` without waiting on a lock
// its own thread holds.
void MacProcessAudioIsolationGuard::report(const Failure& failure) {
    if (onError) onError(failure);
}

// The client index matches streams on this server connection, the process ID those this process
// opened over another one. Moving our own playback to a null sink would silence it and record it
// back.
bool MacProcessAudioIsolationGuard::isExcluded(const SoundServerSinkInput& input,
                                               std::uint32_t ownClient) const {
    return input.client == ownClient || input.processID == ::getpid();
}

// Returns at once; `done` is called on the startup queue. If the guard is destroyed before the
// task runs, `done` is not called.
void MacProcessAudioIsolationGuard::beginAsync(std::function<void(Result)> done) {
    startupQueue_->post([weak = weak_from_this(), done = std::move(done)]() mutable {
        if (auto self = weak.lock()) self->startSequence(std::move(done));
    });
}

void MacProcessAudioIsolationGuard::startSequence(std::function<void(Result)> done) {
    std::optional<Active> current;
    {
        std::lock_guard lock(stateLock_);
        if (attempt_) {
            // One start at a time: this one runs when the one under way ends.
            auto waiting = attempt_->done;
            // Wraps the callback instead of keeping a list. With A under way, B and then C
            // arriving, the end of A reports A's result, starts B, then starts C; if B is itself
            // still under way by then, C is wrapped behind B in the same manner.
            attempt_->done = [weak = weak_from_this(), waiting,
                              done = std::move(done)](Result result) mutable {
                waiting(std::move(result));
                if (auto self = weak.lock()) self->startSequence(std::move(done));
            };
            return;
        }
        current = active_;
    }
    // A start on top of a working isolation returns the existing snapshot. If the isolation no
    // longer verifies, it is torn down and this start fails; the caller has to start again to get
    // a new one.
    if (current) {
        if (verifyIsolation()) return done(current->snapshot);
        stop();
        return done(isolationFailure(Case::tapVerificationFailed));
    }
    const auto snapshot = server_.snapshot();
    MacLocalOutputRouteSnapshot route;
    try {
        if (!snapshot) {
            throw MacLocalSurroundFeasibilityError(
                MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
        }
        // Must come before `record_` is saved below, since that overwrites the stored record this
        // call reads. The snapshot was taken earlier and still lists the leftovers, which is why
        // the output is looked up with `outputSink()` further down.
        recoverLeftovers(*snapshot);
        route = routeOfDefaultSink(*snapshot, clock_.uptimeNanoseconds());
    } catch (const MacLocalSurroundFeasibilityError& error) {
        return done(Failure::of(error));
    } catch (const std::exception& error) {
        return done(Failure::ofException(error));
    }
    // `isExcluded` needs this index to recognise our own streams, so the start ends here without
    // it.
    if (snapshot->ownClientIndex == kNoSoundServerIndex) {
        return done(isolationFailure(Case::processObjectUnavailable));
    }

    auto attempt = std::make_shared<Attempt>();
    attempt->done = std::move(done);
    // Ties everything to this attempt: the sink names are built from it, `verify` compares it with
    // the sinks' property, and recovery looks for it in a module's argument.
    attempt->state.snapshot.tapUUID = Uuid::random();
    attempt->state.snapshot.excludedProcessObjectID = snapshot->ownClientIndex;
    attempt->state.snapshot.outputDeviceID = route.deviceID;
    attempt->state.sinkName = sinkNameFor(attempt->state.snapshot.tapUUID);
    attempt->state.newProgramsSinkName = attempt->state.sinkName + "_new";
    // Not the default itself when a crashed host's private sink still holds it.
    const SoundServerSink* output = snapshot->outputSink();
    attempt->state.outputSinkName = output ? output->name : snapshot->defaultSinkName;
    // Nothing has been loaded yet, so `done` is called directly; from the first load on, failures
    // go through `abandon`, which also undoes.
    if (!isPlainSinkName(attempt->state.outputSinkName)) {
        return done(isolationFailure(Case::aggregateDeviceCreationFailed));
    }
    {
        // The number is read and the attempt published under one lock, so a stop from here on
        // makes the attempt stale. The record is stored before the first load: a crash between the
        // request and its reply still leaves the UUID and sink name behind.
        std::lock_guard lock(stateLock_);
        attempt->generation = generation_;
        attempt_ = attempt;
        record_ = {};
        record_.isolationUUID = attempt->state.snapshot.tapUUID;
        record_.isolationSinkName = attempt->state.sinkName;
        store_.save(record_);
    }
    attempt->timeout = startupQueue_->postDelayed(kStepBound, [weak = weak_from_this(), attempt] {
        if (auto self = weak.lock()) {
            if (attempt->phase != Attempt::Phase::over) {
                self->abandon(attempt, isolationFailure(Case::tapVerificationFailed));
            }
        }
    });

    // Covers both loads before either is requested. The first reply brings it to 1 and waits; the
    // second brings it to 0 and moves the attempt on, in whichever order the two sinks load.
    attempt->pendingLoads = 2;
    loadSink(attempt, Tap::leading);
    loadSink(attempt, Tap::joining);
}

// Loads one null sink and handles its reply. The argument marks the sink with the attempt's UUID
// and names the output it stands in for, so a later run can recognise the sink and the default can
// be given back.
void MacProcessAudioIsolationGuard::loadSink(std::shared_ptr<Attempt> attempt, Tap tap) {
    const bool newPrograms = tap == Tap::joining;
    const std::string& name =
        newPrograms ? attempt->state.newProgramsSinkName : attempt->state.sinkName;
    // Only the sink new programs start on goes without rewinds.
    const std::string argument =
        "sink_name=" + name + " rate=48000 channels=2 format=s16le " +
        (newPrograms ? "norewinds=1 " : "") + "sink_properties='device.description=\"" +
        aggregateDeviceName + "\" " + uuidProperty + "=" +
        attempt->state.snapshot.tapUUID.uuidString() + " " + kSoundServerStandInProperty + "=" +
        attempt->state.outputSinkName + "'";
    server_.loadModule(
        "module-null-sink", argument,
        [weak = weak_from_this(), attempt, newPrograms](std::optional<std::uint32_t> index,
                                                        int error) {
            auto self = weak.lock();
            if (!self) return;
            // The reply is carried over to the startup queue, where the phase and the counters may
            // be touched.
            self->startupQueue_->post([weak, attempt, newPrograms, index, error] {
                auto guard = weak.lock();
                if (!guard) return;
                // `undo` could not unload this module, because its index only arrives now, so it
                // is unloaded here.
                if (attempt->phase == Attempt::Phase::over) {
                    // The attempt was undone while this sink loaded.
                    if (index) guard->server_.unloadModule(*index, {});
                    return;
                }
                if (!index) {
                    return guard->abandon(
                        attempt, isolationFailure(Case::aggregateDeviceCreationFailed, error));
                }
                (newPrograms ? attempt->state.newProgramsModule : attempt->state.module) = *index;
                {
                    // Stored as soon as each index is known, so a crash before the other sink
                    // loads still leaves this module findable. `undo` reads the same entry.
                    std::lock_guard lock(guard->stateLock_);
                    (newPrograms ? guard->record_.newProgramsModule
                                 : guard->record_.isolationModule) = *index;
                    guard->store_.save(guard->record_);
                }
                if (--attempt->pendingLoads > 0) return;
                // The sinks may already be listed, so they are looked for at once; if they are
                // not, `onServerChange` looks again at the next change.
                attempt->phase = Attempt::Phase::waitingForSink;
                guard->afterModuleLoaded(attempt);
            });
        });
}

// Cleans up after a run that ended without `undo`. The leftovers are collected first, then the
// default is given back, the streams are returned, and the modules are unloaded last. The sets
// keep a module found by several routes from being unloaded twice.
void MacProcessAudioIsolationGuard::recoverLeftovers(const SoundServerSnapshot& snapshot) {
    const SoundServerRecoveryRecord left = store_.load();
    std::set<std::uint32_t> leftoverSinks;
    std::set<std::uint32_t> leftoverModules;
    for (const auto& sink : snapshot.sinks) {
        // The record holds only the first sink's name; the second sink is found by its property.
        const bool named = !left.isolationSinkName.empty() && sink.name == left.isolationSinkName;
        if (ownsIsolationProperty(sink) || named) {
            leftoverSinks.insert(sink.index);
            if (sink.ownerModule != kNoSoundServerIndex) leftoverModules.insert(sink.ownerModule);
        }
    }
    // A recorded index alone is not enough, since a restarted server can give the same number to
    // another module. If 31 was recorded and module 31 is now something else, its argument lacks
    // the UUID and it stays loaded.
    for (const auto& leftModule : {left.isolationModule, left.newProgramsModule}) {
        if (!leftModule || !left.isolationUUID) continue;
        for (const auto& module : snapshot.modules) {
            if (module.index == *leftModule &&
                module.argument.find(left.isolationUUID->uuidString()) != std::string::npos) {
                leftoverModules.insert(module.index);
            }
        }
    }
    // A leftover that holds the default gives it back to the output it held it for.
    if (const auto* held = snapshot.defaultSink(); held && leftoverSinks.count(held->index)) {
        if (const auto* output = snapshot.outputSink(); output && output != held) {
            server_.setDefaultSink(output->name, {});
        }
    }
    for (const auto& moved : left.movedStreams) {
        const auto* original = snapshot.sinkNamed(moved.originalSinkName);
        for (const auto& input : snapshot.sinkInputs) {
            // Only a stream still on a leftover sink goes back; one that has been moved elsewhere
            // since stays where it is. Without its original sink it is left to the unload below.
            if (input.index == moved.sinkInput && leftoverSinks.count(input.sink) && original) {
                server_.moveSinkInput(input.index, original->index, {});
            }
        }
    }
    // Unloading moves whatever is still on a leftover sink to the default.
    for (auto module : leftoverModules) server_.unloadModule(module, {});
    if (!left.isEmpty()) store_.clear();
}

// May run many times for one attempt. Until both sinks are listed it returns and waits for the
// next change, with the attempt's timer as the limit; once they are, the phase moves on and later
// calls do nothing.
void MacProcessAudioIsolationGuard::afterModuleLoaded(std::shared_ptr<Attempt> attempt) {
    if (attempt->phase != Attempt::Phase::waitingForSink) return;
    const auto snapshot = server_.snapshot();
    if (!snapshot) return abandon(attempt, isolationFailure(Case::tapVerificationFailed));
    const SoundServerSink* moved = nullptr;
    const SoundServerSink* newPrograms = nullptr;
    for (const auto& sink : snapshot->sinks) {
        if (sink.ownerModule == attempt->state.module) moved = &sink;
        if (sink.ownerModule == attempt->state.newProgramsModule) newPrograms = &sink;
    }
    if (moved == nullptr || newPrograms == nullptr) return;
    attempt->state.sink = moved->index;
    // The index plus one, so sink 0 is reported as device 1 and not as 0.
    attempt->state.snapshot.aggregateDeviceID = moved->index + 1;
    attempt->state.newProgramsSink = newPrograms->index;
    attempt->phase = Attempt::Phase::moving;
    openTapAndMove(attempt);
}

// Records the sink's monitor, the source that carries what is played to it. The callbacks hold the
// generation and a weak guard but not the attempt, so they do not keep the stream open, and what
// they deliver after a stop is dropped by its number.
std::shared_ptr<SoundRecordStream> MacProcessAudioIsolationGuard::openTap(const Attempt& attempt,
                                                                          Tap tap) {
    SoundRecordStreamRequest request;
    request.sourceName =
        (tap == Tap::joining ? attempt.state.newProgramsSinkName : attempt.state.sinkName) +
        ".monitor";
    request.streamName = tapName;
    request.properties[uuidProperty] = attempt.state.snapshot.tapUUID.uuidString();
    const std::uint64_t generation = attempt.generation;
    std::weak_ptr<MacProcessAudioIsolationGuard> weak = weak_from_this();
    return server_.openRecordStream(
        request, *captureQueue_,
        [weak, generation, tap](SoundCaptureFragment fragment) {
            if (auto self = weak.lock()) self->handleFragment(generation, tap, fragment);
        },
        [weak, generation](int error) {
            if (auto self = weak.lock()) self->handleTapFailure(generation, error);
        });
}

void MacProcessAudioIsolationGuard::openTapAndMove(std::shared_ptr<Attempt> attempt) {
    // A stop may have come while the sinks loaded; the attempt then undoes itself here, before the
    // default or any stream is touched.
    if (isStale(*attempt)) {
        return abandon(attempt, startCancelledFailure());
    }
    attempt->state.stream = openTap(*attempt, Tap::leading);
    attempt->state.newProgramsStream = openTap(*attempt, Tap::joining);
    if (!attempt->state.stream || !attempt->state.newProgramsStream)
        return abandon(attempt, isolationFailure(Case::tapCreationFailed, kSourceUnavailable));
    const std::uint64_t generation = attempt->generation;
    // From here on a program that starts plays on the new programs' sink
    // from its first sample: a stream that starts on the user's output
    // sounds there for the few milliseconds until it is moved, and the move
    // hands its buffer over as it stood on the old sink. The server takes
    // requests in order, so the taps record before the first such stream
    // plays.
    attempt->state.holdsDefault = true;
    // Only an error is acted on. Success needs no reply, because `verify` waits until the server
    // names this sink as the default.
    server_.setDefaultSink(attempt->state.newProgramsSinkName, [weak = weak_from_this(),
                                                                attempt](int error) {
        if (error == 0) return;
        if (auto self = weak.lock()) {
            self->startupQueue_->post([weak, attempt, error] {
                if (auto guard = weak.lock()) {
                    guard->abandon(attempt, isolationFailure(Case::tapVerificationFailed, error));
                }
            });
        }
    });
    // Taken afresh, since streams may have started or ended since the snapshot that showed the
    // sinks.
    const auto snapshot = server_.snapshot();
    if (!snapshot) return abandon(attempt, isolationFailure(Case::tapVerificationFailed));
    moveForeignStreams(attempt, *snapshot, generation);
    // With nothing to move, no reply would come to advance the phase, so verification begins
    // directly.
    if (attempt->pendingMoves == 0) {
        attempt->phase = Attempt::Phase::verifying;
        awaitVerified(attempt);
    }
}

// Sends other programs' streams to the first sink, for a start when `attempt` is set and otherwise
// for the active isolation of that generation. Each input index is asked to move once at most, so
// a refused move is not repeated at every server change.
void MacProcessAudioIsolationGuard::moveForeignStreams(std::shared_ptr<Attempt> attempt,
                                                       const SoundServerSnapshot& snapshot,
                                                       std::uint64_t generation) {
    std::vector<SoundServerRecoveryRecord::MovedStream> moves;
    std::uint32_t target = 0;
    {
        std::lock_guard lock(stateLock_);
        Active* state = attempt ? &attempt->state
                                : (active_ && generation_ == generation ? &*active_ : nullptr);
        if (state == nullptr) return;
        // Copied out because `state` may point into `active_`, which a stop on another thread can
        // clear once the lock is released.
        target = state->sink;
        for (const auto& input : snapshot.sinkInputs) {
            if (input.sink == state->sink || input.sink == state->newProgramsSink ||
                isExcluded(input, state->snapshot.excludedProcessObjectID) ||
                state->attemptedMoves.count(input.index)) {
                continue;
            }
            // The stream's sink may not be in the snapshot; the user's output is then recorded as
            // the place to return it to.
            const auto* from = snapshot.sink(input.sink);
            state->attemptedMoves.insert(input.index);
            moves.push_back({input.index, from ? from->name : state->outputSinkName});
        }
        if (moves.empty()) return;
        // Written down before the first move, so a crash mid-way is mended.
        record_.movedStreams.insert(record_.movedStreams.end(), moves.begin(), moves.end());
        store_.save(record_);
        // Raised by the full count before any request goes out, so that an early reply cannot
        // bring it to 0 while moves remain to be sent.
        if (attempt) attempt->pendingMoves += static_cast<int>(moves.size());
    }
    for (const auto& move : moves) {
        server_.moveSinkInput(
            move.sinkInput, target, [weak = weak_from_this(), attempt, generation](int error) {
                auto self = weak.lock();
                if (!self) return;
                self->startupQueue_->post([weak, attempt, generation, error] {
                    auto guard = weak.lock();
                    if (!guard) return;
                    if (attempt) {
                        // A failure is noted but the count goes on. Of three moves with the second
                        // failing, it runs 2, 1, 0, and only then does `awaitVerified` see the
                        // flag and abandon the attempt.
                        if (error != 0) attempt->state.moveFailed = true;
                        if (--attempt->pendingMoves == 0 &&
                            attempt->phase == Attempt::Phase::moving) {
                            attempt->phase = Attempt::Phase::verifying;
                            guard->awaitVerified(attempt);
                        }
                        return;
                    }
                    // An unmovable stream leaves the isolation unverified.
                    std::lock_guard lock(guard->stateLock_);
                    // The generation test keeps a late error from an ended isolation from marking
                    // the one that followed it.
                    if (error != 0 && guard->active_ && guard->generation_ == generation) {
                        guard->active_->moveFailed = true;
                    }
                });
            });
    }
}

// Runs after the last move and again at each server change while verifying, because the server may
// list the new state a little later than it confirms it.
void MacProcessAudioIsolationGuard::awaitVerified(std::shared_ptr<Attempt> attempt) {
    if (attempt->phase != Attempt::Phase::verifying) return;
    if (isStale(*attempt)) {
        return abandon(attempt, startCancelledFailure());
    }
    if (attempt->state.moveFailed)
        return abandon(attempt, isolationFailure(Case::tapVerificationFailed));
    const auto snapshot = server_.snapshot();
    if (!snapshot) return abandon(attempt, isolationFailure(Case::tapVerificationFailed));
    // New streams that came while the first ones moved go too.
    moveForeignStreams(attempt, *snapshot, attempt->generation);
    // The attempt goes back to moving, and the last reply brings it here again. Streams already
    // asked are skipped, so each round deals only with newcomers.
    if (attempt->pendingMoves > 0) {
        attempt->phase = Attempt::Phase::moving;
        return;
    }
    // A false result is not yet a failure: the attempt stays in this phase until a later change
    // verifies it or the timer abandons it.
    if (verify(attempt->state, *snapshot)) finish(attempt);
}

// Turns a verified attempt into the active isolation. The generation is checked and `active_` set
// under one lock, so a stop either comes first and makes this start stale, or comes after and
// finds an active state to undo.
void MacProcessAudioIsolationGuard::finish(std::shared_ptr<Attempt> attempt) {
    bool stale;
    {
        std::lock_guard lock(stateLock_);
        // Stored only by a start that no stop overtook.
        stale = generation_ != attempt->generation;
        if (!stale) {
            attempt->state.snapshot.tapID = attempt->state.stream->index().value_or(0);
            attempt->state.snapshot.beganAtHostTimeNanoseconds = clock_.uptimeNanoseconds();
            // Copied, not moved: the sink indexes and the snapshot in the attempt are still read
            // below.
            active_ = attempt->state;
            attempt_.reset();
            // The active state alone holds the taps from here on.
            attempt->state.stream.reset();
            attempt->state.newProgramsStream.reset();
        }
    }
    // Outside the lock, because `abandon` and the `undo` it calls take it themselves.
    if (stale) return abandon(attempt, startCancelledFailure());
    attempt->phase = Attempt::Phase::over;
    attempt->timeout.cancel();
    // A fresh null sink renders two seconds of silence ahead the moment it
    // loads, and would post nothing to its tap until they ran out; restarted
    // now, each renders at its tap's short latency at once. Only after the
    // moves: a stream moved in drops what its new sink has rendered ahead,
    // which skips the old sink's unplayed rest instead of playing it as
    // silence first.
    for (const std::uint32_t sink : {attempt->state.sink, attempt->state.newProgramsSink}) {
        server_.suspendSink(sink, true, {});
        server_.suspendSink(sink, false, {});
    }
    if (auto telemetry = IsolationSampleConversion::telemetry(AudioStreamFormat{});
        telemetry && onSourceFormat) {
        onSourceFormat(*telemetry);
    }
    // Last of all, since it may also run a start that was waiting; that start must find `attempt_`
    // cleared and `active_` set.
    attempt->done(attempt->state.snapshot);
}

// The one way a start fails once loading has begun. The phase test lets only the first caller
// through, so a timeout followed by a failed move undoes once and calls `done` once.
void MacProcessAudioIsolationGuard::abandon(std::shared_ptr<Attempt> attempt, Failure failure) {
    if (attempt->phase == Attempt::Phase::over) return;
    attempt->phase = Attempt::Phase::over;
    attempt->timeout.cancel();
    // Before `done`, which may begin a waiting start: that start stores a record of its own, and
    // an `undo` after it would take and clear that one.
    undo(attempt->state);
    {
        std::lock_guard lock(stateLock_);
        // Cleared before `done` as well, or a waiting start would find this finished attempt and
        // attach itself to a callback that has already run.
        if (attempt_ == attempt) attempt_.reset();
    }
    attempt->done(std::move(failure));
}

// Gives back the default, then the moved streams, then unloads the sinks, and closes the taps
// last. It takes `stateLock_` itself, so callers must not hold it.
void MacProcessAudioIsolationGuard::undo(Active& state) {
    SoundServerRecoveryRecord record;
    {
        std::lock_guard lock(stateLock_);
        // Taken out whole, so a second `undo` finds an empty record and does not replay these
        // moves.
        record = std::exchange(record_, {});
    }
    if (const auto snapshot = server_.snapshot()) {
        // The default first: the streams that started on the new programs' sink
        // follow it back, and the unload finds it elsewhere. An output the
        // user chose meanwhile stays the default. (The private sink's hold
        // may not show yet when a stop overtakes the start.)
        const auto* output = snapshot->sinkNamed(state.outputSinkName);
        // With "speakers" as the output and "hdmi" now the default, the user's choice stands. If
        // the default is one of our sinks or still "speakers", it is set to "speakers"; in the
        // latter case this follows a request of ours that may not have taken effect yet.
        const bool userChoseAnother = snapshot->defaultSinkName != state.sinkName &&
                                      snapshot->defaultSinkName != state.newProgramsSinkName &&
                                      snapshot->defaultSinkName != state.outputSinkName;
        if (state.holdsDefault && output && output->index != state.sink &&
            output->index != state.newProgramsSink && !userChoseAnother) {
            server_.setDefaultSink(output->name, {});
        }
        for (const auto& moved : record.movedStreams) {
            const auto* original = snapshot->sinkNamed(moved.originalSinkName);
            for (const auto& input : snapshot->sinkInputs) {
                // Only streams still on our sink are returned, so one the user has moved meanwhile
                // is not pulled back.
                if (input.index == moved.sinkInput && input.sink == state.sink && original &&
                    original->index != state.sink) {
                    server_.moveSinkInput(input.index, original->index, {});
                }
            }
        }
        // In the state a 0 counts as no module, while the record's optional can tell an actual
        // index 0 from none; hence both are asked and the record's value comes first.
        if (state.module != 0 || record.isolationModule) {
            server_.unloadModule(record.isolationModule.value_or(state.module), {});
        }
        if (state.newProgramsModule != 0 || record.newProgramsModule) {
            server_.unloadModule(record.newProgramsModule.value_or(state.newProgramsModule), {});
        }
        store_.clear();
    } else {
        // The server is gone: keep the trail for the next start.
        std::lock_guard lock(stateLock_);
        // The stored copy was not cleared on this path, so the next start can still read it;
        // `record_` is put back to match.
        record_ = record;
    }
    // The taps close last, on the startup queue or the caller's thread, never
    // inside one of their own callbacks.
    state.stream.reset();
    state.newProgramsStream.reset();
}

// The number rises even with nothing active, which cancels a start under way: the attempt notices
// at its next stale check and undoes itself on the startup queue, without this call waiting for
// it. An active isolation is undone here, on the caller's thread and after the lock is released,
// since `undo` takes it.
void MacProcessAudioIsolationGuard::stop() {
    std::optional<Active> state;
    {
        std::lock_guard lock(stateLock_);
        ++generation_;
        state = std::move(active_);
        active_.reset();
    }
    if (state) undo(*state);
}

// Drives whatever waits on the server. A start is moved along in the two phases that wait for
// listed state, its other phases advancing by their own replies; without a start, streams that
// appeared outside our sinks are moved into the active isolation.
void MacProcessAudioIsolationGuard::onServerChange() {
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(stateLock_);
        attempt = attempt_;
    }
    if (attempt) {
        if (attempt->phase == Attempt::Phase::waitingForSink)
            afterModuleLoaded(attempt);
        else if (attempt->phase == Attempt::Phase::verifying)
            awaitVerified(attempt);
        return;
    }
    const auto snapshot = server_.snapshot();
    std::uint64_t generation;
    {
        std::lock_guard lock(stateLock_);
        generation = generation_;
    }
    // With no active isolation this call changes nothing.
    if (snapshot) return moveForeignStreams(nullptr, *snapshot, generation);
    std::optional<Active> lost;
    {
        std::lock_guard lock(stateLock_);
        if (!active_) return;
        // The server went away under the isolation: nothing of it is left to
        // hold, and the record stays for the next start to mend.
        ++generation_;
        // Moved out so that the taps close when `lost` goes, after the lock is released.
        lost = std::move(active_);
        active_.reset();
    }
    report(isolationFailure(Case::tapVerificationFailed));
}

// Checks one snapshot against the state without asking the server for anything or taking the lock.
// A single stream of another program on any other sink is enough to make it false, so right after
// a change the result may be false for a moment.
bool MacProcessAudioIsolationGuard::verify(const Active& state,
                                           const SoundServerSnapshot& snapshot) const {
    if (state.moveFailed) return false;
    // One sink counts as ours when its module is loaded, it carries this isolation's UUID, and its
    // tap is listed among the server's recording streams.
    const auto ours = [&](std::uint32_t module, std::uint32_t sinkIndex,
                          const std::shared_ptr<SoundRecordStream>& stream) {
        const bool moduleLoaded = std::any_of(snapshot.modules.begin(), snapshot.modules.end(),
                                              [&](const auto& m) { return m.index == module; });
        const auto* sink = snapshot.sink(sinkIndex);
        if (!moduleLoaded || sink == nullptr) return false;
        auto uuid = sink->properties.find(uuidProperty);
        if (uuid == sink->properties.end() || uuid->second != state.snapshot.tapUUID.uuidString()) {
            return false;
        }
        const auto tap = stream ? stream->index() : std::nullopt;
        return tap && std::any_of(snapshot.sourceOutputs.begin(), snapshot.sourceOutputs.end(),
                                  [&](const auto& o) { return o.index == *tap; });
    };
    if (!ours(state.module, state.sink, state.stream) ||
        !ours(state.newProgramsModule, state.newProgramsSink, state.newProgramsStream)) {
        return false;
    }
    // The user's output is still there, and the new programs' sink holds the default for it.
    if (snapshot.defaultSinkName != state.newProgramsSinkName ||
        snapshot.sinkNamed(state.outputSinkName) == nullptr) {
        return false;
    }
    return std::none_of(
        snapshot.sinkInputs.begin(), snapshot.sinkInputs.end(), [&](const auto& input) {
            return input.sink != state.sink && input.sink != state.newProgramsSink &&
                   !isExcluded(input, state.snapshot.excludedProcessObjectID);
        });
}

// Works on a copy of the active state, so the lock is not held while the server is asked. False
// when nothing is active or no snapshot can be had.
bool MacProcessAudioIsolationGuard::verifyIsolation() const {
    std::optional<Active> state;
    {
        std::lock_guard lock(stateLock_);
        state = active_;
    }
    const auto snapshot = server_.snapshot();
    return state && snapshot && verify(*state, *snapshot);
}

// Turns one tap's fragment into a stamped chunk and passes it through the mixer. Each tap has its
// own clock, because the two streams are read and delayed independently. The clocks and the mixer
// are used here without the lock, as both taps deliver through `captureQueue_`.
void MacProcessAudioIsolationGuard::handleFragment(std::uint64_t generation, Tap tap,
                                                   const SoundCaptureFragment& fragment) {
    {
        std::lock_guard lock(stateLock_);
        // `active_` is set only when a start finishes, so what the taps record before that is
        // dropped, as is anything from an earlier generation.
        if (!active_ || generation_ != generation) return;
    }
    // A fragment without data is a hole. The view then has no pointer but keeps the hole's length,
    // so its time still counts: 3840 bytes at 4 bytes a frame are 960 frames.
    const AudioBufferView view{fragment.data.empty() ? nullptr : fragment.data.data(),
                               fragment.data.empty() ? fragment.holeBytes : fragment.data.size(),
                               fragment.format.channelsPerFrame};
    // The lower bound of 1 prevents a division by zero when the format gives no frame size.
    const auto frames = static_cast<std::int64_t>(
        view.byteSize / std::max<std::uint32_t>(fragment.format.bytesPerFrame, 1));
    const auto queuedFrames = static_cast<std::int64_t>(
        fragment.queuedBytes / std::max<std::uint32_t>(fragment.format.bytesPerFrame, 1));
    // Each start stamps and mixes afresh: the last start's prediction is
    // seconds old.
    if (generation != stampedGeneration_) {
        movedClock_.reset();
        newProgramsClock_.reset();
        mixer_.reset();
    }
    stampedGeneration_ = generation;
    ProgramAudioCaptureClock& clock = tap == Tap::joining ? newProgramsClock_ : movedClock_;
    // A hole breaks the run of samples, so what the clock predicted from the earlier ones is
    // dropped before this stamp.
    if (view.data == nullptr) clock.reset();
    // The queue is counted as at least this fragment's length: with 960 frames read, a reported
    // queue of 0 becomes 960, while 1920 stays 1920.
    const std::uint64_t stamp =
        clock.stamp(fragment.readAtNanoseconds, fragment.sourceLatencyNanoseconds,
                    std::max(queuedFrames, frames), frames, fragment.format.sampleRate);
    auto chunk = IsolationSampleConversion::chunk(
        fragment.format, std::span<const AudioBufferView>(&view, 1), stamp);
    // Only this fragment is given up; the isolation stays active and the error handler is told.
    if (!chunk) return report(isolationFailure(Case::unsupportedCaptureFormat));
    if (chunk->frameCount < 1) return;
    // One push can yield any number of mixed chunks, so the result is looped over and may be
    // empty.
    for (const auto& mixed : mixer_.push(tap, *chunk)) {
        if (onAudio) onAudio(mixed);
    }
}

// Ends the active isolation when one of its taps fails. Raising the number also drops the other
// tap's fragments, and if that tap fails too it finds nothing active, so the error is reported
// once. A failure before the start has finished is ignored here, since nothing is active yet.
void MacProcessAudioIsolationGuard::handleTapFailure(std::uint64_t generation, int) {
    std::optional<Active> lost;
    {
        std::lock_guard lock(stateLock_);
        if (!active_ || generation_ != generation) return;
        ++generation_;
        lost = std::move(active_);
        active_.reset();
    }
    // Undone from the startup queue, away from the tap's own callback.
    startupQueue_->post([weak = weak_from_this(), lost = std::move(*lost)]() mutable {
        if (auto self = weak.lock()) self->undo(lost);
    });
    // Sent without waiting for the posted `undo`, so the sinks may still be loaded when the
    // handler runs.
    report(isolationFailure(Case::tapVerificationFailed));
}

}  // namespace quorvel
