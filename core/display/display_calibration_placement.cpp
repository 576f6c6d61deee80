/*
 * Turns pairwise display measurements into one arrangement by growing outward from the session's
 * first display, which sits at (0, 0). Each step takes the strongest pair that links a placed
 * display to an unplaced one, puts the new display flush against its anchor and records a draft.
 * Once every display is placed, the centres give the display order, and the drafts become rounded
 * placements sorted by it. A gap in the evidence or an out-of-range number ends the whole
 * computation with a DisplayCalibrationError, so no partial arrangement is returned.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "core/display/display_calibration_limits.hpp"
#include "core/display/display_calibration_solver.hpp"

namespace quorvel::DisplayCalibrationSolver {
namespace {

namespace limits = DisplayCalibrationLimits;
using Case = DisplayCalibrationErrorCase;

// Being noreturn, it lets the code after a failed check rely on the condition, such as
// dereferencing best.
[[noreturn]] void fail(Case errorCase) {
    throw DisplayCalibrationError(errorCase);
}

// Scores and confidences closer than this are a tie.
constexpr double kTieTolerance = 1e-12;
// Separations below half a display are as good as touching.
constexpr double kMinimumScoredSeparation = 0.5;

// Keeps the unrounded origin of one placed display; rounding waits for the final loop so that
// errors do not add up along a chain of anchors.
struct PlacementDraft {
    std::int64_t anchorIndex = 0;
    DisplayEdge edge = DisplayEdge::right;
    CameraCalibrationPoint origin;
    double relativeScale = 0;
    double rotationDegrees = 0;
    double confidence = 0;
};

// One pair seen from its placed side. anchor and target are session indices, and aggregate points
// into the caller's vector, which must outlive the candidate.
struct Candidate {
    const CalibrationPairAggregate* aggregate = nullptr;
    std::int64_t anchor = 0;
    std::int64_t target = 0;
    double score = 0;
};

// Prefers the higher score, then the higher confidence, then the lower anchor index, then the
// lower target index. Two candidates equal in all four do not beat each other, so the earlier one
// stays.
bool beats(const Candidate& candidate, const Candidate& best) {
    if (std::fabs(candidate.score - best.score) > kTieTolerance) {
        return candidate.score > best.score;
    }
    const double confidence = candidate.aggregate->confidence;
    const double bestConfidence = best.aggregate->confidence;
    if (std::fabs(confidence - bestConfidence) > kTieTolerance) {
        return confidence > bestConfidence;
    }
    if (candidate.anchor != best.anchor) return candidate.anchor < best.anchor;
    return candidate.target < best.target;
}

}  // namespace

void validateCoordinate(double x, double y) {
    // The finite test is needed because NaN compares false with the limit and would slip through.
    // Exactly 1,000,000 in either direction is accepted.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > limits::maximumLogicalOffset ||
        std::fabs(y) > limits::maximumLogicalOffset) {
        fail(Case::invalidSolution);
    }
}

DisplayCalibrationProposal proposal(const DisplayCalibrationSession& session,
                                    const std::vector<CalibrationPairAggregate>& aggregates,
                                    const DisplaySizes& displaySizes,
                                    std::int64_t contributingRoundCount) {
    const auto& ids = session.displayIDs;
    const auto n = static_cast<std::int64_t>(ids.size());
    if (n < 1) fail(Case::invalidSolution);  // no reference display to grow from
    // A session index outside the session has no size, like a display whose
    // size is missing.
    auto sizeOf = [&](std::int64_t index) -> std::optional<DisplaySize> {
        if (index < 0 || index >= n) return std::nullopt;
        const auto found = displaySizes.find(ids[static_cast<std::size_t>(index)]);
        if (found == displaySizes.end()) return std::nullopt;
        return found->second;
    };

    // Index 0 is the reference display: it starts out placed, so it never becomes a target and
    // never gets a draft.
    std::set<std::int64_t> placed{0};
    std::map<std::int64_t, CameraCalibrationPoint> origins{{0, {0, 0}}};
    std::map<std::int64_t, PlacementDraft> drafts;
    // Each pass either places exactly one new display or throws, so the loop ends after at most n
    // - 1 passes.
    while (static_cast<std::int64_t>(placed.size()) < n) {
        std::optional<Candidate> best;
        for (const auto& aggregate : aggregates) {
            const bool lowerPlaced = placed.contains(aggregate.key.lowerIndex);
            const bool upperPlaced = placed.contains(aggregate.key.upperIndex);
            // With both ends placed there is nothing to add, and with neither placed there is no
            // anchor yet. A pair skipped for the second reason may qualify in a later pass.
            if (lowerPlaced == upperPlaced) continue;
            // Confidence is divided by the squared separation: 0.8 at separation 2 scores 0.2,
            // while 0.6 at separation 0.3 is treated as 0.5 apart and scores 2.4.
            const double separation = std::max(aggregate.separation, kMinimumScoredSeparation);
            Candidate candidate{&aggregate,
                                lowerPlaced ? aggregate.key.lowerIndex : aggregate.key.upperIndex,
                                lowerPlaced ? aggregate.key.upperIndex : aggregate.key.lowerIndex,
                                aggregate.confidence / (separation * separation)};
            if (!best || beats(candidate, *best)) best = candidate;
        }
        // Nothing joins the placed group to the rest, for example when three displays have
        // evidence only between indices 1 and 2.
        if (!best) fail(Case::insufficientConnectedObservations);
        const auto anchorOrigin = origins.find(best->anchor);
        const auto anchorSize = sizeOf(best->anchor);
        const auto targetSize = sizeOf(best->target);
        if (anchorOrigin == origins.end() || !anchorSize || !targetSize) {
            fail(Case::insufficientConnectedObservations);
        }
        const CameraCalibrationPoint a = anchorOrigin->second;
        const auto aw = static_cast<double>(anchorSize->width);
        const auto ah = static_cast<double>(anchorSize->height);
        const auto tw = static_cast<double>(targetSize->width);
        const auto th = static_cast<double>(targetSize->height);

        const CalibrationPairAggregate& evidence = *best->aggregate;
        // The evidence runs from the lower index to the upper. When the upper display is the
        // anchor, offsets and rotation change sign and the scale becomes its reciprocal, so 2.0
        // turns into 0.5.
        const bool fromLower = best->anchor == evidence.key.lowerIndex;
        const double dx = fromLower ? evidence.logicalDX : -evidence.logicalDX;
        const double dy = fromLower ? evidence.logicalDY : -evidence.logicalDY;
        const double scale = fromLower ? evidence.relativeScale : 1.0 / evidence.relativeScale;
        const double rotation =
            normalizedDegrees(fromLower ? evidence.relativeRotation : -evidence.relativeRotation);

        // Flush against the side the evidence points to, the measured offset
        // kept only across that side.
        PlacementDraft draft;
        draft.anchorIndex = best->anchor;
        // The larger offset component picks the side, and a tie counts as horizontal. For a 1000 x
        // 800 anchor at (0, 0), a 600 x 400 target and offset (900, 50), the target goes right at
        // x = 1000, y = 400 + 50 - 200 = 250.
        if (std::fabs(dy) <= std::fabs(dx)) {
            draft.origin = {dx < 0.0 ? a.x - tw : a.x + aw, a.y + ah * 0.5 + dy - th * 0.5};
            draft.edge = dx < 0.0 ? DisplayEdge::left : DisplayEdge::right;
        } else {
            // With the same sizes and offset (100, -700), the target goes above at x = 500 + 100 -
            // 300 = 300, y = -400.
            draft.origin = {a.x + aw * 0.5 + dx - tw * 0.5, dy < 0.0 ? a.y - th : a.y + ah};
            draft.edge = dy < 0.0 ? DisplayEdge::above : DisplayEdge::below;
        }
        validateCoordinate(draft.origin.x, draft.origin.y);
        // A reversed scale of zero has become infinite by now and stops here.
        if (!std::isfinite(scale) || scale < 0.02 || scale > 50.0 || !std::isfinite(rotation)) {
            fail(Case::invalidSolution);
        }
        draft.relativeScale = scale;
        draft.rotationDegrees = rotation;
        draft.confidence = evidence.confidence;
        // Stored at once, because the next pass may use this display as an anchor.
        origins[best->target] = draft.origin;
        drafts[best->target] = draft;
        placed.insert(best->target);
    }

    std::map<DeviceID, CameraCalibrationPoint> centers;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto origin = origins.find(i);
        const auto size = sizeOf(i);
        // With a single display the growth loop never runs, so this is where a missing size of the
        // reference display is noticed.
        if (origin == origins.end() || !size) fail(Case::invalidSolution);
        centers[ids[static_cast<std::size_t>(i)]] = {
            origin->second.x + static_cast<double>(size->width) * 0.5,
            origin->second.y + static_cast<double>(size->height) * 0.5};
    }
    DisplayCalibrationProposal result;
    result.sessionID = session.id;
    result.referenceDisplayID = ids.front();
    result.orderedDisplayIDs = orderedDisplayIDs(centers, ids);
    result.contributingRoundCount = contributingRoundCount;

    for (std::int64_t i = 1; i < n; ++i) {
        const DeviceID& id = ids[static_cast<std::size_t>(i)];
        const auto draft = drafts.find(i);
        const auto order =
            std::find(result.orderedDisplayIDs.begin(), result.orderedDisplayIDs.end(), id);
        if (draft == drafts.end() || order == result.orderedDisplayIDs.end()) {
            fail(Case::invalidSolution);
        }
        // Half away from zero: -0.5 becomes -1.
        const double x = std::round(draft->second.origin.x);
        const double y = std::round(draft->second.origin.y);
        // Repeated on the rounded values, since those are stored; the bound also ensures that the
        // casts to std::int64_t below fit.
        validateCoordinate(x, y);
        result.placements.push_back(
            {id, ids[static_cast<std::size_t>(draft->second.anchorIndex)], draft->second.edge,
             static_cast<std::int64_t>(order - result.orderedDisplayIDs.begin()),
             DisplayPoint{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)},
             draft->second.relativeScale, draft->second.rotationDegrees, draft->second.confidence});
    }
    std::sort(result.placements.begin(), result.placements.end(), [](const auto& a, const auto& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.displayID < b.displayID;
    });

    // The plain mean of the placements: 0.9 and 0.7 give 0.8. A lone reference display has no
    // placements and gets 0 instead of a division by zero.
    double sum = 0;
    for (const auto& placement : result.placements) sum += placement.confidence;
    result.confidence =
        result.placements.empty() ? 0.0 : sum / static_cast<double>(result.placements.size());
    if (!std::isfinite(result.confidence) || result.confidence < 0.0 || result.confidence > 1.0) {
        fail(Case::invalidSolution);
    }
    return result;
}

}  // namespace quorvel::DisplayCalibrationSolver
