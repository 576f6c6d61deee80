// The distance measurement end to end: the tool's host half and two
// simulated receivers in one simulated room, over loopback pairing sessions
// on one manual runner, so the room's time is virtual while the sockets are
// real. The room's truth judges every distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <ranges>

#include "core/runtime/manual_task_runner.hpp"
#include "core/spatial/acoustic_distance_matrix_builder.hpp"
#include "core/spatial/acoustic_linear_order_solver.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tests/transport/control/stream_traffic.hpp"
#include "tools/host-cli/host_ranging_run.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// The flow's chirp at -24 dBFS, as a microphone 1 m away hears it: the RMS
// of a Hann-windowed sweep is √(3/16) of its peak.
const double kChirpRMSAtOneMetre = std::sqrt(3.0 / 16) * std::pow(10.0, -24.0 / 20);

// The room half can be swapped later through place(), while the faults reach the receiver only
// when RangingRoad is built, so a test that needs another fault builds another road.
struct Device {
    RoomDevice room;
    std::vector<SimulatedRangingFault> faults;
};

// Two receivers the host already trusts, paired once; each measurement may
// place them anew.
class RangingRoad {
public:
    // Each side is set up in a fixed order: trust, a device in the room, the receiver, a socket
    // pair, then the host's connection and session. The constructor returns once both receivers
    // have given an audio session token, because measure() dereferences both.
    explicit RangingRoad(std::array<Device, 2> devices) {
        // The room reads its time from the runner, so it stands still until something advances the
        // runner. The lambda holds its own shared pointer and does not depend on this object.
        room_ = std::make_shared<SimulatedRoom>([r = runner_] { return r->now(); });
        for (std::size_t i = 0; i < 2; ++i) {
            auto& side = sides_[i];
            // The trust is written before the receiver is created and before any byte flows. The
            // other direction is the key lookup handed to the host session below, so neither end
            // has to be introduced during the test.
            side.store.trustHost(hostID_, hostIdentity_.signingPublicKey());
            SimulatedReceiver::Options options;
            options.name = i == 0 ? "Left" : "Right";
            options.queue = runner_;
            options.autoApprove = true;
            options.offersProgramAudioOnPairing = true;
            options.room = room_;
            options.roomDevice = room_->addDevice(devices[i].room);
            options.rangingFaults = devices[i].faults;
            // The room's index is kept because place() and trueDistance() must address the same
            // device the receiver was given.
            side.index = options.roomDevice;
            side.receiver = SimulatedReceiver::create(runtime_, side.store, options);
            side.receiver->onLine = [this, i](const std::string& line) {
                shown.push_back(std::to_string(i) + " " + line);
            };
            auto [bareHost, bareReceiver] = makeLocalControlStreamPair(runtime_.context());
            // Both ends go through the traffic watcher, so that advance() can drain what is under
            // way on the sockets before it moves the time on.
            auto [hostStream, receiverStream] = traffic_.watch(bareHost, bareReceiver);
            side.connection = ControlConnection::make(
                runner_, hostStream, {true, false, ControlConnectionTimeouts::host(), {}});
            side.session = HostPairingSession::make(
                side.connection, runner_, hostID_, "Brelvane Host · 1A2B", hostIdentity_,
                [&side](const DeviceID& id) -> std::optional<Bytes> {
                    // The lookup knows one key only: any other device ID gets nullopt, so a side's
                    // session cannot take the other side's receiver for its own.
                    if (id == side.store.deviceID())
                        return side.store.identity().signingPublicKey();
                    return std::nullopt;
                },
                true);
            // The token is stored whether or not a run exists; every other message goes to the
            // current run and is dropped between measurements. Capturing `side` by reference works
            // because sides_ is a fixed array whose elements never move.
            side.session->onSecureMessage = [this, &side](DeviceID sender, ControlMessage message) {
                if (auto* ready = message.getIf<Kind::programAudioReady>()) {
                    side.token = ready->audioSessionToken;
                } else if (run_) {
                    run_->handle(message, sender);
                }
            };
            side.session->start();
            side.receiver->accept(receiverStream, std::nullopt);
        }
        EXPECT_TRUE(testing::pumpUntil(
            *runner_, [&] { return sides_[0].token.has_value() && sides_[1].token.has_value(); }));
    }
    // The sessions and receivers are closed first, then a second of virtual time and the remaining
    // tasks are run while the members still exist, since the callbacks hold `this` and references
    // into sides_.
    ~RangingRoad() {
        for (auto& side : sides_) {
            side.session->cancel();
            side.receiver->disconnectAll();
        }
        runner_->advance(1s);
        runner_->runUntilIdle();
    }

