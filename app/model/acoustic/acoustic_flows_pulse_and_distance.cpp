#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/acoustic_flows_wiring.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// Both flows are owned by the controller and reach the host only through it.

SurroundGroupPulseFlow& AcousticFlowsController::surroundGroupPulse() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (surroundGroupPulse_) return *surroundGroupPulse_;
    surroundGroupPulse_ =
        SurroundGroupPulseFlow::create(services_.mainActor, *surroundPulseWiring_);
    return *surroundGroupPulse_;
}

AcousticDistanceFlow& AcousticFlowsController::acousticDistance() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (acousticDistance_) return *acousticDistance_;
    acousticDistance_ = AcousticDistanceFlow::create(services_.mainActor, *distanceWiring_);
    return *acousticDistance_;
}

}  // namespace quorvel
