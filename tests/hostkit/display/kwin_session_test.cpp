/*
 * Tests the choice of the KWin backend, its bridge and its display topology. The first test needs
 * no compositor, since fixed probe answers stand in for one. The others each start a private KWin,
 * point the bridge at that session's Wayland and PipeWire sockets and require checkRuntime to
 * succeed before going on. What the bridge claims is compared with what a second Wayland client
 * reads, and that second client also makes the change the topology has to notice. Two tests end by
 * killing KWin, so checks that need it alive must stand before that.
 */
#include <gtest/gtest.h>
#include <kde-output-management-v2-client-protocol.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/kwin_display_topology.hpp"
#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "hostkit/wayland/kwin_output_devices.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "tests/support/private_kwin_session.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace stage = virtual_display_creation_stage;
namespace code = virtual_display_runtime_code;
using namespace std::chrono_literals;
using Bridge = KwinVirtualDisplayBridge;
using Kind = VirtualDisplayBackendKind;

// Expands to a declaration and an if without braces, which the caller's semicolon ends. It
// therefore belongs at the top level of a test body: under an unbraced if, the session would live
// only for its own declaration.
#define START_PRIVATE_KWIN(name)       \
    test::PrivateKwinSession name;     \
    if (name.waylandDisplay().empty()) \
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private KWin session did not start")

// Both sockets come from the private session, so a test neither shows outputs on the desktop of
// whoever runs it nor streams from there.
Bridge::Options optionsFor(const test::PrivateKwinSession& kwin) {
    Bridge::Options options;
    options.waylandDisplay = kwin.waylandDisplay();
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((kwin.runtimeDirectory() / "pipewire-0").string());
    return options;
}

// KWin's outputs as another client reads them: the outside judge of where the
// bridge's displays stand.
std::vector<KwinOutputDevices::Device> outputsOf(const test::PrivateKwinSession& kwin) {
    // A new connection for each call gives a fresh reading. Failure to connect or refresh gives an
    // empty list, so a caller that expects outputs has to check the size. The connection ends with
    // the call, which leaves the names and sizes usable but not the proxies.
    auto connection = WaylandConnection::open(kwin.waylandDisplay(), 5s);
    if (!connection) return {};
    KwinOutputDevices devices(*connection);
    if (!devices.refresh(5s)) return {};
    return devices.devices();
}

// Pixel size and point size are both 1366 by 1024, as the display is not hiDPI.
const VirtualDisplayDescriptor kIpad =
    makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024});

TEST(KwinBackendChoice, KwinComesAfterAUsableMutterAndBeforeSway) {
    // A probe has three kinds of answer: no value when the compositor is not there, 0 when it can
    // be used, and another code when it is there but cannot be used.
    const std::optional<std::int32_t> absent;
    struct Case {
        const char* what;
        std::optional<std::string> override;
        std::optional<std::int32_t> mutter, kwin, sway;
        VirtualDisplayBackendChoice expected;
    };
    // Usable backends win first, in the order Mutter, KWin, sway. Only when none is usable does a
    // broken one get chosen, together with its code: an old KWin loses to a sway that answers 0,
    // but is the result when sway is absent. An override skips this ranking, so forced KWin stays
    // KWin even when it is absent and the other two answer 0, and the missing answer turns into
    // interfaceMissing.
    const Case cases[] = {
        {"Plasma", std::nullopt, absent, 0, absent, {Kind::kwin, 0}},
        {"KWin before 5.27",
         std::nullopt,
         absent,
         code::compositorTooOld,
         absent,
         {Kind::kwin, code::compositorTooOld}},
        {"KWin that keeps its globals from the host",
         std::nullopt,
         absent,
         code::interfaceMissing,
         absent,
         {Kind::kwin, code::interfaceMissing}},
        {"a usable Mutter first", std::nullopt, 0, 0, absent, {Kind::mutter, 0}},
        {"a usable KWin before a broken Mutter",
         std::nullopt,
         code::interfaceMissing,
         0,
         absent,
         {Kind::kwin, 0}},
        {"a usable KWin before sway", std::nullopt, absent, 0, 0, {Kind::kwin, 0}},
        {"a usable sway before an old KWin",
         std::nullopt,
         absent,
         code::compositorTooOld,
         0,
         {Kind::sway, 0}},
        {"forced KWin", "kwin", 0, 0, 0, {Kind::kwin, 0}},
        {"forced KWin that does not answer",
         "kwin",
         0,
         absent,
         0,
         {Kind::kwin, code::interfaceMissing}},
    };
    for (const Case& c : cases) {
        DisplayBackendEnvironment environment;
        environment.waylandDisplay = "wayland-0";
        environment.backendOverride = c.override;
        // The probes are given by position, with sway before KWin, while a Case lists KWin before
        // sway; swapping the last two lambdas would still compile. The first probe answers 0 in
        // every case and still is not chosen, as a Wayland display is set.
        const DisplayBackendProbes probes{
            [](const std::optional<std::string>&) { return 0; },
            [&](const DisplayBackendEnvironment&) { return c.mutter; },
            [&](const DisplayBackendEnvironment&) { return c.sway; },
            [&](const DisplayBackendEnvironment&) { return c.kwin; }};
        EXPECT_EQ(chooseVirtualDisplayBackend(environment, probes), c.expected) << c.what;
    }
    // A KWin that answers with a code gets a bridge that refuses with it.
    for (const std::int32_t refused : {code::interfaceMissing, code::compositorTooOld}) {
        // The empty options are enough, because the refusal comes before a connection or a stream
        // factory would be needed.
        auto bridge = makeVirtualDisplayBridge({Kind::kwin, refused}, {});
        EXPECT_EQ(bridge->checkRuntime(), refused);
        EXPECT_EQ(bridge->createDisplay(kIpad).failureStage, stage::runtimeOrSize);
    }
}

