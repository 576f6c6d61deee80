/*
 * Checks that a model's window snapshot agrees with what the model itself answers, that a chosen
 * placement shows in it, and how a typed address becomes a dial or a refusal. Each test builds a
 * ModelHarness, adjusts it, and then makes the model from it. Where work is queued, settle() runs
 * before the results are read. The address test swaps in a connector that keeps each open request
 * and then throws, so it can inspect the endpoint without any network.
 */
#include <gtest/gtest.h>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_window_snapshot.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "host_app_model_fixture.hpp"
#include "transport/connection/receiver_connector.hpp"
#include "transport/control/control_connection_error.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::ModelHarness;

// Records what the model dials and fails it at once, as a receiver that
// never answers would in the end.
class RecordingConnector final : public ReceiverConnector {
public:
    std::vector<ControlConnectionRequest> requests;

    // The request is stored before the throw, so an attempt is counted even though the caller gets
    // no connection back.
    std::shared_ptr<ControlConnection> open(const ControlConnectionRequest& request) override {
        requests.push_back(request);
        throw ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut);
    }
    // Nothing is recorded here: requests holds only what came through open(), so a tunnel attempt
    // would not show in the counts below.
    std::shared_ptr<ControlConnection> adoptTunnel(USBMuxTunnel, const std::string&) override {
        throw ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut);
    }
    std::shared_ptr<TaskRunner> makePairingQueue(const ControlConnection&) override {
        return nullptr;
    }
};

TEST(HostAppModelWindow, TheSnapshotCarriesTheStateAndTheModelsOwnAnswers) {
    ModelHarness harness;
    harness.displays.code = 12;
    auto model = harness.makeModel();
    // A holds a display role in all three role fields, while B is audio in all three. Both count
    // as media sessions, giving 2, but only B may appear among the audio-only sessions, giving 1.
    model->setConnectedDeviceSessions(
        {{DeviceID{Uuid::random()}, "A", DeviceSessionRoles::displayAndAudio,
          DeviceSessionRoles::displayAndAudio, DeviceSessionRoles::display,
          DeviceSessionConnectionPhase::ready},
         {DeviceID{Uuid::random()}, "B", DeviceSessionRoles::audio, DeviceSessionRoles::audio,
          DeviceSessionRoles::audio, DeviceSessionConnectionPhase::ready}});
    harness.settle();
    const auto snapshot = model->windowSnapshot();
    // Most expectations compare the snapshot with a fresh answer from the same model, so they hold
    // only while nothing changes the model between windowSnapshot() and these lines.
    EXPECT_EQ(snapshot.state.statusMessage, model->state().statusMessage);
    EXPECT_EQ(snapshot.readiness, model->connectionReadinessReport());
    EXPECT_EQ(snapshot.permissionSetupStep, model->currentPermissionSetupStep());
    EXPECT_EQ(snapshot.controlCenterNodes, controlCenterNodes(model->state()));
    EXPECT_EQ(snapshot.isConnectionSetupComplete, model->isConnectionSetupComplete());
    EXPECT_EQ(snapshot.canRefreshNearbyReceivers, model->canRefreshNearbyReceivers());
    EXPECT_EQ(snapshot.mediaSessionCount, 2);
    EXPECT_EQ(snapshot.receiverLimitSummary, "우선 지원·검증 · 최대 2대");
    EXPECT_FALSE(snapshot.hasActivePairing);
    // The 12 given to the harness's displays has to come back both as the bare code and as the
    // message derived from it.
    EXPECT_EQ(snapshot.runtimeCompatibilityCode, 12);
    EXPECT_EQ(snapshot.runtimeCompatibilityMessage, virtualDisplayCompatibilityMessage(12));
    EXPECT_EQ(snapshot.roomCorrectionStatusText, roomCorrectionStatusText(model->state()));
    EXPECT_TRUE(snapshot.nearbyReceivers.empty());
    // The sound and calibration pages' values.
    EXPECT_EQ(snapshot.audio.audioOnlyDeviceSessions.size(), 1u);
    EXPECT_EQ(snapshot.audio.audioOnlyDeviceSessions[0].name, "B");
    EXPECT_FALSE(snapshot.audio.programAudioToggleHelpText.empty());
    EXPECT_EQ(snapshot.audio.canStartSpeakerTest, model->acousticFlows().canStartSpeakerTest());
    EXPECT_EQ(snapshot.audio.canStartListenerLocalization,
              model->acousticFlows().canStartListenerLocalization());
    EXPECT_FALSE(snapshot.audio.hasActiveListenerLocalization);
    EXPECT_FALSE(snapshot.audio.speakerIdentificationSummaryText);
    EXPECT_TRUE(snapshot.audio.speakerEndpointChoices.empty());
    EXPECT_FALSE(snapshot.audio.speakerDisplayPlacementDecision) << "no confirmed pair";
    EXPECT_EQ(snapshot.audio.cameraCalibrationStatus,
              model->cameraCalibration().cameraCalibrationStatus());
}

