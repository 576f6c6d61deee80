// The sensor iPhone's room report on the main actor: the acoustic flows'
// controller admits it against the run's request, hands it to the run's
// coordinator with the speaker's node, turns it into a correction proposal,
// opens its review and publishes the proposals, the review and the status
// into the model's published state. Each sample is a one-speaker run brought
// up to the report outside the measured time. The baseline is decoding the
// same body into a ControlMessage, what the connection's side pays for every
// message anyway.
//
// Reported: the median and p99 of both, per report, and their ratio (the
// report's median should stay at or below the decode's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "bench/acoustic_flows_delegate_fake.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_coding.hpp"
#include "transport/pairing/paired_peer.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using SteadyClock = std::chrono::steady_clock;
using EmissionPhase = RoomAcousticSpeakerEmissionPhase;

constexpr int kReportsPerIteration = 64;

std::uint64_t nanosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

std::uint64_t percentile(std::vector<std::uint64_t> values, std::size_t perHundred) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * perHundred / 100)];
}

// The controller on a manual main actor, with one audio-ready iPad and the
// sensor iPhone, each answering the device clock 40 ms ahead of the host
// with a 1 ms hop.
struct Rig {
    ManualTaskRunner mainActor;
    HostStatePublisher publisher{mainActor};
    DeviceID ipad = DeviceID::random();
    DeviceID phone = DeviceID::random();
    AcousticFlowsDelegateFake model;
    std::map<DeviceID, PendingReceiver>& pending = model.pendingReceivers;
    std::map<DeviceID, ReferenceCalibrationSensorReadiness>& readiness = model.sensors;
    std::shared_ptr<AcousticFlowsController> flows;

    Rig() {
        publisher.publish([](HostPublishedState& s) { s.isRunning = true; });
        model.onSend = [this](const DeviceID& to, const ControlMessage& message) {
            answer(to, message);
        };
        model.nameOf = [this](const DeviceID& id) {
            return std::string(id == phone ? "Listening iPhone" : "iPad");
        };
        model.outputLatencyMilliseconds = 12;
        flows = AcousticFlowsController::create(
            AcousticFlowsController::Services{mainActor, [this] { return mainActor.now(); }},
            publisher, model, model, model);
        admit(ipad, "iPad", DeviceSessionRoles::audio, DevicePlatform::iPadOS);
        admit(phone, "Listening iPhone", DeviceSessionRoles::calibrationSensor,
              DevicePlatform::iOS);
        auto& sensor = readiness[phone];
        sensor.receiverID = phone;
        sensor.microphonePermissionGranted = true;
        sensor.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::builtIn;
        sensor.microphoneProfile.sampleRate = 48'000;
        sensor.microphoneProfile.channelCount = 1;
        sensor.microphoneProfile.routeRevision = Uuid::random();
        for (const auto& id : {ipad, phone}) {
            flows->startDeviceClock(id, pending.at(id).connectionState.request().id);
        }
        // A few probe rounds before a flow may bind to the clocks.
        mainActor.advance(32s);
    }

