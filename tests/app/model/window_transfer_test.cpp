// Window transfer on a scripted desktop: the receivers' requests, the pull,
// the recall and the single move, with window managers that refuse, undo,
// answer late or never answer. All waits run on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/host_display_topology_error.hpp"
#include "app/model/windows/window_transfer_controller.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/windows/in_process_window_directory.hpp"
#include "hostkit/windows/window_transfer_process_selection.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Window = InProcessWindowDirectory::Window;
using Outcome = WindowTransferOutcome;
using Destination = WindowTransferDestination;

// The process numbers only need to be positive and distinct. kHost is handed to the controller as
// its own process, whose windows must stay where they are.
constexpr std::int32_t kHost = 1000;
constexpr std::int32_t kEditor = 2001;
constexpr std::int32_t kViewer = 2002;
// Stands before the reason in many failure texts. Refusals over the input control state, the
// display or a process that has ended carry whole texts of their own without it.
const std::string kPrefix = "활성 창을 옮기지 못했습니다: ";

// The computer's monitor and one receiver's extended display beside it.
const GlobalDisplayFrame kMain{0, 0, 1280, 800};
// Starts at x 1280, exactly where kMain ends, so the two touch without overlapping. It is 32
// points shorter than kMain, which matters when a maximized window has to fit.
const GlobalDisplayFrame kReceiverFrame{1280, 0, 1024, 768};

std::string describe(FocusedWindowTransferErrorCase errorCase) {
    return FocusedWindowTransferError(errorCase).description();
}

// Puts a real controller between a scripted window directory and a delegate that reads this
// fixture. A test edits the fields, calls the controller, then reads the result from three places:
// the published status text, the directory's log of requests and the window frames. The starting
// state lets a move succeed: input control granted, one extended receiver, its first frame
// confirmed and its display frame known.
class WindowTransferTest : public ::testing::Test {
public:
    WindowTransferTest() {
        // The directory keeps time by the fixture's clock, so a scripted answer delay and the
        // controller's waits are measured on the same virtual time.
        directory = std::make_shared<InProcessWindowDirectory>(&clock);
        publisher.publish([&](HostPublishedState& s) {
            s.accessibilityAuthorized = true;
            s.connectedDisplays = {display(receiver, "Studio iPad")};
        });
        activated.insert(receiver);
        frames[receiver] = kReceiverFrame;
        // Built last, when the published state and the delegate's answers are already in place.
        controller = makeController(directory);
    }

    // Takes the directory as a parameter so that a test can build a second controller with another
    // one, or with none, on the same publisher and delegate.
    std::shared_ptr<WindowTransferController> makeController(
        std::shared_ptr<WindowDirectory> windows) {
        return WindowTransferController::create(
            WindowTransferController::Services{actor, clock, std::move(windows), kHost}, publisher,
            delegate);
    }

    static ConnectedDisplaySummary display(
        const DeviceID& id, std::string name,
        DisplayPresentationMode mode = DisplayPresentationMode::extended) {
        ConnectedDisplaySummary summary;
        summary.id = id;
        summary.name = std::move(name);
        summary.presentationMode = mode;
        return summary;
    }

