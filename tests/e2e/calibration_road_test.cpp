// The camera calibration on the real road: the whole model on virtual time,
// its software displays streamed by the Linux video platform, and simulated
// receivers in this process on loopback (two displays and the reference
// iPhone that photographs where they really stand), found through in-process
// discovery and trusted both ways, so they are admitted without a code. The
// sessions run on a second manual queue; the video runs in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/identity/host_identity.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "app/platform/linux_video_platform.hpp"
#include "app/presenters/host_app_model_command_target.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"
#include "tests/support/advertised_receiver.hpp"
#include "tools/receiver-sim/calibration/simulated_display_stage.hpp"
#include "transport/connection/io_receiver_connector.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
namespace keys = host_settings_keys;
using Fault = SimulatedCalibrationFault;
using Kind = ControlMessageKind;

constexpr const char* kMeasuringDetail =
    "화면 방향과 해상도가 측정 동안 그대로인지 확인하는 중입니다.";
constexpr const char* kProposalReadyText =
    "카메라 측정이 끝났습니다. 화면 배치 제안을 확인한 뒤 적용하세요.";
constexpr const char* kAppliedText =
    "카메라 측정 배치를 적용했습니다. 포인터 경계를 확인한 뒤 필요하면 세부 위치를 조절하세요.";
constexpr const char* kNoArrangementText =
    "화면 사이의 관측 연결이 충분하지 않아 자동 배치를 만들지 못했습니다. 각 카메라에 다른 화면 "
    "두 대 이상이 함께 보이게 다시 시도하거나 수동 위치를 사용하세요.";
constexpr const char* kRejectedText =
    "확인 중 한 화면의 방향 또는 해상도가 바뀌어 자동 배치를 적용하지 않았습니다. 제안은 "
    "유지됩니다.";
constexpr const char* kConfirmationTimeoutText =
    "일부 화면의 상태 확인 시간이 초과되어 자동 배치를 적용하지 않았습니다. 연결을 확인한 "
    "뒤 다시 시도하세요.";
constexpr const char* kMismatchReason = "요청과 일치하지 않는 화면 상태 응답을 차단했습니다.";
constexpr const char* kMalformedReason = "올바르지 않은 화면 상태 확인 응답을 차단했습니다.";

// One receiver of the road: its name, its session's roles and its faults.
struct Member {
    std::string name;
    DeviceSessionRoles roles;
    std::vector<Fault> faults;
};

// The three receivers: display "왼쪽 iPad", display "오른쪽 iPad" and the
// reference iPhone, each with the faults a test gives it.
std::vector<Member> members(std::vector<Fault> left = {}, std::vector<Fault> right = {},
                            std::vector<Fault> sensor = {}) {
    return {{"왼쪽 iPad", DeviceSessionRoles::display, std::move(left)},
            {"오른쪽 iPad", DeviceSessionRoles::display, std::move(right)},
            {"거실 iPhone", DeviceSessionRoles::calibrationSensor, std::move(sensor)}};
}

IoRuntime& sharedRuntime() {
    static IoRuntime* const runtime = new IoRuntime(2);
    return *runtime;
}

