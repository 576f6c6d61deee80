/*
 * Turns the arrival times of one cue at several placed microphones into a two-microphone direction
 * hint or a position inside the search region. estimate() checks and pairs its inputs, takes the
 * microphone with the highest quality as the reference, and expresses the others as path
 * differences in metres against it. Two microphones end there with a hint. With more, the
 * microphone layout is graded first, then searchPosition() minimises cost() over the region, and
 * the weakest of four grades becomes the confidence. Nothing is kept between calls.
 */
#include "core/listener/listener_acoustic_localizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/clock/clock_arithmetic.hpp"
#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"

namespace quorvel::ListenerAcousticLocalizer {

namespace {

using Case = ListenerAcousticLocalizationErrorCase;
namespace Limits = ListenerAcousticLocalizationLimits;

// Floor for a divisor: two microphones placed on the same spot would otherwise divide by zero.
constexpr double kSmallestSpacingMeters = 0.01;
constexpr double kSmallestWeightSum = 0.01;
// At 343.2 m/s this is about 0.087 ms of arrival difference; within it neither microphone is named
// as closer.
constexpr double kDeadBandMeters = 0.03;
// Intervals, not points, so both region edges are sampled. A 20 m side gives a pitch of 0.5 m.
constexpr int kGridIntervals = 40;
constexpr int kRefinementPasses = 12;
// The residual at which its score reaches 0. A residual of 0.04 m scores 0.75, just enough for a
// geometry review.
constexpr double kResidualScaleMeters = 0.16;
constexpr double kEdgeMarginFraction = 0.08;
// Below the 0.75 needed for a geometry review, so a point on the boundary still gets a confidence
// but is never marked ready.
constexpr double kLowestEdgeScore = 0.4;
constexpr double kAmbiguousGeometryRatio = 0.01;
// Added to the ambiguity ratio above, this puts the full geometry score at a ratio of 0.25.
constexpr double kGeometryRatioSpan = 0.24;

[[noreturn]] void fail(Case c) {
    throw ListenerAcousticLocalizationError(c);
}

// Weighted mean of the squared mismatch, in square metres, between the path differences a source
// at (x, y) would cause and those observed. Dividing by the weight sum keeps the result comparable
// whatever the number of microphones or their quality.
double cost(double x, double y, const Entry& reference, std::span<const RelativeEntry> others) {
    if (others.empty()) return 0;
    const AcousticPoint2D candidate{x, y};
    const double toReference = candidate.distance(reference.placement.position);
    double weighted = 0;
    double weights = 0;
    for (const auto& other : others) {
        const double predicted = candidate.distance(other.entry.placement.position) - toReference;
        const double error = predicted - other.observedPathDifferenceMeters;
        weighted += other.weight * error * error;
        weights += other.weight;
    }
    return weighted / std::max(weights, kSmallestWeightSum);
}

// Expects exactly two entries, in placement order; the reference may be either of them. The
// disposition is directionalHintOnly whatever the confidence, so a reader has to look at both.
ListenerLocalizationEstimate directionHintEstimate(const ListenerLocalizationRequest& request,
                                                   std::span<const Entry> entries,
                                                   const Entry& reference,
                                                   const RelativeEntry& other) {
    const double pathDifference = other.observedPathDifferenceMeters;
    std::optional<DeviceID> closer;
    // A negative difference means the sound reached the other microphone first: -0.5 m names the
    // other, 0.5 m the reference, 0.02 m neither.
    if (std::fabs(pathDifference) > kDeadBandMeters) {
        closer = pathDifference < 0 ? other.entry.placement.deviceID : reference.placement.deviceID;
    }
    const double spacing = reference.placement.position.distance(other.entry.placement.position);
    const double ratio = std::fabs(pathDifference) / std::max(spacing, kSmallestSpacingMeters);
    // A difference that is large for the spacing points more clearly to one side. With microphones
    // 2 m apart, 1 m gives 0.5 + 0.5 × 0.5 = 0.75, and no difference gives 0.5. The cap at 1
    // matters because the arrival tolerance lets a difference exceed the spacing.
    const double spacingFactor = ratio <= 0 ? 0.5 : 0.5 + 0.5 * std::min(ratio, 1.0);
    return {request.sessionID,
            request.challengeID,
            ListenerLocalizationDisposition::directionalHintOnly,
            {entries[0].placement.deviceID, entries[1].placement.deviceID},
            std::nullopt,
            ListenerDirectionHint{reference.placement.deviceID, other.entry.placement.deviceID,
                                  closer, pathDifference},
            0,
            std::min({reference.quality, other.entry.quality, spacingFactor}),
            false,
            false};
}

}  // namespace

ListenerLocalizationEstimate estimate(const ListenerLocalizationRequest& request,
                                      std::span<const ListenerMicrophonePlacement> placements,
                                      std::span<const ListenerArrivalObservation> observations) {
    request.validate();
    const auto count = static_cast<std::int64_t>(placements.size());
    // Equal sizes, together with the duplicate checks below, mean that matching sets of IDs pair
    // each placement with exactly one observation.
    if (count < Limits::minimumParticipantCount || count > Limits::maximumParticipantCount ||
        observations.size() != placements.size()) {
        fail(Case::invalidParticipantCount);
    }
    std::set<DeviceID> placed;
    for (const auto& placement : placements) {
        placement.validate();
        if (!placed.insert(placement.deviceID).second) fail(Case::duplicateParticipant);
    }
    // Holds pointers into the caller's observations, which are used only during this call.
    std::unordered_map<DeviceID, const ListenerArrivalObservation*> heard;
    std::set<DeviceID> observed;
    for (const auto& observation : observations) {
        observation.validate();
        if (observation.sessionID != request.sessionID ||
            observation.challengeID != request.challengeID) {
            fail(Case::invalidIdentifier);
        }
        if (!heard.emplace(observation.microphoneID, &observation).second) {
            fail(Case::duplicateParticipant);
        }
        observed.insert(observation.microphoneID);
    }
    // From here on heard.at() finds an observation for each placement, so the lookups below cannot
    // throw.
    if (observed != placed) fail(Case::participantMismatch);
    for (const auto& placement : placements) {
        // An observation counts only for the placement revision it was made under; otherwise its
        // arrival time would be paired with a position it does not belong to.
        if (heard.at(placement.deviceID)->placementRevision != placement.placementRevision) {
            fail(Case::stalePlacementRevision);
        }
    }

    std::vector<Entry> entries;
    entries.reserve(placements.size());
    for (const auto& placement : placements) {
        const auto& observation = *heard.at(placement.deviceID);
        entries.push_back(
            {placement, observation, ListenerAcousticDirectionEstimator::quality(observation)});
    }
    std::size_t referenceIndex = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Strictly above, so the earlier placement stays the reference among equal qualities.
        if (entries[i].quality > entries[referenceIndex].quality) referenceIndex = i;
    }
    // Refers into the vector, so entries must not grow or be reordered after this.
    const Entry& reference = entries[referenceIndex];

