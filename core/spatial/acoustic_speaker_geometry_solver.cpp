/*
 * Turns a matrix of pairwise distances into a planar layout of the devices. solve() validates the
 * matrix, takes the longest pair as the baseline and triangulates the other devices against it.
 * Distances leave open on which side of the baseline a device stands, so candidates() tries the
 * sign choices and residual() scores them. rank() puts the best fit first, and that layout becomes
 * the proposal unless it fits badly or the runner-up fits almost as well. Text keys for pairs and
 * positions settle near-ties and reveal duplicates.
 */
#include "core/spatial/acoustic_speaker_geometry_solver.hpp"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/spatial/adaptive_acoustic_geometry_error.hpp"
#include "core/spatial/adaptive_acoustic_geometry_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticSpeakerGeometryProposal, sessionID, placementRevision,
                    baselineAnchorIDs, primaryPositions, mirroredPositions, dimensionality,
                    normalizedResidual, confidence)

namespace AcousticSpeakerGeometrySolver {

namespace {

using Error = AdaptiveAcousticGeometryError;
using Case = AdaptiveAcousticGeometryErrorCase;
using namespace AdaptiveAcousticGeometryLimits;

// The C locale, made once: a process whose locale writes decimal commas
// (the Qt application takes the user's) must still write the keys with
// points.
locale_t cLocale() {
    // A local static is initialised once even when several threads arrive together, and the locale
    // then lives as long as the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

std::string positionEntry(const DeviceID& device, const AcousticPoint2D& point) {
    const std::string uuid = device.rawValue.uuidString();
    // uselocale switches the calling thread alone, so other threads keep their own number format.
    // The previous locale is put back once both snprintf calls are done.
    const locale_t previous = uselocale(cLocale());
    // Sized first: a coordinate of a checked matrix takes a dozen
    // characters, one handed in by hand may take hundreds.
    const int length =
        std::snprintf(nullptr, 0, "%s:%+.8f:%+.8f", uuid.c_str(), point.xMeters, point.yMeters);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        // The size includes the terminating null, which lands on the string's own terminator.
        std::snprintf(text.data(), text.size() + 1, "%s:%+.8f:%+.8f", uuid.c_str(), point.xMeters,
                      point.yMeters);
    }
    uselocale(previous);
    return text;
}

// Twice the signed area of the triangle, positive when origin, a and b turn counter-clockwise.
double cross(const AcousticPoint2D& origin, const AcousticPoint2D& a, const AcousticPoint2D& b) {
    return (a.xMeters - origin.xMeters) * (b.yMeters - origin.yMeters) -
           (a.yMeters - origin.yMeters) * (b.xMeters - origin.xMeters);
}

// Lengths more than 1e-12 m apart: the longer first; closer ones by pair
// key. Not a strict weak ordering, so only `orderedPairs` applies it.
bool pairPrecedes(const AcousticPairDistance& a, const std::string& aKey,
                  const AcousticPairDistance& b, const std::string& bKey) {
    // Closeness does not carry over: of the lengths 1, 1 + 0.8e-12 and 1 + 1.6e-12 m, neighbours
    // go by key, yet the third precedes the first by length. std::sort requires an ordering
    // without such cases.
    if (std::fabs(a.distanceMeters - b.distanceMeters) > tieWindow) {
        return a.distanceMeters > b.distanceMeters;
    }
    return aKey < bKey;
}

// Moves each entry left while it precedes its neighbour: stays within the
// list and ends whatever the precedence does.
template <class Entry, class Precedes>
void stableInsertion(std::vector<Entry>& entries, Precedes precedes) {
    // Entries of which neither precedes the other stay in the order they came. The work is
    // quadratic, which suits short lists: six pairs need at most 15 swaps.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = i; j > 0 && precedes(entries[j], entries[j - 1]); --j) {
            std::swap(entries[j], entries[j - 1]);
        }
    }
}

}  // namespace

