// The injector posting through XTest to a private X server with a window
// manager and the input fixture client, which logs what an application gets;
// the XI2 listener telling the host's events from a second master's; and
// what a killed host held, released by the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <condition_variable>

#include "core/input/hid_key_translator.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/xcb_input_event_listener.hpp"
#include "hostkit/input/xcb_pointer_warper.hpp"
#include "hostkit/input/xcb_xtest_input_event_poster.hpp"
#include "tests/support/private_input_desktop.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using E = RemoteInputEvent;

const DeviceID kA{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};

// The value of `name=` in a fixture line.
std::optional<long> field(const std::string& line, std::string_view name) {
    const std::string key = " " + std::string(name) + "=";
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stol(line.substr(at + key.size()));
}

struct XTestRig {
    explicit XTestRig(bool withWindowManager = true)
        : desktop("3520x1000x24", QUORVEL_INPUT_FIXTURE_EXECUTABLE, "3520x1000+0+0",
                  withWindowManager) {
        if (!desktop.ready()) return;
        poster = std::make_shared<XcbXTestInputEventPoster>(desktop.display(), sources);
        injector = InputInjector::create(poster, runner);
        DisplayNode main, receiver;
        main.id = DeviceID::random();
        main.size = {1920, 1000};
        receiver.id = kA;
        receiver.origin = {1920, 0};
        receiver.size = {1600, 1000};
        layout.displays = {main, receiver};
    }
    // A 1600 x 1000 receiver display beside a 1920 x 1000 main display.
    test::PrivateInputDesktop desktop;
    std::shared_ptr<InjectedInputSources> sources = std::make_shared<InjectedInputSources>();
    std::shared_ptr<XcbXTestInputEventPoster> poster;
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<InputInjector> injector;
    DisplayLayout layout;
    GlobalDisplayFrames frames{{kA, {1920, 0, 1600, 1000}}};

    void inject(const E& event) { injector->inject(event, kA, layout, frames); }
};

