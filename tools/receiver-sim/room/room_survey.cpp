/*
 * Measures distances between devices of a simulated room by running the host's ranging run against
 * simulated receivers. rangeEveryPair calls measure for both directions of each pair; measure
 * wires two receivers to one run, passes their messages through the runner and steps simulated
 * time until an outcome arrives or the budget is spent. lastStatus_ carries the run's last status
 * text out of measure, for the error rangeEveryPair throws. rangeObservation then condenses the
 * exchanges of one pair into a single range.
 */
#include "tools/receiver-sim/room/room_survey.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "tools/host-cli/host_ranging_run.hpp"

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// The host's whole budget for one measurement and its retries, and the
// room's step while one runs: each wakes the timers that fall due.
constexpr auto kMeasurementBudget = HostRangingRun::kDeadline + 5s;
constexpr auto kStep = 250ms;
// Keeps a single exchange, or several that agree exactly, from claiming zero uncertainty.
constexpr double kLeastUncertaintyMeters = 0.01;

}  // namespace

// The member and token last as long as the survey, while the receiver is replaced by each
// measurement the device takes part in.
struct RoomSurvey::Side {
    Member member;
    Bytes token;
    std::shared_ptr<SimulatedRangingReceiver> receiver;
};

RoomSurvey::RoomSurvey(std::shared_ptr<ManualTaskRunner> runner,
                       std::shared_ptr<SimulatedRoom> room, std::vector<Member> members)
    : runner_(std::move(runner)), room_(std::move(room)) {
    for (const auto& member : members) {
        auto side = std::make_unique<Side>();
        side->member = member;
        // Gives each device its own token, filled with its position counted from 1: sixteen bytes
        // of 1 for the first, of 2 for the second. The size is read before the push below.
        side->token = Bytes(16, static_cast<std::uint8_t>(sides_.size() + 1));
        sides_.push_back(std::move(side));
    }
}

// A receiver can still be present if measure left by an exception. The receivers' send callback
// uses this survey, so queued work is run out while it still exists.
RoomSurvey::~RoomSurvey() {
    for (auto& side : sides_) {
        if (side->receiver) side->receiver->stop();
    }
    runner_->runUntilIdle();
}

// Returns nothing both when the run fails and when the budget runs out; lastStatus_ is set in
// either case.
std::optional<BidirectionalAcousticExchange> RoomSurvey::measure(const DeviceID& initiator,
                                                                 const DeviceID& responder,
                                                                 const Uuid& sessionID) {
    // The receivers answer the run through this, which outlives neither.
    const auto current = std::make_shared<std::weak_ptr<HostRangingRun>>();
    // Filled through a reference by onFinished, which is therefore cleared before this function
    // returns.
    std::optional<HostRangingRun::Outcome> outcome;
    HostRangingRun::Device ends[2];
    const DeviceID ids[2] = {initiator, responder};
    for (std::size_t e = 0; e < 2; ++e) {
        const auto found = std::find_if(sides_.begin(), sides_.end(), [&](const auto& side) {
            return side->member.id == ids[e];
        });
        // Thrown before the run is created, so no measurement has started.
        if (found == sides_.end()) throw std::invalid_argument("no such device in the survey");
        Side& side = **found;
        // A fresh receiver half per measurement: it answers this run only.
        SimulatedRangingReceiver::Options options;
        options.receiver = side.member.id;
        options.room = room_;
        options.device = side.member.index;
        // The callback owns a copy of the token and does not depend on the Side.
        options.sessionToken = [token = side.token] { return std::optional<Bytes>(token); };
        const DeviceID sender = side.member.id;
        // Replies are queued on the runner rather than handed straight over, so a receiver does
        // not enter the run from inside its own send. The sender's identifier travels with the
        // message, as the run needs to know which end spoke. Until current is set below, and after
        // the run is gone, a message is dropped.
        side.receiver = SimulatedRangingReceiver::create(
            runner_, std::move(options), [this, current, sender](ControlMessage message) {
                runner_->post([current, sender, message = std::move(message)] {
                    if (auto run = current->lock()) run->handle(message, sender);
                });
            });
        // Held weakly, so the run's send callback does not keep a receiver alive and late messages
        // to a released one are ignored.
        std::weak_ptr<SimulatedRangingReceiver> receiver = side.receiver;
        ends[e] = {side.member.id, "Device " + std::to_string(found - sides_.begin() + 1),
                   side.token, [this, receiver](ControlMessage message) {
                       // Only acoustic calibration messages reach the receiver; other kinds the
                       // run sends are dropped.
                       const auto* control = message.getIf<Kind::acousticCalibration>();
                       if (!control) return;
                       runner_->post([receiver, payload = control->payload] {
                           if (auto r = receiver.lock()) r->handle(payload);
                       });
                   }};
    }
    auto run = HostRangingRun::create(runner_, ends[0], ends[1], sessionID);
    *current = run;
    // Set before the start is posted, so that even an immediate finish is caught.
    run->onFinished = [&outcome](const HostRangingRun::Outcome& o) { outcome = o; };
    runner_->post([run] { run->start(); });
    runner_->runUntilIdle();
    // Waits in simulated time, not real time. The budget is 5 s longer than the run's own
    // deadline, which leaves the run room to report its timeout itself. An outcome is noticed at
    // the end of the step it falls in.
    for (auto waited = 0ms; !outcome && waited < kMeasurementBudget; waited += kStep) {
        runner_->advance(kStep);
        runner_->runUntilIdle();
    }
    // Read while the run still exists, as it is released just below.
    lastStatus_ = run->status();
    run->onFinished = nullptr;
    run.reset();
    for (const auto& id : ids) {
        for (auto& side : sides_) {
            if (side->member.id == id && side->receiver) {
                side->receiver->stop();
                side->receiver.reset();
            }
        }
    }
    // Lets tasks still queued for the released run and the stopped receivers drain before the next
    // measurement.
    runner_->runUntilIdle();
    // The emissions of this measurement have faded before the next.
    room_->forgetBefore(room_->now());
    if (!outcome || !outcome->succeeded) return std::nullopt;
    return outcome->exchange;
}