    // The index, receiver and pairing stay as they are; only the room's description of the device
    // changes, so one road can serve many rooms.
    void place(std::size_t i, RoomDevice device) { room_->replaceDevice(sides_[i].index, device); }
    // This comes from the positions alone, so no latency, clock error or noise set on a device can
    // shift the value the tests compare with.
    double trueDistance() const {
        return room_->device(sides_[0].index)
            .place.distanceTo(room_->device(sides_[1].index).place);
    }

    DeviceID deviceID(std::size_t i) const { return sides_[i].receiver->deviceID(); }

    // The first side starts unless `reversed`.
    HostRangingRun::Outcome measure(bool reversed = false, Uuid session = Uuid::random()) {
        HostRangingRun::Device devices[2];
        for (std::size_t i = 0; i < 2; ++i) {
            // The run's send callback holds the session weakly, so a run does not prolong its
            // life; a message sent after the session is gone is dropped.
            std::weak_ptr<HostPairingSession> weak = sides_[i].session;
            devices[i] = {sides_[i].receiver->deviceID(), i == 0 ? "Left" : "Right",
                          *sides_[i].token, [weak](ControlMessage message) {
                              if (auto s = weak.lock()) s->sendSecureMessage(std::move(message));
                          }};
        }
        std::optional<HostRangingRun::Outcome> outcome;
        // Statuses and levels describe the latest measurement only, while `shown` keeps growing
        // over the life of the road.
        statuses.clear();
        levels.clear();
        // The first device passed is the initiator, so swapping the two arguments is all that
        // `reversed` does.
        run_ = reversed ? HostRangingRun::create(runner_, devices[1], devices[0], session)
                        : HostRangingRun::create(runner_, devices[0], devices[1], session);
        run_->onStatus = [this](const std::string& line) { statuses.push_back(line); };
        run_->onFinished = [&](const HostRangingRun::Outcome& o) { outcome = o; };
        runner_->post([run = run_] { run->start(); });
        // This is the challenge whose time has already been run. The old start messages stay in
        // the receivers' lists, so without this comparison the loop would see them again and
        // advance before a retry had been exchanged.
        std::optional<Uuid> advanced;
        // Three attempts take 3 × 4.5 = 13.5 s of virtual time, so twelve steps leave ample room;
        // the bound keeps a run that never finishes from looping forever.
        for (int step = 0; step < 12 && !outcome; ++step) {
            // Once both devices hold the start of a new attempt, the room's
            // time may run: the rest is timers and what they send.
            EXPECT_TRUE(testing::pumpUntil(*runner_, [&] {
                return outcome.has_value() ||
                       (startsArrived() && run_->startedChallenge() != advanced);
            }));
            // A run that ends before a new start, for example because a device refused, leaves
            // here without adding a level or moving the time.
            if (outcome) break;
            advanced = run_->startedChallenge();
            levels.push_back(lastPrepareLevel());
            // The flow plans its first chirp 1.5 s after both devices are ready and the second 0.7
            // s later, so 4.5 s covers both at 2.2 s and leaves time for the reports.
            advance(4500ms);
        }
        // The last reports may still be crossing the real sockets when the loop ends. The result
        // is not checked here because the expectation below covers it; with an outcome already
        // present the condition holds at once.
        testing::pumpUntil(
            *runner_, [&] { return outcome.has_value(); }, 20s);
        run_.reset();
        EXPECT_TRUE(outcome.has_value());
        // The fallback gives the caller an ordinary object even when no outcome arrived, after the
        // expectation above has recorded the failure.
        return outcome.value_or(HostRangingRun::Outcome{});
    }