void validate(const AcousticDistanceMatrix& matrix, std::uint64_t placementRevision) {
    if (matrix.sessionID.isZero() || placementRevision == 0)
        throw Error(Case::invalidDistanceMatrix);
    if (!within(matrix.confidence, 0, 1)) throw Error(Case::invalidDistanceMatrix);
    const auto& participants = matrix.participantIDs;
    const std::size_t n = participants.size();
    if (n < minimumParticipantCount || n > maximumParticipantCount) {
        throw Error(Case::invalidDistanceMatrix);
    }
    const std::set<DeviceID> distinct(participants.begin(), participants.end());
    if (distinct.size() != n) throw Error(Case::invalidDistanceMatrix);
    if (distinct.contains(DeviceID{})) throw Error(Case::invalidDistanceMatrix);
    // Together with the distinct keys required below, this count means that each two participants
    // have exactly one pair: four participants need six.
    if (matrix.pairs.size() != n * (n - 1) / 2) throw Error(Case::incompleteDistanceMatrix);
    std::set<std::string> keys;
    for (const auto& pair : matrix.pairs) {
        // The key is inserted last, after the other conditions have held. A repeated pair fails
        // here in either direction, since pairKey ignores which device is named first.
        const bool holds =
            distinct.contains(pair.firstID) && distinct.contains(pair.secondID) &&
            pair.firstID != pair.secondID &&
            within(pair.distanceMeters, minimumDistanceMeters, maximumDistanceMeters) &&
            within(pair.confidence, 0, 1) && pair.sampleCount >= minimumPairSampleCount &&
            keys.insert(pairKey(pair)).second;
        if (!holds) throw Error(Case::invalidDistanceMatrix);
    }
}

std::string pairKey(const AcousticPairDistance& pair) {
    // The smaller identifier goes first, so both directions of a pair share one key. minmax
    // returns references into the argument, which outlives their use here.
    const auto [low, high] = std::minmax(pair.firstID, pair.secondID);
    return low.rawValue.uuidString() + "|" + high.rawValue.uuidString();
}

std::vector<AcousticPairDistance> orderedPairs(std::vector<AcousticPairDistance> pairs) {
    std::vector<std::pair<std::string, AcousticPairDistance>> keyed;
    keyed.reserve(pairs.size());
    // std::move is only a cast, so the key is read from the intact pair whatever the order of
    // evaluation; the pair is moved inside emplace_back.
    for (auto& pair : pairs) keyed.emplace_back(pairKey(pair), std::move(pair));
    // Pair keys are distinct in a checked matrix: a strict, input-free start.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Brings the longer pairs forward, as solve() takes the first one for its baseline.
    stableInsertion(keyed, [](const auto& a, const auto& b) {
        return pairPrecedes(a.second, a.first, b.second, b.first);
    });
    std::vector<AcousticPairDistance> ordered;
    ordered.reserve(keyed.size());
    for (auto& entry : keyed) ordered.push_back(std::move(entry.second));
    return ordered;
}

// The map runs in device order, so the text does not depend on the order in which the layout was
// filled. Coordinates that print alike to eight decimals count as the same.
std::string positionsKey(const std::map<DeviceID, AcousticPoint2D>& positions) {
    std::string key;
    for (const auto& [device, point] : positions) {
        if (!key.empty()) key += '|';
        key += positionEntry(device, point);
    }
    return key;
}

// Weighted root mean square of the relative length errors. A single pair measured at 2 m but laid
// out 2.1 m apart gives 0.05, provided 2 m is above the floor for the divisor.
double residual(const std::map<DeviceID, AcousticPoint2D>& positions,
                const AcousticDistanceMatrix& matrix) {
    if (matrix.pairs.empty()) return 0;
    double weightedSquares = 0;
    double weights = 0;
    for (const auto& pair : matrix.pairs) {
        const auto p = positions.find(pair.firstID);
        const auto q = positions.find(pair.secondID);
        if (p == positions.end() || q == positions.end()) {
            // A layout that lacks a device of the matrix ranks behind those with a finite misfit.
            return std::numeric_limits<double>::infinity();
        }
        const double d = pair.distanceMeters;
        const double e =
            (p->second.distance(q->second) - d) / std::max(d, minimumResidualDistanceMeters);
        // A pair with less confidence than the floor still counts, with the floor as its weight.
        const double w = std::max(pair.confidence, minimumPairWeight);
        weightedSquares += w * e * e;
        weights += w;
    }
    return std::sqrt(weightedSquares / std::max(weights, minimumPairWeight));
}