#define REQUIRE_DESKTOP(rig)                                                                     \
    do {                                                                                         \
        if (!(rig).desktop.ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE((rig).desktop.problem); \
    } while (false)

TEST(XTestInjection, PositionsButtonsAndScrollReachTheApplication) {
    XTestRig rig;
    REQUIRE_DESKTOP(rig);
    ASSERT_TRUE(rig.injector->isAccessibilityTrusted());
    rig.inject(E{E::PointerMove{kA, 1, 1}});
    ASSERT_TRUE(rig.desktop.waitFor("root_x=3519 root_y=999"));
    EXPECT_EQ(rig.poster->pointerLocation(), (GlobalPoint{3519, 999}));
    // An outside tool reads the same place.
    const auto where = test::commandOutput("DISPLAY=" + rig.desktop.display() +
                                           " xdotool getmouselocation --shell");
    ASSERT_TRUE(where);
    EXPECT_NE(where->find("X=3519\nY=999"), std::string::npos) << *where;

    struct Row {
        PointerButton button;
        long xButton;
    };
    for (const Row& row : {Row{PointerButton::left, 1}, Row{PointerButton::middle, 2},
                           Row{PointerButton::right, 3}}) {
        const auto before = rig.desktop.lines("button-release").size();
        rig.inject(E{E::Button{row.button, InputPhase::began, 2}});
        rig.inject(E{E::Button{row.button, InputPhase::ended, 2}});
        ASSERT_TRUE(rig.desktop.waitFor("button-release", before));
        const auto releases = rig.desktop.lines("button-release");
        EXPECT_EQ(field(releases.back(), "button"), row.xButton);
        // A click carries no position and moves nothing.
        EXPECT_EQ(rig.poster->pointerLocation(), (GlobalPoint{3519, 999}));
    }
    const auto before = rig.desktop.lines("button-release").size();
    rig.inject(E{E::Scroll{-1, 2, false, RemoteScrollPhase::changed}});
    ASSERT_TRUE(rig.desktop.waitFor("button-release", before + 2));
    std::vector<long> wheel;
    for (const auto& line : rig.desktop.lines("button-press"))
        wheel.push_back(*field(line, "button"));
    EXPECT_EQ(std::vector<long>(wheel.end() - 3, wheel.end()), (std::vector<long>{4, 4, 7}));
}

TEST(XTestInjection, HiWithShiftAndOneKeyPressPerPress) {
    XTestRig rig;
    REQUIRE_DESKTOP(rig);
    rig.inject(E{E::PointerMove{kA, 0.5, 0.5}});
    rig.inject(E{E::KeyStroke{0x0B, ModifierKeys::shift}});  // H
    rig.inject(E{E::KeyStroke{0x0C, {}}});                   // i
    ASSERT_TRUE(rig.desktop.waitFor("key-release keycode=31"));
    const auto presses = rig.desktop.lines("key-press");
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(field(presses[0], "keycode"), 50);  // Shift_L
    EXPECT_EQ(field(presses[1], "keycode"), 43);  // h
    EXPECT_EQ(field(presses[1], "state"), 1);     // with Shift
    EXPECT_EQ(field(presses[2], "keycode"), 31);  // i
    EXPECT_EQ(field(presses[2], "state"), 0);
    // Shift went up again: the i came without it.
    EXPECT_EQ(rig.desktop.lines("key-release").size(), 3u);

    // The server does not repeat the host's held keys: RepeatKeys is off on
    // its XTEST keyboard, and only there.
    ASSERT_TRUE(rig.poster->disabledServerRepeat());
    xcb_connection_t* c = xcb_connect(rig.desktop.display().c_str(), nullptr);
    std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    auto* devices = xcb_input_xi_query_device_reply(
        c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
    ASSERT_NE(devices, nullptr);
    int checked = 0;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        if (it.data->type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD) continue;
        const std::string name(xcb_input_xi_device_info_name(it.data),
                               xcb_input_xi_device_info_name_length(it.data));
        auto* controls =
            xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, it.data->deviceid), nullptr);
        ASSERT_NE(controls, nullptr) << name;
        const bool repeats = (controls->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS) != 0;
        EXPECT_EQ(repeats, name.find("XTEST") == std::string::npos) << name;
        std::free(controls);
        ++checked;
    }
    std::free(devices);
    xcb_disconnect(c);
    EXPECT_GE(checked, 2);
    const auto before = rig.desktop.lines("key-press").size();
    const auto releasesBefore = rig.desktop.lines("key-release").size();
    rig.inject(E{E::Key{0x04, true, {}}});
    rig.inject(E{E::Key{0x04, true, {}}});  // the receiver's own repeat
    rig.inject(E{E::Key{0x04, false, {}}});
    // The repeat arrives as the server's own would: a release and a press.
    ASSERT_TRUE(rig.desktop.waitFor("key-release keycode=38", 1));
    EXPECT_EQ(rig.desktop.lines("key-press").size(), before + 2);
    EXPECT_EQ(rig.desktop.lines("key-release").size(), releasesBefore + 2);
}

TEST(XTestInjection, EveryKeyHeldThenSilenceLeavesTheKeymapEmpty) {
    // Without a window manager, which would take some of the chords as its
    // own shortcuts.
    XTestRig rig(false);
    REQUIRE_DESKTOP(rig);
    for (const auto& [usage, code] : HIDKeyTranslator::table)
        rig.inject(E{E::Key{usage, true, {}}});
    xcb_connection_t* c = xcb_connect(rig.desktop.display().c_str(), nullptr);
    auto keysDown = [&] {
        auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
        int down = 0;
        for (std::uint8_t byte : keymap->keys) down += __builtin_popcount(byte);
        std::free(keymap);
        return down;
    };
    // The server takes another client's events in its own time: wait for it.
    auto settlesAt = [&](int wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (keysDown() != wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return keysDown();
    };
    EXPECT_EQ(settlesAt(101), 101);  // two usages are the one backslash key
    rig.runner->advance(3s);         // every lease runs out
    EXPECT_EQ(settlesAt(0), 0);
    EXPECT_FALSE(rig.injector->hasActiveRemoteInteraction());
    xcb_disconnect(c);
}

// Raw events of the listener, waited for within a generous bound.
struct ActivityLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InputActivity> activity;
    void add(const InputActivity& a) {
        std::lock_guard lock(mutex);
        activity.push_back(a);
        changed.notify_all();
    }
    std::optional<InputActivity> waitFor(std::function<bool(const InputActivity&)> match) {
        std::unique_lock lock(mutex);
        std::optional<InputActivity> found;
        changed.wait_for(lock, 30s, [&] {
            for (const auto& a : activity) {
                if (match(a)) found = a;
            }
            return found.has_value();
        });
        return found;
    }
};