TEST(HostAppModelWindow, ThePlacementOfNewDisplaysIsPublishedNotStored) {
    ModelHarness harness;
    auto model = harness.makeModel();
    EXPECT_EQ(model->state().placement, DisplayEdge::right);
    // No settle() follows the assignment, so the new edge has to be visible in the very next
    // snapshot.
    model->setPlacement(DisplayEdge::above);
    EXPECT_EQ(model->windowSnapshot().state.placement, DisplayEdge::above);
    // A second model on its own harness, which outlives it.
    ModelHarness other;
    auto again = other.makeModel();
    EXPECT_EQ(again->state().placement, DisplayEdge::right);
}

// The direct address field is the model's: the window writes what was typed,
// the connection reads it as it stands and leaves it so, and what it dials
// or refuses follows the typed-address rules whatever the field holds.
TEST(HostAppModelWindow, TheDirectAddressFieldIsDialledOrRefusedAsTyped) {
    const std::string refused =
        "사설·링크 로컬 IP 주소 또는 .local 호스트 이름을 입력하세요. 외부 인터넷 주소에는 "
        "연결하지 않습니다.";
    struct Case {
        std::string typed;
        // The host expected in the request, or nullopt when the text must be refused without any
        // dial.
        std::optional<std::string> dialled;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {std::string(300, '1'), std::nullopt},
        {"192.168 .1.25", std::nullopt},
        {std::string("192.168.1.25\0", 13), std::nullopt},
        {"ipad\n.local", std::nullopt},
        {"%1", std::nullopt},
        {"8.8.8.8", std::nullopt},
        {"example.com", std::nullopt},
        {"  192.168.1.25  ", "192.168.1.25"},
        {"[fe80::1%eth0]", "fe80::1%eth0"},
        {"iPad.LOCAL", "iPad.LOCAL"},
        {"\xF0\x9F\x99\x82.local", "\xF0\x9F\x99\x82.local"},
    };
    // Each case gets its own connector and model, so requests holds the dials of that one address
    // and no status message carries over.
    for (const auto& c : cases) {
        ModelHarness harness;
        auto connector = std::make_shared<RecordingConnector>();
        // The connector is put in place before makeModel(), so that the model is built with it.
        harness.connector = connector;
        auto model = harness.makeModel();
        model->start();
        // No display role: the permission steps stay out of the way.
        model->setNewDeviceSessionPreset(DeviceSessionPreset::audioOnly);
        harness.settle();
        model->setManualAddress(c.typed);
        // The field holds the raw text, spaces and control characters included; trimming shows
        // only in the dialled endpoint.
        EXPECT_EQ(model->windowSnapshot().state.manualAddress, c.typed);
        model->connectManualAddress();
        harness.settle();
        EXPECT_EQ(model->state().manualAddress, c.typed) << "the field is never cleared";
        if (!c.dialled) {
            EXPECT_EQ(model->state().statusMessage, refused) << c.typed;
            EXPECT_TRUE(connector->requests.empty()) << c.typed;
            continue;
        }
        // This has to be an ASSERT, because front() on an empty vector is undefined. The size of 1
        // also shows that the timed-out dial is not repeated while the harness settles.
        ASSERT_EQ(connector->requests.size(), 1u) << c.typed;
        // The port is 51349 although none was typed: "[fe80::1%eth0]" has to become host
        // fe80::1%eth0 with that port.
        EXPECT_EQ(connector->requests.front().endpoint,
                  (NetworkEndpoint{HostPortEndpoint{*c.dialled, 51349}}))
            << c.typed;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
