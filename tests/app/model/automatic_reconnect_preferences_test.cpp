#include "app/model/reconnect/automatic_reconnect_preferences.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/app/model/connection_controller_harness.hpp"
#include "transport/usb/usb_control_connection_gate.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

SimulatedReceiverApp app(std::string name) {
    SimulatedReceiverApp receiver;
    receiver.name = std::move(name);
    return receiver;
}

// The road with the preferences wired as the model wires them; the switch
// and the window are assigned straight into the published state, where the
// model's settings would put them before their handlers run.
struct PreferencesHarness : ConnectionHarness {
    int browserRefreshes = 0;
    int plannerRuns = 0;

    // The model's wiring, on the harness's road and state.
    class Delegate final : public AutomaticReconnectPreferences::Delegate {
    public:
        explicit Delegate(PreferencesHarness& h) : h_(h) {}
        void setAutomaticReconnectEnabled(bool enabled) override {
            h_.set([&](HostPublishedState& s) { s.automaticReconnectEnabled = enabled; });
            if (!enabled) h_.controller->cancelActiveAutomaticReconnectAttempt();
            h_.reconnect.automaticReconnectEnabledChanged(enabled);
        }
        void setAutomaticReconnectWindow(TrustedReconnectWindow window) override {
            h_.set([&](HostPublishedState& s) { s.automaticReconnectWindow = window; });
            h_.preferences.windowChanged();
        }
        void cancelActiveAutomaticReconnectAttempt() override {
            h_.controller->cancelActiveAutomaticReconnectAttempt();
        }
        void planAutomaticConnections() override {
            ++h_.plannerRuns;
            h_.controller->planAutomaticConnections();
        }
        void refreshDiscovery() override { ++h_.browserRefreshes; }

    private:
        PreferencesHarness& h_;
    };
    Delegate preferencesDelegate{*this};
    AutomaticReconnectPreferences preferences{clock, defaults, publisher, reconnect,
                                              preferencesDelegate};
};

TEST(AutomaticReconnectPauses, AllowingAgainExplainsAndRunsThePlanner) {
    PreferencesHarness h;
    auto receiver = app("거실 iPad");
    h.trust(receiver, h.clock.wallNow());
    h.preferences.allowAutomaticReconnect(receiver.id);
    EXPECT_EQ(h.status(), "이 기기의 자동 연결은 이미 허용되어 있습니다.");

    h.reconnect.suppress(receiver.id);
    h.set([](HostPublishedState& s) { s.automaticReconnectEnabled = false; });
    h.preferences.allowAutomaticReconnect(receiver.id);
    EXPECT_EQ(h.status(), "신뢰 기기 자동 재연결을 먼저 켠 뒤 이 기기를 다시 허용하세요.");
    EXPECT_TRUE(h.state().automaticReconnectSuppressed.contains(receiver.id));

    // Under usbOnly: no network refresh, but the planner runs and takes the
    // bound cable.
    h.set([](HostPublishedState& s) {
        s.automaticReconnectEnabled = true;
        s.connectionPolicy = ConnectionPolicy::usbOnly;
    });
    const USBMuxDevice cable{3, "SERIAL-3", "USB"};
    h.controller->usbBindings().bind(cable, receiver.id);
    h.set([&](HostPublishedState& s) { s.usbDevices = {cable}; });
    h.preferences.allowAutomaticReconnect(receiver.id);
    EXPECT_EQ(h.status(), "USB 케이블의 기기 앱에 연결하는 중입니다.");
    EXPECT_FALSE(h.state().automaticReconnectSuppressed.contains(receiver.id));
    EXPECT_EQ(h.browserRefreshes, 0);
    EXPECT_EQ(h.plannerRuns, 1);
    EXPECT_EQ(h.usb->requests.size(), 1u);
    EXPECT_EQ(h.reconnect.activeAttempt(), receiver.id);

    // Turning the switch off mid-attempt (as the model's handler does)
    // resets the gate and closes the code entry but keeps the counts; on
    // again, the pauses go.
    h.reconnect.noteReconnectScheduled(receiver.id);
    h.set([](HostPublishedState& s) { s.isShowingCodeEntry = true; });
    h.controller->cancelActiveAutomaticReconnectAttempt();
    h.reconnect.automaticReconnectEnabledChanged(false);
    EXPECT_FALSE(h.controller->usbGate().currentAttempt);
    EXPECT_FALSE(h.state().isShowingCodeEntry);
    EXPECT_FALSE(h.reconnect.activeAttempt());
    EXPECT_EQ(h.reconnect.attemptCount(receiver.id), 1);
    h.reconnect.suppress(receiver.id);
    h.reconnect.automaticReconnectEnabledChanged(true);
    EXPECT_TRUE(h.state().automaticReconnectSuppressed.empty());
}

TEST(AutomaticReconnectWindow, ShorteningTheWindowEndsOnlyAnAttemptOutsideIt) {
    struct Case {
        const char* what;
        std::chrono::minutes verifiedAgo;
        bool attemptStays;
    };
    const Case cases[] = {{"verified two hours ago", 120min, false},
                          {"verified ten minutes ago", 10min, true}};
    for (const auto& c : cases) {
        PreferencesHarness h;
        auto receiver = app("거실 iPad");
        h.trust(receiver, h.clock.wallNow() - c.verifiedAgo);
        // Its pending reconnect of another receiver goes either way.
        const DeviceID other = DeviceID::random();
        h.reconnect.reconnectDelays().schedule(other, 10s, [] {});
        h.reconnect.noteReconnectScheduled(other);
        // A receiver that never answers keeps the attempt open.
        h.set([&](HostPublishedState& s) { s.discoveredReceivers = {h.nearby(receiver)}; });
        h.controller->planAutomaticConnections();
        ASSERT_EQ(h.reconnect.activeAttempt(), receiver.id) << c.what;
        ASSERT_TRUE(h.controller->hasActivePairing()) << c.what;

        h.set([](HostPublishedState& s) {
            s.automaticReconnectWindow = TrustedReconnectWindow::oneHour;
        });
        h.preferences.windowChanged();
        EXPECT_FALSE(h.reconnect.reconnectDelays().contains(other)) << c.what;
        EXPECT_EQ(h.reconnect.attemptCount(other), 0) << c.what;
        EXPECT_EQ(h.controller->hasActivePairing(), c.attemptStays) << c.what;
        EXPECT_EQ(h.reconnect.activeAttempt().has_value(), c.attemptStays) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