    std::vector<std::string> statuses;
    std::vector<std::string> shown;
    // The chirp level of every attempt that started.
    std::vector<double> levels;

private:
    // Members are destroyed in reverse order, so the session, connection and receiver pointers are
    // released before the store that the receiver was created with.
    struct Side {
        ReceiverTrustStore store;
        std::shared_ptr<SimulatedReceiver> receiver;
        std::shared_ptr<ControlConnection> connection;
        std::shared_ptr<HostPairingSession> session;
        std::optional<Bytes> token;
        SimulatedRoom::DeviceIndex index = 0;
    };

    // The room's time in small steps, each step's messages handled at both
    // ends before the next: a start sent while the time ran on would reach
    // its receiver late by however long the machine took.
    void advance(std::chrono::nanoseconds total) {
        constexpr std::chrono::nanoseconds kStep = 10ms;
        for (auto left = total; left > 0ns; left -= kStep) {
            // The last step is cut to what is left: 25 ms would run as 10, 10 and 5 ms, so the
            // total is exact.
            runner_->advance(std::min(left, kStep));
            ASSERT_TRUE(traffic_.drain(*runner_));
        }
    }

    // True only when both receivers have recorded a start for the run's current challenge. Starts
    // of earlier attempts remain in the lists, so finding just any start would not be enough.
    bool startsArrived() const {
        const auto challenge = run_ ? run_->startedChallenge() : std::nullopt;
        if (!challenge) return false;
        for (const auto& side : sides_) {
            bool found = false;
            // The local keeps the host list alive while the loop walks its messages. Each receiver
            // accepted one connection, so its host is entry 0.
            const auto hosts = side.receiver->hosts();
            for (const auto& message : hosts.at(0).received) {
                const auto* control = message.getIf<Kind::acousticCalibration>();
                const auto* start =
                    control
                        ? std::get_if<AcousticCalibrationControl::StartAt>(&control->payload.value)
                        : nullptr;
                found = found || (start && start->start.challengeID == *challenge);
            }
            if (!found) return false;
        }
        return true;
    }
    // Searching from the newest message gives the current attempt's level after a retry. measure()
    // calls this only once the starts have arrived, so the prepare before them is already
    // recorded.
    double lastPrepareLevel() const {
        const auto hosts = sides_[0].receiver->hosts();
        for (const auto& message : hosts.at(0).received | std::views::reverse) {
            const auto* control = message.getIf<Kind::acousticCalibration>();
            if (!control) continue;
            if (auto* p =
                    std::get_if<AcousticCalibrationControl::Prepare>(&control->payload.value)) {
                return p->request.emittedChirp.targetPeakDBFS;
            }
        }
        return 0;
    }

    // Declared first and therefore destroyed last, so the runtime outlives the streams, receivers
    // and sessions made from it.
    IoRuntime runtime_{2};
    testing::StreamTraffic traffic_;
    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room_;
    DeviceIdentity hostIdentity_;
    DeviceID hostID_ = DeviceID::random();
    std::array<Side, 2> sides_;
    std::shared_ptr<HostRangingRun> run_;
};

// A clean room: 2.5 m apart, quiet, no reflections.
std::array<Device, 2> quietPair(double meters = 2.5, double noiseRMS = 1e-5) {
    Device left;
    left.room.noiseRMS = noiseRMS;
    left.room.noiseSeed = 11;
    // Copying the left device keeps the two alike except for position and noise seed; separate
    // seeds give the microphones different noise at the same strength.
    Device right = left;
    right.room.noiseSeed = 12;
    right.room.place.x = meters;
    return {left, right};
}

