/*
 * Builds the host's controllers, connects them to each other and takes the host from created to
 * running to stopped. Parts owns the controllers, which share one publisher whose state the model
 * hands out through state(). create() constructs the parts, hooks up cursor errors and runs
 * initialize(), which loads settings and trusted devices; start() checks that the host can run
 * before it opens discovery and connections. stop() releases held input and passes control to the
 * lifecycle, which runs the phases built by shutdownPhases(). Entry points assert the main actor,
 * and optional services leave their controller null.
 */
#include "app/model/host_app_model.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/discovery/receiver_discovery.hpp"
#include "app/model/host_app_model_parts.hpp"
#include "app/model/settings/host_setting_table.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/model/wiring/acoustics_wiring.hpp"
#include "app/model/wiring/ambience_maintenance_wiring.hpp"
#include "app/model/wiring/camera_calibration_wiring.hpp"
#include "app/model/wiring/connection_wiring.hpp"
#include "app/model/wiring/control_message_dispatcher_wiring.hpp"
#include "app/model/wiring/cursor_channel_wiring.hpp"
#include "app/model/wiring/display_layout_wiring.hpp"
#include "app/model/wiring/head_pointer_wiring.hpp"
#include "app/model/wiring/permission_setup_wiring.hpp"
#include "app/model/wiring/program_audio_wiring.hpp"
#include "app/model/wiring/qr_quick_connection_wiring.hpp"
#include "app/model/wiring/reconnect_wiring.hpp"
#include "app/model/wiring/remote_input_wiring.hpp"
#include "app/model/wiring/video_stream_wiring.hpp"
#include "app/model/wiring/window_transfer_wiring.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/motion/null_head_motion_source.hpp"

