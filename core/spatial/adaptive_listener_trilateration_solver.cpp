/*
 * Turns checked ranges into listener candidates, a residual, a confidence and a disposition.
 * Control starts in solve, which validates the optional region and room-frame evidence, lets
 * anchors bind each range to a speaker position, and then picks the two-circle or the
 * least-squares path by the anchor count. The chosen points are judged against the same ranges
 * before a confidence is given. No state is kept between calls, but the geometry helpers index
 * their anchors without checking the count, so they rely on anchors having refused short or
 * mismatched input first.
 */
#include "core/spatial/adaptive_listener_trilateration_solver.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/spatial/adaptive_acoustic_geometry_error.hpp"
#include "core/spatial/adaptive_acoustic_geometry_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ListenerPositionProposal, sessionID, referenceDeviceID, placementRevision,
                    disposition, candidates, mirroredCandidates, residualMeters, confidence)

namespace AdaptiveListenerTrilaterationSolver {

namespace {

using Error = AdaptiveAcousticGeometryError;
using Case = AdaptiveAcousticGeometryErrorCase;
using Disposition = ListenerTrilaterationDisposition;
using namespace AdaptiveAcousticGeometryLimits;

// Twice the signed area of the triangle, positive when b lies to the left of the direction from
// origin to a. Callers that only want the size take the absolute value.
double cross(const AcousticPoint2D& origin, const AcousticPoint2D& a, const AcousticPoint2D& b) {
    return (a.xMeters - origin.xMeters) * (b.yMeters - origin.yMeters) -
           (a.yMeters - origin.yMeters) * (b.xMeters - origin.xMeters);
}

// Without a region every point is accepted, so both solving paths can call this unconditionally.
bool inside(const std::optional<ListenerSearchRegion2D>& region, const AcousticPoint2D& point) {
    return !region || region->contains(point);
}

// The median uncertainty as the range check takes it: the element at
// ⌊n/2⌋ of the sorted list, the upper middle for an even count.
double medianUncertainty(const std::vector<Anchor>& anchors) {
    std::vector<double> uncertainties;
    for (const auto& anchor : anchors)
        uncertainties.push_back(anchor.observation.uncertaintyMeters);
    std::sort(uncertainties.begin(), uncertainties.end());
    // With uncertainties 0.02 and 0.10 this picks index 1, so 0.10 and not the mean 0.06. The list
    // must not be empty; solve calls this only with two or more anchors.
    return uncertainties[uncertainties.size() / 2];
}

}  // namespace

// Inverse-variance weighting scaled by the range's own quality. A range weight of 0.8 at 0.05 m
// gives 0.8 / 0.0025 = 320, and doubling the uncertainty cuts that to a quarter. The lower clamp
// keeps a poor range from dropping out entirely, which would leave the normal equations with fewer
// directions than there are anchors.
double anchorWeight(const Anchor& anchor) {
    const double c = std::clamp(anchor.observation.rangeWeight(), minimumAnchorWeightFactor, 1.0);
    const double u = anchor.observation.uncertaintyMeters;
    return c / std::max(u * u, minimumSquaredUncertainty);
}

// Builds one anchor per observation, in the observations' order, or throws; nothing is skipped.
// Later steps depend on that order: the first anchor is the reference of the linear fit, and the
// first two fix which side the first candidate is on.
std::vector<Anchor> anchors(const AcousticSpeakerGeometryProposal& proposal,
                            const DeviceID& referenceDeviceID,
                            std::span<const AcousticRangeObservation> observations,
                            AcousticGeometryHandedness handedness) {
    if (proposal.sessionID.isZero() || referenceDeviceID.isZero() ||
        proposal.placementRevision == 0 || observations.size() < 2) {
        throw Error(Case::insufficientListenerAnchors);
    }
    // Anchors are looked up by device: a hand-made proposal that names a
    // device twice, places one nowhere finite or claims a confidence out of
    // range does not match what was measured, and is refused before any
    // anchor is built.
    const auto& listed = handedness == AcousticGeometryHandedness::mirrored
                             ? proposal.mirroredPositions
                             : proposal.primaryPositions;
    std::map<DeviceID, AcousticPoint2D> positions;
    for (const auto& entry : listed) {
        const bool finite =
            std::isfinite(entry.position.xMeters) && std::isfinite(entry.position.yMeters);
        if (!finite || !positions.emplace(entry.deviceID, entry.position).second) {
            throw Error(Case::invalidObservation);
        }
    }
    // Written as a negated range test so that NaN is refused too. The confidence later caps the
    // result's own confidence in solve.
    if (!(proposal.confidence >= 0 && proposal.confidence <= 1)) {
        throw Error(Case::invalidObservation);
    }
    std::vector<Anchor> result;
    std::set<Uuid> measurements;
    std::set<DeviceID> sources;
    for (const auto& observation : observations) {
        observation.validate();
        const auto position = positions.find(observation.sourceID);
        // The two inserts detect a repeated measurement or a second range from the same speaker.
        // Reusing a speaker would place two anchors on one point and add no direction to the fit.
        // The inserts run only when the earlier conditions hold, and a failure throws, so the
        // partly filled sets are never used again.
        const bool belongs = observation.sessionID == proposal.sessionID &&
                             observation.destinationID == referenceDeviceID &&
                             observation.placementRevision == proposal.placementRevision &&
                             measurements.insert(observation.measurementID).second &&
                             sources.insert(observation.sourceID).second &&
                             position != positions.end();
        if (!belongs) throw Error(Case::invalidObservation);
        result.push_back({position->second, observation});
    }
    return result;
}

double weightedResidual(const AcousticPoint2D& point, const std::vector<Anchor>& anchors) {
    if (anchors.empty()) return 0;
    double weightedSquares = 0;
    double weights = 0;
    for (const auto& anchor : anchors) {
        const double w = anchorWeight(anchor);
        const double e =
            point.distance(anchor.position) - anchor.observation.directPathDistanceMeters;
        weightedSquares += w * e * e;
        weights += w;
    }
    // The floor on the weight sum guards the division. Since the weights are normalized out above
    // it, the result is in metres and can be compared with the tolerance in solve.
    return std::sqrt(weightedSquares / std::max(weights, minimumWeightSum));
}

// Measures how far the anchors are from lying on one line, independent of the layout's scale.
// Anchors at (0,0), (4,0) and (0,3) give a cross product of 12 and a largest separation of 5, so
// 12 / 25 = 0.48. Collinear anchors give 0, as do fewer than three.
double anchorSpread(const std::vector<Anchor>& anchors) {
    double largestCross = 0;
    double largestSeparation = 0;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        for (std::size_t j = i + 1; j < anchors.size(); ++j) {
            largestSeparation =
                std::max(largestSeparation, anchors[i].position.distance(anchors[j].position));
            for (std::size_t k = j + 1; k < anchors.size(); ++k) {
                largestCross =
                    std::max(largestCross, std::fabs(cross(anchors[i].position, anchors[j].position,
                                                           anchors[k].position)));
            }
        }
    }
    return largestCross / std::max(largestSeparation * largestSeparation, minimumSpreadDenominator);
}