// The largest triangle, as twice its area, over the squared baseline, so scaling the whole layout
// leaves the value alone. Points (0, 0), (2, 0) and (1, 1) give 2 / 4 = 0.5; points on one line
// give 0.
double planarSpread(const std::map<DeviceID, AcousticPoint2D>& positions, double baseline) {
    std::vector<AcousticPoint2D> points;
    for (const auto& [_, point] : positions) points.push_back(point);
    double largest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = 0; j < points.size(); ++j) {
            for (std::size_t k = 0; k < points.size(); ++k) {
                if (i == j || j == k || i == k) continue;
                largest = std::max(largest, std::fabs(cross(points[i], points[j], points[k])));
            }
        }
    }
    return largest / std::max(baseline * baseline, minimumSpreadDenominator);
}

std::vector<Candidate> candidates(const DeviceID& origin, const DeviceID& onAxis, double baseline,
                                  const std::vector<CoordinateMagnitude>& magnitudes,
                                  const AcousticDistanceMatrix& matrix) {
    std::map<DeviceID, AcousticPoint2D> base{{origin, {0, 0}}, {onAxis, {baseline, 0}}};
    // With two devices the baseline itself is the one possible layout.
    if (magnitudes.empty()) return {{base, residual(base, matrix)}};
    // The first device clearly off the baseline keeps positive y: the mirror
    // image of every layout is the proposal's mirrored list, not a candidate.
    std::optional<std::size_t> pinned;
    for (std::size_t i = 0; i < magnitudes.size(); ++i) {
        if (magnitudes[i].absoluteYMeters > zeroHeightMeters) {
            pinned = i;
            break;
        }
    }
    std::vector<Candidate> result;
    std::set<std::string> seen;
    // Each bit picks the sign of one height. Two devices beyond the baseline give masks 0 to 3;
    // with the first one pinned, 1 and 3 are skipped and 0 and 2 remain.
    const std::uint32_t masks = 1u << magnitudes.size();
    for (std::uint32_t mask = 0; mask < masks; ++mask) {
        if (pinned && (mask >> *pinned & 1u)) continue;
        auto layout = base;
        for (std::size_t i = 0; i < magnitudes.size(); ++i) {
            const auto& m = magnitudes[i];
            double y = (mask >> i & 1u) ? -m.absoluteYMeters : m.absoluteYMeters;
            // Both sign choices must give the same key here. A negative zero would print with a
            // minus sign and pass for a different layout.
            if (m.absoluteYMeters <= zeroHeightMeters) y = 0;
            layout[m.deviceID] = {m.xMeters, y};
        }
        // A copy left in the list would rank next to its twin with the same fit, and solve() would
        // take the geometry for ambiguous.
        if (!seen.insert(positionsKey(layout)).second) continue;
        // Scored in a statement of its own, because the next line moves the layout away.
        const double fit = residual(layout, matrix);
        result.push_back({std::move(layout), fit});
    }
    return result;
}