namespace quorvel {

// Creation has two steps because the error callback needs a weak pointer to the model, which
// exists only once a shared_ptr owns it. The callback is set before initialize(), so it is in
// place before the model does any other work. The caller must already be on the main actor.
std::shared_ptr<HostAppModel> HostAppModel::create(HostAppModelServices services) {
    QUORVEL_ASSERT_ON_QUEUE(services.mainActor);
    std::shared_ptr<HostAppModel> model(new HostAppModel(std::move(services)));
    // The pipeline reports from its pointer thread: only a main-actor task
    // that holds the model weakly may follow.
    model->parts_->cursorPipeline_->onError =
        [&mainActor = model->parts_->services_.mainActor,
         weak = std::weak_ptr<HostAppModel>(model)](const HostCursorPipelineError& error) {
            // The description is copied into a string here, since the error itself is only
            // borrowed for the length of the callback. The task may run much later than the error.
            mainActor.post([weak, text = std::string(error.description())] {
                auto self = weak.lock();
                // The model may have been destroyed or stopped while the task waited. An error
                // from a host that no longer runs would overwrite the status message with
                // something out of date.
                if (!self || !self->isRunning()) return;
                self->setStatusMessage("저지연 커서 입력 감시 오류: " + text);
            });
        };
    model->initialize();
    return model;
}

// The controllers, in the order the model makes them. Making them starts no
// service: discovery and every network activity begin with start().
namespace {

// Stands in where the host has no pointer to follow.
class UnavailablePointerSource final : public PointerEventSource {
public:
    // Reports that it did not start and keeps neither callback, so no motion ever comes from this
    // source. Together with the empty position below, it lets the pipeline be built without a null
    // check for the source.
    bool start(std::function<void(const PointerMotion&)>, std::function<void()>) override {
        return false;
    }
    void stop() override {}
    std::optional<PointerMotion> currentPosition() override { return std::nullopt; }
};

}  // namespace

// Many controllers take references to earlier ones: the cursor channels need the pipeline, and
// video needs both the display layouts and the cursor channels. C++ initializes members in the
// order of their declaration, whatever the order of this list, so a new member must be declared
// after everything its initializer reads. The wirings receive *this while later members do not
// exist yet. Lambdas that capture this, such as the one handed to discovery_ that uses
// connection_, must not run before construction ends.
HostAppModel::Parts::Parts(HostAppModel& model, HostAppModelServices services)
    : model_(model),
      services_(std::move(services)),
      cursorPipeline_(HostCursorPipeline::create(
          services_.pointerSource ? services_.pointerSource
                                  : std::make_shared<UnavailablePointerSource>(),
          services_.cursorDisplayBounds
              ? services_.cursorDisplayBounds
              : [](std::uint32_t) { return std::optional<CursorDisplayBounds>(); },
          [&clock = services_.clock] {
              // The pipeline takes time as seconds in a double: an uptime of 2,500,000,000 ns
              // becomes 2.5. The clock is captured by reference and must outlive the pipeline's
              // use of it.
              return static_cast<double>(clock.uptimeNanoseconds()) / 1e9;
          })),
      publisher_(services_.mainActor),
      ambienceMaintenanceWiring_(std::make_unique<AmbienceMaintenanceWiring>(model_, *this)),
      ambienceMaintenance_(
          AutomaticAmbienceMaintenance::create(services_.mainActor, *ambienceMaintenanceWiring_)),
      acousticsWiring_(std::make_unique<AcousticsWiring>(model_, *this)),
      acoustics_(AcousticFlowsController::create(
          AcousticFlowsController::Services{
              services_.mainActor,
              [&clock = services_.clock] { return clock.uptimeNanoseconds(); }},
          publisher_, *acousticsWiring_, *acousticsWiring_, *acousticsWiring_)),
      displayLayoutWiring_(std::make_unique<DisplayLayoutWiring>(model_, *this)),
      // The main display is read from the manager that arranges the
      // receivers' displays, so that the arrangement names displays it knows.
      displayLayouts_(DisplayLayoutController::create(
          DisplayLayoutController::Services{
              services_.mainActor, services_.defaults, services_.displayTopology,
              services_.video.displays ? *services_.video.displays : services_.displays,
              services_.video.displays},
          publisher_, *displayLayoutWiring_, *displayLayoutWiring_, *displayLayoutWiring_)),
      remoteInputWiring_(std::make_unique<RemoteInputWiring>(model_, *this)),
      remoteInput_(RemoteInputController::create(
          RemoteInputController::Services{services_.mainActor, services_.clock,
                                          services_.inputExecutor, *displayLayout_},
          publisher_, *remoteInputWiring_)),
      cursorChannelWiring_(std::make_unique<CursorChannelWiring>(model_, *this)),
      cursorChannels_(CursorChannelController::create(
          CursorChannelController::Services{services_.mainActor, services_.clock, *cursorPipeline_,
                                            services_.cursorSenders, services_.usbClient,
                                            services_.pointerWarper, services_.cursorDisplayBounds},
          publisher_, *cursorChannelWiring_)),
      videoStreamWiring_(std::make_unique<VideoStreamWiring>(model_, *this)),
      video_(services_.video.isComplete()
                 ? VideoStreamController::create(
                       VideoStreamController::Services{services_.mainActor, services_.clock,
                                                       services_.video, services_.usbClient,
                                                       *displayLayouts_, *cursorChannels_},
                       publisher_, *videoStreamWiring_)
                 : nullptr),
      windowTransferWiring_(std::make_unique<WindowTransferWiring>(model_, *this)),
      windows_(WindowTransferController::create(
          WindowTransferController::Services{services_.mainActor, services_.clock,
                                             services_.windowDirectory,
                                             static_cast<std::int32_t>(::getpid())},
          publisher_, *windowTransferWiring_)),
      programAudioWiring_(std::make_unique<ProgramAudioWiring>(model_, *this)),
      programAudioController_(
          services_.programAudio.isComplete()
              ? ProgramAudioController::create(
                    ProgramAudioController::Services{
                        services_.mainActor, services_.clock, services_.defaults,
                        services_.programAudio, services_.usbClient,
                        [&clock = services_.clock] { return clock.uptimeNanoseconds(); }},
                    publisher_, *programAudioWiring_)
              : nullptr),
      cameraCalibrationWiring_(std::make_unique<CameraCalibrationWiring>(model_, *this)),
      calibration_(CameraCalibrationController::create(
          CameraCalibrationController::Services{
              // The monitors the layout reads: a cluster anchored beside other
              // ones would not survive the layout's refresh.
              services_.mainActor, displayLayouts_->topology(), services_.video.displays},
          publisher_, *cameraCalibrationWiring_)),
      discovery_(ReceiverDiscovery::create(services_.mainActor, publisher_,
                                           services_.serviceDiscovery, services_.browserQueue,
                                           [this] { connection_->receiversChanged(); })),
      trustedPeers_(services_.secrets),
      identity_(services_.defaults, services_.secrets),
      reconnect_(services_.mainActor, publisher_),
      readiness_(
          services_.permissions, services_.displays, publisher_,
          [this] { remoteInput_->refreshInputGrants(); },
          [this] { resumePendingAudioOnlyProgramAudioStarts(); }),
      qrWiring_(std::make_unique<QRQuickConnectionWiring>(model_, *this)),
      connectionWiring_(std::make_unique<ConnectionWiring>(model_, *this)),
      qr_(services_.mainActor, services_.clock, publisher_, *qrWiring_),
      connection_(ConnectionController::create(
          ConnectionController::Services{services_.mainActor, services_.clock, services_.defaults,
                                         trustedPeers_, services_.connector, services_.usbClient,
                                         services_.serviceDiscovery, services_.typedAddressPort},
          publisher_, reconnect_,
          ConnectionController::Seams{*receiverStreams_, *programAudio_, *acoustics_},
          *connectionWiring_)),
      sessionModes_(SessionModeController::create(
          SessionModeController::Services{services_.mainActor, services_.defaults, *connection_,
                                          reconnect_, *programAudio_, *receiverStreams_,
                                          [this] { discovery_->refresh(); }},
          publisher_)),
      dispatcherWiring_(std::make_unique<ControlMessageDispatcherWiring>(model_, *this)),
      dispatcher_(ControlMessageDispatcher::create(
          ControlMessageDispatcher::Services{
              services_.clock, [&clock = services_.clock] { return clock.uptimeNanoseconds(); },
              *connection_, publisher_, connection_->ingress()},
          ControlMessageDispatcher::Seams{*receiverStreams_, *programAudio_, *remoteInput_,
                                          *acoustics_, *cursorChannels_, *displayLayout_,
                                          *acoustics_},
          *dispatcherWiring_)),
      permissionSetupWiring_(std::make_unique<PermissionSetupWiring>(model_, *this)),
      permissionSetup_(PermissionSetup::create(
          services_.mainActor, publisher_, services_.defaults, readiness_, services_.displays,
          *permissionSetupWiring_, services_.desktop, services_.desktopSession)),
      usbDevices_(USBDeviceDiscovery::create(services_.mainActor, publisher_,
                                             services_.usbBrowserQueue, services_.usbBrowserClient,
                                             [this] { connection_->usbDevicesChanged(); })),
      reconnectWiring_(std::make_unique<ReconnectWiring>(model_, *this)),
      timeouts_(reconnect_.activeConnectionTimers(), publisher_, *reconnectWiring_),
      preferences_(services_.clock, services_.defaults, publisher_, reconnect_, *reconnectWiring_),
      headPointerWiring_(std::make_unique<HeadPointerWiring>(model_, *this)),
      headPointer_(headPointerServices(), publisher_, *headPointerWiring_),
      ambience_(services_.clock, publisher_, *ambienceMaintenance_),
      settings_(services_.defaults, publisher_, settingReactions()),
      diagnostics_(services_.clock, services_.displays, services_.build),
      shutdown_(services_.mainActor, publisher_, shutdownPhases()),
      lifecycle_(services_.mainActor, publisher_,
                 [this](std::function<void()> done) { shutdown_.run(std::move(done)); }) {}

HostAppModel::Parts::~Parts() = default;

HostAppModel::HostAppModel(HostAppModelServices services)
    : parts_(std::make_unique<Parts>(*this, std::move(services))) {}

// Defined in this file because deleting parts_ needs the complete Parts type, which
// host_app_model_parts.hpp provides.
HostAppModel::~HostAppModel() = default;

// Returns a reference into the publisher, not a snapshot. A caller that needs the old values after
// a later publish has to copy them first.
const HostPublishedState& HostAppModel::state() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->publisher_.state();
}

