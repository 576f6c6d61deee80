/*
 * Builds, checks and applies the weights that turn a stereo pair into the channels of a layout.
 * Default matrices go through make like supplied rows do, so both meet the same rules in validate.
 * Mixing a sample looks up the role's weights and does not validate again, so a matrix filled in
 * directly is used as it stands.
 */
#include "core/surround/surround_stereo_upmix_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = SurroundStereoUpmixErrorCase;

[[noreturn]] void fail(Case c) {
    throw SurroundStereoUpmixError(c);
}

// A row's weights may sum to a rounding hair above 1.
constexpr double kMaximumCoefficientSum = 1.0000001;

bool isCoefficient(double value) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

bool rowIsValid(const SurroundStereoUpmixRow& row) {
    return isCoefficient(row.leftCoefficient) && isCoefficient(row.rightCoefficient) &&
           std::max(row.leftCoefficient, row.rightCoefficient) > 0.0 &&
           row.leftCoefficient + row.rightCoefficient <= kMaximumCoefficientSum;
}

}  // namespace

void SurroundStereoUpmixMatrix::validate(SurroundLayoutKind layoutKind,
                                         SurroundUpmixStrategy strategy,
                                         std::span<const SurroundStereoUpmixRow> rows) {
    if (strategy != SurroundUpmixStrategy::conservative) fail(Case::unsupportedStrategy);
    if (layoutKind == SurroundLayoutKind::custom) fail(Case::invalidMatrix);
    const auto layoutRoles = channelRoles(layoutKind);
    if (rows.size() != layoutRoles.size()) fail(Case::invalidMatrix);
    std::set<SurroundChannelRole> rowRoles;
    for (const auto& row : rows) {
        if (!rowRoles.insert(row.channelRole).second) fail(Case::invalidMatrix);
    }
    // Rows may come in any order. With repeats already ruled out, comparing the sets finds a role
    // foreign to the layout, which an equal row count alone would miss.
    if (rowRoles != std::set<SurroundChannelRole>(layoutRoles.begin(), layoutRoles.end())) {
        fail(Case::invalidMatrix);
    }
    if (!std::all_of(rows.begin(), rows.end(), rowIsValid)) fail(Case::invalidMatrix);
}

SurroundStereoUpmixMatrix SurroundStereoUpmixMatrix::make(
    SurroundLayoutKind layoutKind, SurroundUpmixStrategy strategy,
    std::vector<SurroundStereoUpmixRow> rows) {
    // The check only views the rows, so it has to come before they are moved into the result.
    validate(layoutKind, strategy, rows);
    return {layoutKind, strategy, std::move(rows)};
}

SurroundStereoUpmixMatrix SurroundStereoUpmixMatrix::defaultMatrix(SurroundLayoutKind layoutKind) {
    if (layoutKind == SurroundLayoutKind::custom) fail(Case::invalidLayout);
    // Built from the roles' own coefficients, so the receivers' fixed channel
    // mix and the matrices can never drift apart.
    std::vector<SurroundStereoUpmixRow> rows;
    for (SurroundChannelRole role : channelRoles(layoutKind)) {
        const auto [left, right] = stereoCoefficients(role);
        rows.push_back({role, left, right});
    }
    return make(layoutKind, SurroundUpmixStrategy::conservative, std::move(rows));
}

std::pair<double, double> SurroundStereoUpmixMatrix::coefficients(SurroundChannelRole role) const {
    for (const auto& row : rows) {
        if (row.channelRole == role) return {row.leftCoefficient, row.rightCoefficient};
    }
    // fail does not return, so no value is needed after the loop.
    fail(Case::missingChannelRole);
}

double SurroundStereoUpmixMatrix::sample(SurroundChannelRole role, double left,
                                         double right) const {
    const auto [leftCoefficient, rightCoefficient] = coefficients(role);
    if (!std::isfinite(left) || !std::isfinite(right)) fail(Case::invalidSample);
    // With valid weights the clamp matters for inputs beyond full scale: 1.5 on both sides at 0.5
    // each mixes to 1.5 and is returned as 1.
    return std::clamp(left * leftCoefficient + right * rightCoefficient, -1.0, 1.0);
}

QUORVEL_JSON_FIELDS(SurroundStereoUpmixRow, channelRole, leftCoefficient, rightCoefficient)
QUORVEL_JSON_FIELDS(SurroundStereoUpmixMatrix, layoutKind, strategy, rows)

}  // namespace quorvel
