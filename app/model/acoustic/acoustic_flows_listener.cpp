/*
 * Hands out the listener localization flow, built on first use and then kept, and forwards start,
 * cancel and revision reads to it. Cancelling or reading revisions first builds the flow too.
 * These methods assert the main actor's queue, so the unlocked check and assignment behind the
 * lazy creation cannot race.
 */
#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/acoustic_flows_wiring.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The listener localization is owned by the controller and reaches the host
// only through it.

ListenerLocalizationFlow& AcousticFlowsController::listenerLocalization() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (listenerLocalization_) return *listenerLocalization_;
    // The flow gets a reference to the wiring, so `listenerWiring_` has to be set before the first
    // call.
    listenerLocalization_ = ListenerLocalizationFlow::create(services_.mainActor, *listenerWiring_);
    return *listenerLocalization_;
}

void AcousticFlowsController::startListenerLocalization() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    listenerLocalization().start();
}

void AcousticFlowsController::cancelListenerLocalization(const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    listenerLocalization().cancel(status);
}

const std::map<DeviceID, std::uint64_t>& AcousticFlowsController::listenerPlacementRevisions() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return listenerLocalization().placementRevisions();
}

}  // namespace quorvel
