#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_layout_kind.hpp"
#include "core/surround/surround_upmix_strategy.hpp"

namespace quorvel {

enum class SurroundStereoUpmixErrorCase {
    invalidLayout,        // a default matrix was asked for the custom layout
    unsupportedStrategy,  // only `conservative` has tables
    invalidMatrix,        // rows that do not fit the layout, or bad coefficients
    missingChannelRole,   // no row for the role asked about
    invalidSample,        // a stereo input sample that is not finite
};

QUORVEL_ENUM_NAMES(SurroundStereoUpmixErrorCase, "invalidLayout", "unsupportedStrategy",
                   "invalidMatrix", "missingChannelRole", "invalidSample");

using SurroundStereoUpmixError = CaseError<SurroundStereoUpmixErrorCase>;

// One channel's weights of the stereo left and right samples.
struct SurroundStereoUpmixRow {
    SurroundChannelRole channelRole = SurroundChannelRole::frontLeft;
    double leftCoefficient = 0;
    double rightCoefficient = 0;

    bool operator==(const SurroundStereoUpmixRow&) const = default;
};

// How one layout's channels are mixed from a stereo source. A decoded matrix
// is unchecked; `make` and `defaultMatrix` return only matrices that passed
// `validate`.
struct SurroundStereoUpmixMatrix {
    SurroundLayoutKind layoutKind = SurroundLayoutKind::stereoTwoZero;
    SurroundUpmixStrategy strategy = SurroundUpmixStrategy::conservative;
    std::vector<SurroundStereoUpmixRow> rows;  // one per role of the layout, any order

    // Throws SurroundStereoUpmixError: unsupportedStrategy (tested first), invalidMatrix.
    static void validate(SurroundLayoutKind layoutKind, SurroundUpmixStrategy strategy,
                         std::span<const SurroundStereoUpmixRow> rows);
    static SurroundStereoUpmixMatrix make(SurroundLayoutKind layoutKind,
                                          SurroundUpmixStrategy strategy,
                                          std::vector<SurroundStereoUpmixRow> rows);
    // The conservative matrix of a layout, its rows in the layout's role order
    // with each role's `stereoCoefficients`; invalidLayout for `custom`.
    static SurroundStereoUpmixMatrix defaultMatrix(SurroundLayoutKind layoutKind);

    // The first row's (left, right) for the role; throws missingChannelRole.
    std::pair<double, double> coefficients(SurroundChannelRole role) const;

    // One channel sample from one stereo sample pair, clamped to -1 ... 1.
    // A missing role is reported before a non-finite sample. This looks the
    // row up on every call: audio paths take `coefficients` once per block.
    double sample(SurroundChannelRole role, double left, double right) const;

    bool operator==(const SurroundStereoUpmixMatrix&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundStereoUpmixRow);
QUORVEL_JSON_DECLARE(SurroundStereoUpmixMatrix);

}  // namespace quorvel