TEST(KwinSession, TheChoiceFindsKwinWithItsGlobals) {
    START_PRIVATE_KWIN(kwin);
    DisplayBackendEnvironment environment;
    environment.waylandDisplay = kwin.waylandDisplay();
    environment.sessionType = "wayland";
    // The second and third probes are empty functions, which the choice has to treat as
    // compositors that are not there. That is why forcing "mutter" below gives interfaceMissing
    // although KWin is running.
    const DisplayBackendProbes probes{
        [](const std::optional<std::string>&) { return code::connectionLost; },
        {},
        {},
        [](const DisplayBackendEnvironment& session) {
            return Bridge::probe(session.waylandDisplay);
        }};
    struct Case {
        std::optional<std::string> override;
        bool kwinThere;
        VirtualDisplayBackendChoice expected;
    };
    const Case cases[] = {
        {std::nullopt, true, {Kind::kwin, 0}},
        {std::nullopt, false, {Kind::waylandSession, code::waylandSession}},
        {"kwin", true, {Kind::kwin, 0}},
        {"kwin", false, {Kind::kwin, code::interfaceMissing}},
        {"mutter", true, {Kind::mutter, code::interfaceMissing}},
    };
    for (const Case& c : cases) {
        DisplayBackendEnvironment session = environment;
        session.backendOverride = c.override;
        // Nobody listens at this path, so the probe finds no compositor. Without an override the
        // choice then falls back to the plain Wayland session; with "kwin" forced it keeps KWin
        // and reports interfaceMissing.
        if (!c.kwinThere) session.waylandDisplay = (kwin.runtimeDirectory() / "nobody").string();
        EXPECT_EQ(chooseVirtualDisplayBackend(session, probes), c.expected)
            << c.override.value_or("no override") << (c.kwinThere ? ", KWin" : ", no compositor");
    }

    // This bridge connects while KWin lives and is kept past the kill below, to show that an open
    // connection notices the loss.
    Bridge bridge(optionsFor(kwin));
    ASSERT_EQ(bridge.checkRuntime(), code::available) << kwin.log();
    EXPECT_EQ(bridge.mainDisplay(), (VirtualDisplayBridge::MainDisplay{
                                        Bridge::mainDisplayID, test::PrivateKwinSession::mainWidth,
                                        test::PrivateKwinSession::mainHeight}));
    EXPECT_FALSE(bridge.mainOutputName().empty());
    EXPECT_EQ(bridge.onlineDisplayCount(), 1);
    // The main display's own stream, whose metadata shows the pointer there.
    const auto main = std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(
        bridge.stream(Bridge::mainDisplayID));
    // The cast gives null both for a missing stream and for one of another type, and the next line
    // would dereference it.
    ASSERT_TRUE(main) << kwin.log();
    EXPECT_TRUE(main->consumer()->waitUntilStreaming(30s)) << main->consumer()->closeReason();

    kwin.killKwin();
    // A new probe finds nothing to talk to and gives no value, while the bridge that had a
    // connection reports connectionLost. beginConfiguration is asked first, so it has to notice
    // the loss without help from checkRuntime.
    EXPECT_EQ(Bridge::probe(kwin.waylandDisplay()), std::nullopt);
    EXPECT_EQ(bridge.beginConfiguration(), code::connectionLost);
    EXPECT_EQ(bridge.checkRuntime(), code::connectionLost);
}