    // A managed window of `process` whose outer frame (a 20-point title bar
    // included) lies at the given global rectangle.
    Window& add(std::uint32_t id, std::int32_t process, double x, double y, double width,
                double height, std::string className = "Editor") {
        // The parameters describe the outer rectangle, while the stored frame is the client area:
        // y moves down by 20 and the height shrinks by 20. For y 100 and height 300 the client
        // area is at 120 and 280 high, and with the top extent of 20 the outer frame is 100 and
        // 300 again.
        Window window;
        window.id = id;
        window.process = process;
        window.frame = WindowFrame{static_cast<std::int32_t>(x),
                                   static_cast<std::int32_t>(y) + 20,
                                   static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height) - 20,
                                   0,
                                   0,
                                   20,
                                   0};
        // The class name is what status texts call the application, as in "Editor" or "Viewer".
        window.windowClass = WindowClass{"instance-" + std::to_string(process), className};
        directory->windows.push_back(window);
        // Refers to the element inside directory->windows. Use it before the next add or clear,
        // which can leave it dangling.
        return directory->windows.back();
    }

    Outcome transfer(Destination destination) {
        // The receiver is named for both destinations: on the way back it tells which display the
        // window is to be taken from. Each request gets a fresh identifier.
        return controller->transferFocusedWindow(
            WindowTransferRequest{Uuid::random(), receiver, destination});
    }

    // Gives the outer frame, title bar included, so the values compare directly with those passed
    // to add. The window must exist and have a frame, since both are dereferenced unchecked.
    PlacementRectangle frameOf(std::uint32_t id) {
        const WindowFrame f = *directory->find(id)->frame;
        return PlacementRectangle{static_cast<double>(f.outerX()), static_cast<double>(f.outerY()),
                                  static_cast<double>(f.outerWidth()),
                                  static_cast<double>(f.outerHeight())};
    }
    // Tests only the centre, not whether the window fits. The right and bottom edges are excluded,
    // so a centre at x 1280 counts for the receiver's display and not for the main monitor.
    bool centredOn(std::uint32_t id, const GlobalDisplayFrame& d) {
        const PlacementRectangle f = frameOf(id);
        return f.midX() >= d.x && f.midX() < d.x + d.width && f.midY() >= d.y &&
               f.midY() < d.y + d.height;
    }
    const std::string& status() const { return publisher.state().statusMessage; }
    // Virtual time since an earlier clock reading, cut down to whole milliseconds.
    std::uint64_t elapsedMilliseconds(std::uint64_t since) const {
        return (clock.uptimeNanoseconds() - since) / 1'000'000;
    }

    // The order of these members matters: publisher takes actor in its initializer, so actor must
    // be constructed first. Destruction runs backwards, so the controller's pointer, declared
    // last, is released before the delegate, publisher, clock and runner it was given.
    ManualTaskRunner actor;
    ManualClock clock;
    HostStatePublisher publisher{actor};
    std::shared_ptr<InProcessWindowDirectory> directory;
    DeviceID receiver{Uuid::random()};
    std::set<DeviceID> activated;
    // Two kinds of absence are told apart: no entry means the virtual display is gone, while an
    // entry without a value means it exists but its position cannot be read.
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> frames;
    bool virtualIsMain = false;
    // Separate from physicalFrame because the operations differ: a transfer back to the main
    // monitor is refused when this one is empty, and a recall of all windows when physicalFrame
    // is.
    std::optional<GlobalDisplayFrame> mainFrame = kMain;
    std::optional<GlobalDisplayFrame> physicalFrame = kMain;

    // Answers from the fields above; global (0, 0) is the directory's origin.
    class Delegate final : public WindowTransferController::Delegate {
    public:
        // Keeps a reference and copies nothing, so a field changed in the middle of a test shows
        // in the controller's next question.
        explicit Delegate(WindowTransferTest& test) : test_(test) {}
        // Does nothing, so the accessibilityAuthorized value a test has published stays in force
        // during a request.
        void refreshPermissions() override {}
        bool isVideoActivated(const DeviceID& id) const override {
            return test_.activated.contains(id);
        }
        std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override {
            return test_.frames;
        }
        bool isVirtualDisplayMainDisplay() const override { return test_.virtualIsMain; }
        std::optional<GlobalDisplayFrame> mainDisplayFrame() const override {
            return test_.mainFrame;
        }
        std::optional<GlobalDisplayFrame> physicalMainDisplayFrame() const override {
            return test_.physicalFrame;
        }
        GlobalDisplayFrame globalOrigin() const override { return GlobalDisplayFrame{}; }

    private:
        WindowTransferTest& test_;
    };
    Delegate delegate{*this};
    std::shared_ptr<WindowTransferController> controller;
};

