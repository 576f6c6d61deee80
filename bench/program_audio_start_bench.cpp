// From the user's switch to the first sound of a two-speaker group on the
// loopback road: the program-audio controller on a real main loop, the Linux
// program-audio platform (the output isolation that is also the capture, on a
// private PulseAudio where a program plays a tone; the broadcaster; UDP
// senders) and two in-process simulated speakers with their own clocks.
// Each start is timed in true (monotonic) time from startProgramAudioGroup()
// to the later of the two speakers' first heard block, split where the start
// waits: both speakers ready, the clock binding done (the capture begins),
// the isolation holding, the first blocks heard. Medians of 10 starts.
// A second benchmark times a new program's first sound and a resume.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "app/model/host_state_publisher.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/platform/linux_program_audio_platform.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_pulse_server.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace {

using Kind = ControlMessage::Kind;
using Clock = std::chrono::steady_clock;

std::uint64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The instants one start passes, in monotonic nanoseconds.
// Written on the main loop and the isolation's queue, read by the bench.
struct StartMarks {
    std::atomic<std::uint64_t> requested{0};
    std::atomic<std::uint64_t> ready{0};
    std::atomic<std::uint64_t> captureBegins{0};
    std::atomic<std::uint64_t> isolated{0};

    void clear() {
        for (auto* mark : {&requested, &ready, &captureBegins, &isolated}) *mark = 0;
    }
};

// The isolation as the controller sees it, noting when the capture begins and
// when the isolation holds.
class TimedIsolation final : public ProgramAudioIsolation {
public:
    TimedIsolation(std::shared_ptr<ProgramAudioIsolation> inner, StartMarks& marks)
        : inner_(std::move(inner)), marks_(marks) {
        inner_->onAudio = [this](const CapturedProgramAudioChunk& c) {
            if (onAudio) onAudio(c);
        };
        inner_->onSourceFormat = [this](const ProgramAudioSourceFormatTelemetry& t) {
            if (onSourceFormat) onSourceFormat(t);
        };
        inner_->onError = [this](std::exception_ptr e) {
            if (onError) onError(e);
        };
    }
    ~TimedIsolation() override {
        inner_->onAudio = nullptr;
        inner_->onSourceFormat = nullptr;
        inner_->onError = nullptr;
    }
    void beginAsync(std::function<void(Result)> done) override {
        marks_.captureBegins = monotonicNow();
        inner_->beginAsync([this, done = std::move(done)](Result result) {
            marks_.isolated = monotonicNow();
            done(std::move(result));
        });
    }
    bool verifyIsolation() const override { return inner_->verifyIsolation(); }
    void stop() override { inner_->stop(); }
    bool isActive() const override { return inner_->isActive(); }

private:
    std::shared_ptr<ProgramAudioIsolation> inner_;
    StartMarks& marks_;
};

struct Speaker {
    DeviceID id = DeviceID::random();
    std::string name;
    std::shared_ptr<SimulatedProgramAudioReceiver> receiver;
    // Blocks of the earlier starts in its record.
    std::size_t recordedBefore = 0;
};

// The host side on its main loop, with the receivers' program-audio traffic
// handed to the controller as the session dispatcher does.
class StartRoad {
public:
    StartRoad() : platform_(io_, clock_), thread_([this] { mainActor_.run(); }) {
        ProgramAudioPlatform parts = platform_.platform();
        parts.isolation = std::make_shared<TimedIsolation>(parts.isolation, marks_);
        parts.localChannel = nullptr;
        onMain([&] {
            publisher_.emplace(mainActor_);
            publisher_->publish([](HostPublishedState& s) {
                s.isRunning = true;
                s.programAudioVolume = 0.7;
            });
            controller_ = ProgramAudioController::create(
                ProgramAudioController::Services{mainActor_, clock_, defaults_, parts, nullptr,
                                                 [this] { return mainActor_.now(); }},
                *publisher_, hooks());
        });
        for (auto [name, offset, drift, latency] :
             {std::tuple{"Left", 7.0, 35.0, 12.0}, std::tuple{"Right", -3.0, -20.0, 30.0}}) {
            Speaker& speaker = speakers_.emplace_back();
            speaker.name = name;
            SimulatedProgramAudioReceiver::Options options;
            options.receiver = speaker.id;
            options.audioKey = DirectionalSessionKeys(key_, {}).hostToReceiverAudio;
            options.clockOffsetMilliseconds = offset;
            options.clockDriftPartsPerMillion = drift;
            options.outputLatencyMilliseconds = latency;
            const DeviceID id = speaker.id;
            speaker.receiver = SimulatedProgramAudioReceiver::create(
                io_.context(), io_.makeQueue("app.quorvel.audio.receiver"), options,
                [this, id](ControlMessage message) {
                    mainActor_.post(
                        [this, id, message = std::move(message)] { arrived(id, message); });
                });
            onMain([&] { admit(speaker); });
            speaker.receiver->start();
        }
        awaitChannels();
    }

