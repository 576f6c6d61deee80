// Mode changes of the whole model over the connection road: a receiver that
// is only reachable where it was first reached.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "tests/app/model/road_model_harness.hpp"
#include "transport/discovery/discovery_txt_record.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessage::Kind;

constexpr DeviceSessionRoles kAudio = DeviceSessionRoles::audio;
constexpr DeviceSessionRoles kBoth = DeviceSessionRoles::displayAndAudio;

struct ModeRoad {
    RoadModel road;
    SimulatedReceiverApp app;

    ModeRoad() {
        app.name = "Desk iPad";
        road.h.permissions.set(HostPermission::screenCapture, true);
        road.trust(app, road.h.clock.wallNow());
        road.start();
        road.connector->overLoopback = true;
        road.connector->answering = &app;
    }

    const PendingReceiver* record() const {
        const auto& pending = road.model->pendingReceivers();
        auto found = pending.find(app.id);
        return found == pending.end() ? nullptr : &found->second;
    }
    bool admittedWith(DeviceSessionRoles roles) const {
        const auto* pending = record();
        return pending != nullptr && pending->connectionState.request().roles == roles;
    }

    // Admitted with display and speaker, described as an iPad and ready.
    void ready(const std::function<void()>& connect) {
        connect();
        ASSERT_TRUE(road.pumpUntil([&] { return record() && !app.requestedRoles().empty(); }))
            << road.status();
        ASSERT_TRUE(admittedWith(kBoth)) << road.status();
        ReceiverDescriptor descriptor{app.id, app.name, {}};
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        descriptor.capabilities.nativeWidth = 2048;
        descriptor.capabilities.nativeHeight = 1536;
        descriptor.capabilities.maximumRefreshRate = 60;
        app.sessions.back()->sendSecureMessage(
            ControlMessage::make<Kind::receiverDescriptor>(descriptor));
        ASSERT_TRUE(road.pumpUntil([&] { return record()->descriptor.has_value(); }));
        road.model->markDeviceSessionRoleReady(app.id, kBoth);
        ASSERT_EQ(record()->connectionState.phase(), DeviceSessionConnectionPhase::ready);
    }
    void typedAddress() {
        road.model->setManualAddress("127.0.0.1");
        road.model->connectManualAddress();
    }

    // Passes of the mode change (0.25 s each) until `done`, at most `count`.
    bool passesUntil(int count, const std::function<bool()>& done) {
        for (int pass = 0; pass < count; ++pass) {
            road.advance(250ms);
            road.pump();
            if (done()) return true;
        }
        return false;
    }
};

std::string changeFailed(const std::string& name) {
    return name +
           "의 사용 모드 전환과 이전 모드 자동 복구를 완료하지 못했습니다. 기기 앱과 연결 경로를 "
           "확인하세요. 저장된 6자리 인증은 유지됩니다.";
}

// The change goes back with the stored trust and the new roles: to the
// typed address when discovery does not list the receiver, else to the
// listed service, which wins.
TEST(SessionModeRoad, AReceiverReachedAtATypedAddressComesBackWithTheNewRoles) {
    struct Case {
        const char* what;
        bool listedNearby;
    };
    for (const Case& c : {Case{"only the typed address", false}, Case{"listed nearby too", true}}) {
        SCOPED_TRACE(c.what);
        ModeRoad r;
        ASSERT_NO_FATAL_FAILURE(r.ready([&] { r.typedAddress(); }));
        if (c.listedNearby) {
            ServiceBrowseResult listed;
            listed.service = ServiceName{r.app.name, "_quorvel._tcp", "local."};
            listed.interfaces = {NetworkInterface{"wlan0", 3, NetworkInterfaceType::wifi}};
            listed.txtRecord = makeDiscoveryTXTRecord(std::nullopt, r.app.discoveryTag());
            r.road.h.discovery->addService(listed);
            ASSERT_TRUE(
                r.road.pumpUntil([&] { return !r.road.state().discoveredReceivers.empty(); }));
        }
        ASSERT_EQ(r.road.state().discoveredReceivers.empty(), !c.listedNearby);
        const auto opened = r.road.connector->requests.size();

        r.road.model->changeSessionMode(r.app.id, DeviceSessionPreset::audioOnly);
        EXPECT_TRUE(r.road.state().sessionModeChangeReceiverIDs.contains(r.app.id));
        // The passes reach it once; the pairing then runs on the sockets.
        ASSERT_TRUE(r.passesUntil(40, [&] { return r.road.connector->requests.size() > opened; }))
            << r.road.status();
        ASSERT_TRUE(r.road.pumpUntil([&] {
            return r.admittedWith(kAudio) && r.app.requestedRoles().size() == 2;
        })) << r.road.status();
        EXPECT_EQ(r.app.requestedRoles(), (std::vector<DeviceSessionRoles>{kBoth, kAudio}));
        EXPECT_FALSE(r.app.displayedCode);
        ASSERT_EQ(r.road.connector->requests.size(), opened + 1);
        const auto& request = r.road.connector->requests.back();
        if (c.listedNearby) {
            const auto* service = std::get_if<ServiceEndpoint>(&request.endpoint.value);
            ASSERT_NE(service, nullptr);
            EXPECT_EQ(service->name, r.app.name);
        } else {
            EXPECT_EQ(request.endpoint, (NetworkEndpoint{HostPortEndpoint{"127.0.0.1", 51349}}));
            EXPECT_TRUE(request.requiresLocalNetworkEndpoint);
        }

        r.road.model->markDeviceSessionRoleReady(r.app.id, kAudio);
        EXPECT_EQ(r.road.status(),
                  "Desk iPad을 스피커만 사용 모드로 전환했습니다. 저장된 신뢰 키를 "
                  "그대로 사용했습니다.");
        EXPECT_TRUE(r.road.state().sessionModeChangeReceiverIDs.empty());
        EXPECT_FALSE(r.road.state().automaticReconnectSuppressed.contains(r.app.id));
    }
}

// Reached at a service that discovery no longer lists, and never typed: no
// way back. The change rolls back, ends with its failure text and leaves the
// receiver to the planner; nothing is opened meanwhile.
TEST(SessionModeRoad, WithoutAnyRouteTheChangeEndsInItsFailure) {
    ModeRoad r;
    ASSERT_NO_FATAL_FAILURE(
        r.ready([&] { r.road.model->connectReceiver(r.road.nearby(r.app), kBoth); }));
    const auto opened = r.road.connector->requests.size();

    r.road.model->changeSessionMode(r.app.id, DeviceSessionPreset::audioOnly);
    EXPECT_TRUE(r.passesUntil(170, [&] {
        return r.road.status() ==
               "Desk iPad의 스피커만 사용 전환을 완료하지 못해 이전 확장 화면 + 스피커 모드로 "
               "자동 복구 중입니다.";
    })) << r.road.status();
    EXPECT_TRUE(r.passesUntil(170, [&] {
        return r.road.state().sessionModeChangeReceiverIDs.empty();
    })) << r.road.status();
    EXPECT_EQ(r.road.status(), changeFailed("Desk iPad"));
    EXPECT_FALSE(r.road.state().automaticReconnectSuppressed.contains(r.app.id));
    EXPECT_EQ(r.road.connector->requests.size(), opened);
    EXPECT_EQ(r.record(), nullptr);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
