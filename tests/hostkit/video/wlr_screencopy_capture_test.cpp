// The screencopy capture under a private headless sway: the output's
// picture comes back as grim reads it, an unchanged output sends nothing, a
// change arrives by itself (the next one at the first grab after sway shows
// it), and buffers that do not fit what was asked or a
// compositor that goes away end the run with its error. The display
// fixture's pattern on a receiver's output reads back through the capture
// as through grim, frame after frame.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/wlr_screencopy_capture_backend.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_sway_session.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Each refused row breaks one rule and keeps the values the earlier rules look at valid, so the
// expected problem can be told apart from the others.
TEST(ScreencopyBufferCheck, RefusesWhatWasNotAsked) {
    const ScreencopyOutput asked{"HEADLESS-2", 1366, 1024};
    struct Case {
        const char* what;
        std::uint32_t format, width, height, stride;
        ScreencopyBufferProblem expected;
    };
    // The numbers sit close to the limits. A row of 1366 pixels needs 5464 bytes, so 5504 passes
    // as padding and 5463 is too short. A stride of 300000 over 1024 rows is 307200000 bytes,
    // above the 268435456 of 256 MiB. A stride of 0x80000000 is one more than an int holds, and
    // multiplied by 1024 in 32 bits it would wrap to 0.
    const Case cases[] = {
        {"BGRx of the mode", WL_SHM_FORMAT_XRGB8888, 1366, 1024, 1366 * 4,
         ScreencopyBufferProblem::none},
        {"BGRA with padded rows", WL_SHM_FORMAT_ARGB8888, 1366, 1024, 1376 * 4,
         ScreencopyBufferProblem::none},
        {"another format", WL_SHM_FORMAT_RGB565, 1366, 1024, 1366 * 2,
         ScreencopyBufferProblem::unsupportedFormat},
        {"narrower", WL_SHM_FORMAT_XRGB8888, 1365, 1024, 1366 * 4,
         ScreencopyBufferProblem::unaskedSize},
        {"taller", WL_SHM_FORMAT_XRGB8888, 1366, 1025, 1366 * 4,
         ScreencopyBufferProblem::unaskedSize},
        {"empty", WL_SHM_FORMAT_XRGB8888, 0, 0, 0, ScreencopyBufferProblem::unaskedSize},
        {"short stride", WL_SHM_FORMAT_XRGB8888, 1366, 1024, 1366 * 4 - 1,
         ScreencopyBufferProblem::shortStride},
        {"rows past 256 MiB", WL_SHM_FORMAT_XRGB8888, 1366, 1024, 300'000,
         ScreencopyBufferProblem::tooLarge},
        {"stride past int", WL_SHM_FORMAT_XRGB8888, 1366, 1024, 0x8000'0000u,
         ScreencopyBufferProblem::tooLarge},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkScreencopyBuffer(c.format, c.width, c.height, c.stride, asked), c.expected)
            << c.what;
    }
    EXPECT_EQ(
        checkScreencopyBuffer(WL_SHM_FORMAT_XRGB8888, 1366, 1024, 1366 * 4, {"HEADLESS-2", 0, 0}),
        ScreencopyBufferProblem::unaskedSize)
        << "an output without a mode";
}

struct SwayOutputMode {
    std::string name;
    int width = 0, height = 0;
};

// Asks sway for its outputs and takes the first. No reply or an empty list gives nothing; a
// missing name, width or height falls back to an empty string or 0, so callers check the width
// before they use it.
std::optional<SwayOutputMode> firstOutput(const std::string& socket) {
    SwayIpcClient client(socket);
    const auto reply = client.request(SwayIpcClient::MessageType::getOutputs);
    if (!reply || reply.json->empty()) return std::nullopt;
    const auto& output = reply.json->front();
    return SwayOutputMode{output.value("name", ""), output["current_mode"].value("width", 0),
                          output["current_mode"].value("height", 0)};
}