ChangeSignal& HostAppModel::changes() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->publisher_.changes();
}

const DeviceID& HostAppModel::hostID() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->identity_.hostID();
}

// True only when a signing identity is present. start() refuses to run without one and shows
// identityErrorMessage() or a fallback text instead.
bool HostAppModel::hasIdentity() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->identity_.signingIdentity().has_value();
}

const std::optional<std::string>& HostAppModel::identityErrorMessage() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->identity_.errorMessage();
}

const DisplayLayout& HostAppModel::layout() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->displayLayouts_->layout();
}

DisplayLayoutController& HostAppModel::displayLayouts() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->displayLayouts_;
}

bool HostAppModel::isRunning() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->lifecycle_.isRunning();
}

bool HostAppModel::isStopping() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->lifecycle_.isStopping();
}

HostCursorPipeline& HostAppModel::cursorPipeline() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->cursorPipeline_;
}

AutomaticAmbienceMaintenance& HostAppModel::ambienceMaintenance() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->ambienceMaintenance_;
}

// Null when the video services were incomplete at construction, so callers must check before use.
// The pointer stays owned by the parts.
VideoStreamController* HostAppModel::videoStreams() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->video_.get();
}

// Null when the program audio services were incomplete at construction; the same rule as for
// videoStreams() applies.
ProgramAudioController* HostAppModel::programAudio() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->programAudioController_.get();
}