class CalibrationRoad {
public:
    explicit CalibrationRoad(std::vector<Member> members) {
        h.clock.setWallNow(std::chrono::system_clock::now());
        h.permissions.set(HostPermission::screenCapture, true);
        // The test connects each receiver with its own roles.
        h.memoryDefaults.set(keys::automaticReconnectEnabled, false);
        HostIdentity host(*h.defaults, h.secrets);
        const Bytes hostKey = host.signingIdentity()->signingPublicKey();
        for (auto& member : members) {
            auto& side = *sides_.emplace_back(std::make_unique<Side>());
            side.roles = member.roles;
            side.store.trustHost(host.hostID(), hostKey);
            TrustedPeerStore(h.secrets).verify(side.store.deviceID(), member.name,
                                               side.store.identity().signingPublicKey(),
                                               h.clock.wallNow());
            SimulatedReceiver::Options options;
            options.name = member.name;
            options.autoApprove = true;
            options.queue = sessions;
            options.asksForInput = false;
            options.stage = stage;
            options.calibrationFaults = member.faults;
            // Small panels: the streams stay cheap to encode.
            options.hardware.nativeWidth = 1280;
            options.hardware.nativeHeight = 960;
            if (member.roles == DeviceSessionRoles::calibrationSensor)
                options.hardware.platform = DevicePlatform::iOS;
            side.receiver = std::make_unique<AdvertisedReceiver>(
                runtime, side.store, std::move(options), h.discovery, interfaces,
                [this](const std::string& line) {
                    std::lock_guard lock(linesLock_);
                    lines_.push_back(line);
                });
        }
        // Made once both sides trust each other: the model reads its trust once.
        HostAppModelServices services{h.mainActor, h.clock,        *h.defaults,
                                      h.secrets,   h.displays,     h.permissions,
                                      h.discovery, h.browserQueue, HostBuildInfo{}};
        services.pointerSource = h.pointer;
        services.video = video.streams();
        services.connector = std::make_shared<IoReceiverConnector>(
            runtime, h.discovery, interfaces, nullptr,
            [this](const std::string&) -> std::shared_ptr<TaskRunner> { return sessions; });
        model = HostAppModel::create(std::move(services));

        statuses = std::make_unique<StatusRecorder>(*model);
        model->start();
        pump();
    }
    ~CalibrationRoad() {
        // The host stops first: its streams' captures have stopped once it
        // says so, before the displays they read go.
        if (model->isRunning()) {
            bool stopped = false;
            model->stop([&] { stopped = true; });
            EXPECT_TRUE(pumpUntil([&] { return stopped; }, 1ms));
        }
        for (auto& side : sides_) side->receiver->stop();
        statuses.reset();
        model.reset();
        pump();
        sides_.clear();
        pump();
    }

    const HostPublishedState& state() const { return model->state(); }
    const std::string& status() const { return model->state().statusMessage; }
    CameraCalibrationController& calibration() { return model->cameraCalibration(); }
    SimulatedReceiver& receiver(std::size_t i) { return *sides_[i]->receiver->receiver; }
    DeviceID id(std::size_t i) { return receiver(i).deviceID(); }
    bool seen(const std::string& text) const {
        return std::find(statuses->texts.begin(), statuses->texts.end(), text) !=
               statuses->texts.end();
    }
    // Every status so far, for a failure's message.
    std::string history() const {
        std::string all;
        for (const auto& text : statuses->texts) all += text + "\n";
        return all;
    }
    std::size_t linesWith(const std::string& part) {
        std::lock_guard lock(linesLock_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // Both queues run what is due; the model's time keeps still.
    void pump() {
        for (int round = 0; round < 4; ++round) {
            sessions->runUntilIdle();
            h.settle();
        }
    }
    // The sockets and the video are real: waits, within a generous bound,
    // for `done`, moving the model's time by `step` each turn.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds step = 0ms) {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (true) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            if (step > 0ms) advance(step);
            std::this_thread::sleep_for(1ms);
        }
    }
    void advance(std::chrono::nanoseconds step) {
        h.clock.advance(step);
        h.mainActor.advance(step);
    }

    const ConnectedDisplaySummary* row(std::size_t i) {
        for (const auto& candidate : state().connectedDisplays) {
            if (candidate.id == id(i)) return &candidate;
        }
        return nullptr;
    }
    bool streaming(std::size_t i) {
        const auto* found = row(i);
        return found != nullptr && model->videoStreams()->knownGoodSettings(id(i)).has_value();
    }
    // The reasons the host gave receiver i for ending its sessions.
    std::string toldToLeave(std::size_t i) {
        std::string reasons;
        for (const auto& host : receiver(i).hosts()) {
            for (const auto& message : host.received) {
                if (const auto* said = message.getIf<Kind::disconnect>()) reasons += said->reason;
            }
        }
        return reasons;
    }
    bool connected(std::size_t i) { return model->pendingReceivers().contains(id(i)); }