std::vector<Candidate> rank(std::vector<Candidate> candidates) {
    std::vector<std::pair<std::string, Candidate>> keyed;
    keyed.reserve(candidates.size());
    for (auto& candidate : candidates) {
        keyed.emplace_back(positionsKey(candidate.positions), std::move(candidate));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Lowest misfit first; misfits within tieWindow of each other go by key, so near-equal
    // candidates rank the same way each time.
    stableInsertion(keyed, [](const auto& a, const auto& b) {
        if (std::fabs(a.second.residual - b.second.residual) > tieWindow) {
            return a.second.residual < b.second.residual;
        }
        return a.first < b.first;
    });
    std::vector<Candidate> ranked;
    ranked.reserve(keyed.size());
    for (auto& entry : keyed) ranked.push_back(std::move(entry.second));
    return ranked;
}

AcousticSpeakerGeometryProposal solve(const AcousticDistanceMatrix& matrix,
                                      std::uint64_t placementRevision) {
    validate(matrix, placementRevision);
    const auto pairs = orderedPairs(matrix.pairs);
    if (pairs.empty()) throw Error(Case::incompleteDistanceMatrix);
    const auto& baselinePair = pairs.front();
    // The pair's stored order decides which end is the origin, not the sorted order its key uses.
    const DeviceID origin = baselinePair.firstID;
    const DeviceID onAxis = baselinePair.secondID;
    const double d = baselinePair.distanceMeters;

    std::vector<CoordinateMagnitude> magnitudes;
    // The magnitudes follow participant order, which therefore also decides which device
    // candidates() pins to positive y.
    for (const auto& device : matrix.participantIDs) {
        if (device == origin || device == onAxis) continue;
        const auto toOrigin = matrix.pair(device, origin);
        const auto toAxis = matrix.pair(device, onAxis);
        if (!toOrigin || !toAxis) throw Error(Case::incompleteDistanceMatrix);
        const double rA = toOrigin->distanceMeters;
        const double rB = toAxis->distanceMeters;
        // Subtracting the circle equations around (0, 0) and (d, 0) leaves x alone. With d = 4 and
        // rA = rB = 3, x is 16 / 8 = 2 and y² is 9 - 4 = 5.
        const double x = (d * d + rA * rA - rB * rB) / (2 * d);
        const double ySquared = rA * rA - x * x;
        // Distances slightly too short to close the triangle make y² negative: d = 4 with rA = rB
        // = 1.9 gives 3.61 - 4 = -0.39. Within the tolerance, which grows with d², the height
        // becomes 0; beyond it the distances contradict each other.
        const double tolerance =
            std::max(triangulationTolerance * d * d, minimumTriangulationToleranceSquareMeters);
        // NaN needs its own test, as it compares false with the tolerance and would slip through.
        if (std::isnan(ySquared) || ySquared < -tolerance) {
            throw Error(Case::inconsistentSpeakerGeometry);
        }
        magnitudes.push_back({device, x, std::sqrt(std::max(ySquared, 0.0))});
    }

    const auto ranked = rank(candidates(origin, onAxis, d, magnitudes, matrix));
    // The negated comparison refuses a NaN misfit as well as one above the limit.
    if (ranked.empty() || !(ranked.front().residual <= maximumSpeakerResidual)) {
        throw Error(Case::inconsistentSpeakerGeometry);
    }
    const auto& best = ranked.front();
    // Three devices leave a single candidate after pinning or the removal of duplicates, so this
    // case needs at least two devices beyond the baseline.
    if (ranked.size() >= 2 && ranked[1].residual <= best.residual + speakerAmbiguityMargin) {
        throw Error(Case::ambiguousSpeakerGeometry);
    }

    AcousticSpeakerGeometryProposal proposal;
    proposal.sessionID = matrix.sessionID;
    proposal.placementRevision = placementRevision;
    proposal.baselineAnchorIDs = {origin, onAxis};
    for (const auto& device : matrix.participantIDs) {
        const auto found = best.positions.find(device);
        if (found == best.positions.end()) throw Error(Case::incompleteDistanceMatrix);
        proposal.primaryPositions.push_back({device, found->second});
        proposal.mirroredPositions.push_back(
            {device, {found->second.xMeters, -found->second.yMeters}});
    }

    // This factor stands for two devices. With more, the spread of the chosen layout decides
    // between planar and linear, and a planar factor grows with the spread up to 1.
    double geometry = baselineOnlyGeometryFactor;
    proposal.dimensionality = AcousticGeometryDimensionality::baselineOnly;
    if (matrix.participantIDs.size() > 2) {
        const double spread = planarSpread(best.positions, d);
        if (spread >= planarSpreadThreshold) {
            proposal.dimensionality = AcousticGeometryDimensionality::planar;
            geometry = std::clamp(planarSpreadGain * spread, 0.0, 1.0);
        } else {
            proposal.dimensionality = AcousticGeometryDimensionality::linear;
            geometry = linearGeometryFactor;
        }
    }
    // Falls from 1 for a perfect fit to 0 at the accepted limit: a misfit of a quarter of the
    // limit gives 0.75.
    const double fit = std::clamp(1 - best.residual / maximumSpeakerResidual, 0.0, 1.0);
    double smallestPair = matrix.pairs.empty() ? 0 : matrix.pairs.front().confidence;
    for (const auto& pair : matrix.pairs) smallestPair = std::min(smallestPair, pair.confidence);
    proposal.normalizedResidual = best.residual;
    // The weakest figure decides, so a good fit cannot hide one poorly measured pair: 0.9, 0.75,
    // 0.6 and 0.8 give 0.6.
    proposal.confidence = std::min({geometry, fit, smallestPair, matrix.confidence});
    return proposal;
}

}  // namespace AcousticSpeakerGeometrySolver

}  // namespace quorvel