// KWin 5.27 makes virtual outputs only on its DRM and nested backends; on
// the headless one it fails the stream, which is a refusal at its stage that
// leaves KWin's outputs as they were and the bridge ready for the next one.
TEST(KwinSession, AVirtualOutputKwinDoesNotMakeIsRefusedAndLeavesNothing) {
    START_PRIVATE_KWIN(kwin);
    Bridge bridge(optionsFor(kwin));
    ASSERT_EQ(bridge.checkRuntime(), code::available) << kwin.log();
    const auto before = outputsOf(kwin);
    ASSERT_EQ(before.size(), 1u);
    // The second attempt shows that the first refusal left nothing behind that blocks a new
    // request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto display = bridge.createDisplay(kIpad);
        EXPECT_EQ(display.failureStage, stage::room) << "attempt " << attempt;
        EXPECT_EQ(display.displayID, 0u);
    }
    EXPECT_FALSE(bridge.hasDisplays());
    EXPECT_EQ(outputsOf(kwin).size(), before.size());
    EXPECT_EQ(bridge.checkRuntime(), code::available) << "KWin still answers the bridge";
    EXPECT_TRUE(bridge.takeDisplayChanges().empty());
    // A width of 0 fails at runtimeOrSize, an earlier stage than the room refusal above: the size
    // is checked before KWin is asked for a stream.
    EXPECT_EQ(bridge
                  .createDisplay(
                      makeVirtualDisplayDescriptor({"iPad", 0, 1024, 220, false, 7, 60, 0, 1024}))
                  .failureStage,
              stage::runtimeOrSize);
}