// Each case starts from a state in which the move would succeed and then breaks one condition. The
// outcome and text therefore belong to that condition, and the empty request log proves that the
// refusal came before any write to a window.
TEST_F(WindowTransferTest, RequestsAreRefusedInTheirOrderBeforeAnyWindowIsTouched) {
    struct Case {
        const char* what;
        // Receives the whole fixture, because a condition may live in the published state, in the
        // delegate's fields or in the directory.
        std::function<void(WindowTransferTest&)> edit;
        Destination destination;
        Outcome outcome;
        std::string text;
    };
    const std::string extendedOnly =
        "독립 확장 화면으로 연결된 기기에서만 창을 이동할 수 있습니다.";
    const Case cases[] = {
        {"no input control",
         [](auto& t) {
             t.publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = false; });
         },
         Destination::receiverDisplay, Outcome::accessibilityPermissionRequired,
         "창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다."},
        {"no input control, back",
         [](auto& t) {
             t.publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = false; });
         },
         Destination::macPrimaryDisplay, Outcome::accessibilityPermissionRequired,
         "창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다."},
        {"no X server", [](auto& t) { t.directory->reachable = false; },
         Destination::macPrimaryDisplay, Outcome::accessibilityPermissionRequired,
         "창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다."},
        {"first frame not confirmed", [](auto& t) { t.activated.clear(); },
         Destination::receiverDisplay, Outcome::displayUnavailable,
         "iPad의 첫 화면 표시가 확인된 뒤 창을 이동할 수 있습니다."},
        {"mirrored",
         [](auto& t) {
             t.publisher.publish([&](HostPublishedState& s) {
                 s.connectedDisplays = {
                     display(t.receiver, "Studio iPad", DisplayPresentationMode::mirrored)};
             });
         },
         Destination::receiverDisplay, Outcome::displayUnavailable, extendedOnly},
        {"virtual display gone", [](auto& t) { t.frames.clear(); }, Destination::macPrimaryDisplay,
         Outcome::displayUnavailable, extendedOnly},
        {"display frame unreadable", [](auto& t) { t.frames[t.receiver] = std::nullopt; },
         Destination::receiverDisplay, Outcome::displayUnavailable,
         "확장 화면의 실제 위치를 확인하지 못했습니다."},
        {"empty display frame",
         [](auto& t) {
             // Has a position but zero width, and is refused with the same text as a frame that
             // cannot be read.
             t.frames[t.receiver] = GlobalDisplayFrame{1280, 0, 0, 768};
         },
         Destination::receiverDisplay, Outcome::displayUnavailable,
         "확장 화면의 실제 위치를 확인하지 못했습니다."},
        {"a virtual display is the main one", [](auto& t) { t.virtualIsMain = true; },
         Destination::macPrimaryDisplay, Outcome::displayUnavailable,
         HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description()},
        {"main monitor unreadable", [](auto& t) { t.mainFrame = std::nullopt; },
         Destination::macPrimaryDisplay, Outcome::displayUnavailable,
         "컴퓨터 기본 모니터의 실제 위치를 확인하지 못했습니다."},
    };
    for (const Case& c : cases) {
        // Undoes what the previous case changed. A new case that edits another field, such as
        // physicalFrame, needs that field reset here as well.
        publisher.publish([&](HostPublishedState& s) {
            s.accessibilityAuthorized = true;
            s.connectedDisplays = {display(receiver, "Studio iPad")};
        });
        activated = {receiver};
        frames = {{receiver, kReceiverFrame}};
        virtualIsMain = false;
        mainFrame = kMain;
        directory->reachable = true;
        directory->requests.clear();
        directory->windows.clear();
        // Lies wholly on the receiver's display and is made active, so there is a window to move
        // in either direction and a refusal cannot come from the lack of one.
        add(1, kEditor, 1400, 100, 400, 300);
        directory->active = 1;
        c.edit(*this);
        EXPECT_EQ(transfer(c.destination), c.outcome) << c.what;
        EXPECT_EQ(status(), c.text) << c.what;
        EXPECT_TRUE(directory->requests.empty()) << c.what;
    }
    // The first-frame rule is only for windows going onto the receiver.
    activated.clear();
    publisher.publish(
        [&](HostPublishedState& s) { s.connectedDisplays = {display(receiver, "Studio iPad")}; });
    frames = {{receiver, kReceiverFrame}};
    // The last case spoiled only this field. Window 1 is still on the receiver's display and
    // active, so with the monitor readable again the way back succeeds even though no first frame
    // is confirmed.
    mainFrame = kMain;
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::moved);
    EXPECT_EQ(status(), "Editor의 창을 컴퓨터 기본 모니터로 옮겼습니다.");
    EXPECT_TRUE(centredOn(1, kMain));
}

