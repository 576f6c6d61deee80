#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How the computer's original sound is kept off its speakers: the private
// null sink that takes every foreign stream and whose monitor is recorded.
enum class MacOriginalOutputIsolationStrategy { processTap };

QUORVEL_ENUM_NAMES(MacOriginalOutputIsolationStrategy, "processTap");

struct MacOriginalOutputIsolationPlan {
    MacOriginalOutputIsolationStrategy strategy = MacOriginalOutputIsolationStrategy::processTap;
    // The host's own local output stays enabled while the original is isolated.
    bool enablesAppLocalOutput = false;
    bool operator==(const MacOriginalOutputIsolationPlan&) const = default;
};

}  // namespace quorvel
