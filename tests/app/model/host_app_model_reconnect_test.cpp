/*
 * Runs a host model against simulated receivers on a clock moved by hand, to pin down when a
 * connection ends by itself and when a receiver may be dialled again. Where a test needs trusted
 * receivers or stored settings at launch, it puts them in before the model is made or started. It
 * then admits receivers or lets them be discovered, moves time to either side of a deadline, and
 * compares the status text, the published state and the stored keys. Whole status texts are mostly
 * compared word for word, so new wording in the model has to be repeated here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/model/settings/host_settings_keys.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "tests/app/model/road_model_harness.hpp"
#include "tests/app/model/video_stream_harness.hpp"
#include "transport/discovery/discovery_txt_record.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
namespace keys = host_settings_keys;

// Written out as a literal, so the tests pin the exact key on disk: if the model stored its mark
// under another string, the checks for true below would fail.
constexpr const char* kPromptOffered = "Quorvel.Host.AutomaticReconnectPreferencePrompted.v1";

// Sets the name and leaves the rest at its defaults; the tests read the id back from the receiver
// instead of choosing one.
SimulatedReceiverApp app(std::string name) {
    SimulatedReceiverApp receiver;
    receiver.name = std::move(name);
    return receiver;
}
// Expected twice, as the host's own status and as the reason sent to the receiver, so both
// comparisons share one constant.
constexpr const char* kOneHourEnd =
    "설정한 활성 연결 시간(1시간)이 지나 안전하게 연결을 종료했습니다. 다시 연결하려면 기기를 "
    "직접 선택하세요.";

// The receivers join ten minutes apart, and the limit is set ten minutes after the second. Both
// must end one hour after that change: counted from its own admission, the first would already end
// 40 minutes after it.
TEST(ActiveConnectionTimeout, AChangeArmsEveryReceiverFromThatMomentAndTheExpiryPauses) {
    RoadModel r;
    auto first = app("첫째 스피커");
    auto second = app("둘째 스피커");
    r.trust(first, r.h.clock.wallNow());
    r.trust(second, r.h.clock.wallNow());
    r.start();
    r.admit(first);
    r.advanceDraining(10min);
    r.admit(second);
    r.advanceDraining(10min);

    r.model->setActiveConnectionTimeout(ActiveConnectionTimeout::oneHour);
    EXPECT_EQ(r.status(), "현재 연결부터 1시간 후 안전하게 자동 종료하도록 설정했습니다.");
    EXPECT_EQ(r.h.memoryDefaults.string(keys::activeConnectionTimeout), "oneHour");
    // The same value again: no text, the timers keep running.
    r.model->setStatusMessage("그대로");
    r.model->setActiveConnectionTimeout(ActiveConnectionTimeout::oneHour);
    EXPECT_EQ(r.status(), "그대로");

    // Stopping one millisecond short and then taking that millisecond fixes the deadline exactly;
    // a single step of one hour would also accept a timer that fires too early.
    r.advanceDraining(1h - 1ms);
    EXPECT_EQ(r.model->pendingReceivers().size(), 2u);
    r.advance(1ms);
    EXPECT_TRUE(r.model->pendingReceivers().empty());
    EXPECT_EQ(r.status(), kOneHourEnd);
    EXPECT_TRUE(r.state().automaticReconnectSuppressed.contains(first.id));
    EXPECT_TRUE(r.state().automaticReconnectSuppressed.contains(second.id));
    // The receivers hear why; no reconnect is scheduled for them.
    ASSERT_TRUE(r.pumpUntil([&] { return !first.disconnectReasons().empty(); }));
    EXPECT_EQ(first.disconnectReasons().back(), kOneHourEnd);
    r.advance(1min);
    EXPECT_TRUE(r.model->pendingReceivers().empty());
}

// Counted from the first admission, the old deadline is minute 60. The receiver returns at minute
// 40, so its new deadline is minute 100. The check at minute 70 is past the old one and must still
// find it, and the check at minute 100 must not.
TEST(ActiveConnectionTimeout, ALateTimerDoesNotEndANewerConnectionAndDisablingDisarms) {
    RoadModel r;
    // Stored before the start, so here the limit comes from the saved setting and not from a
    // change made while connected.
    r.h.memoryDefaults.set(keys::activeConnectionTimeout, std::string("oneHour"));
    auto receiver = app("거실 스피커");
    r.trust(receiver, r.h.clock.wallNow());
    r.start();
    r.admit(receiver);
    r.advance(40min);
    // Gone and back before its timer fires: a new full hour.
    r.model->disconnectReceiver(receiver.id);
    r.model->allowAutomaticReconnect(receiver.id);
    r.admit(receiver);
    r.advance(30min);
    EXPECT_TRUE(r.model->pendingReceivers().contains(receiver.id));
    r.advance(30min);
    EXPECT_FALSE(r.model->pendingReceivers().contains(receiver.id));

    // Disabled, nothing ends it; the change says so while the host runs.
    r.model->allowAutomaticReconnect(receiver.id);
    r.admit(receiver);
    r.model->setActiveConnectionTimeout(ActiveConnectionTimeout::disabled);
    EXPECT_EQ(r.status(),
              "활성 연결 자동 종료를 사용하지 않습니다. 현재 연결은 직접 종료할 때까지 "
              "유지됩니다.");
    // Longer than both the one-hour and the one-day limit, so a timer of either length left armed
    // would have ended the connection by now.
    r.advance(25h);
    EXPECT_TRUE(r.model->pendingReceivers().contains(receiver.id));
}

// Uses make() without start(), so the host is not running. The same setter call writes a status
// text in the tests above; here the old text must survive while the key is still saved.
TEST(ActiveConnectionTimeout, AChangeWhileStoppedIsStoredSilently) {
    RoadModel r;
    r.make();
    r.model->setStatusMessage("정지");
    r.model->setActiveConnectionTimeout(ActiveConnectionTimeout::oneDay);
    EXPECT_EQ(r.status(), "정지");
    EXPECT_EQ(r.h.memoryDefaults.string(keys::activeConnectionTimeout), "oneDay");
}

// Whether the question appears depends on a reconnect switch being stored already. The blocks
// below then answer it both ways, each on a new harness so that no earlier answer carries over.
TEST(AutomaticReconnectPrompt, TheFirstTrustedReceiverIsAskedAboutOnce) {
    struct Case {
        const char* what;
        bool storedChoice;
        bool shown;
    };
    for (const Case& c :
         {Case{"nothing stored", false, true}, Case{"switch stored", true, false}}) {
        RoadModel r;
        if (c.storedChoice) r.h.memoryDefaults.set(keys::automaticReconnectEnabled, true);
        auto receiver = app("거실 iPad");
        r.trust(receiver, r.h.clock.wallNow());
        r.make();
        EXPECT_EQ(r.state().automaticReconnectPreferencePeerName.has_value(), c.shown) << c.what;
        // The mark is the reverse of the question: not yet set while an answer is awaited, already
        // true when the stored switch makes asking needless. A missing key counts as false.
        EXPECT_EQ(r.h.memoryDefaults.boolean(kPromptOffered).value_or(false), !c.shown) << c.what;
    }

    // Accepting with one day.
    {
        RoadModel r;
        auto receiver = app("거실 iPad");
        r.trust(receiver, r.h.clock.wallNow());
        r.start();
        // Suppressed first, so that the empty set checked below proves that accepting clears it
        // and not merely that nothing was there.
        r.model->suppressAutomaticReconnect(receiver.id);
        r.model->applyAutomaticReconnectChoice(TrustedReconnectWindow::oneDay);
        EXPECT_FALSE(r.state().automaticReconnectPreferencePeerName);
        EXPECT_EQ(r.h.memoryDefaults.string(keys::automaticReconnectWindow), "oneDay");
        EXPECT_EQ(r.h.memoryDefaults.boolean(keys::automaticReconnectEnabled), true);
        EXPECT_EQ(r.h.memoryDefaults.boolean(kPromptOffered), true);
        EXPECT_TRUE(r.state().automaticReconnectSuppressed.empty());
        EXPECT_EQ(r.status(),
                  "거실 iPad의 자동 재연결을 켰습니다. 최근 인증 후 1일 동안 발견 즉시 안전하게 "
                  "연결합니다.");
        // Answered: never shown again.
        r.model.reset();
        // A new model on the same stored settings acts as the next launch; the old one is
        // destroyed first.
        r.make();
        EXPECT_FALSE(r.state().automaticReconnectPreferencePeerName);
    }
    // Declining.
    {
        RoadModel r;
        auto receiver = app("서재 iPad");
        r.trust(receiver, r.h.clock.wallNow());
        r.start();
        r.model->declineAutomaticReconnect();
        EXPECT_FALSE(r.state().automaticReconnectEnabled);
        // Comparing the optional with false also fails when the key is missing, so the refusal has
        // to be stored explicitly.
        EXPECT_EQ(r.h.memoryDefaults.boolean(keys::automaticReconnectEnabled), false);
        EXPECT_EQ(r.status(),
                  "서재 iPad의 자동 재연결을 사용하지 않습니다. 설정에서 언제든 다시 켤 수 "
                  "있습니다.");
        // Without a question shown, the answers do nothing.
        r.model->setStatusMessage("그대로");
        r.model->declineAutomaticReconnect();
        r.model->applyAutomaticReconnectChoice(TrustedReconnectWindow::oneHour);
        EXPECT_EQ(r.status(), "그대로");
    }
}

// A display the host cannot make (an X screen that cannot grow, say) ends the
// receiver's session with the failure's text. The trusted receiver, still
// listed, is dialled again only when each back-off delay has run out, and
// meanwhile the status keeps the failure's text.
TEST(AutomaticReconnect, AReceiverWhoseDisplayCannotBeMadeIsDialledAgainAfterEachBackOff) {
    RoadModel r;
    SoftwareVirtualDisplayBridge::Faults faults;
    faults.failingStage = virtual_display_creation_stage::room;
    // The platform below receives only a raw pointer to this manager, so r.videoDisplays must keep
    // it alive for as long as the model may use it.
    r.videoDisplays = std::make_unique<VirtualDisplayManager>(
        r.h.mainActor, std::make_unique<SoftwareVirtualDisplayBridge>(faults));
    r.video = VideoStreamPlatform{r.videoDisplays.get(),
                                  std::make_shared<FakeVideoStreamSessionFactory>(),
                                  std::make_shared<FakeVideoSenderFactory>(), nullptr};
    r.h.permissions.set(HostPermission::screenCapture, true);
    r.h.memoryDefaults.set(keys::newDeviceSessionPreset, std::string("displayOnly"));
    r.connector->farEndpoint = ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
    auto receiver = app("거실 iPad");
    r.trust(receiver, r.h.clock.wallNow());
    r.connector->answering = &receiver;
    r.start();
    ServiceBrowseResult listed;
    listed.service = ServiceName{receiver.name, "_quorvel._tcp", "local."};
    listed.interfaces = {NetworkInterface{"wlan0", 3, NetworkInterfaceType::wifi}};
    listed.txtRecord = makeDiscoveryTXTRecord(std::nullopt, receiver.discoveryTag());
    // Nothing is admitted by hand in this test: the first dial has to come from this listing.
    r.h.discovery->addService(listed);

    // Each session the receiver is asked to begin, it describes its display
    // and announces its video channel; the host's display then fails.
    std::size_t answered = 0;
    auto failsAgain = [&] {
        // The list of requested roles grows over all sessions, so a larger count than last time
        // means a new session. Without the count, the second round would answer the first request
        // again.
        if (!r.pumpUntil([&] { return receiver.requestedRoles().size() > answered; })) {
            return false;
        }
        answered = receiver.requestedRoles().size();
        ReceiverDescriptor descriptor{receiver.id, receiver.name, {}};
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        descriptor.capabilities.nativeWidth = 2048;
        descriptor.capabilities.nativeHeight = 1536;
        descriptor.capabilities.maximumRefreshRate = 60;
        auto& session = *receiver.sessions.back();
        session.sendSecureMessage(
            ControlMessage::make<ControlMessage::Kind::receiverDescriptor>(std::move(descriptor)));
        session.sendSecureMessage(ControlMessage::make<ControlMessage::Kind::receiverReady>(
            receiver.id, std::uint16_t{50001}, Bytes(16, 0x5a)));
        return r.pumpUntil([&] {
            // Both conditions are needed. From the second round on, the status still shows the
            // earlier failure, so the text alone would be true at once; the empty list shows that
            // this session has ended too.
            return r.model->pendingReceivers().empty() &&
                   r.status().rfind("확장 화면 생성 실패: ", 0) == 0;
        });
    };
    ASSERT_TRUE(failsAgain()) << r.status();
    const std::string failure = r.status();
    // Each failure doubles the wait. For 2000ms, no request may appear after 1999ms and exactly
    // one more after the last millisecond. That dial must then fail again, since its failure
    // starts the next wait.
    for (const auto delay : {500ms, 1000ms, 2000ms, 4000ms}) {
        const std::size_t dialled = r.connector->requests.size();
        r.advance(delay - 1ms);
        // Lets queued work run before counting, so that a dial made too early is seen.
        r.pump();
        EXPECT_EQ(r.connector->requests.size(), dialled) << delay.count();
        EXPECT_EQ(r.status(), failure) << delay.count();
        r.advance(1ms);
        r.pump();
        EXPECT_EQ(r.connector->requests.size(), dialled + 1) << delay.count();
        ASSERT_TRUE(failsAgain()) << delay.count() << ": " << r.status();
        EXPECT_EQ(r.status(), failure);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
