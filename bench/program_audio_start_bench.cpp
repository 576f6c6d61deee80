// From the user's switch to the first sound of a two-speaker group on the
// loopback road: the program-audio controller on a real main loop, the Linux
// program-audio platform (the output isolation that is also the capture, on a
// private PulseAudio where a program plays a tone; the broadcaster; UDP
// senders) and two in-process simulated speakers with their own clocks.
// Each start is timed in true (monotonic) time from startProgramAudioGroup()
// to the later of the two speakers' first heard block, split where the start
// waits: both speakers ready, the clock binding done (the capture begins),
// the isolation holding, the first blocks heard. Medians of 10 starts.
// A second benchmark times the first click of a program started at any
// moment while the group plays, checks that none of its clicks is lost, and
// times a resume.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <random>
#include <span>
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

// The click train a new program plays: kClicks clicks 100 ms apart, the
// first at its very first sample, then half a second of silence. Each click
// is a burst of a 4 kHz square wave (every sample at full level, so its
// length in frames is exact) whose length tells which click it is: click k
// lasts 96 + 24 k frames. A click that lost frames on its way, the program's
// first samples above all, no longer reads as any click.
constexpr std::size_t kProgramStarts = 20;
constexpr std::size_t kClicks = 20;
constexpr std::size_t kClickSpacingFrames = 4800;
constexpr std::int16_t kClickLevel = 16000;
// Below the click at any group volume the bench sets, above any dither.
constexpr int kClickThreshold = 4000;

constexpr std::size_t clickFrames(std::size_t k) {
    return 96 + 24 * k;
}

// The click a run of `frames` loud frames is, give or take a frame of
// rounding at a block's edge; none for a run no whole click gives.
std::optional<std::size_t> clickOfLength(std::size_t frames) {
    if (frames + 2 < clickFrames(0)) return std::nullopt;
    const std::size_t k = (frames + 12 - clickFrames(0)) / 24;
    const std::size_t nominal = clickFrames(k);
    if (k >= kClicks || (frames > nominal ? frames - nominal : nominal - frames) > 2) {
        return std::nullopt;
    }
    return k;
}