    void admit(const DeviceID& id, const std::string& name, DeviceSessionRoles roles,
               DevicePlatform platform) {
        DeviceSessionRequest request{Uuid::random(), id, roles};
        PendingReceiver record{
            PairedPeer{id, name, {}, DirectionalSessionKeys(SymmetricKey(Bytes(32, 1)), {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            LinkKind::other,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState(request)};
        record.connectionState.beginConfiguring();
        record.connectionState.negotiate(roles);
        record.connectionState.markReady(roles);
        ReceiverDescriptor descriptor;
        descriptor.id = id;
        descriptor.name = name;
        descriptor.capabilities.platform = platform;
        if (platform == DevicePlatform::iOS) {
            descriptor.capabilities.roomAcousticMeasurementProtocolVersion = 1;
        } else {
            record.audioTransportReady = true;
            record.audioSessionToken = Bytes(16, 0x42);
        }
        record.descriptor = descriptor;
        pending.insert_or_assign(id, std::move(record));
        // The speaker lists follow the published session rows.
        publisher.publish([&](HostPublishedState& s) {
            s.connectedDeviceSessions.push_back({id, name, roles, roles, {}, {}});
        });
    }

    // The device clock's other end: each probe answered, each calibration
    // acknowledged, one round trip later.
    void answer(const DeviceID& id, const ControlMessage& message) {
        const auto* clock = message.getIf<Kind::deviceClock>();
        if (!clock) return;
        if (const auto* probe = std::get_if<DeviceClockControl::Probe>(&clock->payload.value)) {
            const auto& p = probe->probe;
            const std::uint64_t arrival = p.hostSentNanoseconds + 1'000'000;
            DeviceClockReply reply{p.sessionID,         p.receiverID,          p.generation,
                                   p.sequence,          p.hostSentNanoseconds, arrival + 40'000'000,
                                   arrival + 40'200'000};
            mainActor.postDelayed(2200us,
                                  [this, id, reply, at = p.hostSentNanoseconds + 2'200'000] {
                                      flows->handleDeviceClockReply(reply, id, at);
                                  });
        } else if (const auto* calibration =
                       std::get_if<DeviceClockControl::Calibration>(&clock->payload.value)) {
            const auto& c = calibration->calibration;
            DeviceClockAcknowledgement ack{c.sessionID, c.receiverID, c.generation,
                                           c.calibrationID};
            mainActor.postDelayed(
                2ms, [this, id, ack] { flows->handleDeviceClockAcknowledgement(ack, id); });
        }
    }

    bool clocksUsable() const {
        const auto now = mainActor.now();
        return flows->usableDeviceClock(ipad, now) && flows->usableDeviceClock(phone, now);
    }
    RoomAcousticMeasurementFlow& flow() { return flows->roomAcousticMeasurement(); }
    const std::optional<ActiveHostRoomAcousticMeasurement>& run() const {
        return flows->records().activeRoomAcousticMeasurement;
    }

    // A new run brought up to the iPhone's report: its ready, the iPad's
    // ready receipt and the common start. False when the run did not get
    // there (the benchmark then stops with the status).
    bool runAwaitingReport() {
        mainActor.advance(20ms);
        // The clocks' next probe rounds, when a calibration has run out.
        for (int n = 0; n < 12 && !clocksUsable(); ++n) mainActor.advance(5s);
        flow().start(false);
        if (!run()) return false;
        const auto request = *run()->coordinator.currentRequest();
        flows->handleRoomAcousticMeasurementStatus(
            RoomAcousticMeasurementStatus::forRequest(1, request,
                                                      RoomAcousticMeasurementPhase::ready, {}),
            phone);
        if (!run() || !run()->speakerEmissionPrepare) return false;
        flows->handleRoomAcousticSpeakerEmissionReceipt(
            RoomAcousticSpeakerEmissionReceipt::forPrepare(
                *run()->speakerEmissionPrepare, EmissionPhase::ready,
                AcousticAudioRouteKind::builtIn, 48'000, 1, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt),
            ipad);
        return run() && run()->coordinator.activeStart().has_value();
    }

    // What the iPhone's analysis of the current speaker reports.
    RoomAcousticMeasurementReport report() const {
        const auto request = *run()->coordinator.currentRequest();
        RoomAcousticMeasurementReport report{1,
                                             request.sessionID,
                                             request.challengeID,
                                             request.measurementDeviceID,
                                             request.speakerDeviceID,
                                             request.placementRevision,
                                             request.speakerRouteFingerprint,
                                             request.optimizationMode,
                                             15.6,
                                             -33,
                                             52,
                                             0.9,
                                             {},
                                             true,
                                             true,
                                             false};
        double gain = -1.5;
        for (auto band : allCases<MaterialFrequencyBand>()) {
            report.bandMeasurements.push_back({band, gain, 1, 0.75, 0.25, true});
            gain += 1.2;
        }
        return report;
    }
};

void BM_RoomReport(benchmark::State& state) {
    Rig rig;
    std::vector<std::uint64_t> reportTimes;
    std::vector<std::uint64_t> decodeTimes;
    std::uint64_t proposals = 0;
    for (auto _ : state) {
        for (int n = 0; n < kReportsPerIteration; ++n) {
            state.PauseTiming();
            if (!rig.runAwaitingReport()) {
                const auto now = rig.mainActor.now();
                const std::string why =
                    "the run did not reach its report: " +
                    rig.publisher.state().roomAcousticMeasurementStatus + " (speakers " +
                    std::to_string(rig.flows->audioReadySpeakerReceiverIDs().size()) + ", sensor " +
                    (rig.flows->readyRoomMeasurementSensorID() ? "ready" : "not ready") +
                    ", clocks " + (rig.flows->usableDeviceClock(rig.ipad, now) ? "iPad " : "") +
                    (rig.flows->usableDeviceClock(rig.phone, now) ? "iPhone" : "") + ")";
                state.SkipWithError(why.c_str());
                return;
            }
            const auto report = rig.report();
            const std::string body =
                encodeJsonText(ControlMessage::make<Kind::roomAcousticMeasurementReport>(report));
            state.ResumeTiming();
            const auto decodeStart = SteadyClock::now();
            ControlMessage decoded = decodeJsonText<ControlMessage>(body);
            const auto decodeEnd = SteadyClock::now();
            benchmark::DoNotOptimize(decoded);
            const auto reportStart = SteadyClock::now();
            rig.flows->handleRoomAcousticMeasurementReport(report, rig.phone);
            const auto reportEnd = SteadyClock::now();
            decodeTimes.push_back(nanosecondsBetween(decodeStart, decodeEnd));
            reportTimes.push_back(nanosecondsBetween(reportStart, reportEnd));
            state.PauseTiming();
            if (!rig.run() &&
                rig.publisher.state().pendingRoomAcousticCorrectionProposals.size() == 1)
                ++proposals;
            rig.mainActor.runUntilIdle();
            state.ResumeTiming();
        }
    }
    const double reportMedian = static_cast<double>(percentile(reportTimes, 50));
    const double decodeMedian = static_cast<double>(percentile(decodeTimes, 50));
    state.SetItemsProcessed(static_cast<std::int64_t>(reportTimes.size()));
    state.counters["report_median_ns"] = reportMedian;
    state.counters["report_p99_ns"] = static_cast<double>(percentile(reportTimes, 99));
    state.counters["decode_median_ns"] = decodeMedian;
    state.counters["decode_p99_ns"] = static_cast<double>(percentile(decodeTimes, 99));
    state.counters["report_over_decode"] = decodeMedian > 0 ? reportMedian / decodeMedian : 0;
    // Every report should end its run with one published proposal.
    state.counters["proposals_per_report"] =
        static_cast<double>(proposals) /
        static_cast<double>(std::max<std::size_t>(reportTimes.size(), 1));
}

BENCHMARK(BM_RoomReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