// The computer's own outputs as the topology reads them: the main display
// and the one beside it, each change another client makes told once, and
// an arrangement of the main display alone applied through output
// management as it stands.
TEST(KwinSession, TheComputersOwnOutputsAndTheirChanges) {
    // Two outputs are wanted, and START_PRIVATE_KWIN has no way to pass a constructor argument, so
    // its steps are written out.
    test::PrivateKwinSession kwin(2);
    if (kwin.waylandDisplay().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the private KWin session did not start");
    Bridge bridge(optionsFor(kwin));
    ASSERT_EQ(bridge.checkRuntime(), code::available) << kwin.log();
    EXPECT_EQ(bridge.onlineDisplayCount(), 2);
    // Time moves only through advance, so the topology looks for changes just when the test says
    // so.
    ManualTaskRunner mainActor;
    // The two callbacks let the topology tell the bridge's own outputs from the computer's and
    // find which one is main. They hold references to the bridge, which is declared earlier and so
    // outlives the topology.
    auto topology =
        KwinDisplayTopology::open(kwin.waylandDisplay(), mainActor,
                                  {[&](const std::string& name) { return bridge.ownsOutput(name); },
                                   [&] { return bridge.mainOutputName(); }});
    int changes = 0;
    topology->setChangeHandler([&] { ++changes; });
    DisplayTopologyReading reading = topology->read();
    ASSERT_EQ(reading.failureCode, 0);
    EXPECT_EQ(reading.mainDisplayID, Bridge::mainDisplayID);
    EXPECT_EQ(reading.mainDisplayName, bridge.mainOutputName());
    EXPECT_EQ(std::pair(reading.mainWidth, reading.mainHeight),
              std::pair(test::PrivateKwinSession::mainWidth, test::PrivateKwinSession::mainHeight));
    ASSERT_EQ(reading.others.size(), 1u);
    // Copied, because reading is assigned again after the move and the old identifier is compared
    // then.
    const DisplayTopologyMonitor other = reading.others.front();
    // Monitor identifiers start at firstMonitorID, which tells them apart from the main display's
    // fixed one.
    EXPECT_GE(other.displayID, PolledDisplayTopology::firstMonitorID);
    EXPECT_EQ(std::pair(other.width, other.height),
              std::pair(test::PrivateKwinSession::mainWidth, test::PrivateKwinSession::mainHeight));

    // The main display alone: its arrangement is accepted as it stands and
    // moves nothing.
    ASSERT_EQ(bridge.beginConfiguration(), 0);
    // Only positions relative to the main display count. With no other display in the arrangement,
    // 500,300 is therefore accepted and moves nothing, as the unchanged reading below confirms.
    ASSERT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 500, 300), 0);
    EXPECT_EQ(bridge.completeConfiguration(false), 0);
    // Completing ended the arrangement, so even the main display is unknown to configureOrigin
    // until beginConfiguration is called again.
    EXPECT_EQ(bridge.configureOrigin(Bridge::mainDisplayID, 0, 0), Bridge::statusUnknownDisplay)
        << "no arrangement begun";
    // Two intervals give the topology at least one full look in which it could wrongly report a
    // change.
    mainActor.advance(PolledDisplayTopology::kLookInterval * 2);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(topology->read(), reading) << "the other output kept its place beside it";

    // Another client moves the second output below the main display.
    {
        auto connection = WaylandConnection::open(kwin.waylandDisplay(), 5s);
        ASSERT_TRUE(connection);
        // Declared after the connection, so it is destroyed first. The proxies picked below belong
        // to this connection and may be used only in requests sent on it, inside this block.
        KwinOutputDevices devices(*connection);
        ASSERT_TRUE(devices.refresh(5s));
        std::string otherName;
        kde_output_device_v2* otherProxy = nullptr;
        kde_output_device_v2* mainProxy = nullptr;
        for (const auto& device : devices.devices()) {
            if (device.name == bridge.mainOutputName()) {
                mainProxy = device.proxy;
            } else {
                otherName = device.name;
                otherProxy = device.proxy;
            }
        }
        ASSERT_TRUE(mainProxy && otherProxy);
        auto* management = static_cast<kde_output_management_v2*>(
            connection->bind(kde_output_management_v2_interface, 1, 1));
        ASSERT_TRUE(management);
        bool applied = false;
        // Wayland keeps the pointer to the listener instead of copying it, hence static. The first
        // callback is for applied, the second for failed. A failure leaves the flag false, so the
        // wait below runs out and the test stops with KWin's log.
        static constexpr kde_output_configuration_v2_listener listener{
            [](void* data, kde_output_configuration_v2*) { *static_cast<bool*>(data) = true; },
            [](void*, kde_output_configuration_v2*) {}};
        auto* configuration = kde_output_management_v2_create_configuration(management);
        kde_output_configuration_v2_add_listener(configuration, &listener, &applied);
        // Both positions go into one configuration and take effect together with apply. The second
        // output moves from beside the main display to x 0 and y mainHeight, directly under it.
        kde_output_configuration_v2_position(configuration, mainProxy, 0, 0);
        kde_output_configuration_v2_position(configuration, otherProxy, 0,
                                             test::PrivateKwinSession::mainHeight);
        kde_output_configuration_v2_apply(configuration);
        ASSERT_TRUE(connection->dispatchUntil([&] { return applied; }, 10s)) << kwin.log();
        kde_output_configuration_v2_destroy(configuration);
        kde_output_management_v2_destroy(management);
        // Destroy requests only wait in the client's buffer until they are flushed.
        wl_display_flush(connection->display());
    }
    EXPECT_TRUE(test::PrivateSessionBus::waitFor(
        [&] {
            // Each try moves the manual clock by one look, while the real time between tries lets
            // KWin's events arrive.
            mainActor.advance(PolledDisplayTopology::kLookInterval);
            return changes > 0;
        },
        30s));
    EXPECT_EQ(changes, 1) << "one change, told once";
    reading = topology->read();
    ASSERT_EQ(reading.others.size(), 1u);
    // The identifier belongs to the output and not to its place, so a move must not give a new
    // one.
    EXPECT_EQ(reading.others.front().displayID, other.displayID) << "the same output";
    EXPECT_EQ(std::pair(reading.others.front().x, reading.others.front().y),
              std::pair(0, test::PrivateKwinSession::mainHeight));

    kwin.killKwin();
    // The topology reports the lost connection as a failure code in the reading, not as an empty
    // list of monitors.
    EXPECT_EQ(topology->read().failureCode, code::connectionLost);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
