#pragma once

#include "app/model/host_app_model.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// Completes the window snapshot's speaker group from the model: the layout
// title, the output line and one assignment per output channel with its
// timing and playback lines, in the page's order, and each control-center
// node's channel role from its speaker row. The rows' texts are written where
// the headless host writes them, so both say the same. Main actor.
void fillSpeakerAssignments(HostWindowSnapshot& snapshot, HostAppModel& model);

}  // namespace quorvel
