#pragma once

#include <functional>
#include <span>
#include <string>

#include "core/support/uuid.hpp"
#include "core/surround/surround_latency_preset.hpp"
#include "core/surround/surround_output_node.hpp"
#include "core/surround/surround_source_mode.hpp"
#include "core/surround/surround_speaker_group.hpp"
#include "core/surround/surround_upmix_strategy.hpp"

namespace quorvel {

// Turns a list of outputs into a speaker group that passed validation, or
// throws SurroundLayoutValidationError.
class SurroundLayoutGenerating {
public:
    virtual ~SurroundLayoutGenerating() = default;
    virtual SurroundSpeakerGroup makeGroup(std::span<const SurroundOutputNode> outputs) const = 0;
};

// Gives the outputs, in their order, the roles of their count's layout (the
// first output the first role, and so on) and the same name and modes to every
// group it makes. Fresh identifiers come from `makeIdentifier`: one per
// assignment in output order, then the group's.
class DefaultSurroundLayoutGenerator final : public SurroundLayoutGenerating {
public:
    DefaultSurroundLayoutGenerator(std::string groupName, SurroundSourceMode sourceMode,
                                   SurroundUpmixStrategy upmixStrategy,
                                   SurroundLatencyPreset latencyPreset,
                                   std::function<Uuid()> makeIdentifier = Uuid::random);

    SurroundSpeakerGroup makeGroup(std::span<const SurroundOutputNode> outputs) const override;

    const std::string& groupName() const { return groupName_; }
    SurroundSourceMode sourceMode() const { return sourceMode_; }
    SurroundUpmixStrategy upmixStrategy() const { return upmixStrategy_; }
    SurroundLatencyPreset latencyPreset() const { return latencyPreset_; }

private:
    std::string groupName_;
    SurroundSourceMode sourceMode_;
    SurroundUpmixStrategy upmixStrategy_;
    SurroundLatencyPreset latencyPreset_;
    std::function<Uuid()> makeIdentifier_;
};

}  // namespace quorvel
