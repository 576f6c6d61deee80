// Window transfer on a private X server, with openbox and without a window
// manager: the fixture client's windows, each its own process, move onto a
// receiver's display and back, are recalled in a cascade, and the frontmost
// application's window wins a receiver display's window back; one that puts
// itself back is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/windows/window_transfer_controller.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/windows/x11_window_directory.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_window_desktop.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Client = test::PrivateWindowDesktop::Client;
using Outcome = WindowTransferOutcome;
using Destination = WindowTransferDestination;

// One X screen: the computer's monitor on the left, the receiver's display
// beside it.
const GlobalDisplayFrame kMain{0, 0, 1280, 800};
const GlobalDisplayFrame kReceiverFrame{1280, 0, 1024, 768};

// The computer's monitor at the origin and the receiver's display beside it,
// its first picture shown.
class FixedDisplaysDelegate final : public WindowTransferController::Delegate {
public:
    explicit FixedDisplaysDelegate(const DeviceID& receiver) : receiver_(receiver) {}
    void refreshPermissions() override {}
    bool isVideoActivated(const DeviceID&) const override { return true; }
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override {
        return {{receiver_, kReceiverFrame}};
    }
    bool isVirtualDisplayMainDisplay() const override { return false; }
    std::optional<GlobalDisplayFrame> mainDisplayFrame() const override { return kMain; }
    std::optional<GlobalDisplayFrame> physicalMainDisplayFrame() const override { return kMain; }
    GlobalDisplayFrame globalOrigin() const override { return GlobalDisplayFrame{}; }

private:
    const DeviceID& receiver_;
};

class WindowTransferOnX : public ::testing::Test {
protected:
    void start(bool withWindowManager) {
        desktop = std::make_unique<test::PrivateWindowDesktop>(
            "2304x800x24", QUORVEL_INPUT_FIXTURE_EXECUTABLE, withWindowManager);
        if (!desktop->ready()) return;
        directory = std::make_shared<X11WindowDirectory>(desktop->display(), &clock);
        publisher.publish([&](HostPublishedState& s) {
            s.accessibilityAuthorized = true;
            ConnectedDisplaySummary row;
            row.id = receiver;
            row.name = "Studio iPad";
            s.connectedDisplays = {row};
        });
        controller = WindowTransferController::create(
            WindowTransferController::Services{actor, clock, directory,
                                               static_cast<std::int32_t>(::getpid())},
            publisher, delegate);
    }

    Client open(std::vector<std::string> arguments) {
        const Client client = desktop->start(std::move(arguments));
        EXPECT_NE(client.window, 0u) << desktop->problem;
        return client;
    }

    // The window's outer frame as X has it now.
    PlacementRectangle frameOf(const Client& client) {
        const auto frame = directory->frameOf(client.window);
        if (!frame) return {};
        return PlacementRectangle{
            static_cast<double>(frame->outerX()), static_cast<double>(frame->outerY()),
            static_cast<double>(frame->outerWidth()), static_cast<double>(frame->outerHeight())};
    }
    bool centredOn(const Client& client, const GlobalDisplayFrame& d) {
        const PlacementRectangle f = frameOf(client);
        return f.width > 0 && f.midX() >= d.x && f.midX() < d.x + d.width && f.midY() >= d.y &&
               f.midY() < d.y + d.height;
    }
    // Makes the client's window the active one, as a click would.
    void focus(const Client& client) {
        directory->activate(client.window);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        WindowLookup lookup(*directory);
        while (lookup.frontmostApplication() != client.pid &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Puts the window's outer frame at a place, through the window manager.
    void place(const Client& client, std::int32_t x, std::int32_t y) {
        directory->move(client.window, x, y);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frameOf(client).x != x && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Outcome transfer(Destination destination) {
        return controller->transferFocusedWindow(
            WindowTransferRequest{Uuid::random(), receiver, destination});
    }
    const std::string& status() const { return publisher.state().statusMessage; }

    ManualTaskRunner actor;
    SystemClock clock;
    HostStatePublisher publisher{actor};
    DeviceID receiver{Uuid::random()};
    FixedDisplaysDelegate delegate{receiver};
    std::unique_ptr<test::PrivateWindowDesktop> desktop;
    std::shared_ptr<X11WindowDirectory> directory;
    std::shared_ptr<WindowTransferController> controller;
};

TEST_F(WindowTransferOnX, UnderOpenboxWindowsGoOntoTheReceiverAndBack) {
    start(true);
    if (!desktop->ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(desktop->problem);
    const Client editor = open({"--geometry", "400x300+100+100", "--class", "editor.Editor"});
    const Client dialog =
        open({"--geometry", "300x200+600+150", "--dialog", "--class", "dialog.Dialog"});
    const Client maximized = open({"--geometry", "300x200+100+500", "--maximized"});
    const Client small = open({"--geometry", "80x60+900+600", "--class", "small.Small"});

    // The focused window onto the receiver, and back.
    focus(editor);
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::moved) << status();
    EXPECT_EQ(status(), "Editor의 활성 창을 Studio iPad 화면으로 옮겼습니다.");
    EXPECT_TRUE(centredOn(editor, kReceiverFrame));
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::moved) << status();
    EXPECT_EQ(status(), "Editor의 창을 컴퓨터 기본 모니터로 옮겼습니다.");
    EXPECT_TRUE(centredOn(editor, kMain));

    // A dialog, a maximized window (which openbox moves only once it is no
    // longer maximized) and one of 80 x 60.
    focus(dialog);
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::moved) << status();
    EXPECT_TRUE(centredOn(dialog, kReceiverFrame));
    focus(maximized);
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::moved) << status();
    EXPECT_TRUE(centredOn(maximized, kReceiverFrame));
    EXPECT_FALSE(directory->statesOf(maximized.window).any());
    EXPECT_TRUE(controller->pullFocusedWindow(receiver, small.pid)) << status();
    EXPECT_EQ(status(), "Small의 활성 창을 Studio iPad 화면으로 옮겼습니다.");
    EXPECT_TRUE(centredOn(small, kReceiverFrame));