std::string lastStatus(const RangingRoad& road) {
    return road.statuses.empty() ? "" : road.statuses.back();
}

// The pair given to the constructor only serves the pairing, as both devices are placed anew for
// each room. The generator's seed is constant, so a failing room comes back on the next run with
// the same standard library.
TEST(AcousticRangingRoad, WithinTwoCentimetresOverTwentyRooms) {
    RangingRoad road(quietPair());
    std::mt19937_64 random(2026);
    // All values come from one generator in the order of the calls, so adding, removing or moving
    // a draw changes every room after it.
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    double worst = 0;
    for (int seed = 0; seed < 20; ++seed) {
        const double meters = uniform(0.5, 8);
        for (std::size_t i = 0; i < 2; ++i) {
            RoomDevice d;
            // The factors 0.8 and 0.6 put the second device exactly `meters` away, since 0.64 +
            // 0.36 = 1: for 5 m it stands at (4, 3).
            d.place = {i == 0 ? 0.0 : meters * 0.8, i == 0 ? 0.0 : meters * 0.6, 0};
            d.speakerToMicrophoneMeters = uniform(0.05, 0.2);
            // One draw fills both the real and the reported latency, so these devices report
            // honestly and the latency cancels out. The same holds for the output.
            d.inputLatencySeconds = d.reportedInputLatencySeconds = uniform(0.005, 0.040);
            d.outputLatencySeconds = d.reportedOutputLatencySeconds = uniform(0.005, 0.040);
            d.sampleClockPPM = uniform(-50, 50);
            d.hostClockOffsetMilliseconds = uniform(-40, 40);
            d.hostClockDriftPPM = uniform(-50, 50);
            // 20 dB below the other's chirp as it arrives here.
            d.noiseRMS = kChirpRMSAtOneMetre / meters / 10;
            // The seeds run from 1 and 2 in the first room to 39 and 40 in the last, so no two
            // microphones share their noise.
            d.noiseSeed = static_cast<std::uint64_t>(seed * 2 + i + 1);
            d.reflections = {{uniform(2, 12), uniform(0.1, 0.4)},
                             {uniform(15, 40), uniform(0.05, 0.2)}};
            road.place(i, d);
        }
        const auto outcome = road.measure();
        // Stops the test here because a failed run may carry no estimate, which the next line
        // dereferences. The distance check below is an EXPECT, so one bad room does not hide the
        // others.
        ASSERT_TRUE(outcome.succeeded) << "seed " << seed << ": " << lastStatus(road);
        const double error = outcome.estimate->distanceMeters - road.trueDistance();
        worst = std::max(worst, std::fabs(error));
        EXPECT_LE(std::fabs(error), 0.02)
            << "seed " << seed << " at " << road.trueDistance() << " m";
        std::cout << "    " << road.trueDistance() << " m: measured "
                  << outcome.estimate->distanceMeters << " m (" << error * 100
                  << " cm), confidence " << outcome.estimate->confidence << "\n";
    }
    std::cout << "    worst error " << worst * 100 << " cm\n";
}