void writeClickTrain(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::size_t frames = kClicks * kClickSpacingFrames + 24'000;
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t k = n / kClickSpacingFrames, into = n % kClickSpacingFrames;
        std::int16_t value = 0;
        if (k < kClicks && into < clickFrames(k)) {
            value = (into / 6) % 2 == 0 ? kClickLevel : static_cast<std::int16_t>(-kClickLevel);
        }
        const std::int16_t frame[2] = {value, value};
        out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The value below which `share` of `values` lie (nearest rank).
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The instants one start passes, in monotonic nanoseconds.
// Written on the main loop and the isolation's queue, read by the bench.
struct StartMarks {
    std::atomic<std::uint64_t> requested{0};
    std::atomic<std::uint64_t> ready{0};
    std::atomic<std::uint64_t> captureBegins{0};
    std::atomic<std::uint64_t> isolated{0};
    // The capture stamp of the first click's first frame captured after
    // `clicksAfter` (while that is set).
    std::atomic<std::uint64_t> clicksAfter{0};
    std::atomic<std::uint64_t> firstClickStamp{0};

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
            noteClick(c);
            if (onAudio) onAudio(c);
        };
        inner_->onSourceFormat = [this](const ProgramAudioSourceFormatTelemetry& t) {
            if (onSourceFormat) onSourceFormat(t);
        };
        inner_->onError = [this](const Failure& failure) {
            if (onError) onError(failure);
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
    void noteClick(const CapturedProgramAudioChunk& chunk) {
        if (marks_.clicksAfter == 0 || marks_.firstClickStamp != 0) return;
        const ByteView pcm = chunk.bytes();
        for (std::size_t frame = 0; frame * 4 + 1 < pcm.size(); ++frame) {
            const auto left = static_cast<std::int16_t>(pcm[frame * 4] | (pcm[frame * 4 + 1] << 8));
            if (std::abs(left) >= kClickThreshold) {
                marks_.firstClickStamp =
                    chunk.presentationTimeNanoseconds + frame * 1'000'000'000ull / 48'000;
                return;
            }
        }
    }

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
                *publisher_, delegate_);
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

    // How one click train was heard.
    struct ClickHearing {
        // From the program's start to the later speaker's onset of its first click.
        double firstClickMilliseconds = 0;
        // From the program's start to the capture stamp of its first click,
        // and from that stamp to the later speaker's onset.
        double stampMilliseconds = 0;
        double stampToHeardMilliseconds = 0;
        // Of the train's clicks, how many each speaker played whole.
        std::array<std::size_t, 2> clicksHeard{};
        // Whether both played the program's very first click whole.
        bool firstClickWhole = false;
    };

    // Starts a program playing the click train while the group plays the
    // idle computer's silence, and waits until both speakers heard it out.
    // With `detail`, shows the sound server's view of the stream meanwhile.
    std::optional<ClickHearing> clickTrainToFirstClick(std::vector<std::string> arguments,
                                                       test::ChildProcess& player, bool detail) {
        for (auto& speaker : speakers_) speaker.recordedBefore = recorded(speaker);
        const std::uint64_t begun = monotonicNow();
        marks_.firstClickStamp = 0;
        marks_.clicksAfter = begun;
        player.start(test::ChildProcess::program(std::move(arguments)));
        if (detail) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::fprintf(stderr, "%s",
                         commandOutput("pactl list sink-inputs | grep -E 'Sink:|Latency'; "
                                       "pactl list sinks | grep -E 'Name:|Latency'")
                             .c_str());
        }
        // The train lasts two seconds; it has been heard out well before this.
        const auto deadline = Clock::now() + std::chrono::seconds(8);
        std::array<Clicks, 2> heard;
        while (Clock::now() < deadline) {
            for (std::size_t k = 0; k < speakers_.size(); ++k) heard[k] = clicksHeard(speakers_[k]);
            if (heard[0].whole() == kClicks && heard[1].whole() == kClicks) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        marks_.clicksAfter = 0;
        if (heard[0].onsets.empty() || heard[1].onsets.empty()) return std::nullopt;
        const auto ms = [](std::uint64_t from, std::uint64_t to) {
            return (static_cast<double>(to) - static_cast<double>(from)) / 1e6;
        };
        const std::uint64_t later = std::max(heard[0].onsets.front(), heard[1].onsets.front());
        ClickHearing hearing;
        hearing.firstClickMilliseconds = ms(begun, later);
        if (const std::uint64_t stamp = marks_.firstClickStamp; stamp != 0) {
            hearing.stampMilliseconds = ms(begun, stamp);
            hearing.stampToHeardMilliseconds = ms(stamp, later);
        }
        hearing.firstClickWhole = heard[0].heardWhole(0) && heard[1].heardWhole(0);
        for (std::size_t k = 0; k < 2; ++k) hearing.clicksHeard[k] = heard[k].whole();
        return hearing;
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

    // The clicks a speaker played since `recordedBefore`: each one's onset
    // in true time and its length in frames.
    struct Clicks {
        std::vector<std::uint64_t> onsets;
        std::vector<std::size_t> runs;

        bool heardWhole(std::size_t k) const {
            return std::any_of(runs.begin(), runs.end(),
                               [k](std::size_t run) { return clickOfLength(run) == k; });
        }
        std::size_t whole() const {
            std::size_t count = 0;
            for (std::size_t k = 0; k < kClicks; ++k) count += heardWhole(k) ? 1 : 0;
            return count;
        }
    };
    Clicks clicksHeard(const Speaker& speaker) {
        std::promise<Clicks> found;
        speaker.receiver->runOnQueue([&] {
            const ProgramAudioPlayRecord& record = speaker.receiver->record();
            std::vector<PlayedBlock> blocks;
            for (std::size_t i = speaker.recordedBefore; i < record.blocks().size(); ++i) {
                if (record.blocks()[i].outcome == PlayedBlockOutcome::played) {
                    blocks.push_back(record.blocks()[i]);
                }
            }
            std::sort(blocks.begin(), blocks.end(),
                      [](const auto& a, const auto& b) { return a.wavFrame < b.wavFrame; });
            const auto& samples = record.samples();
            Clicks clicks;
            std::size_t quiet = SIZE_MAX / 2, run = 0;
            bool inClick = false;
            std::uint64_t next = 0;
            const auto end = [&] {
                if (inClick) clicks.runs.push_back(run);
                inClick = false;
            };
            for (const PlayedBlock& block : blocks) {
                // The record places each block at the frame its presentation
                // time gives, so neighbours may lie a frame apart; a wider
                // gap is sound that never played.
                if (next != 0 && block.wavFrame != next) {
                    const std::uint64_t gap =
                        block.wavFrame > next ? block.wavFrame - next : next - block.wavFrame;
                    if (gap > 2) {
                        end();
                        if (block.wavFrame > next) quiet += gap;
                    }
                }
                next = block.wavFrame + block.frameCount;
                for (std::uint64_t f = block.wavFrame; f < next && f * 2 < samples.size(); ++f) {
                    if (std::abs(samples[f * 2]) >= kClickThreshold) {
                        if (!inClick && quiet >= 480) {
                            inClick = true;
                            run = 0;
                            clicks.onsets.push_back(block.trueNanoseconds + (f - block.wavFrame) *
                                                                                1'000'000'000ull /
                                                                                48'000);
                        }
                        if (inClick) ++run;
                        quiet = 0;
                    } else {
                        end();
                        ++quiet;
                    }
                }
            }
            end();
            // A click still under way at the record's end is no run yet.
            if (clicks.runs.size() > clicks.onsets.size()) clicks.runs.pop_back();
            clicks.onsets.resize(clicks.runs.size());
            found.set_value(std::move(clicks));
        });
        return found.get_future().get();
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

    // The model's side, on the road's records and simulated speakers.
    class RoadDelegate final : public ProgramAudioController::Delegate {
    public:
        explicit RoadDelegate(StartRoad& road) : road_(road) {}

        DeviceID hostID() const override { return road_.host_; }
        const std::map<DeviceID, PendingReceiver>& pending() const override {
            return road_.pending_;
        }
        bool updatePending(const DeviceID& id,
                           const std::function<void(PendingReceiver&)>& edit) override {
            auto found = road_.pending_.find(id);
            if (found == road_.pending_.end()) return false;
            edit(found->second);
            return true;
        }
        void send(const DeviceID& id, ControlMessage message) override {
            for (auto& speaker : road_.speakers_) {
                if (speaker.id == id) speaker.receiver->handleControlMessage(message);
            }
        }
        std::optional<ControlEndpoint> remoteEndpoint(const DeviceID&) const override {
            return ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
        }
        void cleanupReceiver(const DeviceID&, const std::string&) override {}
        void markRoleReady(const DeviceID& id, DeviceSessionRoles role) override {
            road_.pending_.at(id).connectionState.markReady(role);
        }
        void failSpeakerRolePreparation(DeviceSessionRoles, const DeviceID&,
                                        DeviceSessionConnectionFailure) override {}
        void restoreConfirmedSpeakerIdentificationPlan(std::span<const DeviceID>) override {}
        void openPrivacySettings(const std::string&, const std::string&) override {}
        const ClockSynchronizationService* deviceClockService() const override { return nullptr; }
        std::optional<std::string> calibrationFlowBlocker() const override { return std::nullopt; }
        bool roomMeasurementRunning() const override { return false; }
        std::optional<ProgramAudioRoomCorrection> roomCorrection(const DeviceID&) const override {
            return std::nullopt;
        }
        void setProgramAudioVolume(double) override {}

    private:
        StartRoad& road_;
    };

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
    RoadDelegate delegate_{*this};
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

// What a user feels once the group plays: a program that starts at any
// moment, 0.1 to 10 s after the group began (a fresh group each time, so the
// first program of every session is among them), playing a click train from
// its very first sample. Each start is timed to the later speaker's onset of
// the first click, and every click must reach both speakers whole: a lost
// start of the program shows as a missing or shortened first click. A resume
// after a pause is timed too. The floor is the group's lead: no sample can
// sound sooner than the lead after it was captured. QUORVEL_BENCH_DETAIL=1
// prints each start, split at the capture stamp of its first click, with the
// sound server's latencies of the stream and the sinks.
void BM_ProgramAudioNewProgramAtAnyMoment(benchmark::State& state) {
    test::PrivatePulseServer pulse;
    if (pulse.serverAddress().empty()) return state.SkipWithError(pulse.failure().c_str());
    const auto train = pulse.root() / "clicks.raw";
    writeClickTrain(train);
    const bool detail = std::getenv("QUORVEL_BENCH_DETAIL") != nullptr;
    std::mt19937 random(66);
    std::uniform_real_distribution<double> moment(0.1, 10.0);
    std::vector<double> programs, resumes, leads, stampToHeard;
    std::size_t lostClicks = 0, firstSamplesLost = 0;
    {
        StartRoad road;
        for (auto _ : state) {
            for (std::size_t i = 0; i < kProgramStarts; ++i) {
                if (!road.startAndAwaitSound()) {
                    const std::string why = "the group did not start: " + road.problem();
                    return state.SkipWithError(why.c_str());
                }
                const double after = moment(random);
                std::this_thread::sleep_for(std::chrono::duration<double>(after));
                test::ChildProcess player;
                // Both of the user's usual players, each with its own multi-second buffer.
                const bool raw = i % 2 == 0;
                const auto heard = road.clickTrainToFirstClick(
                    raw ? std::vector<std::string>{"pacat", "--playback", "--raw", "--format=s16le",
                                                   "--rate=48000", "--channels=2", train.string()}
                        : std::vector<std::string>{"paplay", "--raw", "--format=s16le",
                                                   "--rate=48000", "--channels=2", train.string()},
                    player, detail);
                player.kill();
                const auto resume = heard ? road.resumeToFirstBlock() : std::nullopt;
                leads.push_back(road.leadMilliseconds());
                road.stopGroup();
                if (!heard) return state.SkipWithError("a new program reached no speaker");
                if (!resume) return state.SkipWithError("a resume reached no speaker");
                if (detail) {
                    std::fprintf(stderr,
                                 "start %2zu after %5.2f s (%s): first click %6.1f ms (captured "
                                 "+%5.1f ms, then %5.1f ms), clicks %zu/%zu, first %s; "
                                 "resume %5.1f ms\n",
                                 i, after, raw ? "pacat" : "paplay", heard->firstClickMilliseconds,
                                 heard->stampMilliseconds, heard->stampToHeardMilliseconds,
                                 heard->clicksHeard[0], heard->clicksHeard[1],
                                 heard->firstClickWhole ? "whole" : "LOST", *resume);
                }
                programs.push_back(heard->firstClickMilliseconds);
                stampToHeard.push_back(heard->stampToHeardMilliseconds);
                for (std::size_t heardBy : heard->clicksHeard) {
                    lostClicks += kClicks - std::min<std::size_t>(heardBy, kClicks);
                }
                if (!heard->firstClickWhole) ++firstSamplesLost;
                resumes.push_back(*resume);
            }
            state.SetIterationTime(percentile(programs, 0.5) / 1e3);
        }
    }
    const double lead = percentile(leads, 0.5);
    state.counters["lead_ms"] = lead;
    state.counters["first_click_p50_ms"] = percentile(programs, 0.5);
    state.counters["first_click_p95_ms"] = percentile(programs, 0.95);
    state.counters["first_click_max_ms"] = percentile(programs, 1.0);
    state.counters["p95_over_lead_ms"] = percentile(programs, 0.95) - lead;
    state.counters["captured_to_heard_p50_ms"] = percentile(stampToHeard, 0.5);
    state.counters["clicks_lost"] = static_cast<double>(lostClicks);
    state.counters["starts_losing_their_first_click"] = static_cast<double>(firstSamplesLost);
    state.counters["resume_p50_ms"] = percentile(resumes, 0.5);
    state.counters["resume_p95_ms"] = percentile(resumes, 0.95);
    state.counters["resume_per_lead"] = percentile(resumes, 0.5) / lead;
}
BENCHMARK(BM_ProgramAudioNewProgramAtAnyMoment)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
