/*
 * Ties the layout parts together: builds them over one set of services and passes each call on to
 * the part that does the work. The refresh part arranges the displays, the rows carry what is
 * published, the persistence part stores it, and the markers and transactions track calibration
 * work. Edits, monitor changes, speaker placement and presentation switches are separate parts
 * that share these same instances, so a change made through one is seen by the others. Monitor
 * changes enter through the handler that create() installs, and other calls come in directly. Each
 * forwarding method first asserts that it runs on the main actor, because the parts share state
 * without a lock here.
 */
#include "app/model/layout/display_layout_controller.hpp"

#include "app/model/layout/calibration_layout_transactions.hpp"
#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_appearance_edits.hpp"
#include "app/model/layout/display_arrangement_edits.hpp"
#include "app/model/layout/display_layout_persistence.hpp"
#include "app/model/layout/display_layout_refresh.hpp"
#include "app/model/layout/display_mode_selection.hpp"
#include "app/model/layout/display_rows.hpp"
#include "app/model/layout/display_topology_change.hpp"
#include "app/model/layout/presentation_mode_transition.hpp"
#include "app/model/layout/runtime_main_display_topology.hpp"
#include "app/model/layout/speaker_display_placement.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

// The main display alone of the runtime when the platform gives no view of
// the computer's monitors.
DisplayLayoutController::Services withTopology(DisplayLayoutController::Services services) {
    // Fills only a null pointer, so a topology the caller supplied is kept. The constructor runs
    // this before any part is built, which is why create() and the destructor can use the topology
    // without a null check. The fallback is built from the caller's runtime, which Services holds
    // by reference.
    if (!services.topology)
        services.topology = std::make_shared<RuntimeMainDisplayTopology>(services.runtime);
    // Services has reference members and so cannot be assigned; it is taken by value, adjusted and
    // returned to initialise services_ in one step.
    return services;
}

}  // namespace

// Building takes two steps because the presentation switch and the change handler both need a weak
// pointer to the controller, and none exists until a shared pointer owns it. Nothing may construct
// the controller without these two bindings, or monitor changes would never arrive. The delegates
// are kept by reference, here or in the parts, so they must outlive the controller.
std::shared_ptr<DisplayLayoutController> DisplayLayoutController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate,
    PresentationDelegate& presentation, SettingsDelegate& settings) {
    // make_shared needs a public constructor; the private PassKey type in its signature keeps
    // create() the intended way in.
    auto controller = std::make_shared<DisplayLayoutController>(
        PassKey{}, std::move(services), publisher, delegate, presentation, settings);
    // A switch's continuations act only while the controller lives.
    controller->presentationTransition_->bindOwner(controller);
    // The topology calls on the main actor; a controller that is gone hears
    // nothing.
    controller->services_.topology->setChangeHandler(
        [weak = std::weak_ptr<DisplayLayoutController>(controller)] {
            // The lock holds the controller alive until the handling returns. A strong capture
            // instead would close a ring from controller to topology to handler and back, and the
            // destructor that clears the handler would never run.
            if (auto self = weak.lock()) self->handleDisplayTopologyChange();
        });
    return controller;
}

// Members are initialised in the order the header declares them, not the order written here, so a
// part may only take references to parts declared above it. For example, modeSelection_ takes
// *arrangementEdits_, and moving its declaration higher would dereference a pointer not yet set.
// The parts receive services_, the member, because the parameter has been moved from by then.
// Destruction runs in reverse, so a part goes before those it refers to.
DisplayLayoutController::DisplayLayoutController(PassKey, Services services,
                                                 HostStatePublisher& publisher, Delegate& delegate,
                                                 PresentationDelegate& presentation,
                                                 SettingsDelegate& settings)
    : services_(withTopology(std::move(services))),
      settings_(settings),
      persistence_(std::make_unique<DisplayLayoutPersistence>(services_.defaults)),
      rows_(std::make_unique<DisplayRows>(publisher)),
      markers_(std::make_unique<CalibrationMarkers>(*rows_, *persistence_)),
      transactions_(std::make_unique<CalibrationLayoutTransactions>(delegate, *rows_, *markers_)),
      refresh_(std::make_unique<DisplayLayoutRefresh>(services_, delegate, *rows_, *persistence_,
                                                      *markers_, *transactions_)),
      topologyChange_(std::make_unique<DisplayTopologyChange>(delegate, *rows_, *persistence_,
                                                              *markers_, *refresh_)),
      arrangementEdits_(std::make_unique<DisplayArrangementEdits>(delegate, settings, *rows_,
                                                                  *markers_, *refresh_)),
      appearanceEdits_(std::make_unique<DisplayAppearanceEdits>(delegate, *rows_, *persistence_)),
      modeSelection_(std::make_unique<DisplayModeSelection>(settings, *rows_, *arrangementEdits_)),
      speakerPlacement_(
          std::make_unique<SpeakerDisplayPlacement>(delegate, *rows_, *markers_, *refresh_)),
      presentationTransition_(std::make_unique<PresentationModeTransition>(
          services_, delegate, presentation, *rows_, *refresh_)) {}