TEST(AcousticRangingRoad, BothWaysTwiceOverPairingSessionsMakeTheDistanceMatrix) {
    RangingRoad road(quietPair(1.8, 3e-5));
    // All four measurements must name this session, as the matrix is built for it; the default
    // argument of measure() would draw a new one each time.
    const Uuid session = Uuid::random();
    std::vector<BidirectionalAcousticExchange> exchanges;
    for (int k = 0; k < 2; ++k) {
        for (const bool reversed : {false, true}) {
            const auto outcome = road.measure(reversed, session);
            ASSERT_TRUE(outcome.succeeded) << lastStatus(road);
            ASSERT_TRUE(outcome.exchange.has_value());
            EXPECT_EQ(outcome.exchange->sessionID, session);
            EXPECT_EQ(outcome.exchange->initiatorID, road.deviceID(reversed ? 1 : 0));
            exchanges.push_back(*outcome.exchange);
        }
    }
    const std::vector<DeviceID> devices{road.deviceID(0), road.deviceID(1)};
    const auto matrix = AcousticDistanceMatrixBuilder::build(session, devices, exchanges);
    // Two devices make one pair, and two rounds in two directions make its four samples, so
    // exchanges started from either end count towards the same pair.
    ASSERT_EQ(matrix.pairs.size(), 1u);
    EXPECT_EQ(matrix.pairs[0].sampleCount, 4);
    EXPECT_NEAR(matrix.pairs[0].distanceMeters, road.trueDistance(), 0.02);
    const auto order = AcousticLinearOrderSolver::solve(matrix);
    EXPECT_EQ(order.confidence, matrix.confidence);
    std::cout << "    both ways twice: " << matrix.pairs[0].distanceMeters << " m (room "
              << road.trueDistance() << " m), confidence " << matrix.confidence << "\n";
}

// The flow turns time into distance at 171.6 m/s, half the speed of sound, so 0.001 s too much in
// the reported output latency takes 0.1716 m off the result.
TEST(AcousticRangingRoad, ALatencyMisreportedBy1msMovesTheDistance17Point16cm) {
    RangingRoad road(quietPair());
    const auto honest = road.measure();
    ASSERT_TRUE(honest.succeeded) << lastStatus(road);
    auto [left, right] = quietPair();
    // Only the reported value moves; the real latency, the place and the noise seeds equal those
    // of the first run, so the difference comes from the report.
    right.room.reportedOutputLatencySeconds += 0.001;
    road.place(1, right.room);
    const auto misreported = road.measure();
    ASSERT_TRUE(misreported.succeeded) << lastStatus(road);
    // Both see the same room; the sample grid under the chirps differs
    // between the two runs by less than a sample (3.6 mm).
    EXPECT_NEAR(honest.estimate->distanceMeters - misreported.estimate->distanceMeters, 0.1716,
                0.0036);
    // Checks the honest run by itself, because the difference above would also hold if both runs
    // were off by the same amount.
    EXPECT_NEAR(honest.estimate->distanceMeters, 2.5, 0.01);
}

// Noise a given number of dB below the chirp at -24 dBFS as it arrives.
std::array<Device, 2> noisyPair(double chirpToNoiseDB) {
    // The 2.5 below must match quietPair()'s default distance. A negative argument makes the noise
    // louder than the chirp: -19 dB gives 10^0.95, about 8.9 times the chirp's RMS.
    auto pair = quietPair();
    for (auto& device : pair) {
        device.room.noiseRMS = kChirpRMSAtOneMetre / 2.5 * std::pow(10.0, -chirpToNoiseDB / 20);
    }
    return pair;
}

// Each retry raises the chirp by 3 dB. The first room goes from -19 to -16 to -13 dB and is found
// at the last; the second starts at -26 and reaches only -20, so it fails at all three levels.
TEST(AcousticRangingRoad, RisingNoiseTakesLouderAttemptsThenFails) {
    {
        // Found only at the loudest level.
        RangingRoad road(noisyPair(-19));
        const auto outcome = road.measure();
        EXPECT_EQ(road.levels, (std::vector<double>{-24, -21, -18}));
        ASSERT_TRUE(outcome.succeeded) << lastStatus(road);
        EXPECT_EQ(outcome.attempts, 3);
        EXPECT_NEAR(outcome.estimate->distanceMeters, 2.5, 0.02);
        EXPECT_NE(std::find(road.statuses.begin(), road.statuses.end(),
                            "측정음이 약해 안전 범위에서 자동 재시도합니다 · 3/3단계"),
                  road.statuses.end());
    }
    {
        RangingRoad road(noisyPair(-26));
        const auto outcome = road.measure();
        EXPECT_EQ(road.levels, (std::vector<double>{-24, -21, -18}));
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.attempts, 3);
        // The sentence opens with the name of the device that did not hear the chirp. Both
        // microphones are equally noisy, so only the part after the name is compared.
        EXPECT_NE(lastStatus(road).find("에서 안전 최대 측정음도 찾지 못했습니다."),
                  std::string::npos)
            << lastStatus(road);
    }
}

