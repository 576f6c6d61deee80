#include "app/model/layout/display_layout_controller.hpp"

#include <algorithm>

#include "app/model/layout/calibration_layout_transactions.hpp"
#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_layout_refresh.hpp"
#include "app/model/layout/display_rows.hpp"
#include "app/model/layout/display_topology_change.hpp"
#include "app/model/layout/runtime_main_display_topology.hpp"

namespace quorvel {

std::shared_ptr<DisplayLayoutController> DisplayLayoutController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate,
    PresentationDelegate& presentation, SettingsDelegate& settings) {
    auto controller = std::make_shared<DisplayLayoutController>(
        PassKey{}, std::move(services), publisher, delegate, presentation, settings);
    // The topology calls on the main actor; a controller that is gone hears
    // nothing.
    controller->services_.topology->setChangeHandler(
        [weak = std::weak_ptr<DisplayLayoutController>(controller)] {
            if (auto self = weak.lock()) self->handleDisplayTopologyChange();
        });
    return controller;
}

DisplayLayoutController::DisplayLayoutController(PassKey, Services services,
                                                 HostStatePublisher& publisher, Delegate& delegate,
                                                 PresentationDelegate& presentation,
                                                 SettingsDelegate& settings)
    : services_(std::move(services)),
      publisher_(publisher),
      delegate_(delegate),
      presentation_(presentation),
      settings_(settings),
      persistence_(services_.defaults),
      rows_(std::make_unique<DisplayRows>(publisher_)),
      markers_(std::make_unique<CalibrationMarkers>(*rows_, persistence_)),
      transactions_(std::make_unique<CalibrationLayoutTransactions>(delegate_, *rows_, *markers_)),
      refresh_(std::make_unique<DisplayLayoutRefresh>(services_, delegate_, *rows_, persistence_,
                                                      *markers_, *transactions_)),
      topologyChange_(std::make_unique<DisplayTopologyChange>(delegate_, *rows_, persistence_,
                                                              *markers_, *refresh_)) {
    if (!services_.topology)
        services_.topology = std::make_shared<RuntimeMainDisplayTopology>(services_.runtime);
}

DisplayLayoutController::~DisplayLayoutController() {
    services_.topology->setChangeHandler(nullptr);
}

DeviceID DisplayLayoutController::hostID() const {
    return delegate_.hostID();
}

DisplayTopologyReading DisplayLayoutController::readTopology() const {
    return refresh_->readTopology();
}

const std::map<DeviceID, ManagedVirtualDisplay>& DisplayLayoutController::managedDisplays() const {
    return refresh_->managedDisplays();
}

const DisplayLayout& DisplayLayoutController::layout() const {
    return refresh_->layout();
}

const std::vector<PhysicalDisplaySnapshot>& DisplayLayoutController::physicalDisplayTopology()
    const {
    return refresh_->physicalDisplayTopology();
}

bool DisplayLayoutController::managedVirtualDisplayWasPrimary() const {
    return topologyChange_->managedVirtualDisplayWasPrimary();
}

void DisplayLayoutController::handleDisplayTopologyChange() {
    topologyChange_->handle();
}

void DisplayLayoutController::refreshDisplayLayout(const StreamLayoutRefresh& options) {
    refresh_->refresh(options);
}

void DisplayLayoutController::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& state) { state.statusMessage = std::move(text); });
}

CalibrationPrimary DisplayLayoutController::currentCalibrationPrimary() const {
    return refresh_->currentCalibrationPrimary();
}

void DisplayLayoutController::resetToMainDisplay() {
    refresh_->resetToMainDisplay();
}

void DisplayLayoutController::stop() {
    auto transitions = std::move(presentationTransitions_);
    presentationTransitions_.clear();
    for (auto& [receiver, transition] : transitions) transition.task->cancel();
    transactions_->clear();
    markers_->renewGenerations();
    resetToMainDisplay();
}

