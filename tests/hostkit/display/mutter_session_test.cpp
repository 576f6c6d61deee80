#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace {

namespace stage = virtual_display_creation_stage;
namespace code = virtual_display_runtime_code;
using namespace std::chrono_literals;
using Bridge = MutterVirtualDisplayBridge;

// A consumer that never negotiates: Mutter then makes no monitor.
class SilentStream final : public MutterDisplayStream {
public:
    bool isRunning() const override { return true; }
};

#define START_PRIVATE_MUTTER(name)   \
    test::PrivateMutterSession name; \
    if (name.busAddress().empty())   \
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private Mutter session did not start")

DisplayBackendEnvironment environmentOf(const test::PrivateMutterSession& mutter) {
    DisplayBackendEnvironment environment;
    environment.waylandDisplay = "wayland-0";
    environment.sessionType = "wayland";
    environment.sessionBus = mutter.busAddress();
    environment.runtimeDirectory = mutter.runtimeDirectory().string();
    return environment;
}

TEST(MutterSession, TheChoiceFindsMutterAndAStreamNobodyConsumesMakesNoMonitor) {
    START_PRIVATE_MUTTER(mutter);
    const DisplayBackendEnvironment environment = environmentOf(mutter);
    const auto choice = chooseVirtualDisplayBackend(
        environment, {nullptr,
                      [](const DisplayBackendEnvironment& session) {
                          return Bridge::probe(session.sessionBus, session.runtimeDirectory);
                      },
                      {}});
    ASSERT_EQ(choice, (VirtualDisplayBackendChoice{VirtualDisplayBackendKind::mutter, 0}));

    std::atomic<int> asked{0};
    Bridge::Options options;
    options.busAddress = mutter.busAddress();
    options.streamFactory = [&](const MutterStreamRequest& request) {
        EXPECT_GT(request.node, 0u);
        ++asked;
        return std::make_shared<SilentStream>();
    };
    options.monitorTimeout = 1500ms;
    Bridge bridge(options);
    ASSERT_EQ(bridge.checkRuntime(), code::available);
    EXPECT_EQ(bridge.mainDisplay(), (VirtualDisplayBridge::MainDisplay{1, 1920, 1080}));
    EXPECT_EQ(bridge.mainConnector(), test::PrivateMutterSession::mainConnector);

    const auto creation = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    EXPECT_EQ(asked.load(), 1) << "Mutter announced the stream's node";
    EXPECT_EQ(creation.failureStage, stage::identifier) << mutter.log();
    EXPECT_FALSE(bridge.hasDisplays());
    EXPECT_EQ(bridge.onlineDisplayCount(), 1);

    // The main display alone: an arrangement of it is accepted as it stands.
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    ASSERT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 500, 300), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), 0) << bridge.lastArrangementError().message;

    mutter.killMutter();
    EXPECT_EQ(bridge.checkRuntime(), code::connectionLost);
    EXPECT_EQ(bridge.beginConfiguration(), code::connectionLost);
}

}  // namespace
}  // namespace quorvel