// Reads only the first two anchors and needs both to exist. The result holds one or two points,
// since an empty one is turned into an error.
std::vector<AcousticPoint2D> solveTwoAnchors(
    const std::vector<Anchor>& anchors, const std::optional<ListenerSearchRegion2D>& searchRegion) {
    const auto& p1 = anchors[0].position;
    const auto& p2 = anchors[1].position;
    const double r1 = anchors[0].observation.directPathDistanceMeters;
    const double r2 = anchors[1].observation.directPathDistanceMeters;
    const double u =
        anchors[0].observation.uncertaintyMeters + anchors[1].observation.uncertaintyMeters;
    const double separation = p1.distance(p2);
    // Written so that a separation that is not a number is refused too.
    if (!(separation > minimumAnchorSeparationMeters))
        throw Error(Case::degenerateListenerGeometry);
    // The first test refuses circles too far apart to meet, the second a circle lying inside the
    // other. Each is loosened by the summed uncertainty, so ranges that miss by no more than their
    // error still pass.
    if (!(separation - u <= r1 + r2 && std::fabs(r1 - r2) <= separation + u)) {
        throw Error(Case::inconsistentListenerRanges);
    }
    // The distance from the first anchor, along the line to the second, at which the intersection
    // chord crosses. For a separation of 5 and ranges 3 and 4, t is (25 + 9 − 16) / 10 = 1.8, the
    // squared height is 9 − 3.24 = 5.76 and h is 2.4.
    const double t = (separation * separation + r1 * r1 - r2 * r2) / (2 * separation);
    const double hSquared = r1 * r1 - t * t;
    // A slightly negative squared height means the circles just miss. With a separation of 4,
    // ranges of 1.95 and u of 0.2, it is 3.8025 − 4 = −0.1975, still above −0.2, so h becomes 0
    // and the midpoint is the single candidate.
    const double floor = u > 0.01 ? -u : -intersectionFloorSquareMeters;
    if (!(hSquared >= floor)) throw Error(Case::inconsistentListenerRanges);
    const double h = std::sqrt(std::max(hSquared, 0.0));
    const double ex = (p2.xMeters - p1.xMeters) / separation;
    const double ey = (p2.yMeters - p1.yMeters) / separation;
    const AcousticPoint2D foot{p1.xMeters + t * ex, p1.yMeters + t * ey};
    // (−ey, ex) is the unit baseline direction turned left by 90 degrees, which makes the
    // left-hand point the first candidate.
    std::vector<AcousticPoint2D> points{{foot.xMeters - h * ey, foot.yMeters + h * ex}};
    // Below this height both points are practically the same, and a second one would make solve
    // ask for a choice with no meaning.
    if (h > secondCandidateHeightMeters)
        points.push_back({foot.xMeters + h * ey, foot.yMeters - h * ex});
    std::vector<AcousticPoint2D> kept;
    for (const auto& point : points) {
        if (inside(searchRegion, point)) kept.push_back(point);
    }
    if (kept.empty()) throw Error(Case::listenerOutsideSearchRegion);
    return kept;
}