    // Back one by one is the frontmost application's first: the editor's
    // window with only a tenth on the display beats the dialog lying wholly
    // on it.
    place(editor, 1280 - 360, 300);
    focus(editor);
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::moved) << status();
    EXPECT_EQ(status(), "Editor의 창을 컴퓨터 기본 모니터로 옮겼습니다.");
    EXPECT_TRUE(centredOn(dialog, kReceiverFrame));

    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "보조 화면의 창 3개를 컴퓨터 기본 화면으로 회수했습니다.");
    for (const Client& client : {dialog, maximized, small}) EXPECT_TRUE(centredOn(client, kMain));
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(),
              "창을 회수하지 못했습니다: 이 확장 화면에서 컴퓨터 기본 모니터로 옮길 창을 찾지 "
              "못했습니다.");
}

TEST_F(WindowTransferOnX, SevenRecalledWindowsCascadeAndTheSeventhStartsOver) {
    start(true);
    if (!desktop->ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(desktop->problem);
    std::vector<Client> clients;
    for (int i = 0; i < 7; ++i) {
        clients.push_back(open({"--geometry", "300x200+" + std::to_string(1400 + i * 60) + "+" +
                                                  std::to_string(100 + i * 40)}));
    }
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "보조 화면의 창 7개를 컴퓨터 기본 화면으로 회수했습니다.");
    const PlacementRectangle first = frameOf(clients[0]);
    for (int i = 0; i < 7; ++i) {
        const PlacementRectangle frame = frameOf(clients[static_cast<std::size_t>(i)]);
        EXPECT_EQ(frame.x - first.x, 28 * (i % 6)) << i;
        EXPECT_EQ(frame.y - first.y, 28 * (i % 6)) << i;
        EXPECT_TRUE(centredOn(clients[static_cast<std::size_t>(i)], kMain)) << i;
    }
}

// A client that puts its window back after the window manager moved it:
// the transfer fails its read-back, and a recall counts it as refused while
// it moves the others.
TEST_F(WindowTransferOnX, AWindowThatPutsItselfBackIsRefused) {
    start(true);
    if (!desktop->ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(desktop->problem);
    const Client stubborn =
        open({"--geometry", "400x300+100+100", "--class", "stubborn.Stubborn", "--stay-put"});
    focus(stubborn);
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::moveFailed) << status();
    EXPECT_EQ(status(),
              "활성 창을 옮기지 못했습니다: 창 이동 요청 후 확장 화면에서 실제 창 위치를 확인하지 "
              "못했습니다.");
    EXPECT_TRUE(centredOn(stubborn, kMain));
    EXPECT_FALSE(controller->pullFocusedWindow(receiver, stubborn.pid));
    EXPECT_TRUE(centredOn(stubborn, kMain));

    const Client held =
        open({"--geometry", "400x300+1500+100", "--class", "held.Held", "--stay-put"});
    const Client plain = open({"--geometry", "300x200+1600+450", "--class", "plain.Plain"});
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창 1개를 회수했고, 이동을 거부한 창 1개는 그대로 두었습니다.");
    EXPECT_TRUE(centredOn(plain, kMain));
    EXPECT_TRUE(centredOn(held, kReceiverFrame));
}

TEST_F(WindowTransferOnX, WithoutAWindowManagerTheHostConfiguresTheWindowsItself) {
    start(false);
    if (!desktop->ready()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(desktop->problem);
    const Client editor = open({"--geometry", "400x300+100+100", "--class", "editor.Editor"});
    const Client viewer = open({"--geometry", "300x200+1500+100", "--class", "viewer.Viewer"});
    EXPECT_TRUE(controller->pullFocusedWindow(receiver, editor.pid)) << status();
    EXPECT_EQ(status(), "Editor의 활성 창을 Studio iPad 화면으로 옮겼습니다.");
    EXPECT_TRUE(centredOn(editor, kReceiverFrame));
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "보조 화면의 창 2개를 컴퓨터 기본 화면으로 회수했습니다.");
    EXPECT_TRUE(centredOn(editor, kMain));
    EXPECT_TRUE(centredOn(viewer, kMain));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