RemoteInputController& HostAppModel::remoteInput() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->remoteInput_;
}

CursorChannelController& HostAppModel::cursorChannels() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->cursorChannels_;
}

WindowTransferController& HostAppModel::windowTransfer() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->windows_;
}

HeadPointerFocusController& HostAppModel::headPointer() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->headPointer_;
}

CameraCalibrationController& HostAppModel::cameraCalibration() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->calibration_;
}

AcousticFlowsController& HostAppModel::acousticFlows() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return *parts_->acoustics_;
}

// Brings the published state to its starting values after all controllers exist. The order
// matters: trusted devices and settings are in place before the QR availability, the permission
// guidance and the head pointer are worked out from the model's state.
void HostAppModel::initialize() {
    // The permission flags start as the platform reports them, without asking.
    parts_->readiness_.readInitialPermissions();
    parts_->displayLayouts_->resetToMainDisplay();
    std::vector<TrustedPeerRecord> trusted;
    // A store that cannot be read must not keep the model from being created. The host then begins
    // with an empty list of trusted devices, as on a first run.
    try {
        trusted = parts_->trustedPeers_.allRecords().records;
    } catch (const std::exception&) {
        trusted.clear();
    }
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.trustedDevices = std::move(trusted); });
    parts_->connection_->attachQRQuickConnection(&parts_->qr_);
    parts_->settings_.load();
    parts_->connection_->reloadTrustedDevices();
    // The list is read from the published state after the reload, so the name offered belongs to
    // its first entry at that point. The check is needed because front() on an empty vector is
    // undefined.
    if (!state().trustedDevices.empty()) {
        parts_->preferences_.offerPreference(state().trustedDevices.front().displayName);
    }
    parts_->qr_.updateAvailability();
    parts_->readiness_.updatePermissionGuidance();
    parts_->headPointer_.update();
    // The local mouse and keyboard are watched for the life of the model,
    // also while the host is stopped.
    parts_->cursorChannels_->watchLocalInput(parts_->services_.inputActivity);
}

// Builds the callbacks that carry a changed setting to the controllers it concerns. This runs
// while Parts is being constructed, so the lambdas only capture this; calling one before
// construction ends could reach members that do not exist yet, such as lifecycle_ behind
// isRunning().
HostSettings::Reactions HostAppModel::Parts::settingReactions() {
    HostSettings::Reactions reactions;
    reactions.connectionPolicyChanged = [this](ConnectionPolicy policy) {
        connection_->connectionPolicyChanged();
        // While the host is stopped, only the connection controller hears of the new policy.
        // start() later reads the policy from the state and applies it to discovery and USB, so
        // nothing is lost by returning here.
        if (!model_.isRunning()) return;
        discovery_->setPolicy(policy);
        // Makes the same choice as start(), so a change on a running host ends in the same
        // condition as a restart with the new policy.
        if (allowsUSB(policy)) {
            usbDevices_->start();
        } else {
            usbDevices_->stop();
        }
    };
    reactions.automaticReconnectEnabledChanged = [this](bool enabled) {
        // When turning off, the attempt under way is cancelled before the reconnect logic is told.
        // When turning on, the reconnect logic is told first, so the planning that follows already
        // works with the new value.
        if (!enabled) connection_->cancelActiveAutomaticReconnectAttempt();
        reconnect_.automaticReconnectEnabledChanged(enabled);
        if (enabled) {
            connection_->planAutomaticConnections();
        } else {
            preferences_.automaticReconnectTurnedOff();
        }
    };
    reactions.automaticReconnectWindowChanged = [this] { preferences_.windowChanged(); };
    reactions.activeConnectionTimeoutChanged = [this] { timeouts_.settingChanged(); };
    reactions.inputSwitchChanged = [this](bool enabled) {
        // Switching input off gives back a touch lease that a receiver may hold before the grants
        // are recomputed. The guidance comes last because it depends on whether input is wanted at
        // all.
        if (!enabled) remoteInput_->releaseTouchLease();
        remoteInput_->refreshInputGrants();
        readiness_.updatePermissionGuidance();
    };
    return reactions;
}