// Alternates the two directions within each pair. Three devices with perDirection 2 give 3 pairs x
// 2 directions x 2 = 12 exchanges. The first failed measurement throws, and the exchanges gathered
// so far are lost.
std::vector<BidirectionalAcousticExchange> RoomSurvey::rangeEveryPair(const Uuid& sessionID,
                                                                      int perDirection) {
    std::vector<BidirectionalAcousticExchange> exchanges;
    for (std::size_t i = 0; i < sides_.size(); ++i) {
        for (std::size_t j = i + 1; j < sides_.size(); ++j) {
            for (int k = 0; k < perDirection; ++k) {
                for (const auto& [a, b] : {std::pair{i, j}, std::pair{j, i}}) {
                    auto exchange = measure(sides_[a]->member.id, sides_[b]->member.id, sessionID);
                    if (!exchange) throw std::runtime_error(lastStatus_);
                    exchanges.push_back(std::move(*exchange));
                }
            }
        }
    }
    return exchanges;
}

// Uses exchanges of the pair in either direction and ignores the rest; returns nothing if none
// joins the two devices.
std::optional<AcousticRangeObservation> rangeObservation(
    const std::vector<BidirectionalAcousticExchange>& exchanges, const DeviceID& source,
    const DeviceID& destination, std::uint64_t placementRevision) {
    std::vector<double> distances;
    const BidirectionalAcousticExchange* first = nullptr;
    double snr = 0;
    double multipath = 0;
    for (const auto& exchange : exchanges) {
        const bool joins =
            (exchange.initiatorID == source && exchange.responderID == destination) ||
            (exchange.initiatorID == destination && exchange.responderID == source);
        if (!joins) continue;
        distances.push_back(AcousticRangingEstimator::estimate(exchange).distanceMeters);
        // Keeps the worst value of the matching exchanges. The first match seeds it, since the
        // initial 0 would otherwise win the minimum; for that reason first is assigned only after
        // both values are read.
        snr = first ? std::min(snr, exchange.signalToNoiseRatioDB) : exchange.signalToNoiseRatioDB;
        multipath =
            first ? std::min(multipath, exchange.multipathQuality) : exchange.multipathQuality;
        if (!first) first = &exchange;
    }
    if (!first) return std::nullopt;
    std::sort(distances.begin(), distances.end());
    const std::size_t n = distances.size();
    // For 2.00, 2.02 and 2.10 m this is 2.02; for 2.00, 2.02, 2.04 and 2.10 m it is the mean of
    // the middle two, 2.03. One outlier thus barely moves the distance.
    const double median =
        n % 2 ? distances[n / 2] : (distances[n / 2 - 1] + distances[n / 2]) * 0.5;
    // The full range from shortest to longest, so an outlier does widen the uncertainty: 2.00 to
    // 2.10 m gives 0.10.
    const double spread = std::max(distances.back() - distances.front(), kLeastUncertaintyMeters);
    // Source and destination stay as the caller named them, whichever device initiated the
    // exchanges.
    return AcousticRangeObservation{first->sessionID,
                                    Uuid::random(),
                                    source,
                                    destination,
                                    median,
                                    spread,
                                    std::min(snr, 120.0),
                                    std::clamp(multipath, 0.0, 1.0),
                                    1,
                                    first->initiatorLatency.route,
                                    first->responderLatency.route,
                                    Bytes{0x51, 0x52},
                                    placementRevision};
}

}  // namespace quorvel