// Each step solves the 2×2 weighted normal equations for the range errors linearized at the
// current point. It does not report whether it converged; solve judges the outcome by its
// residual.
AcousticPoint2D refine(AcousticPoint2D point, const std::vector<Anchor>& anchors) {
    for (int step = 0; step < maximumRefinementSteps; ++step) {
        double sxx = 0, sxy = 0, syy = 0, gx = 0, gy = 0;
        for (const auto& anchor : anchors) {
            const double dx = point.xMeters - anchor.position.xMeters;
            const double dy = point.yMeters - anchor.position.yMeters;
            // Keeps the division defined when the point lands on an anchor; the direction is then
            // zero and that anchor adds nothing to the step.
            const double rho = std::max(std::hypot(dx, dy), minimumRefinementDistanceMeters);
            const double nx = dx / rho;
            const double ny = dy / rho;
            const double e = rho - anchor.observation.directPathDistanceMeters;
            const double w = anchorWeight(anchor);
            sxx += w * nx * nx;
            sxy += w * nx * ny;
            syy += w * ny * ny;
            gx += w * nx * e;
            gy += w * ny * e;
        }
        const double determinant = sxx * syy - sxy * sxy;
        // The matrix is singular when the point sees the anchors along one line, as no range then
        // constrains the sideways direction. The point reached so far is returned.
        if (!(std::fabs(determinant) > refinementDeterminant)) break;
        double sx = -(gx * syy - gy * sxy) / determinant;
        double sy = -(gy * sxx - gx * sxy) / determinant;
        const double length = std::hypot(sx, sy);
        // Shortens the step but keeps its direction, so a poor start cannot throw the point far
        // away in one move.
        if (length > maximumRefinementStepMeters) {
            sx *= maximumRefinementStepMeters / length;
            sy *= maximumRefinementStepMeters / length;
        }
        point.xMeters += sx;
        point.yMeters += sy;
        if (std::hypot(sx, sy) < refinementStopMeters) break;
    }
    return point;
}

