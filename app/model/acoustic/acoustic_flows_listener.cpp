#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/acoustic_flows_wiring.hpp"

namespace quorvel {

// The listener localization is owned by the controller and reaches the host
// only through it.

ListenerLocalizationFlow& AcousticFlowsController::listenerLocalization() {
    if (listenerLocalization_) return *listenerLocalization_;
    listenerLocalization_ = ListenerLocalizationFlow::create(services_.mainActor, *listenerWiring_);
    return *listenerLocalization_;
}

void AcousticFlowsController::startListenerLocalization() {
    listenerLocalization().start();
}

void AcousticFlowsController::cancelListenerLocalization(const std::optional<std::string>& status) {
    listenerLocalization().cancel(status);
}

const std::map<DeviceID, std::uint64_t>& AcousticFlowsController::listenerPlacementRevisions() {
    return listenerLocalization().placementRevisions();
}

}  // namespace quorvel