// Sets a solid background through sway's IPC. Sway answers with an array of results, and the first
// one's success flag is returned. True means that sway accepted the command, not that the colour
// is on the output yet, so callers poll for it.
bool paint(const std::string& socket, const std::string& output, const char* color) {
    SwayIpcClient client(socket);
    const auto reply = client.request(SwayIpcClient::MessageType::runCommand,
                                      "output " + output + " bg " + color + " solid_color");
    return reply && reply.json->is_array() && reply.json->front().value("success", false);
}

// BGRA at (x, y) as 0xRRGGBB.
std::uint32_t pixel(const Bytes& picture, const GrabbedPicture& size, int x, int y) {
    // Rows are stride bytes apart and the bytes lie blue, green, red, alpha. The bytes 10 30 c0
    // therefore read as 0xc03010, and the alpha is dropped.
    const std::uint8_t* p = picture.data() + static_cast<std::size_t>(y * size.stride + x * 4);
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// grim's reading of the output as BGRA rows, or nothing.
std::optional<Bytes> grimReading(const test::PrivateSwaySession& sway, const std::string& output,
                                 int width, int height) {
    // Every reading of a session goes to this same file, so one replaces the last and two must not
    // run at once.
    const auto file = sway.directory() / "grim.ppm";
    test::ChildProcess::Options options;
    // The -c option draws the cursor into the picture, -t ppm asks for uncompressed RGB that is
    // easy to parse, and -o limits the reading to the one output.
    options.arguments = {"grim", "-c", "-t", "ppm", "-o", output, file.string()};
    // The display is given as a full socket path, and the runtime directory is that path up to its
    // last slash.
    options.set = {
        "WAYLAND_DISPLAY=" + sway.waylandDisplay(),
        "XDG_RUNTIME_DIR=" + sway.waylandDisplay().substr(0, sway.waylandDisplay().rfind('/'))};
    test::ChildProcess grim(options);
    if (grim.wait(30s) != 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, depth = 0;
    in >> magic >> w >> h >> depth;
    // One whitespace byte separates the header from the pixels. Left in the stream, it would make
    // the data one byte too long and fail the size check below.
    in.get();
    // Only binary PPM with 8 bits a channel and the expected size is accepted, because the
    // conversion below assumes three bytes a pixel.
    if (magic != "P6" || w != width || h != height || depth != 255) return std::nullopt;
    const std::string rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rgb.size() != static_cast<std::size_t>(w * h * 3)) return std::nullopt;
    Bytes bgra(static_cast<std::size_t>(w * h * 4));
    // Turns three-byte RGB into four-byte BGRA. A PPM has no alpha, so 0xFF is filled in; the
    // tests compare whole buffers, alpha included.
    for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        bgra[j] = static_cast<std::uint8_t>(rgb[i + 2]);
        bgra[j + 1] = static_cast<std::uint8_t>(rgb[i + 1]);
        bgra[j + 2] = static_cast<std::uint8_t>(rgb[i]);
        bgra[j + 3] = 0xFF;
    }
    return bgra;
}