// A Wayland desktop lets no client move another's windows: with input
// control granted, every move names the permission it lacks.
TEST_F(WindowTransferTest, WithoutAWindowDirectoryEveryMoveNamesTheMissingPermission) {
    const std::string lacking = describe(FocusedWindowTransferErrorCase::permissionRequired);
    // Replaces the fixture's controller but reports to the same publisher, so status() goes on
    // reading its texts.
    controller = makeController(nullptr);
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::accessibilityPermissionRequired);
    // Written out in full here, while the checks below build the same sentence from kPrefix and
    // describe(). A change of wording therefore has to be made in this literal too.
    EXPECT_EQ(status(),
              "활성 창을 옮기지 못했습니다: 입력 제어 권한이 없어 다른 앱의 창을 이동할 수 "
              "없습니다.");
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::accessibilityPermissionRequired);
    EXPECT_EQ(status(), kPrefix + lacking);
    EXPECT_FALSE(controller->pullFocusedWindow(receiver, kEditor));
    EXPECT_EQ(status(), kPrefix + lacking);
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창을 회수하지 못했습니다: " + lacking);
    controller->recallWindowsFromDisplay(receiver);  // quietly nothing
    EXPECT_EQ(status(), "창을 회수하지 못했습니다: " + lacking);
    // Without input control the first refusal still comes first.
    publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = false; });
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::accessibilityPermissionRequired);
    EXPECT_EQ(status(), "창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다.");
}

TEST_F(WindowTransferTest, TheWindowWorkedInLastMovesWhenTheHostIsFrontmost) {
    add(1, kHost, 100, 100, 500, 400, "Quorvel");
    add(2, kEditor, 200, 150, 600, 400);
    add(3, kViewer, 300, 150, 300, 200, "Viewer");
    // The order is the point: the editor is activated first and the host after it, so the host is
    // frontmost while the editor is the one to be remembered.
    directory->userActivates(2);
    directory->userActivates(1);  // the host's own: never remembered
    // Runs the work waiting on the actor before the remembered process is read.
    actor.runUntilIdle();
    EXPECT_EQ(controller->lastWindowTransferApplicationProcessIdentifier(), kEditor);

    // The active window belongs to the host, so the choice falls to the remembered editor and its
    // window 2.
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::moved);
    EXPECT_EQ(status(), "Editor의 활성 창을 Studio iPad 화면으로 옮겼습니다.");
    EXPECT_TRUE(centredOn(2, kReceiverFrame));
    EXPECT_TRUE(centredOn(1, kMain)) << "the host's window stays";

    // The editor quits: the frontmost application, the host, is refused.
    directory->deadProcesses = {kEditor};
    // Removes window 2, the second one added. With its process listed as dead too, the remembered
    // editor no longer counts as a candidate and only the host is left.
    directory->windows.erase(directory->windows.begin() + 1);
    directory->active = 1;
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::sourceWindowUnavailable);
    EXPECT_EQ(status(),
              kPrefix + describe(FocusedWindowTransferErrorCase::hostApplicationIsFrontmost));

    // No active window at all.
    directory->active.reset();
    // The editor is still dead, so neither a frontmost nor a remembered application is available,
    // and the reason changes from the host being in front to there being no application at all.
    EXPECT_EQ(transfer(Destination::receiverDisplay), Outcome::sourceWindowUnavailable);
    EXPECT_EQ(status(), kPrefix + describe(FocusedWindowTransferErrorCase::noFrontmostApplication));
}

TEST_F(WindowTransferTest, ActivationsRememberOnlyOrdinaryApplications) {
    add(1, kEditor, 100, 100, 500, 400);
    // Has a process number of its own that would otherwise be acceptable, so only its kind can
    // keep it from being remembered. The kind is set before the next add, while the reference is
    // still good.
    Window& panel = add(2, 3003, 0, 0, 1280, 30);
    panel.kind = WindowDirectory::Kind::other;
    add(3, 0, 100, 100, 500, 400);
    add(4, -1, 100, 100, 500, 400);
    add(5, kHost, 100, 100, 500, 400);
    // The editor comes first on purpose: if one of the four later activations were accepted, it
    // would replace the editor and the check would fail.
    for (std::uint32_t window : {1u, 2u, 3u, 4u, 5u}) directory->userActivates(window);
    actor.runUntilIdle();
    EXPECT_EQ(controller->lastWindowTransferApplicationProcessIdentifier(), kEditor);

    // Frontmost first, then the remembered one, never twice, never the host.
    using WindowTransferProcessSelection::candidateProcessIdentifiers;
    // The arguments are the frontmost process, the remembered one and the host. Here the host is
    // in front and drops out, leaving the editor.
    EXPECT_EQ(candidateProcessIdentifiers(kHost, kEditor, kHost),
              std::vector<std::int32_t>{kEditor});
    EXPECT_EQ(candidateProcessIdentifiers(kViewer, kViewer, kHost),
              std::vector<std::int32_t>{kViewer});
    EXPECT_EQ(candidateProcessIdentifiers(kViewer, kEditor, kHost),
              (std::vector<std::int32_t>{kViewer, kEditor}));
    // Zero and negative numbers are no processes, so both arguments drop out and the list is empty
    // rather than holding a placeholder.
    EXPECT_TRUE(candidateProcessIdentifiers(0, -1, kHost).empty());
    EXPECT_TRUE(candidateProcessIdentifiers(kHost, std::nullopt, kHost).empty());
}

