// The uinput poster's input_event stream, read back from a pipe in place of
// the device; and the real device where this machine lets a test make one.
#include "hostkit/input/uinput_input_event_poster.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/input/input_injector.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = RemoteInputEvent;

// One input_event without its timestamp, which differs from run to run. The defaulted equality
// compares type, code and value, so a whole stream can be checked against a literal vector.
struct Record {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    bool operator==(const Record&) const = default;
};
// GoogleTest finds this by argument lookup and prints a failed comparison as readable triples
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.type << ", " << r.code << ", " << r.value << "}";
}

// Ends each report: a reader of the device takes the records up to it as one change. The expected
// streams list it so that the grouping is checked along with the values.
constexpr Record kSyn{EV_SYN, SYN_REPORT, 0};

// Drains the pipe. The descriptor must be non-blocking: on an empty pipe read then returns -1 and
// ends the loop, where a blocking one would hang as long as a writer is open. What was read is
// gone, so the next call sees only later records.
std::vector<Record> readRecords(int descriptor) {
    std::vector<Record> records;
    input_event event{};
    while (::read(descriptor, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
        records.push_back({event.type, event.code, event.value});
    }
    return records;
}

// A poster whose device is the write end of a pipe, with an injector in front of it. Tests inject
// remote events at one side and read the kernel records at the other. The rig closes only the read
// end; the write end is handed to the poster.
struct PipeRig {
    int ends[2] = {-1, -1};
    std::shared_ptr<UinputInputEventPoster> poster;
    std::shared_ptr<InputInjector> injector;
    DisplayLayout layout;
    const DeviceID receiver = DeviceID::random();

    // Points are counted from the main display's corner, so this desktop spans x from -100 to
    // 3419. The receiver's display starts at 1820 and is 1600 wide, which makes 3419 its last
    // column and also the desktop's.
    PipeRig() {
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        // A 3520 x 1000 desktop whose main display starts 100 pixels in.
        poster = std::make_shared<UinputInputEventPoster>(
            ends[1], UinputInputEventPoster::Area{3520, 1000, 100, 0}, false);
        // The task runner is not kept, so no test can drive it: what a test reads back was posted
        // during the inject call itself.
        injector = InputInjector::create(poster, std::make_shared<ManualTaskRunner>());
        DisplayNode node;
        node.id = receiver;
        node.origin = {1820, 0};
        node.size = {1600, 1000};
        layout.displays = {node};
    }
    ~PipeRig() { ::close(ends[0]); }
    // The display frames stay empty, so positions have to come from the rig's layout, which a test
    // may change before injecting.
    void inject(const E& event) { injector->inject(event, receiver, layout, {}); }
    std::vector<Record> read() {
        std::vector<Record> records;
        input_event event{};
        while (::read(ends[0], &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
            records.push_back({event.type, event.code, event.value});
        }
        return records;
    }
};

// Each read empties the pipe, so every expectation covers just the events injected since the one
// before it.
TEST(UinputInputEventPoster, WritesAbsoluteMotionButtonsWheelsAndKeys) {
    PipeRig rig;
    // (1, 1) is the far corner of the receiver: x = 1820 + 1600 - 1 = 3419, y = 1000 - 1 = 999.
    // With the 100 pixels left of the main display, x becomes 3519, the last of 3520 columns.
    rig.inject(E{E::PointerMove{rig.receiver, 1, 1}});
    // The last pixel of the desktop is the end of the axes' fixed range.
    EXPECT_EQ(rig.read(),
              (std::vector<Record>{{EV_ABS, ABS_X, UinputInputEventPoster::absoluteRange},
                                   {EV_ABS, ABS_Y, UinputInputEventPoster::absoluteRange},
                                   kSyn}));
    // No server to ask: the pointer is where the last move put it.
    EXPECT_EQ(rig.poster->pointerLocation(), (GlobalPoint{3419, 999}));

    // Press and release are separate reports, each with its own end marker; merged into one, a
    // reader could miss the click.
    rig.inject(E{E::Button{PointerButton::right, InputPhase::began, 1}});
    rig.inject(E{E::Button{PointerButton::right, InputPhase::ended, 1}});
    EXPECT_EQ(rig.read(),
              (std::vector<Record>{{EV_KEY, BTN_RIGHT, 1}, kSyn, {EV_KEY, BTN_RIGHT, 0}, kSyn}));

    // +deltaY scrolls up, +deltaX left: the kernel's horizontal wheel grows rightwards.
    rig.inject(E{E::Scroll{2, -3, false, RemoteScrollPhase::changed}});
    // A notch is 120 high-resolution units, so -3 gives -360. The horizontal sign flips: +2 to the
    // left becomes -2 and -240. All four records share one report.
    EXPECT_EQ(rig.read(), (std::vector<Record>{{EV_REL, REL_WHEEL, -3},
                                               {EV_REL, REL_WHEEL_HI_RES, -360},
                                               {EV_REL, REL_HWHEEL, -2},
                                               {EV_REL, REL_HWHEEL_HI_RES, -240},
                                               kSyn}));

    // 0x0B is the USB HID usage of H. The stroke brings its own shift: pressed before the key,
    // released after it, each step in its own report.
    rig.inject(E{E::KeyStroke{0x0B, ModifierKeys::shift}});
    EXPECT_EQ(rig.read(), (std::vector<Record>{{EV_KEY, KEY_LEFTSHIFT, 1},
                                               kSyn,
                                               {EV_KEY, KEY_H, 1},
                                               kSyn,
                                               {EV_KEY, KEY_H, 0},
                                               kSyn,
                                               {EV_KEY, KEY_LEFTSHIFT, 0},
                                               kSyn}));
    // A modifier the device itself holds is not pressed again.
    rig.inject(E{E::Key{0xE1, true, {}}});
    // 0xE1 is the HID usage of left shift, so shift is already down. The stroke must add only the
    // two H records; the shift release at the end of the stream comes from releaseAllHeldInputs.
    rig.inject(E{E::KeyStroke{0x0B, ModifierKeys::shift}});
    rig.injector->releaseAllHeldInputs();
    EXPECT_EQ(rig.read(), (std::vector<Record>{{EV_KEY, KEY_LEFTSHIFT, 1},
                                               kSyn,
                                               {EV_KEY, KEY_H, 1},
                                               kSyn,
                                               {EV_KEY, KEY_H, 0},
                                               kSyn,
                                               {EV_KEY, KEY_LEFTSHIFT, 0},
                                               kSyn}));
}

// Absolute and relative motion go to separate descriptors, so two pipes show which of them a call
// wrote to.
TEST(UinputInputEventPoster, MovesFollowTheDesktopAndTrackpadMotionGoesRelative) {
    int relative[2] = {-1, -1};
    ASSERT_EQ(::pipe2(relative, O_CLOEXEC | O_NONBLOCK), 0);
    int absolute[2] = {-1, -1};
    ASSERT_EQ(::pipe2(absolute, O_CLOEXEC | O_NONBLOCK), 0);
    UinputInputEventPoster poster(absolute[1], {1920, 1080, 0, 0}, false, relative[1]);
    ASSERT_TRUE(poster.postsRelativeMotion());
    constexpr std::int32_t range = UinputInputEventPoster::absoluteRange;
    // (1919, 1079) is the last pixel of a 1920 x 1080 desktop, so both axes reach the end of their
    // range.
    ASSERT_TRUE(poster.movePointer({1919, 1079}));
    EXPECT_EQ(readRecords(absolute[0]),
              (std::vector<Record>{{EV_ABS, ABS_X, range}, {EV_ABS, ABS_Y, range}, kSyn}));
    // A display came right of the main one: the desktop is twice as wide,
    // and the same point is half the range across.
    poster.setArea({3840, 1080, 0, 0});
    // The divisor is the width less one: 1919 / 3839 of the range, a little under half. The height
    // did not change, so y stays at the end.
    ASSERT_TRUE(poster.movePointer({1919, 1079}));
    EXPECT_EQ(readRecords(absolute[0]),
              (std::vector<Record>{
                  {EV_ABS, ABS_X, static_cast<std::int32_t>(std::lround(1919.0 * range / 3839))},
                  {EV_ABS, ABS_Y, range},
                  kSyn}));
    // Gives the poster a known location and empties the absolute pipe, so that the checks below
    // show the relative moves alone.
    EXPECT_TRUE(poster.movePointer({3000, 10}));
    readRecords(absolute[0]);

    // Trackpad motion goes as a mouse's, in whole pixels; the rest waits.
    ASSERT_TRUE(poster.movePointerBy({}, 2.5, -1.25));
    // The fractions carry over. In x, 2.5 sends 2 and keeps 0.5; adding 0.75 makes 1.25, which
    // sends 1. In y, -1.25 sends -1 and keeps -0.25; adding -0.75 makes -1, sent whole.
    ASSERT_TRUE(poster.movePointerBy({}, 0.75, -0.75));
    EXPECT_EQ(readRecords(relative[0]), (std::vector<Record>{{EV_REL, REL_X, 2},
                                                             {EV_REL, REL_Y, -1},
                                                             kSyn,
                                                             {EV_REL, REL_X, 1},
                                                             {EV_REL, REL_Y, -1},
                                                             kSyn}));
    EXPECT_TRUE(readRecords(absolute[0]).empty());
    EXPECT_FALSE(poster.pointerLocation()) << "where it went is the server's to say";

    // Through the injector: a relative move of a receiver is the mouse's.
    auto shared = std::make_shared<UinputInputEventPoster>(
        ::dup(absolute[1]), UinputInputEventPoster::Area{1920, 1080, 0, 0}, false,
        ::dup(relative[1]));
    // The second poster writes into the same pipes through duplicated descriptors. It has its own
    // remainder, so the quarter pixel left in the first poster does not reach it.
    auto injector = InputInjector::create(shared, std::make_shared<ManualTaskRunner>());
    // The layout is empty and the receiver unknown to it: a relative move needs neither.
    injector->inject(E{E::RelativePointerMove{5, 3}}, DeviceID::random(), {}, {});
    EXPECT_EQ(readRecords(relative[0]),
              (std::vector<Record>{{EV_REL, REL_X, 5}, {EV_REL, REL_Y, 3}, kSyn}));
    for (int end : {relative[0], absolute[0]}) ::close(end);
}

TEST(UinputInputEventPoster, RefusesWhatTheDeviceCannotTake) {
    PipeRig rig;
    // Left of the desktop.
    rig.layout.displays[0].origin = {-1000, 0};
    // The desktop's left edge is at -100, so x = -1000 lies 900 pixels outside it. The injector
    // must throw rather than clamp, and the pipe must stay empty afterwards.
    try {
        rig.inject(E{E::PointerMove{rig.receiver, 0, 0}});
        ADD_FAILURE();
    } catch (const InputInjectionError& error) {
        EXPECT_EQ(error.errorCase(), InputInjectionErrorCase::eventCreationFailed);
    }
    EXPECT_TRUE(rig.read().empty());
    EXPECT_FALSE(rig.poster->canPostKey(KEY_SYSRQ));
    EXPECT_TRUE(rig.poster->canPostKey(KEY_KPENTER));
    // Pins the size of the declared key set; adding or removing a key means changing this number
    // too.
    EXPECT_EQ(UinputInputEventPoster::declaredKeys().size(), 101u);
    // A device that went away takes nothing more (the pipe says so with
    // EPIPE, not a signal).
    std::signal(SIGPIPE, SIG_IGN);
    ::close(rig.ends[0]);
    // The rig's destructor closes ends[0] again, so it needs a valid descriptor there, not a
    // number already closed.
    rig.ends[0] = ::open("/dev/null", O_RDONLY);
    // With no reader left the write fails. The order matters: it is this failed post that makes
    // isUsable turn false.
    EXPECT_FALSE(rig.poster->postKey(KEY_A, true));
    EXPECT_FALSE(rig.poster->isUsable());
}

TEST(UinputInputEventPoster, MakesARealDeviceWhereTheKernelLetsIt) {
    if (!UinputInputEventPoster::isWritable()) {
        GTEST_SKIP() << "/dev/uinput is not writable here (no uinput module, or no access): "
                        "the real device cannot be made";
    }
    auto sources = std::make_shared<InjectedInputSources>();
    auto opened = UinputInputEventPoster::open({1920, 1080, 0, 0}, sources);
    // The variant holds either the poster or an error code. The message is evaluated only when the
    // assertion fails, which is when the error code is there to get.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<UinputInputEventPoster>>(opened))
        << std::get<std::error_code>(opened).message();
    auto poster = std::get<std::shared_ptr<UinputInputEventPoster>>(opened);
    EXPECT_TRUE(poster->isUsable());
    EXPECT_TRUE(poster->movePointer({10, 10}));
    // This is a real key on the machine running the test, so the release follows at once.
    EXPECT_TRUE(poster->postKey(KEY_A, true));
    EXPECT_TRUE(poster->postKey(KEY_A, false));
    // Opening the device has to enter its name in the shared sources, so that rules made from them
    // can tell injected input apart.
    EXPECT_EQ(sources->rules().deviceNames.count(std::string(UinputInputEventPoster::deviceName)),
              1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
