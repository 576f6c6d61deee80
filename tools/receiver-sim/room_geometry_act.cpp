/*
 * Places five simulated devices at known points in one room, ranges them on virtual time, and
 * checks that the solvers recover those points. Exchanges between speakers become a distance
 * matrix, which feeds both the linear order and a pair of mirror-image layouts. Distances alone
 * cannot tell a layout from its mirror image, so the known truth decides which image is the room,
 * and that choice also steers the listener's solution. Results are printed as they are reached,
 * and the return value is 0 only when both the layout and the listener error are within tolerance.
 */
#include "tools/receiver-sim/room_geometry_act.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/spatial/acoustic_distance_matrix_builder.hpp"
#include "core/spatial/acoustic_linear_order_solver.hpp"
#include "core/spatial/acoustic_speaker_geometry_solver.hpp"
#include "core/spatial/adaptive_listener_trilateration_solver.hpp"
#include "tools/receiver-sim/room/rigid_alignment.hpp"
#include "tools/receiver-sim/room/room_survey.hpp"

namespace quorvel {

namespace {

// The layout proposal, the listener's ranges and the handedness evidence all carry this one
// number, which ties them to the same layout.
constexpr std::uint64_t kRevision = 1;
constexpr double kLayoutToleranceMeters = 0.03;
constexpr double kListenerToleranceMeters = 0.05;

struct Placed {
    std::string name;
    AcousticPoint2D place;
};

// The bend gives the layout its handedness: turned over, this arc misses itself by 0.30 m RMS at
// best, ten times the layout tolerance. On a straight line the two images would coincide and the
// choice between them would mean nothing.
const Placed kSpeakers[] = {{"Speaker 1", {0, 0}},
                            {"Speaker 2", {1.2, 0.3}},
                            {"Speaker 3", {2.4, 0.3}},
                            {"Speaker 4", {3.6, 0}}};
// On the arc's axis of symmetry, so the true ranges come in pairs: about 3.08 m to Speakers 1 and
// 4, and 2.28 m to Speakers 2 and 3.
const Placed kListener{"Listener", {1.8, 2.5}};

// The pattern may use one or two floating-point conversions; with one, b is passed but ignored.
// Text beyond 63 characters is cut off, so patterns must stay short.
std::string format(const char* pattern, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Every error is a linear function of the index, so a run is repeatable while no two devices
// agree. The sample clock, for instance, goes from 35 PPM at i = 0 to -33 PPM at i = 4.
RoomDevice deviceAt(const AcousticPoint2D& place, std::size_t i) {
    // Latencies, clocks and taps that differ from device to device.
    const double k = static_cast<double>(i);
    RoomDevice d;
    d.place = {place.xMeters, place.yMeters, 0};
    d.speakerToMicrophoneMeters = 0.06 + 0.03 * k;
    // The reported latency equals the real one here and on the next line, so the devices differ in
    // latency but none misreports it.
    d.inputLatencySeconds = d.reportedInputLatencySeconds = 0.006 + 0.005 * k;
    d.outputLatencySeconds = d.reportedOutputLatencySeconds = 0.030 - 0.004 * k;
    d.sampleClockPPM = 35 - 17 * k;
    d.hostClockOffsetMilliseconds = 7 - 6 * k;
    d.hostClockDriftPPM = -20 + 11 * k;
    d.noiseRMS = 3e-5;
    d.noiseSeed = 40 + i;
    // The first reflection's second value falls from 0.3 to 0.1 at i = 4 and would reach zero at i
    // = 6, which matters if devices are added.
    d.reflections = {{6.5 + k, 0.3 - 0.05 * k}, {21 + 2 * k, 0.15}};
    return d;
}

}  // namespace

int runRoomGeometryAct(std::ostream& out) {
    auto runner = std::make_shared<ManualTaskRunner>();
    // The room reads its time from the runner, so simulated time moves only as the runner's does.
    // The lambda holds its own reference and keeps the runner alive as long as the room's clock.
    auto room = std::make_shared<SimulatedRoom>([runner] { return runner->now(); });
    std::vector<Placed> placed(std::begin(kSpeakers), std::end(kSpeakers));
    placed.push_back(kListener);
    std::vector<RoomSurvey::Member> members;
    std::map<DeviceID, std::string> names;
    // Members keep the order of placed: indices 0 to 3 are the speakers and 4 is the listener. The
    // loop and the lookup below rely on that.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        members.push_back({DeviceID::random(), room->addDevice(deviceAt(placed[i].place, i))});
        names[members.back().id] = placed[i].name;
    }
    std::vector<DeviceID> speakers;
    std::vector<AcousticPoint2D> speakerTruth;
    for (std::size_t i = 0; i < 4; ++i) {
        speakers.push_back(members[i].id);
        speakerTruth.push_back(placed[i].place);
        out << "   " << placed[i].name << " at "
            << format("(%.2f, %.2f) m", placed[i].place.xMeters, placed[i].place.yMeters) << "\n";
    }
    const DeviceID listener = members[4].id;
    out << "   " << kListener.name << " at "
        << format("(%.2f, %.2f) m", kListener.place.xMeters, kListener.place.yMeters) << "\n";