// How one window answers, and what the move then makes of it.
TEST_F(WindowTransferTest, EachMoveEndsInThePartsResultWhateverTheWindowManagerDoes) {
    // The script runs after the window has been added, so it can change both the window's state
    // and how it answers requests. The width and height are those of the outer frame.
    struct Case {
        const char* what;
        std::function<void(Window&)> script;
        double width, height;
        Outcome outcome;
        std::string text;  // empty: moved
    };
    const std::string verification =
        kPrefix + describe(FocusedWindowTransferErrorCase::moveVerificationFailed);
    // The outcome follows from where the window ends up, not from each request being granted. A
    // window that keeps 2000 x 1500 or refuses the resize still counts as moved once its centre is
    // on the display, while one that accepts the move and then goes back does not.
    const Case cases[] = {
        {"answers at once", [](Window&) {}, 400, 300, Outcome::moved, ""},
        {"answers late, within the wait", [](Window& w) { w.answers.delay = 100ms; }, 400, 300,
         Outcome::moved, ""},
        {"answers after the wait", [](Window& w) { w.answers.delay = 400ms; }, 400, 300,
         Outcome::moveFailed, verification},
        {"never answers", [](Window& w) { w.answers.neverAnswers = true; }, 400, 300,
         Outcome::moveFailed, verification},
        {"the client moves back", [](Window& w) { w.answers.movesBack = true; }, 400, 300,
         Outcome::moveFailed, verification},
        {"size hints keep the size", [](Window& w) { w.answers.keepsSize = true; }, 2000, 1500,
         Outcome::moved, ""},
        {"resize refused", [](Window& w) { w.answers.resizeError = 8; }, 2000, 1500, Outcome::moved,
         ""},
        {"destroyed mid-move",
         [](Window& w) {
             // A refused resize alone is tolerated, as the case before shows. It is the refused
             // move that ends the attempt, and its code is the number in the text.
             w.answers.resizeError = 3;
             w.answers.moveError = 3;
         },
         2000, 1500, Outcome::moveFailed, kPrefix + "활성 창 위치 변경이 거부되었습니다(AX 3)."},
        {"maximized", [](Window& w) { w.states.maximized = true; }, 1280, 800, Outcome::moved, ""},
        {"stays maximized",
         [](Window& w) {
             // The state stays on and the window returns to its place, so the check of the final
             // position fails although requests were made.
             w.states.fullscreen = true;
             w.answers.keepsStates = true;
             w.answers.movesBack = true;
         },
         1280, 800, Outcome::moveFailed, verification},
        {"40000 x 40000", [](Window&) {}, 40000, 40000, Outcome::moved, ""},
        {"0 x 0",
         [](Window& w) {
             // The top extent has to go as well, or the title bar would still give the window an
             // outer height of 20.
             w.frame->width = 0;
             w.frame->height = 0;
             w.frame->top = 0;
         },
         100, 100, Outcome::sourceWindowUnavailable,
         kPrefix + describe(FocusedWindowTransferErrorCase::focusedWindowUnavailable)},
        {"malformed extents read as none", [](Window& w) { w.frame->top = 0; }, 400, 300,
         Outcome::moved, ""},
    };
    std::uint32_t id = 100;  // each case its own window: a late answer stays late
    for (const Case& c : cases) {
        directory->windows.clear();
        directory->requests.clear();
        ++id;
        Window& window = add(id, kEditor, 100, 100, c.width, c.height);
        c.script(window);
        directory->active = id;
        // Read anew for each case, because the virtual clock keeps running from one case to the
        // next.
        const std::uint64_t start = clock.uptimeNanoseconds();
        EXPECT_EQ(transfer(Destination::receiverDisplay), c.outcome) << c.what;
        if (c.text.empty()) {
            EXPECT_EQ(status(), "Editor의 활성 창을 Studio iPad 화면으로 옮겼습니다.") << c.what;
            // Checked only after a success; a failed case may leave its window anywhere.
            EXPECT_TRUE(centredOn(id, kReceiverFrame)) << c.what;
        } else {
            EXPECT_EQ(status(), c.text) << c.what;
        }
        EXPECT_LE(elapsedMilliseconds(start), 1500u) << c.what << ": the cap holds";
    }
}