// Fills in what each phase of a shutdown does; shutdown_ runs them. The lambdas look up the
// controllers when they run, but the checks on programAudioController_ and video_ outside them are
// made right here, during construction. Both members must therefore be initialized before
// shutdown_, or their phases would be left out.
ShutdownSequence::Phases HostAppModel::Parts::shutdownPhases() {
    ShutdownSequence::Phases phases;
    phases.stopPeriodicWork = [this] {
        ambience_.stop();
        reconnect_.clearForStop();
        sessionModes_->stop();
        permissionSetup_->stop();
    };
    phases.releaseInputAndAudio = [this] {
        remoteInput_->releaseTouchLease();
        headPointer_.stop("연결 종료로 화면 방향 등록을 안전하게 지웠습니다.");
        acoustics_->stopAllDeviceClocks();
        // The phase itself exists on every host, so the missing controller has to be checked
        // inside it, unlike the two audio phases below.
        if (programAudioController_) programAudioController_->stopProgramAudio();
    };
    // Without a program audio controller these two phases stay unset, and their lambdas can use
    // the pointer without a check.
    if (programAudioController_) {
        phases.restoreMacOutputIsolationNow = [this] {
            programAudioController_->restoreMacOutputIsolationNow();
        };
        phases.closeProgramAudioChannels = [this] { programAudioController_->closeAllChannels(); };
    }
    phases.cancelAcousticFlows = [this] {
        acoustics_->stop();
        calibration_->stop();
    };
    // Ends the sources of new work: cursor, video, connection activity, network discovery and USB
    // discovery. Receivers that are still connected are dealt with in closeReceivers.
    phases.stopDiscoveryAndStreams = [this] {
        // Every cursor channel ends before the pipeline it feeds.
        cursorChannels_->stop();
        cursorPipeline_->stop();
        if (video_) video_->stop();
        connection_->stop();
        discovery_->stop();
        usbDevices_->stop();
    };
    phases.closeReceivers = [this] {
        // Every receiver is told that the host stops; the sequence pauses
        // for them so the last messages leave before the connections close.
        const int told = connection_->disconnectAllForStop();
        qr_.updateAvailability();
        dispatcher_->clear();
        remoteInput_->clear();
        // Sessions and pairing code are cleared in one publish, after the controllers have dropped
        // their own records. hasActiveWork() counts the sessions, so entries left here would make
        // a finished stop look unfinished.
        publisher_.publish([](HostPublishedState& state) {
            state.connectedDeviceSessions.clear();
            state.pairingCode.clear();
        });
        return told;
    };
    if (video_) {
        // This phase can finish later than it is called: video_ receives the sequence's done
        // callback and reports through it. Hosts without video leave the phase unset.
        phases.awaitCancelledWork = [this](ShutdownSequence::Done done) {
            video_->awaitStop(std::move(done));
        };
    }
    phases.releaseDisplays = [this] {
        // hasActiveWork() looks at the displays held by the service as well as the published ones,
        // so both are emptied here. The layout controller is stopped last, after it can no longer
        // be needed for the displays that go away.
        services_.displays.releaseAllDisplays();
        model_.setConnectedDisplays({});
        displayLayouts_->stop();
    };
    return phases;
}