// Handles three or more anchors. The spread test comes first because collinear anchors cannot tell
// a point from its reflection across their line.
AcousticPoint2D solveMultipleAnchors(const std::vector<Anchor>& anchors,
                                     const std::optional<ListenerSearchRegion2D>& searchRegion) {
    if (!(anchorSpread(anchors) >= anchorSpreadThreshold)) {
        throw Error(Case::degenerateListenerGeometry);
    }
    const auto& first = anchors.front();
    const double x0 = first.position.xMeters;
    const double y0 = first.position.yMeters;
    const double r0 = first.observation.directPathDistanceMeters;
    const double w0 = anchorWeight(first);
    double sxx = 0, sxy = 0, syy = 0, bx = 0, by = 0;
    for (std::size_t i = 1; i < anchors.size(); ++i) {
        const double xi = anchors[i].position.xMeters;
        const double yi = anchors[i].position.yMeters;
        const double ri = anchors[i].observation.directPathDistanceMeters;
        const double ax = 2 * (xi - x0);
        const double ay = 2 * (yi - y0);
        // Subtracting the first anchor's circle equation from this one cancels the squared
        // unknowns and leaves ax·x + ay·y = b. With anchors (0,0) and (4,0) and squared ranges 2
        // and 10, b is 16 + 2 − 10 = 8 and ax is 8, so x is 1.
        const double b = (xi * xi + yi * yi) - (x0 * x0 + y0 * y0) + r0 * r0 - ri * ri;
        // Each equation mixes two ranges, so it is trusted no more than the weaker of them.
        const double c = std::min(w0, anchorWeight(anchors[i]));
        sxx += c * ax * ax;
        sxy += c * ax * ay;
        syy += c * ay * ay;
        bx += c * ax * b;
        by += c * ay * b;
    }
    const double determinant = sxx * syy - sxy * sxy;
    if (!(std::fabs(determinant) > leastSquaresDeterminant)) {
        throw Error(Case::degenerateListenerGeometry);
    }
    const AcousticPoint2D start{(bx * syy - by * sxy) / determinant,
                                (by * sxx - bx * sxy) / determinant};
    const auto point = refine(start, anchors);
    // The region is tested only on the refined point, so a start outside it may still be refined
    // into it.
    if (!inside(searchRegion, point)) throw Error(Case::listenerOutsideSearchRegion);
    return point;
}

ListenerPositionProposal solve(
    const AcousticSpeakerGeometryProposal& proposal, const DeviceID& referenceDeviceID,
    std::span<const AcousticRangeObservation> observations,
    const std::optional<ListenerSearchRegion2D>& searchRegion,
    const std::optional<AcousticRoomFrameAnchorEvidence>& roomFrameAnchor) {
    if (searchRegion) searchRegion->validate();
    if (roomFrameAnchor) roomFrameAnchor->validate(proposal.sessionID, proposal.placementRevision);
    // Without room-frame evidence the primary layout is assumed, and the disposition below cannot
    // become readyForReview.
    const auto handedness =
        roomFrameAnchor ? roomFrameAnchor->handedness : AcousticGeometryHandedness::primary;
    const auto usable = anchors(proposal, referenceDeviceID, observations, handedness);

    std::vector<AcousticPoint2D> candidates;
    if (usable.size() == 2) {
        candidates = solveTwoAnchors(usable, searchRegion);
    } else {
        candidates = {solveMultipleAnchors(usable, searchRegion)};
    }
    // Both two-anchor candidates lie at the same distances from the anchors, so the first one's
    // residual holds for the second as well.
    const double residual = weightedResidual(candidates.front(), usable);
    const double tolerance = std::max(rangeToleranceUncertaintyFactor * medianUncertainty(usable),
                                      minimumRangeToleranceMeters);
    if (!(residual <= tolerance)) throw Error(Case::inconsistentListenerRanges);

    double weakest = 1;
    for (const auto& anchor : usable) weakest = std::min(weakest, anchor.observation.rangeWeight());
    // The weakest of fit, geometry and ranges decides, so a good value cannot hide a bad one. A
    // residual of 0.03 against a tolerance of 0.15 gives a fit of 0.8; one exactly at the
    // tolerance passes but gives 0.
    const double confidence =
        std::min({unitClamped(1 - residual / tolerance), proposal.confidence, weakest});

    Disposition disposition = Disposition::insufficientConfidence;
    // The order matters: an open choice between two points is reported before missing evidence,
    // and confidence is weighed only when both are settled. The evidence's confidence takes part
    // in this test but not in the returned value.
    if (candidates.size() > 1) {
        disposition = Disposition::requiresCandidateSelection;
    } else if (!roomFrameAnchor) {
        disposition = Disposition::requiresRoomFrameAnchor;
    } else if (std::min(confidence, roomFrameAnchor->confidence) >= reviewConfidence) {
        disposition = Disposition::readyForReview;
    }
    // Built before the return, because candidates is moved out there.
    std::vector<AcousticPoint2D> mirrored;
    for (const auto& point : candidates) mirrored.push_back({point.xMeters, -point.yMeters});
    return {proposal.sessionID,
            referenceDeviceID,
            proposal.placementRevision,
            disposition,
            std::move(candidates),
            std::move(mirrored),
            residual,
            confidence};
}

}  // namespace AdaptiveListenerTrilaterationSolver

}  // namespace quorvel