void DisplayLayoutController::receiverRemoved(const DeviceID& receiver) {
    cancelPresentationModeTransition(receiver);
    removeCalibrationLayoutTransaction(receiver);
}

const ConnectedDisplaySummary* DisplayLayoutController::findRow(const DeviceID& receiver) const {
    for (const auto& row : publisher_.state().connectedDisplays) {
        if (row.id == receiver) return &row;
    }
    return nullptr;
}

void DisplayLayoutController::editRow(const DeviceID& receiver,
                                      const std::function<void(ConnectedDisplaySummary&)>& change) {
    publisher_.publish([&](HostPublishedState& state) {
        for (auto& row : state.connectedDisplays) {
            if (row.id == receiver) change(row);
        }
    });
}

std::string DisplayLayoutController::displayName(const DeviceID& receiver) const {
    const ConnectedDisplaySummary* row = findRow(receiver);
    return row ? row->name : receiver.description();
}

SavedDisplayPlacement DisplayLayoutController::savedDisplayLayout(const DeviceID& receiver,
                                                                  DisplayEdge defaultEdge) const {
    return persistence_.savedDisplayLayout(receiver, defaultEdge, currentCalibrationPrimary());
}

DisplayAppearanceConfiguration DisplayLayoutController::savedDisplayAppearance(
    const DeviceID& receiver) const {
    return persistence_.savedDisplayAppearance(receiver);
}

void DisplayLayoutController::saveDisplayLayout(const DeviceID& receiver) {
    refresh_->saveDisplayLayout(receiver);
}

void DisplayLayoutController::saveQualityProfile(StreamQualityProfile profile,
                                                 const DeviceID& receiver) {
    persistence_.saveQualityProfile(profile, receiver);
}

void DisplayLayoutController::saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver) {
    persistence_.saveDisplayMode(mode, receiver);
}

// A new display's stream: a running camera calibration and a proposal that
// waits for its confirmations give way; the calibration's controller ends
// both.
void DisplayLayoutController::cancelCalibrationForNewDisplay() {
    settings_.cancelCalibrationForNewDisplay();
}

const Uuid& DisplayLayoutController::calibrationLayoutGeneration() const {
    return markers_->layoutGeneration();
}

const Uuid& DisplayLayoutController::calibrationValidityGeneration() const {
    return markers_->validityGeneration();
}

void DisplayLayoutController::renewCalibrationLayoutGeneration() {
    markers_->renewLayoutGeneration();
}

// An applied calibration: every recorded arrangement and calibration is stale
// from here on.
void DisplayLayoutController::renewCalibrationGenerations() {
    markers_->renewGenerations();
}

void DisplayLayoutController::invalidateCalibration() {
    markers_->invalidateCalibration();
}

const std::map<DeviceID, CalibrationLayoutTransaction>&
DisplayLayoutController::calibrationLayoutTransactions() const {
    return transactions_->all();
}

bool DisplayLayoutController::hasCalibrationLayoutTransaction(const DeviceID& receiver) const {
    return transactions_->contains(receiver);
}

bool DisplayLayoutController::hasAnyCalibrationLayoutTransaction() const {
    return transactions_->any();
}

void DisplayLayoutController::beginCalibrationLayoutTransaction(const DeviceID& receiver) {
    transactions_->begin(receiver);
}

void DisplayLayoutController::confirmCalibrationLayoutTransaction(const DeviceID& receiver) {
    transactions_->confirm(receiver);
}

void DisplayLayoutController::finishCalibrationLayoutTransaction(const DeviceID& receiver,
                                                                 const DisplayMode& mode,
                                                                 const DisplaySize& nativeSurface) {
    if (transactions_->finish(receiver, mode, nativeSurface))
        refreshDisplayLayout(StreamLayoutRefresh{false, true, true, false, true});
}

void DisplayLayoutController::removeCalibrationLayoutTransaction(const DeviceID& receiver) {
    transactions_->remove(receiver);
}

}  // namespace quorvel