TEST_F(WindowTransferTest, TheMoveWritesOnlyWhatItMustInItsOrder) {
    // Fits already: only a position write, then the raise.
    add(1, kEditor, 100, 100, 400, 300);
    // Made active directly, without userActivates, so the move rests on the frontmost window and
    // not on a remembered application.
    directory->active = 1;
    ASSERT_EQ(transfer(Destination::receiverDisplay), Outcome::moved);
    // The window is centred on the receiver's display: x is 1280 + (1024 - 400) / 2 = 1592 and y
    // is (768 - 300) / 2 = 234. These are coordinates of the outer frame, title bar included.
    EXPECT_EQ(directory->requests, (std::vector<std::string>{"move 1 1592,234", "activate 1"}));

    // Too large and maximized: the state goes first, then the size (of the
    // client area, without the title bar), then the place.
    directory->windows.clear();
    directory->requests.clear();
    Window& large = add(2, kEditor, 0, 0, 1280, 800);
    large.states.maximized = true;
    directory->active = 2;
    ASSERT_EQ(transfer(Destination::receiverDisplay), Outcome::moved);
    // 1280 x 800 becomes 960 x 600, three quarters of both sides, which leaves 32 points to the
    // left and right. The resize asks for 580 because the 20-point title bar is not part of the
    // client area. The place is x 1280 + (1024 - 960) / 2 = 1312 and y (768 - 600) / 2 = 84.
    EXPECT_EQ(directory->requests, (std::vector<std::string>{"unmaximize 2", "resize 2 960x580",
                                                             "move 2 1312,84", "activate 2"}));
    EXPECT_EQ(frameOf(2), (PlacementRectangle{1312, 84, 960, 600}));
}

TEST_F(WindowTransferTest, BackToTheMainMonitorTakesTheWindowThatBestBelongsThere) {
    // The frontmost application's window with a tenth on the display and its
    // centre elsewhere beats another's lying wholly on it (10.1 against 3).
    add(1, kViewer, 1400, 100, 400, 300, "Viewer");
    // Spans x 380 to 1380, so 100 of its 1000 points lie past the edge at 1280. Its centre, at
    // 880, is on the main monitor.
    add(2, kEditor, 380, 100, 1000, 300);
    directory->active = 2;
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::moved);
    EXPECT_EQ(status(), "Editor의 창을 컴퓨터 기본 모니터로 옮겼습니다.");
    // The viewer's window must be left alone: one request brings back one window.
    EXPECT_TRUE(centredOn(1, kReceiverFrame));

    // Without the bonus the one wholly on it wins.
    directory->windows.clear();
    add(1, kViewer, 1400, 100, 400, 300, "Viewer");
    add(2, kEditor, 380, 100, 1000, 300);
    // The same two windows as before, but none active, so the editor loses its advantage as the
    // frontmost application.
    directory->active.reset();
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::moved);
    EXPECT_EQ(status(), "Viewer의 창을 컴퓨터 기본 모니터로 옮겼습니다.");

    directory->windows.clear();
    // Lies only on the main monitor, so nothing on the receiver's display could be brought back.
    add(1, kViewer, 100, 100, 400, 300, "Viewer");
    EXPECT_EQ(transfer(Destination::macPrimaryDisplay), Outcome::sourceWindowUnavailable);
    EXPECT_EQ(status(),
              kPrefix + describe(FocusedWindowTransferErrorCase::sourceWindowUnavailable));
}