    // Every receiver is found and admitted with its roles; the displays
    // stream, stand where the world has them (the right one 40 points lower,
    // touching the left) and the sensor says it is ready.
    void connectAll() {
        ASSERT_TRUE(pumpUntil([&] { return state().discoveredReceivers.size() == sides_.size(); }))
            << status();
        for (std::size_t i = 0; i < sides_.size(); ++i) {
            const auto& listed = state().discoveredReceivers;
            const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& entry) {
                return entry.displayName == receiver(i).descriptor().name;
            });
            ASSERT_NE(found, listed.end());
            model->connectReceiver(*found, sides_[i]->roles);
            ASSERT_TRUE(pumpUntil([&] { return connected(i); }, 1ms)) << history();
        }
        ASSERT_TRUE(pumpUntil([&] { return streaming(0) && streaming(1); }, 1ms)) << status();
        ASSERT_TRUE(pumpUntil([&] { return calibration().canStartCameraCalibration(); }, 1ms))
            << calibration().cameraCalibrationStatus();
        const auto left = row(0)->mode;
        const auto right = row(1)->mode;
        stage->place(id(0), {0, 0}, {left.logicalWidth(), left.logicalHeight()});
        stage->place(id(1), {left.logicalWidth(), 40},
                     {right.logicalWidth(), right.logicalHeight()});
    }

    // The calibration starts; the sensor's round reaches the host, which
    // waits 0.45 s for the displays to hold still.
    void startAndAwaitRound() {
        calibration().startCameraCalibration();
        ASSERT_TRUE(calibration().activeCalibration()) << status();
        ASSERT_TRUE(pumpUntil([&] {
            const auto& progress = state().calibrationProgress;
            return progress && progress->detail == kMeasuringDetail;
        })) << status();
    }
    // The whole measurement: the proposal is up for review.
    void measure() {
        ASSERT_NO_FATAL_FAILURE(startAndAwaitRound());
        advance(CameraCalibrationController::kReconciliationDelay);
        ASSERT_TRUE(pumpUntil([&] { return state().calibrationProposal.has_value(); })) << status();
        EXPECT_EQ(status(), kProposalReadyText);
    }

    ModelHarness h;
    // One runtime for every road of the process: a stream's session ends on
    // a worker thread of its own, which nobody waits for, and may still be
    // letting its capture's queues go when a road is torn down.
    IoRuntime& runtime = sharedRuntime();
    std::shared_ptr<ManualTaskRunner> sessions = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces =
        std::make_shared<LinuxNetworkInterfaceCatalog>();
    VirtualDisplayManager displays{h.mainActor, std::make_unique<SoftwareVirtualDisplayBridge>()};
    LinuxVideoPlatform video{runtime, displays, VirtualDisplayBackendKind::software, {}};
    std::shared_ptr<SimulatedDisplayStage> stage = std::make_shared<SimulatedDisplayStage>();
    std::shared_ptr<HostAppModel> model;
    std::unique_ptr<StatusRecorder> statuses;

private:
    struct Side {
        ReceiverTrustStore store;
        DeviceSessionRoles roles;
        std::unique_ptr<AdvertisedReceiver> receiver;
    };
    std::vector<std::unique_ptr<Side>> sides_;
    std::mutex linesLock_;
    std::vector<std::string> lines_;
};