    std::vector<RelativeEntry> others;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == referenceIndex) continue;
        const Entry& entry = entries[i];
        // Taken in unsigned arithmetic, so an earlier arrival never wraps.
        const double arrivalDifference =
            signedDifference(entry.observation.arrivalMasterTimeNanoseconds,
                             reference.observation.arrivalMasterTimeNanoseconds);
        const double latencyDifference = entry.observation.inputLatencyMilliseconds -
                                         reference.observation.inputLatencyMilliseconds;
        // Input latency delays the reported arrival, so its difference is taken off before
        // converting to metres. Arriving 5 ms later with 2 ms more latency leaves 3 ms, or about
        // 1.03 m farther.
        const double pathDifference =
            (arrivalDifference / 1'000'000'000 - latencyDifference / 1000) *
            Limits::speedOfSoundMetersPerSecond;
        const double spacing = entry.placement.position.distance(reference.placement.position);
        // By the triangle inequality, two paths from one source cannot differ by more than the
        // microphones' spacing. The tolerance allows for measurement error: at 2 m apart, anything
        // beyond 2.2 m is refused.
        if (std::fabs(pathDifference) > spacing + Limits::arrivalPathToleranceMeters) {
            fail(Case::impossibleArrivalDifference);
        }
        // A comparison is worth no more than its weaker end. The floor keeps a microphone of zero
        // quality in the search with a small say.
        others.push_back(
            {entry, pathDifference,
             std::max(std::min(reference.quality, entry.quality), Limits::minimumEntryWeight)});
    }

    // Two microphones leave exactly one relative entry, and no triangle for the geometry score,
    // which would throw.
    if (count < Limits::minimumPositionParticipantCount) {
        return directionHintEstimate(request, entries, reference, others.front());
    }

    std::vector<AcousticPoint2D> positions;
    for (const auto& placement : placements) positions.push_back(placement.position);
    // Done before the search, so a layout without a unique answer throws before any position is
    // computed.
    const double geometryScore = microphoneGeometryScore(positions);
    const auto& region = request.searchRegion;
    const auto found = searchPosition(region.minimumX, region.maximumX, region.minimumY,
                                      region.maximumY, reference, others);
    const double residualScore =
        std::clamp(1 - found.residualMeters / kResidualScaleMeters, 0.0, 1.0);
    const double edgeScore = edgeMarginScore(found.xMeters, found.yMeters, region.minimumX,
                                             region.maximumX, region.minimumY, region.maximumY);
    double lowestQuality = entries.front().quality;
    for (const auto& entry : entries) lowestQuality = std::min(lowestQuality, entry.quality);
    // The least, not the mean: one weak grade cannot be made up for by three good ones.
    const double confidence = std::min({lowestQuality, geometryScore, residualScore, edgeScore});
    const bool ready = confidence >= Limits::minimumGeometryReviewConfidence &&
                       found.residualMeters <= Limits::maximumGeometryReviewResidualMeters;

    std::vector<DeviceID> participants;
    for (const auto& placement : placements) participants.push_back(placement.deviceID);
    // The position is filled in even when the disposition is insufficientConfidence, so its
    // presence alone does not mean it may be used. Automatic compensation needs both a ready
    // result and the request's permission.
    return {request.sessionID,
            request.challengeID,
            ready ? ListenerLocalizationDisposition::readyForGeometryReview
                  : ListenerLocalizationDisposition::insufficientConfidence,
            std::move(participants),
            AcousticPoint2D{found.xMeters, found.yMeters},
            std::nullopt,
            found.residualMeters,
            confidence,
            ready && request.allowsAutomaticGeometryCompensation,
            false};
}