TEST_F(WindowTransferTest, PullRefusesInItsOrderAndNeverFallsBack) {
    add(1, kEditor, 100, 100, 400, 300);
    add(2, kHost, 100, 100, 400, 300, "Quorvel");
    // The host is in front while an editor window stands ready to be moved. Both refusals below
    // must leave that window alone.
    directory->active = 2;
    // The viewer has no window here and counts as ended. A pull that names a process is for that
    // process only, so the editor is not taken in its place.
    EXPECT_FALSE(controller->pullFocusedWindow(receiver, kViewer));
    EXPECT_EQ(status(), "이동할 컴퓨터 앱이 이미 종료되었습니다. 다시 활성화한 뒤 시도하세요.");
    EXPECT_FALSE(controller->pullFocusedWindow(receiver, std::nullopt));
    EXPECT_EQ(status(),
              kPrefix + describe(FocusedWindowTransferErrorCase::hostApplicationIsFrontmost));
    EXPECT_TRUE(directory->requests.empty());

    // Naming the editor is enough: the pull succeeds although the host's window is the active one.
    EXPECT_TRUE(controller->pullFocusedWindow(receiver, kEditor));
    EXPECT_EQ(status(), "Editor의 활성 창을 Studio iPad 화면으로 옮겼습니다.");

    activated.clear();
    EXPECT_FALSE(controller->pullFocusedWindow(receiver, kEditor));
    EXPECT_EQ(status(), "iPad의 첫 화면 표시가 확인된 뒤 창을 가져올 수 있습니다.");
    // Restored so that the next refusal can come only from the missing virtual display.
    activated.insert(receiver);
    frames.clear();
    EXPECT_FALSE(controller->pullFocusedWindow(receiver, kEditor));
    EXPECT_EQ(status(), "독립 확장 화면으로 연결된 기기에서만 창을 가져올 수 있습니다.");
}

TEST_F(WindowTransferTest, RecallCascadesEveryWindowOnTheExtendedDisplays) {
    // Two extended receivers and a mirroring one whose frame holds a window
    // that must stay.
    const DeviceID second{Uuid::random()};
    const DeviceID mirror{Uuid::random()};
    // Placed below the main monitor, from y 800 on, and the mirrored one to its left, so no two
    // frames overlap and each window's place is unambiguous.
    frames[second] = GlobalDisplayFrame{0, 800, 1024, 768};
    frames[mirror] = GlobalDisplayFrame{-1024, 0, 1024, 768};
    publisher.publish([&](HostPublishedState& s) {
        s.connectedDisplays = {display(receiver, "Studio iPad"), display(second, "iPhone"),
                               display(mirror, "Mirror", DisplayPresentationMode::mirrored)};
    });
    // The windows stand at x 1310 to 1360, all wholly on the first receiver's display.
    for (std::uint32_t id = 1; id <= 6; ++id) add(id, kEditor, 1300 + id * 10, 50, 400, 300);
    add(7, kViewer, 100, 900, 400, 300, "Viewer");   // wholly on the second display
    // Covers y 500 to 950, so 150 of its 450 points are past the edge at 800. Its centre, at 725,
    // is above it, and the window must stay.
    add(8, kViewer, 100, 500, 400, 450, "Viewer");   // a third on it, centred on the main
    add(9, kViewer, -900, 100, 400, 300, "Viewer");  // on the mirrored display
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "보조 화면의 창 7개를 컴퓨터 기본 화면으로 회수했습니다.");
    std::vector<std::string> moves;
    // Other requests are logged between the moves, so only the moves are picked out for
    // comparison.
    for (const std::string& request : directory->requests)
        if (request.starts_with("move ")) moves.push_back(request);
    // The first place is the centre of the main monitor: (1280 - 400) / 2 = 440 and (800 - 300) /
    // 2 = 250. Each further window goes 28 points right and down, up to 580,390 for the sixth, and
    // the seventh starts over. The count runs on across both receivers' displays.
    EXPECT_EQ(moves, (std::vector<std::string>{"move 1 440,250", "move 2 468,278", "move 3 496,306",
                                               "move 4 524,334", "move 5 552,362", "move 6 580,390",
                                               "move 7 440,250"}))
        << "cascade 0 to 6, the seventh at the first's offset";
    EXPECT_EQ(frameOf(8).y, 500);
    EXPECT_EQ(frameOf(9).x, -900);

    // One refuses: it still uses up its place in the cascade.
    for (std::uint32_t id = 1; id <= 7; ++id) {
        // Puts all seven back on the first receiver's display, including window 7, which came from
        // the second.
        directory->find(id)->frame->x = 1400;
        directory->find(id)->frame->y = 100;
    }
    directory->find(2)->answers.moveError = 10;
    directory->requests.clear();
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창 6개를 회수했고, 이동을 거부한 창 1개는 그대로 두었습니다.");
    // Had the refusing window 2 not used up its place, window 7 would have been the sixth and gone
    // to 580,390. The index is the last but one because one more request follows the final move.
    EXPECT_EQ(directory->requests[directory->requests.size() - 2], "move 7 440,250");

    // The six others are home by now, so only window 2 is found, and it still refuses.
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창 0개를 회수했고, 이동을 거부한 창 1개는 그대로 두었습니다.");
    directory->find(2)->answers.moveError.reset();
    // With the refusal lifted, this call brings window 2 home. The next one finds nothing left and
    // reports that instead of a count of zero.
    controller->recallAllWindowsFromReceiverDisplays();
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창을 회수하지 못했습니다: " +
                            describe(FocusedWindowTransferErrorCase::sourceWindowUnavailable));
}