TEST(CalibrationRoad, TheAppliedArrangementStandsWhereTheWorldHasTheDisplays) {
    constexpr std::int64_t kPoints = 2;
    CalibrationRoad road(members());
    ASSERT_NO_FATAL_FAILURE(road.connectAll());
    ASSERT_NO_FATAL_FAILURE(road.measure());
    EXPECT_EQ(road.linesWith("calibration round: 2 displays seen"), 1u);
    const auto proposal = road.state().calibrationProposal;
    ASSERT_TRUE(proposal);

    road.calibration().applyCalibrationProposal();
    ASSERT_TRUE(road.pumpUntil([&] { return road.status() == kAppliedText; })) << road.status();
    EXPECT_EQ(road.linesWith("surface confirmed"), 2u);
    EXPECT_FALSE(road.state().isValidatingCalibrationApplication);
    const auto* left = road.row(0);
    const auto* right = road.row(1);
    ASSERT_TRUE(left && right);
    ASSERT_TRUE(left->calibratedOrigin && right->calibratedOrigin);
    // The world's relative offset, within what the camera's corner noise
    // (about 0.8 points a corner at these sizes) leaves of one picture.
    const std::int64_t width = left->mode.logicalWidth();
    EXPECT_LE(std::abs(right->calibratedOrigin->x - left->calibratedOrigin->x - width), kPoints);
    EXPECT_LE(std::abs(right->calibratedOrigin->y - left->calibratedOrigin->y - 40), kPoints);
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(road.row(i)->placementProtection,
                  SpeakerDisplayPlacementProtection::cameraCalibrated);
    }
    // The layout the pointer and the displays use is the calibrated one.
    const auto& layout = road.model->layout();
    auto node = [&](std::size_t i) -> const DisplayNode* {
        for (const auto& candidate : layout.displays) {
            if (candidate.id == road.id(i)) return &candidate;
        }
        return nullptr;
    };
    ASSERT_TRUE(node(0) && node(1));
    EXPECT_LE(std::abs(node(1)->origin.x - node(0)->origin.x - width), kPoints);
    EXPECT_LE(std::abs(node(1)->origin.y - node(0)->origin.y - 40), kPoints);
}

// The sensor that refuses its camera, and the one that never answers: the
// first ends the session at once, the second when its 45 s have passed on
// the model's clock. Neither leaves a proposal or changes a row.
TEST(CalibrationRoad, ADeclinedOrSilentCameraLeavesNoProposal) {
    {
        CalibrationRoad road(members({}, {}, {Fault::decline}));
        ASSERT_NO_FATAL_FAILURE(road.connectAll());
        road.calibration().startCameraCalibration();
        // The session goes on to its end without the camera: nothing measured.
        ASSERT_TRUE(road.pumpUntil([&] { return road.status() == kNoArrangementText; }))
            << road.history();
        EXPECT_FALSE(road.calibration().activeCalibration());
        EXPECT_FALSE(road.state().calibrationProposal);
        EXPECT_FALSE(road.row(0)->calibratedOrigin);
        EXPECT_EQ(road.linesWith("camera use declined"), 1u);
    }
    {
        CalibrationRoad road(members({}, {}, {Fault::silent}));
        ASSERT_NO_FATAL_FAILURE(road.connectAll());
        road.calibration().startCameraCalibration();
        ASSERT_TRUE(road.pumpUntil([&] { return road.linesWith("calibration round ignored"); }));
        road.advance(CameraCalibrationController::kRoundTimeout - 1ms);
        road.pump();
        EXPECT_TRUE(road.calibration().activeCalibration());
        road.advance(1ms);
        road.pump();
        EXPECT_EQ(road.status(), kNoArrangementText) << road.history();
        EXPECT_FALSE(road.calibration().activeCalibration());
        EXPECT_FALSE(road.state().calibrationProposal);
        EXPECT_FALSE(road.row(1)->calibratedOrigin);
    }
}

// A display that refuses its surface keeps the proposal and the layout; a
// malformed answer (a mode other than the one asked) cleans its sender up.
TEST(CalibrationRoad, ConfirmationsThatRefuseOrMismatch) {
    {
        CalibrationRoad road(members({}, {Fault::reject}));
        ASSERT_NO_FATAL_FAILURE(road.connectAll());
        ASSERT_NO_FATAL_FAILURE(road.measure());
        road.calibration().applyCalibrationProposal();
        ASSERT_TRUE(road.pumpUntil([&] { return road.status() == kRejectedText; }))
            << road.status();
        EXPECT_TRUE(road.state().calibrationProposal);
        EXPECT_FALSE(road.calibration().pendingCalibrationApplication());
        EXPECT_FALSE(road.row(0)->calibratedOrigin);
        EXPECT_TRUE(road.connected(1));
    }
    {
        CalibrationRoad road(members({Fault::mismatch}));
        ASSERT_NO_FATAL_FAILURE(road.connectAll());
        ASSERT_NO_FATAL_FAILURE(road.measure());
        road.calibration().applyCalibrationProposal();
        ASSERT_TRUE(road.pumpUntil([&] { return !road.connected(0); })) << road.status();
        EXPECT_FALSE(road.calibration().pendingCalibrationApplication());
        EXPECT_FALSE(road.row(1) && road.row(1)->calibratedOrigin);
        EXPECT_TRUE(road.pumpUntil([&] { return road.toldToLeave(0) == kMismatchReason; }))
            << road.toldToLeave(0);
    }
}

