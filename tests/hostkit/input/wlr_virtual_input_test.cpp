// The virtual pointer and keyboard under a private headless sway: sway's own
// key and mouse bindings tell what arrived ("Hi" with shift, a click, a
// scroll each way), grim's picture with the pointer drawn tells where the
// pointer landed, compared with where sway puts it when told the layout
// point itself, and a compositor that goes away leaves a poster that refuses.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/wlr_virtual_input_event_poster.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_sway_session.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// An output in sway's layout coordinates, which are points after scaling, not pixels of the mode.
struct SwayRect {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// Asks sway afresh on a new connection, so the answer reflects the outputs at the time of the
// call. A failed request gives an empty list, inactive outputs are left out, and the order is
// sway's own, so callers match by name.
std::vector<SwayRect> swayOutputs(const std::string& socket) {
    SwayIpcClient client(socket);
    const auto reply = client.request(SwayIpcClient::MessageType::getOutputs);
    std::vector<SwayRect> rects;
    if (!reply) return rects;
    for (const auto& output : *reply.json) {
        if (!output.value("active", false)) continue;
        const auto& rect = output["rect"];
        rects.push_back({output.value("name", ""), rect.value("x", 0), rect.value("y", 0),
                         rect.value("width", 0), rect.value("height", 0)});
    }
    return rects;
}

// Runs one sway command on its own connection and tells whether sway reported success.
bool command(const std::string& socket, const std::string& text) {
    SwayIpcClient client(socket);
    return SwayIpcClient::commandsSucceeded(
        client.request(SwayIpcClient::MessageType::runCommand, text));
}

// A binding's touch runs as a process of its own some time after the input, so the file is polled
// for, up to 20 seconds. Marks are not removed between checks: one file proves one arrival, and a
// second arrival could not be told from the first.
bool appears(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// grim's picture of the output with the pointer drawn, as raw PPM bytes.
std::string grimPicture(const test::PrivateSwaySession& sway, const std::string& output) {
    const auto file = sway.directory() / "grim.ppm";
    // Without this, a grim that wrote nothing could pass off the previous picture as the new one.
    std::filesystem::remove(file);
    // The display is given as a full path, and its directory serves as the runtime directory:
    // "/run/x/wayland-1" gives "/run/x".
    const std::string runtime = sway.waylandDisplay().substr(0, sway.waylandDisplay().rfind('/'));
    test::ChildProcess::Options options;
    options.arguments = {"grim", "-c", "-t", "ppm", "-o", output, file.string()};
    options.set = {"WAYLAND_DISPLAY=" + sway.waylandDisplay(), "XDG_RUNTIME_DIR=" + runtime};
    test::ChildProcess grim(options);
    // A failed or overlong run gives an empty string, which callers must check before comparing
    // pictures.
    if (grim.wait(30s) != 0) return {};
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The top-left corner of what differs between two pictures of one size.
std::string drawnAt(const std::string& picture, const std::string& bare) {
    // The size is the side output's mode in pixels, not its 640 x 480 points. At three bytes a
    // pixel the image takes 3,686,400 bytes, and whatever precedes them is the PPM header.
    constexpr int kWidth = 1280, kHeight = 960;
    const std::size_t header = bare.size() - kWidth * kHeight * 3;
    int left = kWidth, top = kHeight, right = -1, bottom = -1;
    // Widens a box around each differing byte. Byte 3846 after the header is pixel 1282, which is
    // column 2 of row 1. Both corners are inclusive; equal pictures leave the starting values,
    // "(1280, 960)-(-1, -1)".
    for (std::size_t i = header; i < std::min(picture.size(), bare.size()); ++i) {
        if (picture[i] == bare[i]) continue;
        const int pixel = static_cast<int>((i - header) / 3);
        left = std::min(left, pixel % kWidth);
        top = std::min(top, pixel / kWidth);
        right = std::max(right, pixel % kWidth);
        bottom = std::max(bottom, pixel / kWidth);
    }
    return "(" + std::to_string(left) + ", " + std::to_string(top) + ")-(" + std::to_string(right) +
           ", " + std::to_string(bottom) + ")";
}

// The steps build on one another: outputs and bindings are set up first, then keys, pointer
// pictures, buttons and wheel are checked, and sway is stopped last because nothing can be posted
// after that.
TEST(WlrVirtualInput, PostsKeysButtonsWheelsAndPlacesThePointerOnItsOutput) {
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    const std::string socket = sway.swaySocket();
    // A second output right of the first, as the host's display would be.
    ASSERT_TRUE(command(socket, "create_output"));
    ASSERT_TRUE(command(socket, "output HEADLESS-1 position 0 0"));
    // At scale 2, so a point is two pixels there.
    ASSERT_TRUE(command(socket, "output HEADLESS-2 mode 1280x960 position 1280 0 scale 2"));
    const auto outputs = swayOutputs(socket);
    ASSERT_EQ(outputs.size(), 2u);
    // Picked by name, since the order of sway's reply is not relied on.
    const SwayRect main = outputs[0].name == "HEADLESS-1" ? outputs[0] : outputs[1];
    const SwayRect side = outputs[0].name == "HEADLESS-2" ? outputs[0] : outputs[1];
    // 1280 x 960 pixels at scale 2 are 640 x 480 points. This confirms that the scale took effect
    // before positions are computed from it.
    ASSERT_EQ(std::tuple(side.width, side.height), std::tuple(640, 480));

    // The bindings' files go where sway's user may write.
    const std::filesystem::path marks = std::filesystem::path(sway.waylandDisplay()).parent_path();
    auto mark = [&](const char* name) { return "exec touch " + (marks / name).string(); };
    // H with shift and h without it leave different files, so a lost shift shows. Buttons 4, 5 and
    // 7 are the wheel's up, down and right. Without --whole-window sway would heed the mouse
    // bindings over title bars only.
    for (const std::string& binding :
         {"bindsym Shift+h " + mark("H"), "bindsym h " + mark("h"), "bindsym i " + mark("i"),
          "bindsym --whole-window button1 " + mark("click"),
          "bindsym --whole-window button4 " + mark("up"),
          "bindsym --whole-window button5 " + mark("down"),
          "bindsym --whole-window button7 " + mark("right")}) {
        ASSERT_TRUE(command(socket, binding)) << binding;
    }

    // The poster's points count from the main output's corner, so its origin is subtracted from
    // each rectangle. Every call asks sway again. The lambda captures by reference, so the socket
    // and main must outlive the posters that hold it.
    PointerLayout layout = [&] {
        std::vector<PointerLayoutOutput> global;
        for (const SwayRect& rect : swayOutputs(socket)) {
            global.push_back({rect.name, static_cast<double>(rect.x - main.x),
                              static_cast<double>(rect.y - main.y), static_cast<double>(rect.width),
                              static_cast<double>(rect.height)});
        }
        return global;
    };
    ASSERT_TRUE(WlrVirtualInputEventPoster::probe(sway.waylandDisplay()));
    auto poster = WlrVirtualInputEventPoster::open(sway.waylandDisplay(), layout);
    ASSERT_TRUE(poster);
    ASSERT_TRUE(poster->isUsable());
    // Every output of the layout announced: a move is requests and a flush.
    EXPECT_TRUE(poster->movesAtOnce());
    // One the compositor has not announced would wait for it.
    auto ahead = WlrVirtualInputEventPoster::open(sway.waylandDisplay(), [&] {
        // HEADLESS-9 exists only in this layout, never in sway, so this poster has an output it
        // would have to wait for.
        auto outputs = layout();
        outputs.push_back({"HEADLESS-9", 2560, 0, 100, 100});
        return outputs;
    });
    ASSERT_TRUE(ahead);
    EXPECT_FALSE(ahead->movesAtOnce());
    // Its keys wait for nothing: the keyboard is its own.
    EXPECT_TRUE(ahead->keysAtOnce());

    // "Hi": the first key after the keymap arrives too.
    EXPECT_TRUE(poster->canPostKey(KEY_H));
    EXPECT_FALSE(poster->canPostKey(0xFFF0));
    // The modifier state must follow the poster's own key posts, on at the press and off at the
    // release.
    EXPECT_TRUE(poster->postKey(KEY_LEFTSHIFT, true));
    EXPECT_TRUE(poster->modifierState().held.contains(ModifierKeys::shift));
    EXPECT_TRUE(poster->postKey(KEY_H, true));
    EXPECT_TRUE(poster->postKey(KEY_H, false));
    EXPECT_TRUE(poster->postKey(KEY_LEFTSHIFT, false));
    EXPECT_FALSE(poster->modifierState().held.contains(ModifierKeys::shift));
    EXPECT_TRUE(poster->postKey(KEY_I, true));
    EXPECT_TRUE(poster->postKey(KEY_I, false));
    // Refusing an unknown key must not break the poster: the roundtrip right after it still has to
    // succeed.
    EXPECT_FALSE(poster->postKey(0xFFF0, true)) << "a key the keymap lacks";
    EXPECT_TRUE(poster->roundtrip()) << "the compositor answers after what was posted";
    EXPECT_TRUE(appears(marks / "H")) << "shift+h never arrived";
    EXPECT_TRUE(appears(marks / "i")) << "i never arrived";
    EXPECT_FALSE(std::filesystem::exists(marks / "h")) << "h arrived without its shift";

    // The pointer away from the side output: its picture without a pointer.
    ASSERT_TRUE(poster->movePointer({10, 10}));
    // The reference picture. The pointer sits on the main output, so any later difference in the
    // side output is the drawn pointer.
    const std::string bare = grimPicture(sway, side.name);
    ASSERT_FALSE(bare.empty());
    // Point (1, 1) of the side output. With the main output at 0 and the side one at 1280 this is
    // (1281, 1), and at scale 2 it lies two pixels in from each edge.
    const GlobalPoint target{static_cast<double>(side.x - main.x) + 1,
                             static_cast<double>(side.y - main.y) + 1};
    ASSERT_TRUE(poster->movePointer(target));
    EXPECT_EQ(poster->pointerLocation(), target);
    const std::string posted = grimPicture(sway, side.name);
    EXPECT_TRUE(posted != bare) << "the pointer is not on the side output";
    // Takes the pointer away first. Otherwise the next picture could match merely because the
    // pointer had never left, even if sway's own command did nothing.
    ASSERT_TRUE(poster->movePointer({10, 10}));
    // Sway's command takes its own layout coordinates, so main's origin is not subtracted here.
    ASSERT_TRUE(command(socket, "seat seat0 cursor set " + std::to_string(side.x + 1) + " " +
                                    std::to_string(side.y + 1)));
    const std::string placed = grimPicture(sway, side.name);
    EXPECT_TRUE(placed != bare);
    // Whole pictures are compared, so a shift of a single pixel fails; drawnAt only words the
    // message.
    EXPECT_TRUE(posted == placed) << "(1, 1) of the output is not where sway puts (1, 1): drawn "
                                  << drawnAt(posted, bare) << ", sway's " << drawnAt(placed, bare);
    EXPECT_FALSE(poster->movePointer({-5, 10})) << "a point on no output";

    // Puts the pointer back through the poster, so that the button and wheel events land on the
    // side output.
    ASSERT_TRUE(poster->movePointer(target));
    EXPECT_TRUE(poster->postButton(PointerButton::left, true));
    EXPECT_TRUE(poster->postButton(PointerButton::left, false));
    EXPECT_TRUE(appears(marks / "click"));
    // The first argument is vertical with up positive, the second horizontal with right negative,
    // as the marks of buttons 4, 5 and 7 show.
    EXPECT_TRUE(poster->postScroll(1, 0));
    EXPECT_TRUE(appears(marks / "up")) << "one notch up";
    // The mark proves that scrolling down arrived, not how many notches did.
    EXPECT_TRUE(poster->postScroll(-2, 0));
    EXPECT_TRUE(appears(marks / "down")) << "two notches down";
    EXPECT_TRUE(poster->postScroll(0, -1));
    EXPECT_TRUE(appears(marks / "right")) << "one notch right";

    sway.terminate();
    bool refused = false;
    // A post may still succeed before the closed connection is noticed, so up to 50 are tried,
    // alternating press and release, until one is refused.
    for (int i = 0; i < 50 && !refused; ++i) refused = !poster->postKey(KEY_I, i % 2 == 0);
    EXPECT_TRUE(refused) << "posting to a compositor that went away";
    // Once a post has been refused, every query must say no, and a new poster cannot be opened on
    // the dead display.
    EXPECT_FALSE(poster->isUsable());
    EXPECT_FALSE(poster->movesAtOnce());
    EXPECT_FALSE(poster->keysAtOnce());
    EXPECT_FALSE(poster->roundtrip());
    EXPECT_FALSE(WlrVirtualInputEventPoster::open(sway.waylandDisplay(), layout));
}

// Follows remote events all the way: injector, poster, sway, and a window that logs what it
// receives. The window is on a virtual display made by the bridge, standing for the receiver's
// screen.
TEST(WlrVirtualInputRoad, AReceiversInputReachesTheWindowOnItsOutput) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    SwayVirtualDisplayBridge bridge(sway.swaySocket(), sway.directory() / "quorvel");
    ASSERT_EQ(bridge.checkRuntime(), 0);
    // The display's size, 1366 x 1024, is where the expected far corner (1365, 1023) comes from.
    const auto made = bridge.createDisplay(
        makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
    ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none);
    const auto output = bridge.outputName(made.displayID);
    ASSERT_TRUE(output);
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, sway, *output, 7);
    ASSERT_TRUE(window.started()) << window.errors();
    // Keys go to the window with the focus; sway gives a new window on
    // another output than the focused one none.
    ASSERT_TRUE(command(sway.swaySocket(), "[pid=" + std::to_string(window.pid()) + "] focus"));

    // These rectangles, the layout's nodes and the receiver's frame all come from bridge.layout()
    // unchanged. They must share one coordinate system, or the injector's points would miss the
    // output the poster looks them up in.
    PointerLayout pointerLayout = [&] {
        std::vector<PointerLayoutOutput> laidOut;
        for (const auto& shown : bridge.layout()) {
            laidOut.push_back({shown.name, static_cast<double>(shown.x),
                               static_cast<double>(shown.y), static_cast<double>(shown.width),
                               static_cast<double>(shown.height)});
        }
        return laidOut;
    };
    auto poster = WlrVirtualInputEventPoster::open(sway.waylandDisplay(), pointerLayout);
    ASSERT_TRUE(poster);
    auto runner = std::make_shared<ManualTaskRunner>();
    auto injector = InputInjector::create(poster, runner);

    const DeviceID receiver{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
    const DeviceID main{*Uuid::parse("00000000-0000-4000-8000-0000000000AA")};
    DisplayLayout layout;
    GlobalDisplayFrames frames;
    // The fixture's output becomes the receiver and any other output gets main's identifier. Only
    // the receiver has a frame.
    for (const auto& shown : bridge.layout()) {
        DisplayNode node;
        node.id = shown.name == *output ? receiver : main;
        node.origin = {shown.x, shown.y};
        node.size = {shown.width, shown.height};
        layout.displays.push_back(node);
        if (shown.name == *output)
            frames[receiver] = {static_cast<double>(shown.x), static_cast<double>(shown.y),
                                static_cast<double>(shown.width),
                                static_cast<double>(shown.height)};
    }
    // Without the receiver's frame the moves below would have no display to land on, so the test
    // stops here.
    ASSERT_EQ(frames.count(receiver), 1u);

    using E = RemoteInputEvent;
    const auto move = [&](double x, double y) { return E{E::PointerMove{receiver, x, y}}; };
    const auto key = [](std::uint16_t usage, bool isDown, ModifierKeys modifiers = {}) {
        return E{E::Key{usage, isDown, modifiers}};
    };
    const auto button = [](InputPhase phase) {
        return E{E::Button{PointerButton::left, phase, 1}};
    };
    // Whole wheel lines. The false marks them as such, where the touchpad helper passes true for
    // distances in pixels.
    const auto lines = [](double dx, double dy) {
        return E{E::Scroll{dx, dy, false, RemoteScrollPhase::changed}};
    };
    const auto touchpad = [](double dy, RemoteScrollPhase phase) {
        return E{E::Scroll{0, dy, true, phase}};
    };
    const auto trackpad = [](double dx, double dy) { return E{E::RelativePointerMove{dx, dy}}; };
    // USB HID usages for H and I. The window logs keycodes 43 and 31 for them, which are the
    // kernel's codes 35 and 23 plus the usual offset of 8.
    constexpr std::uint16_t kH = 0x0B, kI = 0x0C;
    // One step of the scenario: events to inject and the log lines they must cause. The steps
    // share one window and one pointer, so each starts where the last one left off.
    struct Case {
        const char* what;
        std::vector<E> events;
        // The lines the window logs, in order; others may come between.
        std::vector<std::string> logged;
    };
    // Order matters: the click and wheel lines expect (1365, 1023) because the move to (1, 1) came
    // before, and the nudge of (-5, -5) then gives (1360, 1018). A wheel line counts 120 units of
    // angle. A touchpad's pixel counts 12, so 30 gives 360 and 10 gives 120. The button's state is
    // the one before the event, hence 0 at the press and 256 at the release.
    const Case cases[] = {
        {"into the window", {move(0.5, 0.5)}, {"enter "}},
        {"its first pixel", {move(0, 0)}, {"motion x=0 y=0 "}},
        {"the receiver's (1, 1) on the far corner", {move(1, 1)}, {"motion x=1365 y=1023 state=0"}},
        {"\"Hi\" with shift",
         {key(kH, true, ModifierKeys::shift), key(kH, false, ModifierKeys::shift), key(kI, true),
          key(kI, false)},
         {"key-press keycode=43 state=1 text=H", "key-release keycode=43",
          "key-press keycode=31 state=0 text=i", "key-release keycode=31"}},
        {"a click where the pointer is",
         {button(InputPhase::began), button(InputPhase::ended)},
         {"button-press button=1 x=1365 y=1023 state=0",
          "button-release button=1 x=1365 y=1023 state=256"}},
        {"a line up", {lines(0, 1)}, {"scroll x=1365 y=1023 angle_x=0 angle_y=120 "}},
        {"two lines down", {lines(0, -2)}, {"scroll x=1365 y=1023 angle_x=0 angle_y=-240 "}},
        {"a line right", {lines(-1, 0)}, {"scroll x=1365 y=1023 angle_x=-120 angle_y=0 "}},
        // sway lets no client read the pointer: a trackpad's motion goes as
        // relative motion from wherever it is.
        {"a trackpad nudge from the far corner", {trackpad(-5, -5)}, {"motion x=1360 y=1018 "}},
        {"a touchpad's scroll up, and the fingers lift",
         {touchpad(30, RemoteScrollPhase::began), touchpad(10, RemoteScrollPhase::ended)},
         // Qt 6.4 tells the first frame of a finger after a wheel's by
         // its angle alone.
         {"scroll x=1360 y=1018 angle_x=0 angle_y=360 ",
          "scroll x=1360 y=1018 angle_x=0 angle_y=120 state=0 pixel_x=0 pixel_y=10 phase=2",
          "scroll x=1360 y=1018 angle_x=0 angle_y=0 state=0 pixel_x=0 pixel_y=0 phase=3"}},
    };
    for (const Case& c : cases) {
        // Taken before injecting, so a line logged by an earlier case cannot satisfy this one.
        std::size_t from = window.lines().size();
        for (const E& event : c.events) {
            EXPECT_NO_THROW(injector->inject(event, receiver, layout, frames)) << c.what;
        }
        // Each search starts after the line found last, which enforces the order while letting
        // other lines come between. The first missing line ends the case, since later ones could
        // no longer be placed and each would cost another wait.
        for (const std::string& expected : c.logged) {
            const auto found = window.waitForLine(expected, from);
            EXPECT_TRUE(found) << c.what << ": no line \"" << expected << "\" after line " << from
                               << " of:\n"
                               << ::testing::PrintToString(window.lines());
            if (!found) break;
            from = *found + 1;
        }
    }
    // Every press in the cases has its release, so the injector must hold nothing for the receiver
    // at the end.
    EXPECT_TRUE(injector->heldKeys(receiver).empty());
    EXPECT_TRUE(injector->heldButtons(receiver).empty());
#endif
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