// Grabs until one returns a picture; false once `bound` has passed.
bool grabsWithin(DisplayCaptureRun& run, Bytes& picture, std::chrono::seconds bound) {
    // Grabs without forcing, so only a changed picture counts. An error from the run is not caught
    // here and reaches the test.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (run.grab(false, picture)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Grabs until one throws; its message, or nothing once `bound` has passed.
std::optional<std::string> failureWithin(DisplayCaptureRun& run, Bytes& picture,
                                         std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        try {
            // Forced and unforced grabs take turns, starting with a forced one, so an error that
            // shows in either kind is found.
            run.grab(i % 2 == 0, picture);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(ScreencopyCapture, ReadsTheOutputAsGrimDoesAndEndsWhenSwayGoes) {
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    const auto main = firstOutput(sway.swaySocket());
    ASSERT_TRUE(main);
    ASSERT_GT(main->width, 0);
    constexpr std::uint32_t kDisplay = 1;
    // The lookup answers from the mode read at the start and is never refreshed. The mode change
    // further down depends on that: the backend is still told the old size while sway already uses
    // the new one.
    WlrScreencopyCaptureBackend backend(
        sway.waylandDisplay(), [&](std::uint32_t displayID) -> std::optional<ScreencopyOutput> {
            if (displayID != kDisplay) return std::nullopt;
            return ScreencopyOutput{main->name, main->width, main->height};
        });
    EXPECT_EQ(backend.geometry(kDisplay),
              (CaptureDisplayGeometry{0, 0, main->width, main->height}));
    try {
        backend.open(7);
        ADD_FAILURE() << "an unknown display opened";
    } catch (const DisplayCaptureError& error) {
        EXPECT_EQ(error.errorCase(), DisplayCaptureErrorCase::displayNotFound);
    }

    auto run = backend.open(kDisplay);
    Bytes picture;
    const int cx = main->width / 2, cy = main->height / 2;
    // swaybg paints the background a moment after sway was told.
    ASSERT_TRUE(paint(sway.swaySocket(), main->name, "#c03010"));
    std::optional<GrabbedPicture> grabbed;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Forced, so every pass has to return a picture even when the output has not changed. That
        // also makes it safe to read the pixel straight away.
        grabbed = run->grab(true, picture);
        ASSERT_TRUE(grabbed);
        if (pixel(picture, *grabbed, cx, cy) == 0xc03010) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(pixel(picture, *grabbed, cx, cy), 0xc03010u) << "swaybg never painted";
    // Rows have to be packed, without padding, for the byte comparison with grim's reading below
    // to hold.
    EXPECT_EQ(std::tuple(grabbed->width, grabbed->height, grabbed->stride),
              std::tuple(main->width, main->height, main->width * 4));

    EXPECT_FALSE(run->grab(false, picture)) << "nothing changed since the last grab";

    ASSERT_TRUE(paint(sway.swaySocket(), main->name, "#2060e0"));
    std::optional<GrabbedPicture> changed;
    const auto second = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < second) {
        // Not forced this time: the new colour has to arrive as a change. Passes without a picture
        // are normal, and a picture that still shows the old colour does not end the loop.
        changed = run->grab(false, picture);
        if (changed && pixel(picture, *changed, cx, cy) == 0x2060e0) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(changed) << "the change never arrived";
    EXPECT_EQ(pixel(picture, *changed, cx, cy), 0x2060e0u);
    // The corner is checked as well as the middle, so a picture that was only partly updated does
    // not pass.
    EXPECT_EQ(pixel(picture, *changed, 0, 0), 0x2060e0u);

    // The background is a still, solid colour by now, so the picture grim reads a moment later
    // must match the grabbed one byte for byte.
    const auto oracle = grimReading(sway, main->name, main->width, main->height);
    ASSERT_TRUE(oracle) << "grim did not read the output";
    EXPECT_TRUE(*oracle == picture) << "the capture differs from grim's reading";

    // The grab that returned the change already asked for the next frame: once
    // sway shows another change, the first grab after it has a picture.
    ASSERT_TRUE(paint(sway.swaySocket(), main->name, "#30a050"));
    // Describes grim's packed rows, so that pixel() can read them like a grabbed picture.
    const GrabbedPicture whole{main->width, main->height, main->width * 4};
    const auto third = std::chrono::steady_clock::now() + 30s;
    std::optional<Bytes> shown;
    while (std::chrono::steady_clock::now() < third) {
        // The wait watches through grim and leaves the run alone. A grab in this loop could take
        // the very frame that the check below expects the run to hold.
        shown = grimReading(sway, main->name, main->width, main->height);
        if (shown && pixel(*shown, whole, cx, cy) == 0x30a050) break;
    }
    ASSERT_TRUE(shown && pixel(*shown, whole, cx, cy) == 0x30a050) << "sway never showed it";
    EXPECT_TRUE(grabsWithin(*run, picture, 30s)) << "the next frame was not asked for in time";
    EXPECT_EQ(pixel(picture, *changed, cx, cy), 0x30a050u);

    // A display the bridge made, found through what the bridge tells.
    {
        SwayVirtualDisplayBridge bridge(sway.swaySocket(), std::nullopt);
        const auto made = bridge.createDisplay(
            makeVirtualDisplayDescriptor({"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024}));
        ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none);
        // This backend asks the bridge about the display instead of using fixed values, so
        // releasing the display also changes what an open run is told.
        WlrScreencopyCaptureBackend shown(
            sway.waylandDisplay(), [&](std::uint32_t displayID) -> std::optional<ScreencopyOutput> {
                const auto output = bridge.shownOutput(displayID);
                if (!output) return std::nullopt;
                return ScreencopyOutput{output->name, output->pixelWidth, output->pixelHeight};
            });
        auto display = shown.open(made.displayID);
        Bytes pixels;
        // Forced, because nothing is known to have been drawn on the new output since the run
        // opened.
        const auto read = display->grab(true, pixels);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::tuple(read->width, read->height), std::tuple(1366, 1024));
        const auto name = bridge.outputName(made.displayID);
        ASSERT_TRUE(name);
        const auto judged = grimReading(sway, *name, 1366, 1024);
        ASSERT_TRUE(judged);
        EXPECT_TRUE(*judged == pixels) << "the display differs from grim's reading";

        // The run is still open when its display is released. Its next grab has to fail with the
        // capture's own error, even when forced, and not hand out the last picture.
        bridge.releaseDisplay(made.displayID);
        EXPECT_THROW(display->grab(true, pixels), DisplayCaptureError)
            << "a released display is no longer found";
    }

    // The output's mode changed behind the run: the buffer sway asks for is
    // not the size the run was told.
    ASSERT_TRUE(
        SwayIpcClient::commandsSucceeded(SwayIpcClient(sway.swaySocket())
                                             .request(SwayIpcClient::MessageType::runCommand,
                                                      "output " + main->name + " mode 1024x768")));
    // The new mode takes effect in its own time, and grabs before that may still succeed, so the
    // test grabs until one throws.
    const auto refusal = failureWithin(*run, picture, 30s);
    ASSERT_TRUE(refusal) << "a buffer of another size was taken";
    EXPECT_NE(refusal->find("another size"), std::string::npos) << *refusal;
    // The error is final: a run that has failed once throws on later grabs too, and a caller has
    // to open a new one.
    EXPECT_THROW(run->grab(false, picture), std::runtime_error) << "the run stays over";

    auto another = backend.open(kDisplay);
    sway.terminate();
    EXPECT_TRUE(failureWithin(*another, picture, 30s)) << "grabbing from a compositor that went";
}

// The fixture window paints at 60 Hz while the host grabs nothing, then
// stops, and so does sway: the grab that follows holds the last frame the
// output showed. A copy asked only when a grab came back would have caught
// the first frame after the last grab, and the next would have waited on the
// compositor: at 60 Hz that halves the frames a receiver gets.
TEST(ScreencopyCapture, HoldsTheLastFrameOfAWindowThatStops) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    const auto main = firstOutput(sway.swaySocket());
    ASSERT_TRUE(main);
    // The serial is part of the painted pattern. Checking it keeps anything else on the output
    // from being taken for a frame of this window.
    constexpr std::uint32_t kDisplay = 1, kSerial = 0x0312;
    WlrScreencopyCaptureBackend backend(
        sway.waylandDisplay(), [&](std::uint32_t displayID) -> std::optional<ScreencopyOutput> {
            if (displayID != kDisplay) return std::nullopt;
            return ScreencopyOutput{main->name, main->width, main->height};
        });
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, sway, main->name,
                                      kSerial);
    ASSERT_TRUE(window.started()) << window.errors();
    const auto w = static_cast<std::uint32_t>(main->width);
    const auto h = static_cast<std::uint32_t>(main->height);
    // Gives the index of the window's frame in a packed picture, or nothing when no pattern is
    // found or it carries another serial.
    const auto frameOf = [&](const Bytes& pixels) -> std::optional<std::uint32_t> {
        const auto reading = SoftwareDisplayPattern::read(pixels, w, h, w * 4);
        if (!reading || reading->serialNumber != kSerial) return std::nullopt;
        return reading->frameIndex;
    };

    auto run = backend.open(kDisplay);
    Bytes picture;
    // The last grab before the pause. Everything the window paints from here until sway is stopped
    // goes by without a grab.
    ASSERT_TRUE(run->grab(true, picture));
    // Frames go by while nobody grabs.
    const auto onwards = frameOf(*grimReading(sway, main->name, main->width, main->height));
    ASSERT_TRUE(onwards);
    std::optional<std::uint32_t> shown;
    const auto passing = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < passing) {
        const auto oracle = grimReading(sway, main->name, main->width, main->height);
        shown = oracle ? frameOf(*oracle) : std::nullopt;
        // Waits until the window is at least five frames further on, say from 40 to 45. A run that
        // held only the first frame after its last grab would then be clearly behind.
        if (shown && *shown >= *onwards + 5) break;
    }
    ASSERT_TRUE(shown && *shown >= *onwards + 5) << "the window stopped painting";
    window.signal(SIGSTOP);
    // Whatever it had sent shows within a few frames.
    std::optional<std::uint32_t> last;
    // The output has settled once two readings in a row show the same frame: 47, 48, 48 ends with
    // last at 48. A reading without the pattern clears last, so the comparison starts over.
    for (int i = 0; i < 10; ++i) {
        const auto oracle = grimReading(sway, main->name, main->width, main->height);
        ASSERT_TRUE(oracle);
        const auto now = frameOf(*oracle);
        if (now && now == last) break;
        last = now;
    }
    ASSERT_TRUE(last);

    // With sway stopped, no new copy can be answered. Whatever the grabs below return must have
    // reached the run's connection already.
    sway.signal(SIGSTOP);
    std::optional<std::uint32_t> held;
    // Up to three grabs are allowed, as an older frame may be handed out before the newest. None
    // is forced, and a grab without a picture leaves held as it was.
    for (int i = 0; i < 3 && held != last; ++i) {
        if (run->grab(false, picture)) held = frameOf(picture);
    }
    // Both processes are resumed before the result is checked. A stopped process does not act on
    // SIGTERM until it continues, which would hold up an orderly end of the session.
    sway.signal(SIGCONT);
    window.signal(SIGCONT);
    EXPECT_EQ(held, last) << "the last frame the output showed was not held";
#endif
}

TEST(ScreencopyCapture, ReadsTheFixturesPatternOnAReceiversOutput) {
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
    QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the display fixture was not built (no Qt 6 Gui)");
#else
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("sway did not start");
    SwayVirtualDisplayBridge bridge(sway.swaySocket(), std::nullopt);
    ASSERT_EQ(bridge.checkRuntime(), 0);
    // One backend serves both cases. The bridge is asked for the output by display ID, so displays
    // created later are found without a new backend.
    WlrScreencopyCaptureBackend backend(
        sway.waylandDisplay(), [&](std::uint32_t displayID) -> std::optional<ScreencopyOutput> {
            const auto output = bridge.shownOutput(displayID);
            if (!output) return std::nullopt;
            return ScreencopyOutput{output->name, output->pixelWidth, output->pixelHeight};
        });
    struct Case {
        const char* what;
        bool hiDPI;
        std::uint32_t serialNumber;
        int pixelWidth, pixelHeight;
        // What the window paints: Qt draws a scale-2 output's window at
        // scale 1, and sway doubles it.
        int paintedWidth, paintedHeight;
    };
    // Both cases show the same 1366 x 1024 points. In the second the output has 2732 x 2048
    // pixels, so each painted pixel covers two by two and the pattern has to read back from the
    // enlarged picture.
    const Case cases[] = {
        {"1366 x 1024", false, 7, 1366, 1024, 1366, 1024},
        {"its hiDPI form, at scale 2", true, 0x00A5'5A0F, 2732, 2048, 1366, 1024},
    };
    for (const Case& c : cases) {
        const std::uint32_t w = static_cast<std::uint32_t>(c.pixelWidth);
        const std::uint32_t h = static_cast<std::uint32_t>(c.pixelHeight);
        const auto made = bridge.createDisplay(makeVirtualDisplayDescriptor(
            {"iPad", w, h, 220, c.hiDPI, c.serialNumber, 60, 1366, 1024}));
        ASSERT_EQ(made.failureStage, virtual_display_creation_stage::none) << c.what;
        const auto output = bridge.outputName(made.displayID);
        ASSERT_TRUE(output) << c.what;
        test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, sway, *output,
                                          c.serialNumber);
        ASSERT_TRUE(window.started()) << c.what << ": " << window.errors();
        // The window's first line states the size it paints. The space at the end of the searched
        // text keeps a height of 1024 from matching a longer number such as 10240.
        const auto ready = window.lines().front();
        EXPECT_NE(ready.find(" width=" + std::to_string(c.paintedWidth) +
                             " height=" + std::to_string(c.paintedHeight) + " "),
                  std::string::npos)
            << c.what << ": the window covers the whole output: " << ready;

        auto run = backend.open(made.displayID);
        Bytes picture;
        // The window's frames the capture hands on, each read back once.
        std::vector<SoftwareDisplayPattern::Reading> readings;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (readings.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            // Forced until the first frame of the window is kept, so an output that has not
            // changed still gives a picture. After that only changes are taken, which shows that
            // new frames arrive without forcing.
            const auto grabbed = run->grab(readings.empty(), picture);
            if (!grabbed) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            ASSERT_EQ(std::tuple(grabbed->width, grabbed->height),
                      std::tuple(c.pixelWidth, c.pixelHeight))
                << c.what;
            // Read with the stride the grab reported, while grim's rows further down are packed
            // and use w * 4.
            const auto reading = SoftwareDisplayPattern::read(
                picture, w, h, static_cast<std::uint32_t>(grabbed->stride));
            // A picture without a readable pattern fails the test at once, whereas a reading with
            // another serial is only skipped.
            ASSERT_TRUE(reading) << c.what;
            // The first grab may come before the window shows, and sway may
            // send one frame of the window twice.
            if (reading->serialNumber != c.serialNumber) continue;
            // Compares with the last kept frame only: 12, 12, 13 is kept as 12, 13. A step
            // backwards would be kept too, which is why the order is checked after the loop.
            if (readings.empty() || readings.back().frameIndex != reading->frameIndex)
                readings.push_back(*reading);
        }
        // The loop also ends at its deadline, so the count is checked before the three readings
        // are indexed.
        ASSERT_EQ(readings.size(), 3u) << c.what << ": the pattern never read back";
        EXPECT_LT(readings[0].frameIndex, readings[1].frameIndex) << c.what;
        EXPECT_LT(readings[1].frameIndex, readings[2].frameIndex) << c.what;

        const auto oracle = grimReading(sway, *output, c.pixelWidth, c.pixelHeight);
        ASSERT_TRUE(oracle) << c.what << ": grim did not read the output";
        const auto judged = SoftwareDisplayPattern::read(*oracle, w, h, w * 4);
        ASSERT_TRUE(judged);
        EXPECT_EQ(judged->serialNumber, c.serialNumber) << c.what;
        // The window goes on painting, so grim, reading later, sees some newer frame and not one
        // exact index. Being past the first kept frame is enough to show that both read the same
        // moving picture.
        EXPECT_GT(judged->frameIndex, readings[0].frameIndex) << c.what;
        // Released before the next case creates its display. The run and the window of this case
        // are destroyed just after, at the end of the loop body, so both outlive the display for a
        // moment.
        bridge.releaseDisplay(made.displayID);
    }
#endif
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