// Compares the largest triangle with the square of the largest distance, which makes the score
// independent of scale. Fewer than three positions give no triangle and throw.
double microphoneGeometryScore(std::span<const AcousticPoint2D> positions) {
    if (positions.empty()) fail(Case::ambiguousMicrophoneGeometry);
    double spread = 0;
    double area = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        for (std::size_t j = i + 1; j < positions.size(); ++j) {
            spread = std::max(spread, positions[i].distance(positions[j]));
            for (std::size_t k = j + 1; k < positions.size(); ++k) {
                const double dx1 = positions[j].xMeters - positions[i].xMeters;
                const double dy1 = positions[j].yMeters - positions[i].yMeters;
                const double dx2 = positions[k].xMeters - positions[i].xMeters;
                const double dy2 = positions[k].yMeters - positions[i].yMeters;
                // The cross product is twice the triangle's area. For (0, 0), (2, 0) and (1, 0.3)
                // it is 0.6; with a spread of 2 the ratio is 0.15 and the score about 0.58.
                area = std::max(area, std::fabs(dx1 * dy2 - dy1 * dx2));
            }
        }
    }
    if (spread <= 0) fail(Case::ambiguousMicrophoneGeometry);
    const double ratio = area / (spread * spread);
    // Written as a negation so that a NaN ratio is refused too.
    if (!(ratio >= kAmbiguousGeometryRatio)) fail(Case::ambiguousMicrophoneGeometry);
    return std::clamp((ratio - kAmbiguousGeometryRatio) / kGeometryRatioSpan, 0.0, 1.0);
}

// The grid covers the whole region first because the cost can have several local minima; the
// neighbour steps then refine only the best grid point. Expects minimum ≤ maximum on both axes, as
// std::clamp requires.
SearchResult searchPosition(double minimumX, double maximumX, double minimumY, double maximumY,
                            const Entry& reference, std::span<const RelativeEntry> others) {
    double bestCost = std::numeric_limits<double>::infinity();
    // The centre is the answer only if no grid point has a cost below infinity.
    double bestX = (minimumX + maximumX) / 2;
    double bestY = (minimumY + maximumY) / 2;
    for (int i = 0; i <= kGridIntervals; ++i) {
        const double x = minimumX + ((maximumX - minimumX) * i) / kGridIntervals;
        for (int j = 0; j <= kGridIntervals; ++j) {
            const double y = minimumY + ((maximumY - minimumY) * j) / kGridIntervals;
            const double candidate = cost(x, y, reference, others);
            // Strictly below: a tie keeps the earlier grid point.
            if (candidate < bestCost) {
                bestCost = candidate;
                bestX = x;
                bestY = y;
            }
        }
    }
    // Starts at the grid pitch of the longer side: 0.1 m for a region of 4 × 2 m.
    double step = std::max(maximumX - minimumX, maximumY - minimumY) / kGridIntervals;
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
        bool improved = false;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                if (dx == 0 && dy == 0) continue;
                // Clamping keeps each trial inside the region, so a best point on the edge can
                // still slide along it.
                const double x = std::clamp(bestX + dx * step, minimumX, maximumX);
                const double y = std::clamp(bestY + dy * step, minimumY, maximumY);
                const double candidate = cost(x, y, reference, others);
                // A better neighbour becomes the centre at once: the rest of
                // the pass steps around it.
                if (candidate < bestCost) {
                    bestCost = candidate;
                    bestX = x;
                    bestY = y;
                    improved = true;
                }
            }
        }
        // The step shrinks only after a pass without gain, so a moving centre keeps its stride.
        // Twelve such passes would take 0.1 m down to about 0.02 mm.
        if (!improved) step /= 2;
    }
    // The root turns the mean square back into metres, comparable with the residual limits.
    return {bestX, bestY, std::sqrt(std::max(bestCost, 0.0))};
}

double edgeMarginScore(double x, double y, double minimumX, double maximumX, double minimumY,
                       double maximumY) {
    const double width = maximumX - minimumX;
    const double height = maximumY - minimumY;
    // The nearest edge decides, as a fraction of its axis, so both spans must be above zero. In a
    // region 4 m wide, x at 0.16 m from the side has a margin of 0.04 and scores 0.5 if no other
    // edge is nearer.
    const double margin = std::min({(x - minimumX) / width, (maximumX - x) / width,
                                    (y - minimumY) / height, (maximumY - y) / height});
    return std::clamp(margin / kEdgeMarginFraction, kLowestEdgeScore, 1.0);
}

}  // namespace quorvel::ListenerAcousticLocalizer