// A second master pair, made by an XI2 hierarchy change, with its own
// XTEST slaves; a client whose client pointer is that master.
struct SecondMaster {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    explicit SecondMaster(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::free(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        const char name[] = "second";
        struct {
            xcb_input_add_master_t add;
            char name[8];
        } change{};
        change.add.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
        change.add.len = (sizeof change) / 4;
        change.add.name_len = sizeof name - 1;
        change.add.send_core = 1;
        change.add.enable = 1;
        std::memcpy(change.name, name, sizeof name - 1);
        xcb_input_xi_change_hierarchy(
            c, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(&change));
        auto* devices = xcb_input_xi_query_device_reply(
            c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
        for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem;
             xcb_input_xi_device_info_next(&it)) {
            const std::string device(xcb_input_xi_device_info_name(it.data),
                                     xcb_input_xi_device_info_name_length(it.data));
            if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER &&
                device == "second pointer") {
                xcb_input_xi_set_client_pointer(c, XCB_NONE, it.data->deviceid);
                master = it.data->deviceid;
            }
        }
        std::free(devices);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~SecondMaster() { xcb_disconnect(c); }
    void moveTo(std::int16_t x, std::int16_t y) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    void tapKey(std::uint8_t keycode) {
        xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    std::uint16_t master = 0;
};

TEST(XTestInjection, TheListenerTellsTheHostsEventsFromASecondMastersXTest) {
    XTestRig rig;
    REQUIRE_DESKTOP(rig);
    ASSERT_TRUE(rig.poster->isUsable());  // names its masters in the sources
    SecondMaster other(rig.desktop.display());
    ASSERT_NE(other.master, 0);
    ASSERT_NE(other.master, rig.poster->pointerMaster());

    auto listener = XcbInputEventListener::create(rig.desktop.display(), rig.sources);
    ActivityLog log;
    auto token = listener->addObserver([&](const InputActivity& a) { log.add(a); }, nullptr);
    ASSERT_TRUE(token);
    EXPECT_EQ(listener->injectedDeviceIDs().size(), 2u);  // the XTEST pointer and keyboard

    rig.inject(E{E::PointerMove{kA, 0.25, 0.25}});
    auto injected = log.waitFor([](const InputActivity& a) {
        // 0.25 of the display is (2319.75, 249.75): whole pixels on X.
        return a.kind == InputActivityKind::motion && a.rootX == 2320 && a.rootY == 250;
    });
    ASSERT_TRUE(injected);
    EXPECT_TRUE(injected->isInjected);
    rig.inject(E{E::KeyStroke{0x04, {}}});
    auto key =
        log.waitFor([](const InputActivity& a) { return a.kind == InputActivityKind::keyRelease; });
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->isInjected);

    other.moveTo(100, 200);
    auto local = log.waitFor([](const InputActivity& a) {
        return a.kind == InputActivityKind::motion && a.rootX == 100 && a.rootY == 200;
    });
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->isInjected);
    other.tapKey(38);
    auto localKey = log.waitFor([](const InputActivity& a) {
        return a.kind == InputActivityKind::keyRelease && !a.isInjected;
    });
    EXPECT_TRUE(localKey);

    // The pointer source over the same listener marks the host's motion.
    XcbPointerEventSource pointer(listener);
    std::mutex mutex;
    std::condition_variable moved;
    std::vector<PointerMotion> motions;
    ASSERT_TRUE(pointer.start(
        [&](const PointerMotion& m) {
            std::lock_guard lock(mutex);
            motions.push_back(m);
            moved.notify_all();
        },
        nullptr));
    rig.inject(E{E::PointerMove{kA, 0, 0}});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(moved.wait_for(lock, 30s, [&] {
            return !motions.empty() && motions.back().x == 1920 && motions.back().y == 0;
        }));
        EXPECT_TRUE(motions.back().isInjected);
    }
    pointer.stop();
    listener->removeObserver(*token);
    EXPECT_FALSE(listener->isListening());
}