    try {
        out << "== ranging every pair both ways twice, on virtual time\n";
        RoomSurvey survey(runner, room, members);
        const Uuid session = Uuid::random();
        const auto exchanges = survey.rangeEveryPair(session, 2);
        std::vector<BidirectionalAcousticExchange> amongSpeakers;
        // Five devices make ten pairs, six of them between speakers. Only those six belong in the
        // layout; the four pairs with the listener stay in exchanges for the trilateration.
        for (const auto& e : exchanges) {
            if (e.initiatorID != listener && e.responderID != listener) amongSpeakers.push_back(e);
        }
        out << "   " << exchanges.size() << " exchanges\n";

        const auto matrix = AcousticDistanceMatrixBuilder::build(session, speakers, amongSpeakers);
        out << "== distance matrix (confidence " << format("%.2f", matrix.confidence) << ")\n";
        for (const auto& pair : matrix.pairs) {
            // The matrix names devices by ID, so their indices are looked up to find the true
            // distance, such as 1.237 m between Speakers 1 and 2.
            const auto i = static_cast<std::size_t>(
                std::find(speakers.begin(), speakers.end(), pair.firstID) - speakers.begin());
            const auto j = static_cast<std::size_t>(
                std::find(speakers.begin(), speakers.end(), pair.secondID) - speakers.begin());
            out << "   " << names[pair.firstID] << " – " << names[pair.secondID] << ": "
                << format("%.3f m (room %.3f m)", pair.distanceMeters,
                          speakerTruth[i].distance(speakerTruth[j]))
                << ", confidence " << format("%.2f", pair.confidence) << "\n";
        }

        const auto order = AcousticLinearOrderSolver::solve(matrix);
        out << "== order along the line (fit " << format("%.4f", order.normalizedFitError)
            << ", confidence " << format("%.2f", order.confidence) << ")\n   ";
        for (const auto& id : order.primaryOrder) out << names[id] << "  ";
        out << "\n   mirrored: ";
        for (const auto& id : order.mirroredOrder) out << names[id] << "  ";
        out << "\n";

        const auto proposal = AcousticSpeakerGeometrySolver::solve(matrix, kRevision);
        std::vector<AcousticPoint2D> primary, mirrored;
        // The fits below match points to speakerTruth by index, so both position lists must follow
        // the order of speakers.
        for (const auto& e : proposal.primaryPositions) primary.push_back(e.position);
        for (const auto& e : proposal.mirroredPositions) mirrored.push_back(e.position);
        // Reflection is switched off for these two fits. With it allowed, both images would fit
        // the truth equally well and the errors could not show which one is the room.
        const auto primaryFrame = RigidAlignment::fit(speakerTruth, primary, false);
        const auto mirroredFrame = RigidAlignment::fit(speakerTruth, mirrored, false);
        const double primaryError = primaryFrame.rmsMeters;
        const double mirroredError = mirroredFrame.rmsMeters;
        // Each image beside the truth moved onto it, reflected where that
        // fits it better.
        const auto primaryShown = RigidAlignment::best(speakerTruth, primary);
        const auto mirroredShown = RigidAlignment::best(speakerTruth, mirrored);
        const bool truthIsPrimary = primaryError <= mirroredError;
        out << "== speaker layout (" << caseName(proposal.dimensionality) << ", residual "
            << format("%.4f", proposal.normalizedResidual) << ", confidence "
            << format("%.2f", proposal.confidence) << "), baseline "
            << names[proposal.baselineAnchorIDs[0]] << " – " << names[proposal.baselineAnchorIDs[1]]
            << "\n";
        // The tuples carry pointers, so neither the point lists nor the alignments are copied for
        // printing.
        for (const auto& [label, points, frame] :
             {std::tuple{"primary", &primary, &primaryShown},
              std::tuple{"mirrored", &mirrored, &mirroredShown}}) {
            out << "   " << label << ":\n";
            for (std::size_t i = 0; i < speakers.size(); ++i) {
                const auto truth = frame->map(speakerTruth[i]);
                out << "     " << names[speakers[i]] << " "
                    << format("(%+.3f, %+.3f)", (*points)[i].xMeters, (*points)[i].yMeters)
                    << "  room " << format("(%+.3f, %+.3f)", truth.xMeters, truth.yMeters) << "\n";
            }
        }
        const double layoutError = std::min(primaryError, mirroredError);
        out << "   the room is the " << (truthIsPrimary ? "primary" : "mirrored") << " image, "
            << format("%.1f cm RMS", layoutError * 100) << " from the truth\n";

        // These come from the full exchange list, because amongSpeakers has dropped everything
        // that involves the listener.
        std::vector<AcousticRangeObservation> ranges;
        for (const auto& speaker : speakers) {
            ranges.push_back(*rangeObservation(exchanges, speaker, listener, kRevision));
        }
        // Passes on the handedness found above, standing in for a person who knows which side of
        // the speakers the room is on.
        const AcousticRoomFrameAnchorEvidence evidence{
            session, kRevision, AcousticRoomFrameAnchorSource::manual,
            truthIsPrimary ? AcousticGeometryHandedness::primary
                           : AcousticGeometryHandedness::mirrored,
            1};
        const auto located = AdaptiveListenerTrilaterationSolver::solve(proposal, listener, ranges,
                                                                        std::nullopt, evidence);
        // Must be the same image the evidence names, and the fit without reflection; otherwise the
        // expected point would land on the wrong side of the arc.
        const auto& frame = truthIsPrimary ? primaryFrame : mirroredFrame;
        const auto expected = frame.map(kListener.place);
        const double listenerError = located.candidates.front().distance(expected);
        out << "== listener (" << caseName(located.disposition) << ", residual "
            << format("%.1f cm", located.residualMeters * 100) << ", confidence "
            << format("%.2f", located.confidence) << ")\n   at "
            << format("(%+.3f, %+.3f)", located.candidates.front().xMeters,
                      located.candidates.front().yMeters)
            << "  room " << format("(%+.3f, %+.3f)", expected.xMeters, expected.yMeters) << ": "
            << format("%.1f cm", listenerError * 100) << " off\n";
        // Both limits are inclusive and both must hold. The order along the line and the
        // confidences are printed but not judged.
        const bool held =
            layoutError <= kLayoutToleranceMeters && listenerError <= kListenerToleranceMeters;
        out << (held ? "== the geometry agrees with the room\n"
                     : "== the geometry does not agree with the room\n");
        return held ? 0 : 1;
    } catch (const std::exception& error) {
        // A solver or survey that throws counts as a failed run; what was printed before it stays
        // in the output.
        out << "== the geometry failed: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace quorvel
