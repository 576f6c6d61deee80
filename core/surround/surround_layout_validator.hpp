#pragma once

#include <span>
#include <string_view>

#include "core/surround/surround_output_node.hpp"
#include "core/surround/surround_speaker_group.hpp"

namespace quorvel {

// Whether a list of outputs, and a group over them, may play. Each check
// throws the first SurroundLayoutValidationError it meets, in a fixed order,
// and changes nothing. Pure; any thread.
struct SurroundLayoutValidator {
    static void validate(std::span<const SurroundOutputNode> outputs);
    // The outputs first (their error wins over any of the group's), then the group.
    static void validate(const SurroundSpeakerGroup& group,
                         std::span<const SurroundOutputNode> outputs);

    // Output display names and group names: trimmed of white space and line
    // breaks, not empty and at most 128 UTF-8 bytes; and the untrimmed text
    // has no control character, so a trailing tab fails although trimming
    // would remove it.
    static bool keepsNameRule(std::string_view name);
};

}  // namespace quorvel