// Answers that arrive after the 5 s of the confirmation count for nothing
// and end nobody; a malformed late one still cleans its sender up.
TEST(CalibrationRoad, LateConfirmationsAreIgnoredAndAMalformedOneEndsItsSender) {
    CalibrationRoad road(members());
    ASSERT_NO_FATAL_FAILURE(road.connectAll());
    ASSERT_NO_FATAL_FAILURE(road.measure());
    road.calibration().applyCalibrationProposal();
    // The model's time runs out before the requests have left.
    road.advance(CameraCalibrationController::kConfirmationTimeout);
    road.h.settle();
    EXPECT_EQ(road.status(), kConfirmationTimeoutText);
    ASSERT_TRUE(road.pumpUntil([&] { return road.linesWith("surface confirmed") == 2; }));
    road.pump();
    EXPECT_EQ(road.status(), kConfirmationTimeoutText);
    EXPECT_TRUE(road.connected(0) && road.connected(1));
    EXPECT_TRUE(road.state().calibrationProposal);
    EXPECT_FALSE(road.row(0)->calibratedOrigin);

    std::optional<CalibrationSurfaceValidation> asked;
    for (const auto& host : road.receiver(1).hosts()) {
        for (const auto& message : host.received) {
            if (const auto* request = message.getIf<Kind::calibrationSurfaceValidationRequest>())
                asked = request->payload;
        }
    }
    ASSERT_TRUE(asked);
    asked->capabilities.nativeWidth = 0;
    road.receiver(1).sendSecureMessage(
        ControlMessage::make<Kind::calibrationSurfaceValidationResponse>(*asked, true));
    ASSERT_TRUE(road.pumpUntil([&] { return !road.connected(1); })) << road.status();
    EXPECT_TRUE(road.pumpUntil([&] { return road.toldToLeave(1) == kMalformedReason; }))
        << road.toldToLeave(1);
    EXPECT_TRUE(road.connected(0));
}

// The host stops while the displays confirm: nothing is applied, and the
// answers that reach a stopped host change nothing.
TEST(CalibrationRoad, TheHostStopsWhileTheDisplaysConfirm) {
    CalibrationRoad road(members({}, {Fault::mute}));
    ASSERT_NO_FATAL_FAILURE(road.connectAll());
    ASSERT_NO_FATAL_FAILURE(road.measure());
    road.calibration().applyCalibrationProposal();
    ASSERT_TRUE(road.pumpUntil([&] { return road.linesWith("surface confirmed") == 1; }));
    ASSERT_TRUE(road.calibration().pendingCalibrationApplication());
    bool stopped = false;
    road.model->stop([&] { stopped = true; });
    ASSERT_TRUE(road.pumpUntil([&] { return stopped; }, 1ms));
    EXPECT_FALSE(road.calibration().pendingCalibrationApplication());
    EXPECT_FALSE(road.state().isValidatingCalibrationApplication);
    EXPECT_FALSE(road.calibration().activeCalibration());
    for (const auto& display : road.state().connectedDisplays)
        EXPECT_FALSE(display.calibratedOrigin);
    road.advance(CameraCalibrationController::kConfirmationTimeout);
    road.pump();
    EXPECT_NE(road.status(), kConfirmationTimeoutText);
}