// Runs the checks first and marks the host as running only when they pass. A refusal for
// compatibility or identity publishes its reason as the status message and leaves every service
// unstarted, so start() can be called again. When the lifecycle does not allow a start, the call
// returns without a message.
void HostAppModel::start() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    if (!parts_->lifecycle_.canStart()) return;
    // Done before the checks that may refuse, so the permission flags are current even when the
    // host does not start.
    parts_->readiness_.refreshPermissions();

    std::int32_t code = parts_->services_.displays.runtimeCompatibilityCode();
    // Zero means the virtual display runtime can be used. Any other code is turned into a text,
    // and the host stays stopped rather than running without displays for its receivers.
    if (code != 0) {
        std::string text = virtualDisplayCompatibilityMessage(code) +
                           " 이 컴퓨터에서는 연결 서비스를 시작하지 않았습니다.";
        parts_->publisher_.publish(
            [&](HostPublishedState& state) { state.statusMessage = std::move(text); });
        return;
    }
    if (!hasIdentity()) {
        std::string text =
            identityErrorMessage().value_or("호스트 암호화 신원을 사용할 수 없습니다.");
        parts_->publisher_.publish(
            [&](HostPublishedState& state) { state.statusMessage = std::move(text); });
        return;
    }

    // Comes before the services start because the cursor error callback and the policy reaction
    // both ask isRunning(). Marked later, an error or a policy change in between would be ignored.
    parts_->lifecycle_.markRunning();
    std::string searching = "주변 기기를 찾는 중입니다.";
    // Low-latency cursor input is optional. If the pipeline throws, a hint is added to the status
    // text and the rest of the start goes on, so discovery and connections still work.
    try {
        parts_->cursorPipeline_->start();
    } catch (const HostCursorPipelineError&) {
        searching += " 저지연 커서를 사용하려면 X11 세션에서 호스트를 실행하세요.";
    }
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.statusMessage = std::move(searching); });
    parts_->connection_->start();
    parts_->qr_.updateAvailability();
    parts_->discovery_->start(state().connectionPolicy);
    // USB discovery runs only under a policy that allows it; the policy reaction starts or stops
    // it when the setting changes later.
    if (allowsUSB(state().connectionPolicy)) parts_->usbDevices_->start();
    parts_->ambience_.schedule();
}

// Like the two methods after it, this passes a display event on to the video controller and does
// nothing on a host without video.
void HostAppModel::virtualDisplayLost(const DeviceID& receiver, std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    if (parts_->video_) parts_->video_->handleDisplayLost(receiver, displayID);
}

void HostAppModel::virtualDisplayTakenByMonitor(const DeviceID& receiver, std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    if (parts_->video_) parts_->video_->handleDisplayTakenByMonitor(receiver, displayID);
}

void HostAppModel::virtualDisplayChanged(const DeviceID& receiver, std::uint32_t displayID) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    if (parts_->video_) parts_->video_->handleDisplayChanged(receiver, displayID);
}

// Gives a display's frame with the main display's top left corner as the origin. With the main
// display at (1920, 0) and the asked one at (3840, 100), the result starts at (1920, 100); width
// and height are unchanged. The result is empty when no bounds lookup was supplied or the lookup
// does not know the display.
std::optional<GlobalDisplayFrame> HostAppModel::Parts::globalDisplayFrame(
    std::uint32_t displayID) const {
    if (!services_.cursorDisplayBounds) return std::nullopt;
    const auto bounds = services_.cursorDisplayBounds(displayID);
    if (!bounds) return std::nullopt;
    // If the main display or its bounds are unknown, the origin stays at (0, 0) and the frame
    // keeps the coordinates of the lookup.
    double originX = 0;
    double originY = 0;
    if (const auto main = services_.displays.mainDisplay().displayID) {
        if (const auto origin = services_.cursorDisplayBounds(*main)) {
            originX = origin->x;
            originY = origin->y;
        }
    }
    return GlobalDisplayFrame{bounds->x - originX, bounds->y - originY, bounds->width,
                              bounds->height};
}

// The window controller itself names the process whose window is pulled, so the caller chooses
// only the receiver. The result tells whether the pull was accepted.
bool HostAppModel::pullFocusedWindow(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->windows_->pullFocusedWindow(
        receiver, parts_->windows_->windowTransferSourceProcessIdentifier());
}

void HostAppModel::recallAllWindowsFromReceiverDisplays() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->windows_->recallAllWindowsFromReceiverDisplays();
}

HeadPointerFocusController::Services HostAppModel::Parts::headPointerServices() {
    return HeadPointerFocusController::Services{
        services_.mainActor,
        services_.clock,
        services_.headMotion ? services_.headMotion : std::make_shared<NullHeadMotionSource>(),
        services_.pointerWarper,
        services_.cursorDisplayBounds,
        services_.headMotion != nullptr};
}