TEST(XTestInjection, WhatAKilledHostHeldIsReleasedByTheNext) {
    XTestRig rig;
    REQUIRE_DESKTOP(rig);
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t host = ::fork();
    if (host == 0) {
        ::close(held[0]);
        XcbXTestInputEventPoster poster(rig.desktop.display(), nullptr);
        const bool posted = poster.movePointer({500, 500}) &&
                            poster.postButton(PointerButton::left, true) &&
                            poster.postKey(30, true) && poster.pointerLocation().has_value();
        const char byte = posted ? 1 : 0;
        [[maybe_unused]] auto written = ::write(held[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(held[1]);
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ::close(held[0]);
    ASSERT_EQ(byte, 1);

    xcb_connection_t* c = xcb_connect(rig.desktop.display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto state = [&] {
        auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
        const bool button = (pointer->mask & XCB_BUTTON_MASK_1) != 0;
        const bool key = (keymap->keys[38 / 8] >> (38 % 8)) & 1;
        std::free(pointer);
        std::free(keymap);
        return std::pair{button, key};
    };
    EXPECT_EQ(state(), std::pair(true, true));
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // The application window took the press, so the server keeps both down
    // after their client is gone; the next host releases them as it connects.
    ASSERT_TRUE(rig.poster->isUsable());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (state() != std::pair(false, false) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(state(), std::pair(false, false));
    xcb_disconnect(c);
}

// Another client holds the server grabbed: the server reads no request of
// the host until it lets go. A move waits for nothing and is written at once;
// the first event that waits for an answer fails at its deadline, and every
// event after it (moves too) at once, instead of holding the injection queue;
// a press sent just before the grab is released once the server answers
// again, so nothing the injector let go of stays held.
TEST(XTestInjection, AGrabbedServerFailsEventsAtTheirDeadlineAndLeavesNothingHeld) {
    XTestRig rig;
    REQUIRE_DESKTOP(rig);
    rig.inject(E{E::PointerMove{kA, 0.5, 0.5}});
    ASSERT_TRUE(rig.poster->postKey(30, true));  // held before the grab

    xcb_connection_t* holder = xcb_connect(rig.desktop.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));

    auto refusal = [&](const E& event) -> std::optional<InputInjectionErrorCase> {
        try {
            rig.inject(event);
        } catch (const InputInjectionError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    };
    const auto moved = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(E{E::PointerMove{kA, 0.25, 0.25}}), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - moved, 200ms);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(E{E::KeyStroke{0x04, {}}}), InputInjectionErrorCase::eventCreationFailed);
    const auto first = std::chrono::steady_clock::now() - began;
    EXPECT_GE(first, 200ms);
    EXPECT_LT(first, 2s);
    // Behind the same grab: no wait at all.
    const auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(refusal(E{E::KeyStroke{static_cast<std::uint16_t>(0x04 + i % 5), {}}}),
                  InputInjectionErrorCase::eventCreationFailed);
        EXPECT_EQ(refusal(E{E::PointerMove{kA, 0.5, 0.25}}),
                  InputInjectionErrorCase::eventCreationFailed);
        EXPECT_EQ(refusal(E{E::RelativePointerMove{3, 0}}),
                  InputInjectionErrorCase::eventCreationFailed);
    }
    EXPECT_FALSE(rig.poster->postKey(30, false));
    EXPECT_LT(std::chrono::steady_clock::now() - next, 500ms);

    xcb_ungrab_server(holder);
    xcb_disconnect(holder);
    // Answering again (once the server has read what waited): the key
    // released meanwhile goes up, and events pass.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (refusal(E{E::PointerMove{kA, 0.75, 0.75}}) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rig.poster->pointerLocation(), (GlobalPoint{1920 + 1199, 749}));
    xcb_connection_t* c = xcb_connect(rig.desktop.display().c_str(), nullptr);
    auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    ASSERT_NE(keymap, nullptr);
    for (int code = 8; code < 256; ++code)
        EXPECT_FALSE((keymap->keys[code / 8] >> (code % 8)) & 1) << "key " << code << " held";
    std::free(keymap);
    xcb_disconnect(c);
}

// The server keeps the pointer inside its CRTCs. A monitor set up as the
// host sets up a receiver's, on a grown screen without an output, has no
// CRTC: neither an XTest motion nor a warp gets the pointer there, and the
// injector says so instead of leaving it at the primary's edge.
TEST(XTestInjection, AMonitorWithoutACrtcCannotTakeThePointer) {
    test::PrivateRandrXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    ASSERT_TRUE(server.run({"xrandr", "--fb", "2560x800"}));
    ASSERT_TRUE(
        server.run({"xrandr", "--setmonitor", "quorvel-test", "1280/0x800/0+1280+0", "none"}));
    auto poster = std::make_shared<XcbXTestInputEventPoster>(server.display(), nullptr);
    auto injector = InputInjector::create(poster, std::make_shared<ManualTaskRunner>());
    DisplayNode main, receiver;
    main.id = DeviceID::random();
    main.size = {1280, 800};
    receiver.id = kA;
    receiver.origin = {1280, 0};
    receiver.size = {1280, 800};
    DisplayLayout layout;
    layout.displays = {main, receiver};

    injector->inject(E{E::PointerMove{main.id, 0.5, 0.5}}, kA, layout, {});
    EXPECT_EQ(poster->pointerLocation(), (GlobalPoint{640, 400}));
    try {
        injector->inject(E{E::PointerMove{kA, 0.25, 0.5}}, kA, layout, {});
        ADD_FAILURE() << "the move into the monitor without a CRTC reported success";
    } catch (const InputInjectionError& error) {
        EXPECT_EQ(error.errorCase(), InputInjectionErrorCase::eventCreationFailed);
    }
    const auto where =
        test::commandOutput("DISPLAY=" + server.display() + " xdotool getmouselocation --shell");
    ASSERT_TRUE(where);
    EXPECT_NE(where->find("X=1279\nY=400"), std::string::npos) << *where;
    // A warp is held back the same way.
    XcbPointerWarper warper(server.display());
    EXPECT_FALSE(warper.warp(1600, 400));
    EXPECT_EQ(warper.pointerState(), (PointerState{1279, 400, false}));
    EXPECT_TRUE(warper.warp(100, 100));
}

// A move is judged by the CRTCs the poster keeps, read again when RandR
// reports a change: once the output shows a wider mode, a move onto the added
// width lands and says so; back on the narrow mode the same move is held at
// the edge and fails. A receiver's relative motion starts where another client
// put the pointer, keeps what is below a pixel for the next move, and stops at
// the CRTC's edge. Where the pointer went is read with xdotool.
TEST(XTestInjection, MovesFollowTheCrtcsThroughScreenChanges) {
    test::PrivateRandrXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    ASSERT_TRUE(server.run({"xrandr", "--newmode", "quorvel2560x800", "60", "2560", "2560", "2560",
                            "2560", "800", "800", "800", "800"}));
    ASSERT_TRUE(server.run({"xrandr", "--addmode", "screen", "quorvel2560x800"}));
    XcbXTestInputEventPoster poster(server.display(), nullptr);
    auto where = [&] {
        // Its answer comes once the server has taken every earlier move.
        (void)poster.pointerLocation();
        return test::commandOutput("DISPLAY=" + server.display() +
                                   " xdotool getmouselocation --shell")
            .value_or("");
    };
    // The change comes as an event; moves after it are judged by it.
    auto movesUntil = [&](bool lands) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (poster.movePointer({1600, 400}) != lands) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    EXPECT_FALSE(poster.movePointer({1600, 400}));
    EXPECT_NE(where().find("X=1279\nY=400"), std::string::npos) << where();

    ASSERT_TRUE(server.run(
        {"xrandr", "--output", "screen", "--mode", "quorvel2560x800", "--fb", "2560x800"}));
    EXPECT_TRUE(movesUntil(true));
    EXPECT_NE(where().find("X=1600\nY=400"), std::string::npos) << where();
    EXPECT_EQ(poster.pointerLocation(), (GlobalPoint{1600, 400}));

    ASSERT_TRUE(server.run(
        {"xrandr", "--output", "screen", "--mode", "quorvel1280x800", "--fb", "1280x800"}));
    EXPECT_TRUE(movesUntil(false));
    EXPECT_NE(where().find("X=1279\nY=400"), std::string::npos) << where();

    ASSERT_TRUE(server.run({"xdotool", "mousemove", "500", "400"}));
    EXPECT_TRUE(poster.movePointerBy({}, 40, 0));
    EXPECT_NE(where().find("X=540\nY=400"), std::string::npos) << where();
    EXPECT_EQ(poster.pointerLocation(), (GlobalPoint{540, 400}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(poster.movePointerBy({}, -0.5, 0.25));
    EXPECT_NE(where().find("X=539\nY=400"), std::string::npos) << where();
    EXPECT_TRUE(poster.movePointerBy({}, 2000, 0));
    EXPECT_NE(where().find("X=1279\nY=400"), std::string::npos) << where();
}

// A move goes without a wait only while the poster knows the pointer's place
// (the answer behind the last move is in), the screen as it is and a server
// that answers: before the first read, while a screen change waits to be
// read, and while a grab holds the pointer's answer, it says a move would
// wait.
TEST(XTestInjection, SaysAMoveGoesAtOnceOnlyWhileNothingWouldWait) {
    test::PrivateRandrXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    XcbXTestInputEventPoster poster(server.display(), nullptr);
    auto becomesAtOnce = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!poster.movesAtOnce()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    EXPECT_FALSE(poster.movesAtOnce());  // nothing read yet
    ASSERT_TRUE(poster.pointerLocation());
    EXPECT_TRUE(poster.movesAtOnce());
    ASSERT_TRUE(poster.movePointerBy({}, 5, 0));
    EXPECT_TRUE(becomesAtOnce());

    ASSERT_TRUE(server.run({"xrandr", "--fb", "2560x800"}));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (poster.movesAtOnce() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(poster.movesAtOnce());  // the change waits to be read
    ASSERT_TRUE(poster.movePointer({100, 100}));
    EXPECT_TRUE(becomesAtOnce());

    xcb_connection_t* holder = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    EXPECT_TRUE(poster.movePointerBy({}, 5, 0));  // written; its answer held back
    EXPECT_FALSE(poster.movesAtOnce());
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(poster.movesAtOnce());
    xcb_ungrab_server(holder);
    xcb_disconnect(holder);
    // Answering again: the next read of the pointer brings it back.
    const auto answered = std::chrono::steady_clock::now() + 5s;
    while (!poster.pointerLocation() && std::chrono::steady_clock::now() < answered)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(becomesAtOnce());
}

// Global points count from the primary monitor's origin. A move checks that
// origin again with its own check of where the pointer went, so a primary
// monitor that moved since the last move still gets the pointer where the
// receiver meant.
//
// Off for now: Xvfb 21.1.7 keeps a monitor set without an output only now
// and then, and its set-monitor request sometimes trips libxcb's length
// assertion, so the test passes or aborts by chance.
TEST(XTestInjection, DISABLED_AMoveFollowsThePrimaryMonitorWhenItMoves) {
    test::PrivateXServer server("1280x480x24");
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    XcbXTestInputEventPoster poster(server.display(), nullptr);
    auto rootPointer = [&] {
        return test::commandOutput("DISPLAY=" + server.display() +
                                   " xdotool getmouselocation --shell")
            .value_or("");
    };
    ASSERT_TRUE(poster.movePointer({10, 10}));
    EXPECT_NE(rootPointer().find("X=10\nY=10"), std::string::npos) << rootPointer();

    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    xcb_intern_atom_reply_t* name =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "quorvel-test"), nullptr);
    ASSERT_NE(name, nullptr);
    xcb_randr_monitor_info_t primary{};
    primary.name = name->atom;
    primary.primary = 1;
    primary.x = 640;
    primary.width = 640;
    primary.height = 480;
    primary.width_in_millimeters = 170;
    primary.height_in_millimeters = 127;
    std::free(name);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_randr_set_monitor_checked(c, root, &primary));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    xcb_disconnect(c);

    EXPECT_TRUE(poster.movePointer({10, 10}));
    EXPECT_NE(rootPointer().find("X=650\nY=10"), std::string::npos) << rootPointer();
    EXPECT_EQ(poster.pointerLocation(), (GlobalPoint{10, 10}));
}

TEST(XTestInjection, ALostServerMeansNoRightToInject) {
    auto poster = std::make_shared<XcbXTestInputEventPoster>(":31999", nullptr);
    auto injector = InputInjector::create(poster, std::make_shared<ManualTaskRunner>());
    try {
        injector->inject(E{E::KeyStroke{0x04, {}}}, kA, {}, {});
        ADD_FAILURE();
    } catch (const InputInjectionError& error) {
        EXPECT_EQ(error.errorCase(), InputInjectionErrorCase::accessibilityPermissionRequired);
    }
    EXPECT_FALSE(XcbXTestInputEventPoster::probe(std::string(":31999")));
    EXPECT_FALSE(XcbInputEventListener::create(":31999", nullptr)
                     ->addObserver([](const InputActivity&) {}, nullptr));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