// Defined here, where the part types are complete, because the header only forward declares them
// and unique_ptr needs the full type to delete. The body runs before any member is destroyed, so
// the topology, which others may share and keep longer, drops the handler first.
DisplayLayoutController::~DisplayLayoutController() {
    services_.topology->setChangeHandler(nullptr);
}

const DisplayLayout& DisplayLayoutController::layout() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return refresh_->layout();
}

const std::vector<PhysicalDisplaySnapshot>& DisplayLayoutController::physicalDisplayTopology()
    const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return refresh_->physicalDisplayTopology();
}

bool DisplayLayoutController::managedVirtualDisplayWasPrimary() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return topologyChange_->managedVirtualDisplayWasPrimary();
}

// A caller records this value with its work and compares it later; a different value means the
// arrangement changed in between.
const Uuid& DisplayLayoutController::calibrationLayoutGeneration() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return markers_->layoutGeneration();
}

const Uuid& DisplayLayoutController::calibrationValidityGeneration() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return markers_->validityGeneration();
}

// Hands out the store itself. Writing through it does not by itself refresh the layout or publish
// the rows.
DisplayLayoutPersistence& DisplayLayoutController::persistence() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return *persistence_;
}

CalibrationPrimary DisplayLayoutController::currentCalibrationPrimary() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return refresh_->currentCalibrationPrimary();
}

void DisplayLayoutController::handleDisplayTopologyChange() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    topologyChange_->handle();
}

// Goes further than renewing the markers: the markers part was built over the rows and the
// persistence part, which is how one call also reaches the published and saved calibration.
void DisplayLayoutController::invalidateCalibration() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    markers_->invalidateCalibration();
}

void DisplayLayoutController::resetToMainDisplay() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    refresh_->resetToMainDisplay();
}

// The controller lives on after this, so the switches' own lifetime check would not stop their
// continuations; they are cancelled explicitly, and first, before the layout beneath them is
// reset. The monitor change handler stays installed until destruction.
void DisplayLayoutController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    presentationTransition_->cancelAll();
    transactions_->clear();
    markers_->renewGenerations();
    resetToMainDisplay();
}

// Touches only this receiver's switch and transaction; it neither refreshes the layout nor renews
// the markers.
void DisplayLayoutController::receiverRemoved(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    cancelPresentationModeTransition(receiver);
    removeCalibrationLayoutTransaction(receiver);
}

// Drops the transaction without the refresh that finishCalibrationLayoutTransaction() may run.
void DisplayLayoutController::removeCalibrationLayoutTransaction(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    transactions_->remove(receiver);
}

const std::map<DeviceID, CalibrationLayoutTransaction>&
DisplayLayoutController::calibrationLayoutTransactions() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return transactions_->all();
}

void DisplayLayoutController::changePresentationMode(const DeviceID& receiver,
                                                     DisplayPresentationMode mode) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    presentationTransition_->changePresentationMode(receiver, mode);
}

bool DisplayLayoutController::hasPresentationModeTransition(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return presentationTransition_->hasPresentationModeTransition(receiver);
}

bool DisplayLayoutController::hasAnyPresentationModeTransition() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return presentationTransition_->hasAnyPresentationModeTransition();
}

// Changes the row's text only; no refresh or save follows from here.
void DisplayLayoutController::updateConnectedDisplayStatus(const DeviceID& receiver,
                                                           const std::string& text) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    rows_->setStatus(receiver, text);
}

// Not a pure query: a refusal also sets the status text, so call it only when the user is really
// trying to edit.
bool DisplayLayoutController::validateDisplayEdit(const DeviceID& receiver,
                                                  const std::string& feature) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return arrangementEdits_->validateDisplayEdit(receiver, feature);
}

void DisplayLayoutController::moveDisplay(const DeviceID& receiver, DisplayEdge edge) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    arrangementEdits_->moveDisplay(receiver, edge);
}

void DisplayLayoutController::setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                                                   const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    arrangementEdits_->setDisplayFineOffset(horizontal, vertical, receiver);
}

void DisplayLayoutController::resetDisplayPlacement(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    arrangementEdits_->resetDisplayPlacement(receiver);
}

void DisplayLayoutController::handleDisplayConfigurationChange(
    const DeviceID& receiver, const ReceiverDescriptor& descriptor) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    modeSelection_->handleDisplayConfigurationChange(receiver, descriptor);
}

std::vector<DisplayModeOption> DisplayLayoutController::displayModeOptions(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return modeSelection_->displayModeOptions(receiver);
}

// The user's choice, which can rebuild the stream; saveDisplayMode() only records a mode and takes
// its arguments in the other order.
void DisplayLayoutController::setReceiverDisplayMode(const DeviceID& receiver,
                                                     const DisplayMode& mode) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    modeSelection_->setReceiverDisplayMode(receiver, mode);
}

// Like the mode choice, this can rebuild the stream, while saveQualityProfile() just stores the
// profile.
void DisplayLayoutController::setQualityCap(StreamQualityProfile profile,
                                            const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    modeSelection_->setQualityCap(profile, receiver);
}