void HostAppModel::setHeadPointerFocusEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // An unchanged value returns early, so the setting is not written again and the controller
    // sees only real changes. For a real change the setting is stored first, and enabledChanged()
    // then finds the new value already in place.
    if (enabled == state().headPointerFocusEnabled) return;
    parts_->settings_.set(HostSettingTable::headPointerFocusEnabled, enabled);
    parts_->headPointer_.enabledChanged(enabled);
}

bool HostAppModel::moveCursorToDisplay(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->cursorChannels_->moveCursorToDisplay(receiver);
}

bool HostAppModel::moveCursorToMacMainDisplay() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->cursorChannels_->moveCursorToMacMainDisplay();
}

// Makes one entry for each display of the video display manager, keyed by receiver. An entry
// without a frame means that the display exists but its bounds are unknown, which differs from a
// receiver that is absent from the map. The map is empty when there is no manager.
std::map<DeviceID, std::optional<GlobalDisplayFrame>>
HostAppModel::Parts::managedVirtualDisplayFrames() const {
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> frames;
    if (services_.video.displays == nullptr) return frames;
    // Global points start at the main display's top left corner.
    double originX = 0;
    double originY = 0;
    const auto mainID = services_.displays.mainDisplay().displayID;
    // The main display's origin is looked up once, so all frames are relative to the same point.
    // If it is unknown, they keep the coordinates of the lookup.
    if (mainID && services_.cursorDisplayBounds) {
        if (const auto main = services_.cursorDisplayBounds(*mainID)) {
            originX = main->x;
            originY = main->y;
        }
    }
    for (const auto& [receiver, display] : services_.video.displays->displays()) {
        std::optional<GlobalDisplayFrame> frame;
        if (services_.cursorDisplayBounds) {
            if (const auto bounds = services_.cursorDisplayBounds(display.displayID)) {
                // With the main display at (0, 1080) and a receiver's display at (1920, 1080), the
                // frame starts at (1920, 0).
                frame = GlobalDisplayFrame{bounds->x - originX, bounds->y - originY, bounds->width,
                                           bounds->height};
            }
        }
        frames.emplace(receiver, frame);
    }
    return frames;
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>>
HostAppModel::Parts::remoteInputDisplayFrames() const {
    // The main display is among the frames, so relative motion on it is not
    // pulled onto a receiver's display.
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> frames = managedVirtualDisplayFrames();
    // The host's own ID is the key for the main display, whose frame starts at (0, 0) by
    // definition: a size of 2560 by 1440 gives {0, 0, 2560, 1440}. A width or height of zero means
    // that no usable main display is known, and no entry is added.
    const VirtualDisplayRuntime::MainDisplay main = services_.displays.mainDisplay();
    if (main.width > 0 && main.height > 0)
        frames[identity_.hostID()] = GlobalDisplayFrame{0, 0, main.width, main.height};
    return frames;
}

void HostAppModel::reconnectRemoteInput() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->remoteInput_->reconnectRemoteInput();
}

// Tells stop() whether there is anything to shut down. A host that is not running can still have
// work left, such as displays, sessions or enabled program audio, so looking at isRunning alone
// would skip their cleanup.
bool HostAppModel::Parts::hasActiveWork() const {
    const HostPublishedState& s = publisher_.state();
    return s.isRunning || !s.connectedDisplays.empty() || !s.connectedDeviceSessions.empty() ||
           services_.displays.hasDisplays() || s.programAudioEnabled;
}

void HostAppModel::stop(std::function<void()> completion) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Every stop call, also one that joins a running stop or finds nothing to
    // stop, lets go of what receivers hold down.
    parts_->remoteInput_->releaseAllHeldInputsNow();
    // The completion is handed to the lifecycle together with the answer of hasActiveWork(), read
    // after the held inputs are let go. The lifecycle was built with a callback into shutdown_,
    // which is how a stop reaches the phases.
    parts_->lifecycle_.stop(std::move(completion), parts_->hasActiveWork());
}

// Can be called at any time, also while the host is stopped; start() makes the same refresh
// itself.
void HostAppModel::refreshPermissions() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->readiness_.refreshPermissions();
}

}  // namespace quorvel