// A display that describes itself anew (it was turned) while its round is
// reconciled ends the calibration before its stream is rebuilt: the round
// photographed before the turn never counts.
TEST(CalibrationRoad, ANewDescriptionOfADisplayCancelsTheCalibration) {
    CalibrationRoad road(members());
    ASSERT_NO_FATAL_FAILURE(road.connectAll());
    ASSERT_NO_FATAL_FAILURE(road.startAndAwaitRound());
    auto turned = road.receiver(1).descriptor();
    std::swap(turned.capabilities.nativeWidth, turned.capabilities.nativeHeight);
    road.receiver(1).sendSecureMessage(
        ControlMessage::make<Kind::receiverDescriptor>(std::move(turned)));
    ASSERT_TRUE(road.pumpUntil([&] { return !road.calibration().activeCalibration(); }))
        << road.status();
    ASSERT_TRUE(road.pumpUntil([&] { return road.linesWith("calibration cancelled") == 1; }));
    road.advance(CameraCalibrationController::kReconciliationDelay);
    road.pump();
    EXPECT_FALSE(road.state().calibrationProposal);
    // The user reads that the display is rebuilt (the cancellation's text
    // goes in the same turn); the reconciliation that found the calibration
    // gone says nothing more.
    EXPECT_TRUE(road.seen("오른쪽 iPad의 화면 방향 또는 크기 변경을 적용하는 중입니다."))
        << road.history();
    EXPECT_FALSE(road.seen(
        "측정 중 화면 방향 또는 해상도가 바뀌어 이전 좌표를 폐기했습니다. 화면 구성이 안정된 뒤 "
        "다시 측정하세요."))
        << road.history();
    // The turned display streams again, in its new shape.
    ASSERT_TRUE(road.pumpUntil(
        [&] {
            const auto* row = road.row(1);
            return row && row->mode.pixelHeight > row->mode.pixelWidth && road.streaming(1);
        },
        1ms))
        << road.status();
    EXPECT_FALSE(road.row(1)->calibratedOrigin);
}

// The headless verbs on the real model: `mirror` makes a streaming display
// show the computer's main display and lets its own virtual display go;
// `extend` gives it a display of its own again, streaming all along.
TEST(DisplayVerbRoad, MirrorAndExtendSwitchAStreamingDisplay) {
    CalibrationRoad road(members());
    ASSERT_NO_FATAL_FAILURE(road.connectAll());
    HostAppModelCommandTarget target(*road.model, std::filesystem::temp_directory_path());
    const std::string id = road.id(0).rawValue.uuidString();
    const std::string mirrored = HostCommandChannel::handle("mirror " + id, target);
    EXPECT_EQ(mirrored.rfind("오류", 0), std::string::npos) << mirrored;
    ASSERT_TRUE(road.pumpUntil(
        [&] { return road.row(0)->presentationMode == DisplayPresentationMode::mirrored; }, 1ms))
        << road.history();
    EXPECT_EQ(road.row(0)->status, "컴퓨터 주 화면 미러링 중");
    EXPECT_FALSE(road.displays.displays().contains(road.id(0)));
    EXPECT_TRUE(road.displays.displays().contains(road.id(1)));

    // The captures' refresh after the released display comes first.
    ASSERT_TRUE(road.pumpUntil(
        [&] {
            auto& video = *road.model->videoStreams();
            return !video.hasPendingCaptureRefresh() && !video.hasStreamWork(road.id(0));
        },
        1ms));
    const std::string extended = HostCommandChannel::handle("extend " + id, target);
    EXPECT_EQ(extended.rfind("오류", 0), std::string::npos) << extended;
    ASSERT_TRUE(road.pumpUntil(
        [&] { return road.row(0)->presentationMode == DisplayPresentationMode::extended; }, 1ms))
        << road.history();
    EXPECT_EQ(road.status(), "왼쪽 iPad을 독립 확장 화면으로 복원했습니다.");
    EXPECT_TRUE(road.displays.displays().contains(road.id(0)));
    EXPECT_TRUE(road.streaming(0) && road.streaming(1));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
