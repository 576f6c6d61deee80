#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_latency_preset.hpp"
#include "core/surround/surround_layout_kind.hpp"
#include "core/surround/surround_source_mode.hpp"
#include "core/surround/surround_speaker_assignment.hpp"
#include "core/surround/surround_upmix_strategy.hpp"

namespace quorvel {

struct SurroundOutputNode;

// One surround speaker group: a channel role, gain and trims for every output
// it is meant for, in the group's order.
struct SurroundSpeakerGroup {
    Uuid id;
    std::string name;
    bool includesMacLocalOutput = false;
    std::vector<SurroundSpeakerAssignment> assignments;
    SurroundSourceMode sourceMode = SurroundSourceMode::stereoUpmix;
    SurroundUpmixStrategy upmixStrategy = SurroundUpmixStrategy::conservative;
    SurroundLatencyPreset latencyPreset = SurroundLatencyPreset::balanced;

    // The enabled assignments in group order; a muted one still counts.
    std::vector<SurroundSpeakerAssignment> activeAssignments() const;

    // The layout the enabled assignments' roles form.
    SurroundLayoutKind layoutKind() const;

    // SurroundLayoutValidator::validate(*this, outputs).
    void validate(std::span<const SurroundOutputNode> outputs) const;

    bool operator==(const SurroundSpeakerGroup&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundSpeakerGroup);

}  // namespace quorvel