    ~StartRoad() {
        onMain([&] { controller_.reset(); });
        for (auto& speaker : speakers_) speaker.receiver->stop();
        mainActor_.quit();
        thread_.join();
    }

    // One start, from the switch to both speakers' first heard block; the
    // phases' durations in ms, or none when it did not get there in 30 s.
    std::optional<std::array<double, 4>> start() {
        for (auto& speaker : speakers_) speaker.recordedBefore = recorded(speaker);
        onMain([&] {
            marks_.clear();
            marks_.requested = monotonicNow();
            controller_->startProgramAudioGroup();
        });
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::array<std::uint64_t, 2> heard{};
        while (Clock::now() < deadline) {
            for (std::size_t k = 0; k < speakers_.size(); ++k) {
                if (heard[k] == 0) heard[k] = firstHeard(speakers_[k]);
            }
            if (heard[0] != 0 && heard[1] != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::optional<std::array<double, 4>> phases;
        const StartMarks& marks = marks_;
        if (heard[0] != 0 && heard[1] != 0 && marks.isolated != 0) {
            const auto ms = [](const std::atomic<std::uint64_t>& from, std::uint64_t to) {
                return (static_cast<double>(to) - static_cast<double>(from.load())) / 1e6;
            };
            const std::uint64_t both = std::max(heard[0], heard[1]);
            phases = std::array<double, 4>{
                ms(marks.requested, marks.ready), ms(marks.ready, marks.captureBegins),
                ms(marks.captureBegins, marks.isolated), ms(marks.isolated, both)};
        }
        if (!phases) {
            onMain([&] { problem_ = publisher_->state().programAudioStatus; });
            problem_ += " (ready " + std::to_string(marks.ready != 0) + ", capture " +
                        std::to_string(marks.captureBegins != 0) + ", isolated " +
                        std::to_string(marks.isolated != 0) + ", heard " +
                        std::to_string(heard[0] != 0) + std::to_string(heard[1] != 0) + ")";
            for (auto& speaker : speakers_) {
                std::promise<std::string> counted;
                speaker.receiver->runOnQueue([&] {
                    const auto& c = speaker.receiver->counters();
                    counted.set_value(" packets " + std::to_string(c.packets) + " played " +
                                      std::to_string(c.played) + " late " + std::to_string(c.late) +
                                      " unsynchronized " + std::to_string(c.unsynchronized) +
                                      " blocks " +
                                      std::to_string(speaker.receiver->record().blocks().size()));
                });
                problem_ += counted.get_future().get();
            }
        }
        onMain([&] { controller_->stopProgramAudio(); });
        // The restore and the speakers' stop settle before the next start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return phases;
    }

    // Starts the group and waits until both speakers play, without timing it.
    bool startAndAwaitSound() {
        for (auto& speaker : speakers_) speaker.recordedBefore = recorded(speaker);
        onMain([&] {
            marks_.clear();
            controller_->startProgramAudioGroup();
        });
        return awaitBothSpeakers(0, false) != 0;
    }

    void stopGroup() {
        onMain([&] { controller_->stopProgramAudio(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The group's lead, in ms, as the timing plan set it.
    double leadMilliseconds() {
        double lead = 0;
        onMain([&] {
            if (const auto& plan = controller_->timingPlan()) {
                lead = plan->basePresentationLeadMilliseconds;
            }
        });
        return lead;
    }

    // From the moment a new program starts playing `tone` while the group
    // plays silence, to both speakers' first audible block, in ms.
    std::optional<double> newProgramToFirstSound(const std::string& tone,
                                                 test::ChildProcess& player) {
        for (auto& speaker : speakers_) speaker.recordedBefore = recorded(speaker);
        const std::uint64_t begun = monotonicNow();
        player.start(test::ChildProcess::program({"pacat", "--playback", "--raw", "--format=s16le",
                                                  "--rate=48000", "--channels=2", tone}));
        const std::uint64_t heard = awaitBothSpeakers(begun, true);
        if (heard == 0) return std::nullopt;
        return (static_cast<double>(heard) - static_cast<double>(begun)) / 1e6;
    }

    // Pauses the playing group, resumes it after a while and times the
    // resume to both speakers' first played block, in ms.
    std::optional<double> resumeToFirstBlock() {
        onMain([&] { controller_->setProgramAudioGroupPaused(true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (auto& speaker : speakers_) speaker.recordedBefore = recorded(speaker);
        const std::uint64_t begun = monotonicNow();
        onMain([&] { controller_->setProgramAudioGroupPaused(false); });
        const std::uint64_t heard = awaitBothSpeakers(begun, false);
        if (heard == 0) return std::nullopt;
        return (static_cast<double>(heard) - static_cast<double>(begun)) / 1e6;
    }

    // Where the last start stopped short, and what the host said.
    const std::string& problem() const { return problem_; }

private:
    void onMain(const std::function<void()>& work) {
        std::promise<void> done;
        mainActor_.post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Waits until both speakers' channels are registered, then confirms
    // Left and Right as the user would.
    void awaitChannels() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        bool ready = false;
        while (!ready && Clock::now() < deadline) {
            onMain([&] {
                ready = std::all_of(speakers_.begin(), speakers_.end(), [&](const Speaker& s) {
                    return pending_.at(s.id).audioTransportReady;
                });
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        onMain([&] {
            SpeakerIdentificationPlan plan;
            plan.basis = SpeakerIdentificationBasis::userSelection;
            plan.assignments.push_back({speakers_[0].id, SpeakerIdentificationRole::left});
            plan.assignments.push_back({speakers_[1].id, SpeakerIdentificationRole::right});
            publisher_->publish(
                [&](HostPublishedState& s) { s.confirmedSpeakerIdentificationPlan = plan; });
        });
    }

    std::size_t recorded(const Speaker& speaker) {
        std::promise<std::size_t> count;
        speaker.receiver->runOnQueue(
            [&] { count.set_value(speaker.receiver->record().blocks().size()); });
        return count.get_future().get();
    }

    // The later of both speakers' first heard blocks (see firstHeard), or 0
    // when one did not get there in 30 s.
    std::uint64_t awaitBothSpeakers(std::uint64_t after, bool audible) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::array<std::uint64_t, 2> heard{};
        while (Clock::now() < deadline) {
            for (std::size_t k = 0; k < speakers_.size(); ++k) {
                if (heard[k] == 0) heard[k] = firstHeard(speakers_[k], after, audible);
            }
            if (heard[0] != 0 && heard[1] != 0) return std::max(heard[0], heard[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    // The earliest true instant of a block the speaker played since
    // `recordedBefore`, heard after `after` and, when `audible`, carrying
    // sound rather than the silence of an idle computer; or 0.
    std::uint64_t firstHeard(const Speaker& speaker, std::uint64_t after = 0,
                             bool audible = false) {
        std::promise<std::uint64_t> first;
        speaker.receiver->runOnQueue([&] {
            std::uint64_t earliest = 0;
            const ProgramAudioPlayRecord& record = speaker.receiver->record();
            const auto& blocks = record.blocks();
            const auto& samples = record.samples();
            const auto loud = [&](const PlayedBlock& block) {
                const std::size_t begin = block.wavFrame * 2;
                const std::size_t end =
                    std::min(samples.size(), begin + std::size_t{block.frameCount} * 2);
                for (std::size_t i = begin; i < end; ++i) {
                    if (std::abs(samples[i]) > 1000) return true;
                }
                return false;
            };
            for (std::size_t i = speaker.recordedBefore; i < blocks.size(); ++i) {
                const PlayedBlock& block = blocks[i];
                if (block.outcome != PlayedBlockOutcome::played) continue;
                if (block.trueNanoseconds < after || (audible && !loud(block))) continue;
                if (earliest == 0 || block.trueNanoseconds < earliest) {
                    earliest = block.trueNanoseconds;
                }
            }
            first.set_value(earliest);
        });
        return first.get_future().get();
    }

    void admit(const Speaker& speaker) {
        DeviceSessionRequest request{Uuid::random(), speaker.id, DeviceSessionRoles::audio};
        PendingReceiver record{
            PairedPeer{speaker.id, speaker.name, {}, DirectionalSessionKeys(key_, {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            LinkKind::wifi,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState(request)};
        record.connectionState.beginConfiguring();
        record.connectionState.negotiate(DeviceSessionRoles::audio);
        ReceiverDescriptor descriptor;
        descriptor.id = speaker.id;
        descriptor.name = speaker.name;
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        record.descriptor = descriptor;
        pending_.insert_or_assign(speaker.id, std::move(record));
        publisher_->publish([&](HostPublishedState& s) {
            s.connectedDeviceSessions.push_back({speaker.id,
                                                 speaker.name,
                                                 DeviceSessionRoles::audio,
                                                 DeviceSessionRoles::audio,
                                                 {},
                                                 {}});
        });
    }

    ProgramAudioController::Hooks hooks() {
        ProgramAudioController::Hooks hooks;
        hooks.isRunning = [] { return true; };
        hooks.hostID = [this] { return host_; };
        hooks.pending = [this]() -> const std::map<DeviceID, PendingReceiver>& { return pending_; };
        hooks.updatePending = [this](const DeviceID& id,
                                     const std::function<void(PendingReceiver&)>& edit) {
            auto found = pending_.find(id);
            if (found == pending_.end()) return false;
            edit(found->second);
            return true;
        };
        hooks.send = [this](const DeviceID& id, ControlMessage message) {
            for (auto& speaker : speakers_) {
                if (speaker.id == id) speaker.receiver->handleControlMessage(message);
            }
        };
        hooks.remoteEndpoint = [](const DeviceID&) -> std::optional<ControlEndpoint> {
            return ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
        };
        hooks.markRoleReady = [this](const DeviceID& id, DeviceSessionRoles role) {
            pending_.at(id).connectionState.markReady(role);
        };
        return hooks;
    }

    // What the session dispatcher does with a speaker's program-audio traffic.
    void arrived(const DeviceID& sender, const ControlMessage& message) {
        ProgramAudioController& audio = *controller_;
        if (const auto* ready = message.getIf<Kind::programAudioReady>()) {
            PendingReceiver& record = pending_.at(sender);
            record.audioPort = ready->audioPort;
            record.audioSessionToken = ready->audioSessionToken;
            return audio.startProgramAudioSender(sender);
        }
        if (const auto* reply = message.getIf<Kind::programAudioClockReply>()) {
            return audio.handleProgramAudioClockReply(reply->payload, sender, mainActor_.now());
        }
        const auto* status = message.getIf<Kind::programAudioStatus>();
        if (!status) return;
        const ProgramAudioStatus& s = status->payload;
        const auto session = audio.programAudioSessionID();
        if (!session || s.sessionID != *session) return;
        if (s.outputLatencyMilliseconds) {
            audio.recordReportedOutputLatency(sender, *s.outputLatencyMilliseconds);
            if (!audio.isCaptureStarted() && !audio.applyReportedOutputLatency()) return;
        }
        if (s.phase == ProgramAudioStatusPhase::ready) {
            audio.markReceiverBufferReady(sender);
            if (audio.readyReceiverIDs().size() == speakers_.size()) marks_.ready = monotonicNow();
        } else if (s.phase == ProgramAudioStatusPhase::synchronized && s.clockGeneration &&
                   s.clockCalibrationID && audio.clockService()) {
            try {
                audio.clockService()->acknowledgeCalibration(sender, *session, *s.clockGeneration,
                                                             *s.clockCalibrationID);
            } catch (const ClockSynchronizationError&) {
                return;
            }
            audio.startCaptureWhenSynchronized(*session);
        }
    }

    SystemClock clock_;
    IoRuntime io_{2};
    LinuxProgramAudioPlatform platform_;
    AsioMainActor mainActor_;
    std::thread thread_;
    InMemoryUserDefaults defaults_;
    std::optional<HostStatePublisher> publisher_;
    std::shared_ptr<ProgramAudioController> controller_;
    SymmetricKey key_{Bytes(32, 0x42)};
    DeviceID host_ = DeviceID::random();
    std::vector<Speaker> speakers_;
    std::map<DeviceID, PendingReceiver> pending_;
    StartMarks marks_;
    std::string problem_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ProgramAudioStartToFirstSound(benchmark::State& state) {
    test::PrivatePulseServer pulse;
    if (pulse.serverAddress().empty()) return state.SkipWithError(pulse.failure().c_str());
    // A program playing a tone the whole time: 440 Hz left, 660 Hz right.
    const auto tone = pulse.root() / "tone.raw";
    {
        std::ofstream out(tone, std::ios::binary);
        for (int n = 0; n < 48'000 * 120; ++n) {
            const double t = n / 48'000.0;
            const std::int16_t frame[2] = {static_cast<std::int16_t>(std::lround(
                                               12000 * std::sin(2 * std::numbers::pi * 440 * t))),
                                           static_cast<std::int16_t>(std::lround(
                                               12000 * std::sin(2 * std::numbers::pi * 660 * t)))};
            out.write(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    test::ChildProcess player(std::vector<std::string>{"pacat", "--playback", "--raw",
                                                       "--format=s16le", "--rate=48000",
                                                       "--channels=2", tone.string()});
    std::vector<std::array<double, 4>> runs;
    {
        StartRoad road;
        for (auto _ : state) {
            for (int i = 0; i < 10; ++i) {
                const auto started = road.start();
                if (!started) {
                    const std::string why =
                        "a start did not reach both speakers: " + road.problem();
                    return state.SkipWithError(why.c_str());
                }
                runs.push_back(*started);
            }
            std::vector<double> totals;
            for (const auto& run : runs) totals.push_back(run[0] + run[1] + run[2] + run[3]);
            state.SetIterationTime(median(totals) / 1e3);
        }
    }
    const char* names[] = {"readiness_ms", "clock_binding_ms", "capture_start_ms",
                           "first_block_ms"};
    for (std::size_t phase = 0; phase < 4; ++phase) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(run[phase]);
        state.counters[names[phase]] = median(values);
    }
}
BENCHMARK(BM_ProgramAudioStartToFirstSound)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What a user feels once the group is set up: a program that starts playing
// while the group plays the idle computer's silence, and a resume after a
// pause, each timed to both speakers' first block of it and given as the
// ratio to the group's lead (the floor: no block can sound sooner). Medians
// of 5 rounds.
void BM_ProgramAudioNewProgramAndResume(benchmark::State& state) {
    test::PrivatePulseServer pulse;
    if (pulse.serverAddress().empty()) return state.SkipWithError(pulse.failure().c_str());
    const auto tone = pulse.root() / "tone.raw";
    {
        std::ofstream out(tone, std::ios::binary);
        for (int n = 0; n < 48'000 * 30; ++n) {
            const double t = n / 48'000.0;
            const std::int16_t frame[2] = {static_cast<std::int16_t>(std::lround(
                                               12000 * std::sin(2 * std::numbers::pi * 440 * t))),
                                           static_cast<std::int16_t>(std::lround(
                                               12000 * std::sin(2 * std::numbers::pi * 660 * t)))};
            out.write(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    std::vector<double> programs, resumes, leads;
    {
        StartRoad road;
        for (auto _ : state) {
            for (int i = 0; i < 5; ++i) {
                if (!road.startAndAwaitSound()) {
                    const std::string why = "the group did not start: " + road.problem();
                    return state.SkipWithError(why.c_str());
                }
                test::ChildProcess player;
                const auto program = road.newProgramToFirstSound(tone.string(), player);
                const auto resume = program ? road.resumeToFirstBlock() : std::nullopt;
                leads.push_back(road.leadMilliseconds());
                player.kill();
                road.stopGroup();
                if (!program || !resume) {
                    return state.SkipWithError(program ? "a resume reached no speaker"
                                                       : "a new program reached no speaker");
                }
                programs.push_back(*program);
                resumes.push_back(*resume);
            }
            state.SetIterationTime(median(programs) / 1e3);
        }
    }
    const double lead = median(leads);
    state.counters["lead_ms"] = lead;
    state.counters["new_program_ms"] = median(programs);
    state.counters["resume_ms"] = median(resumes);
    state.counters["new_program_per_lead"] = median(programs) / lead;
    state.counters["resume_per_lead"] = median(resumes) / lead;
}
BENCHMARK(BM_ProgramAudioNewProgramAndResume)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