// The result goes back to the caller as an outcome, unlike the user's placement edits, which
// return nothing and report in the status line.
SpeakerDisplayPlacementOutcome DisplayLayoutController::placeDisplaysAtSpeakerPositions(
    const SpeakerDisplayPlacementDecision& decision,
    SpeakerDisplayPlacementOverwritePolicy policy) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return speakerPlacement_->placeDisplaysAtSpeakerPositions(decision, policy);
}

// The appearance part is built over the delegate, the rows and the persistence part, without the
// refresh or the markers, so these edits do not go through a rearrangement. An empty value is
// passed on as it is.
void DisplayLayoutController::setDisplayPanelBrightness(std::optional<double> value,
                                                        const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->setDisplayPanelBrightness(value, receiver);
}

void DisplayLayoutController::increaseDisplayBrightness(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->increaseDisplayBrightness(receiver);
}

void DisplayLayoutController::decreaseDisplayBrightness(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->decreaseDisplayBrightness(receiver);
}

void DisplayLayoutController::increaseDisplayContrast(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->increaseDisplayContrast(receiver);
}

void DisplayLayoutController::decreaseDisplayContrast(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->decreaseDisplayContrast(receiver);
}

void DisplayLayoutController::increaseDisplaySaturation(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->increaseDisplaySaturation(receiver);
}

void DisplayLayoutController::decreaseDisplaySaturation(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->decreaseDisplaySaturation(receiver);
}

void DisplayLayoutController::warmDisplayWhitePoint(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->warmDisplayWhitePoint(receiver);
}

void DisplayLayoutController::coolDisplayWhitePoint(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->coolDisplayWhitePoint(receiver);
}

void DisplayLayoutController::resetDisplayAppearance(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    appearanceEdits_->resetDisplayAppearance(receiver);
}

// StreamLayoutSeam.

SavedDisplayPlacement DisplayLayoutController::savedDisplayLayout(const DeviceID& receiver,
                                                                  DisplayEdge defaultEdge) const {
    // The main display is read anew at each call, so a saved placement is looked up against the
    // monitor that is primary now and not the one at the time of saving.
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return persistence_->savedDisplayLayout(receiver, defaultEdge, currentCalibrationPrimary());
}

DisplayAppearanceConfiguration DisplayLayoutController::savedDisplayAppearance(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return persistence_->savedDisplayAppearance(receiver);
}

void DisplayLayoutController::refreshDisplayLayout(const StreamLayoutRefresh& options) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    refresh_->refresh(options);
}

// Goes through the refresh part, unlike saveQualityProfile() and saveDisplayMode(), which write
// straight to the persistence part.
void DisplayLayoutController::saveDisplayLayout(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    refresh_->saveDisplayLayout(receiver);
}

void DisplayLayoutController::saveQualityProfile(StreamQualityProfile profile,
                                                 const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    persistence_->saveQualityProfile(profile, receiver);
}

void DisplayLayoutController::saveDisplayMode(const DisplayMode& mode, const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    persistence_->saveDisplayMode(mode, receiver);
}

// A new display's stream: a running camera calibration and a proposal that
// waits for its confirmations give way; the calibration's controller ends
// both.
void DisplayLayoutController::cancelCalibrationForNewDisplay() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    settings_.cancelCalibrationForNewDisplay();
}

bool DisplayLayoutController::hasCalibrationLayoutTransaction(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return transactions_->contains(receiver);
}

bool DisplayLayoutController::hasAnyCalibrationLayoutTransaction() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return transactions_->any();
}

void DisplayLayoutController::beginCalibrationLayoutTransaction(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    transactions_->begin(receiver);
}

// The refresh part is built over the transactions, so they cannot call it themselves; finish()
// answers whether a refresh is due and the controller runs it. On false the layout is left as it
// is. The flags are positional, so a change to the field order of StreamLayoutRefresh must be
// matched here.
void DisplayLayoutController::finishCalibrationLayoutTransaction(const DeviceID& receiver,
                                                                 const DisplayMode& mode,
                                                                 const DisplaySize& nativeSurface) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (transactions_->finish(receiver, mode, nativeSurface))
        refreshDisplayLayout(StreamLayoutRefresh{false, true, true, false, true});
}

// Unlike finishing, confirming starts no refresh from here.
void DisplayLayoutController::confirmCalibrationLayoutTransaction(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    transactions_->confirm(receiver);
}

// Asks for the layout marker alone; stop() and renewCalibrationGenerations() use the wider
// renewal, which makes recorded calibrations stale too.
void DisplayLayoutController::renewCalibrationLayoutGeneration() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    markers_->renewLayoutGeneration();
}

void DisplayLayoutController::renewCalibrationGenerations() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    markers_->renewGenerations();
}

// Also the path receiverRemoved() takes, so whatever cancelling does applies equally to a receiver
// that has left.
void DisplayLayoutController::cancelPresentationModeTransition(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    presentationTransition_->cancelPresentationModeTransition(receiver);
}

}  // namespace quorvel
