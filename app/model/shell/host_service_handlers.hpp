#pragma once

#include <memory>

#include "app/model/shell/host_application_delegate.hpp"

namespace quorvel {

class HostAppModel;

// Gives the delegate its stop and start handlers for the model's services:
// the stop awaits the model's orderly stop, the start starts it. The handlers
// hold the model weakly, so the delegate never keeps it alive. Main actor.
void installHostServiceHandlers(HostApplicationDelegate& delegate,
                                const std::shared_ptr<HostAppModel>& model);

}  // namespace quorvel