TEST(AcousticRangingRoad, EachVerdictFromARoomTunedToIt) {
    {
        RangingRoad road(quietPair());
        const auto outcome = road.measure();
        ASSERT_TRUE(outcome.succeeded) << lastStatus(road);
        EXPECT_EQ(outcome.assessment->condition, AcousticEnvironmentCondition::suitable);
        EXPECT_NE(lastStatus(road).find("주변 소음·반사음 양호"), std::string::npos);
    }
    {
        // A strong echo 70 ms after the direct sound at each microphone.
        auto pair = quietPair();
        for (auto& device : pair) device.room.reflections = {{70, 0.55}};
        RangingRoad road(pair);
        const auto outcome = road.measure();
        // The assessment is checked before success because the printout reads it, which shows the
        // measured figures even when the run itself failed.
        ASSERT_TRUE(outcome.assessment.has_value()) << lastStatus(road);
        std::cout << "    echo: SNR " << outcome.assessment->signalToNoiseRatioDB
                  << " dB, multipath " << outcome.assessment->multipathQuality << "\n";
        ASSERT_TRUE(outcome.succeeded) << lastStatus(road);
        // Strong reflections are a warning and not a failure: the run succeeds, still gives a
        // distance, and only its condition and status text change.
        EXPECT_EQ(outcome.assessment->condition, AcousticEnvironmentCondition::strongReflections);
        EXPECT_NE(lastStatus(road).find("반사음 감지 · 거리만 사용, 청취 위치 룸 보정 권장"),
                  std::string::npos);
    }
    // No room reaches elevatedNoise or noiseAndReflections with a distance:
    // a reliable detection of the flow's 180 ms chirp needs a correlation of
    // 0.183, while noise scores a median near 0.02 over the window, so its
    // signal-to-noise ratio stays above 19 dB; and below 14 dB the
    // confidence could not reach 0.62. The host half's own test feeds one.
}

TEST(AcousticRangingRoad, EachFaultEndsWithItsText) {
    using K = SimulatedRangingFault::Kind;
    struct Row {
        SimulatedRangingFault fault;
        const char* text;
    };
    const Row rows[] = {
        {{K::deny, 0}, "Right에서 사용자가 위치 측정을 허용하지 않았습니다."},
        {{K::mute, 0}, "Right의 기기 음량을 조금 높인 뒤 다시 시도하세요."},
        {{K::busy, 0}, "Right에서 다른 소리 기능이 사용 중입니다."},
        {{K::late, 2000}, "Right의 측정 예약 시각이 지나 오래된 소리를 재생하지 않았습니다."},
        {{K::clockError, 0}, "Right의 공통 시계가 달라져 측정을 안전하게 취소했습니다."},
        // Right plays nothing: Left never hears it, at every level.
        {{K::silent, 0},
         "Left에서 안전 최대 측정음도 찾지 못했습니다. 기기 시스템 음량을 높이고 두 기기의 거리를 "
         "줄인 뒤 다시 시도하세요."},
    };
    // Every row gets a new road, since faults are fixed when a receiver is created. They go to
    // entry 1, named Right, so the texts name Right except for the silent case, where Left reports
    // what it could not hear.
    for (const auto& row : rows) {
        auto pair = quietPair();
        pair[1].faults = {row.fault};
        RangingRoad road(pair);
        const auto outcome = road.measure();
        EXPECT_FALSE(outcome.succeeded) << row.text;
        EXPECT_EQ(lastStatus(road), row.text);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
