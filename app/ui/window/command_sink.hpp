#pragma once

#include <functional>

#include "app/presenters/window/host_window_command.hpp"

namespace quorvel {

// Where a control of the main window hands the command of what the user
// did; the window runs it and renders again from the model. GUI thread.
using CommandSink = std::function<void(const HostWindowCommand&)>;

}  // namespace quorvel
