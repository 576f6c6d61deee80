/*
 * Settles which of two opposite readings of an acoustic order is the real one. The fuse function
 * throws on a malformed order or piece of evidence, returns early when the acoustic confidence is
 * too low, and then takes one of two paths. Without an anchor the strong evidence votes through
 * supportScore; with one the anchor picks the orientation, and evidence can only shape the
 * confidence or raise a conflict. Both paths rest on isConsistent, which reduces an edge to before
 * or after in the order, and nothing is kept between calls.
 */
#include "core/spatial/spatial_evidence_fusion.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpatialDirectionalEvidence, source, fromDisplayID, toDisplayID, edge,
                    confidence)
QUORVEL_JSON_FIELDS(ManualSpatialAnchor, fromDisplayID, toDisplayID, edge)
QUORVEL_JSON_FIELDS(SpatialFusionResult, disposition, orderedDisplayIDs, mirroredDisplayIDs,
                    confidence, sources)

namespace SpatialEvidenceFusion {

namespace {

using Error = SpatialPositioningError;
using Case = SpatialPositioningErrorCase;
using Disposition = SpatialFusionDisposition;
using Source = SpatialEvidenceSource;

// Support scores closer than this cannot pick an orientation.
constexpr double kMinimumSupportDifference = 0.2;
// Contrary evidence this strong, unanimous, overrides the user's anchor.
constexpr double kAnchorOverridingConfidence = 0.85;

std::optional<std::size_t> indexOf(const std::vector<DeviceID>& order, const DeviceID& id) {
    const auto found = std::find(order.begin(), order.end(), id);
    if (found == order.end()) return std::nullopt;
    return static_cast<std::size_t>(found - order.begin());
}

bool consistent(const SpatialDirectionalEvidence& piece, const std::vector<DeviceID>& order) {
    return isConsistent(piece.fromDisplayID, piece.toDisplayID, piece.edge, order);
}

// Limits only from above: fuse passes it an acoustic confidence that has already met the minimum,
// which a NaN cannot do.
double capped(double value) {
    return std::min(value, 1.0);
}

// Sorted by case name, which puts "acoustic" before "camera" before
// "manualAnchor" before "nearbyInteraction".
std::vector<Source> sortedSources(const std::set<Source>& sources) {
    // The set iterates in enumerator order, where camera precedes acoustic, so the copy has to be
    // sorted again by name.
    std::vector<Source> sorted(sources.begin(), sources.end());
    std::sort(sorted.begin(), sorted.end(),
              [](Source a, Source b) { return caseName(a) < caseName(b); });
    return sorted;
}

}  // namespace

bool isConsistent(const DeviceID& from, const DeviceID& to, DisplayEdge edge,
                  const std::vector<DeviceID>& order) {
    const auto fromIndex = indexOf(order, from);
    const auto toIndex = indexOf(order, to);
    // False here means "not consistent", not "unknown": supportScore counts such a piece against
    // the order. The fuse function therefore rejects unlisted and identical devices before it
    // scores anything.
    if (!fromIndex || !toIndex || *fromIndex == *toIndex) return false;
    // Take the order A, B, C and "C is right of A": index 2 is greater than 0, so it holds. In C,
    // B, A the indexes are 0 and 2, so it fails. For two different listed devices, a statement
    // that fits an order always contradicts its reverse.
    switch (edge) {
        case DisplayEdge::left:
        case DisplayEdge::above:
            return *toIndex < *fromIndex;
        case DisplayEdge::right:
        case DisplayEdge::below:
            break;
    }
    return *toIndex > *fromIndex;
}

double supportScore(std::span<const SpatialDirectionalEvidence> evidence,
                    const std::vector<DeviceID>& order) {
    double signedSum = 0;
    double confidences = 0;
    for (const auto& piece : evidence) {
        // Pieces of 0.9 for and 0.7 against give a signed sum of 0.2 over a total of 1.6, a score
        // of 0.125.
        signedSum += (consistent(piece, order) ? 1.0 : -1.0) * piece.confidence;
        confidences += piece.confidence;
    }
    // The negated comparison catches a total of zero and a NaN alike, so the division below never
    // sees either.
    if (evidence.empty() || !(confidences > 0)) return 0;
    return signedSum / confidences;
}

double fusedConfidence(std::span<const SpatialDirectionalEvidence> supporting,
                       double acousticConfidence) {
    if (supporting.empty()) return acousticConfidence;
    double sum = 0;
    for (const auto& piece : supporting) sum += piece.confidence;
    const double mean = sum / static_cast<double>(supporting.size());
    // An acoustic confidence of 0.81 with a mean of 0.64 gives the root of 0.5184, which is 0.72.
    // A weak value on either side pulls the result down.
    return std::clamp(std::sqrt(acousticConfidence * mean), 0.0, 1.0);
}

SpatialFusionResult fuse(const AcousticOrderSolution& acousticSolution,
                         std::span<const SpatialDirectionalEvidence> evidence,
                         const std::optional<ManualSpatialAnchor>& manualAnchor) {
    const auto& primary = acousticSolution.primaryOrder;
    const auto& mirrored = acousticSolution.mirroredOrder;
    const double c = acousticSolution.confidence;
    const std::set<DeviceID> devices(primary.begin(), primary.end());
    const std::vector<DeviceID> reversed(primary.rbegin(), primary.rend());
    // A set smaller than the list means a device appears twice. The mirrored order must be the
    // exact reverse, because the choice below relies on each statement fitting just one of the
    // two.
    if (devices.size() != primary.size() || mirrored != reversed) {
        throw Error(Case::ambiguousTopology);
    }

    std::set<Source> sources{Source::acoustic};
    std::vector<SpatialDirectionalEvidence> strong;
    for (const auto& piece : evidence) {
        const bool directional =
            piece.source == Source::camera || piece.source == Source::nearbyInteraction;
        // Weak pieces are validated too, so one bad piece fails the whole call even if it would
        // not have counted. A NaN confidence fails both range comparisons and is rejected here.
        const bool valid =
            directional && !devices.empty() && devices.contains(piece.fromDisplayID) &&
            devices.contains(piece.toDisplayID) && piece.fromDisplayID != piece.toDisplayID &&
            piece.confidence >= 0 && piece.confidence <= 1;
        if (!valid) throw Error(Case::invalidDirectionalEvidence);
        // Recorded before the strength filter, so a valid piece too weak to vote still has its
        // source listed in the result.
        sources.insert(piece.source);
        if (piece.confidence >= SpatialPositioningLimits::minimumDirectionalEvidenceConfidence) {
            strong.push_back(piece);
        }
    }
    // Captures sources by reference, so the anchor's source, inserted further down, shows up in
    // results built after that point.
    const auto result = [&](Disposition disposition, const std::vector<DeviceID>& ordered,
                            const std::vector<DeviceID>& other, double confidence) {
        return SpatialFusionResult{disposition, ordered, other, confidence, sortedSources(sources)};
    };

    // Written so that a confidence that is not a number is not trusted either.
    if (!(c >= SpatialPositioningLimits::minimumAcousticOrderConfidence)) {
        // This return comes before the anchor is looked at: neither an anchor nor strong evidence
        // makes up for a weak acoustic order, and an invalid anchor raises no error here.
        return result(Disposition::insufficientConfidence, primary, mirrored,
                      std::isnan(c) ? 0.0 : std::clamp(c, 0.0, 1.0));
    }
    if (!manualAnchor) {
        if (strong.empty())
            return result(Disposition::requiresManualAnchor, primary, mirrored, capped(c));
        const double forPrimary = supportScore(strong, primary);
        const double forMirrored = supportScore(strong, mirrored);
        // The orders are reverses, so the two scores are opposites and their difference is twice
        // either one. Strong pieces of 0.9 against 0.7 score 0.125 and -0.125, a difference of
        // 0.25, which decides. With 0.8 against 0.7 the difference is about 0.13, which is a
        // conflict.
        if (std::fabs(forPrimary - forMirrored) < kMinimumSupportDifference) {
            return result(Disposition::conflictingEvidence, primary, mirrored, capped(c));
        }
        const bool primaryChosen = forPrimary > forMirrored;
        const auto& chosen = primaryChosen ? primary : mirrored;
        const auto& other = primaryChosen ? mirrored : primary;
        std::vector<SpatialDirectionalEvidence> supporting;
        // Only agreeing pieces enter the confidence; outvoted ones do not lower it.
        for (const auto& piece : strong) {
            if (consistent(piece, chosen)) supporting.push_back(piece);
        }
        return result(Disposition::readyForReview, chosen, other,
                      std::clamp(fusedConfidence(supporting, c), 0.0, 1.0));
    }

    const auto& anchor = *manualAnchor;
    if (!devices.contains(anchor.fromDisplayID) || !devices.contains(anchor.toDisplayID) ||
        anchor.fromDisplayID == anchor.toDisplayID) {
        throw Error(Case::invalidManualAnchor);
    }
    sources.insert(Source::manualAnchor);
    const bool withPrimary =
        isConsistent(anchor.fromDisplayID, anchor.toDisplayID, anchor.edge, primary);
    const bool withMirrored =
        isConsistent(anchor.fromDisplayID, anchor.toDisplayID, anchor.edge, mirrored);
    // An anchor that fits both orders or neither cannot pick an orientation.
    if (withPrimary == withMirrored) throw Error(Case::invalidManualAnchor);
    const auto& chosen = withPrimary ? primary : mirrored;
    const auto& other = withPrimary ? mirrored : primary;
    std::vector<SpatialDirectionalEvidence> supporting;
    double strongestContrary = 0;
    bool contradicted = false;
    for (const auto& piece : strong) {
        if (consistent(piece, chosen)) {
            supporting.push_back(piece);
        } else {
            contradicted = true;
            strongestContrary = std::max(strongestContrary, piece.confidence);
        }
    }
    // All three conditions are needed. A lone contrary piece of 0.9 makes a conflict, but one
    // agreeing strong piece beside it lets the anchor stand. A lone contrary piece of 0.8 also
    // leaves the anchor standing, with the acoustic confidence alone. Even in a conflict, the
    // anchor's orientation is returned first.
    if (contradicted && supporting.empty() && strongestContrary >= kAnchorOverridingConfidence) {
        return result(Disposition::conflictingEvidence, chosen, other, capped(c));
    }
    return result(Disposition::readyForReview, chosen, other,
                  std::clamp(fusedConfidence(supporting, c), 0.0, 1.0));
}

}  // namespace SpatialEvidenceFusion

}  // namespace quorvel