TEST_F(WindowTransferTest, RecallStopsAtItsCapAndCountsWhatItDidNotReach) {
    for (std::uint32_t id = 1; id <= 10; ++id) {
        // Ten windows are more than the time allows: at 250 ms for each silent window, the 1.5 s
        // are used up after six.
        Window& window = add(id, kEditor, 1400, 100, 400, 300);
        window.answers.neverAnswers = true;
    }
    const std::uint64_t start = clock.uptimeNanoseconds();
    controller->recallAllWindowsFromReceiverDisplays();
    // The four windows that were never tried are counted with the six that did not answer, so the
    // total still accounts for all ten.
    EXPECT_EQ(status(), "창 0개를 회수했고, 이동을 거부한 창 10개는 그대로 두었습니다.");
    EXPECT_LE(elapsedMilliseconds(start), 1500u);
    std::size_t attempted = 0;
    for (const std::string& request : directory->requests) attempted += request.starts_with("move");
    EXPECT_EQ(attempted, 6u) << "250 ms each until 1.5 s are gone";

    // The refusals before any window is looked at.
    publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = false; });
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창을 회수하려면 컴퓨터의 입력 제어 권한이 필요합니다.");
    publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = true; });
    // The ten windows are still on the receiver's display, so only the missing physical monitor
    // can cause this refusal.
    physicalFrame.reset();
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description());
    // physicalFrame is still empty here, so the new text also shows that the lack of an extended
    // display is reported ahead of the lack of a physical monitor.
    frames.clear();
    controller->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(status(), "창을 회수할 독립 확장 화면이 없습니다.");
}

// A receiver going away takes none of the windows it showed with it.
TEST_F(WindowTransferTest, AReceiverGoingAwaySendsItsWindowsHomeQuietly) {
    const DeviceID other{Uuid::random()};
    frames[other] = GlobalDisplayFrame{0, 800, 1024, 768};
    add(1, kEditor, 1400, 100, 400, 300);
    add(2, kViewer, 100, 900, 400, 300, "Viewer");  // on the other receiver
    // Sets a text that the recall must not overwrite, even though it does move a window.
    publisher.publish([](HostPublishedState& s) { s.statusMessage = "기기 연결을 해제했습니다."; });
    controller->recallWindowsFromDisplay(receiver);
    EXPECT_TRUE(centredOn(1, kMain));
    EXPECT_EQ(frameOf(2).y, 900) << "only the display that goes";
    EXPECT_EQ(status(), "기기 연결을 해제했습니다.") << "the cleanup's own text stays";

    // Nothing to recall, or no right to: nothing happens, nothing is said.
    controller->recallWindowsFromDisplay(receiver);
    directory->requests.clear();
    // Puts the window back on the receiver's display so that there is something to recall, and
    // only the withdrawn permission can hold it there.
    directory->find(1)->frame->x = 1400;
    publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = false; });
    controller->recallWindowsFromDisplay(receiver);
    EXPECT_TRUE(directory->requests.empty());
    EXPECT_EQ(status(), "기기 연결을 해제했습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
