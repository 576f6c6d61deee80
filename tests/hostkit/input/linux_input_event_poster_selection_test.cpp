/*
 * Checks which input backend is chosen for a given session, and what the factory then makes of
 * some of the kinds. A table feeds the chooser an environment and canned probe answers, so no row
 * depends on the machine's real X server, uinput or compositor. The override wins over everything,
 * then Mutter's displays, then the session with what its probes answer. The closing checks build
 * posters and ask only whether they are usable.
 */
#include "hostkit/input/linux_input_event_poster_selection.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(InputEventPosterSelection, TheOverrideThenTheSessionThenWhatAnswers) {
    using Kind = InputEventPosterKind;
    struct Row {
        const char* what;
        InputBackendEnvironment environment;
        bool xtest;
        bool uinput;
        Kind expected;
        // The defaults let rows that concern neither virtual devices nor Mutter leave these out.
        bool virtualInput = false;
        bool mutterDisplays = false;
    };
    // The environment's strings are the X display, the Wayland display, the session type and the
    // override, in that order. An override is taken even when its probe says no: "xtest" is chosen
    // with xtest false.
    const Row rows[] = {
        {"X11 with XTest", {":0", {}, "x11", {}}, true, true, Kind::xtest},
        {"X server without XTest", {":0", {}, {}, {}}, false, true, Kind::uinput},
        {"Wayland, even with XWayland",
         {":0", "wayland-0", "wayland", {}},
         true,
         true,
         Kind::uinput},
        {"Wayland without uinput", {{}, "wayland-0", {}, {}}, false, false, Kind::unavailable},
        {"sway's virtual devices",
         {":0", "wayland-1", "wayland", {}},
         true,
         true,
         Kind::wlroots,
         true},
        {"virtual devices outside Wayland", {":0", {}, "x11", {}}, true, true, Kind::xtest, true},
        {"override to the virtual devices", {{}, {}, {}, "wlroots"}, false, false, Kind::wlroots},
        {"nothing at all", {}, false, false, Kind::unavailable},
        {"override to uinput", {":0", {}, {}, "uinput"}, true, false, Kind::uinput},
        {"override to XTest", {{}, "wayland-0", {}, "xtest"}, false, false, Kind::xtest},
        {"override to the recorder", {":0", {}, {}, "in-process"}, true, true, Kind::inProcess},
        {"Mutter's displays",
         {":0", "wayland-0", "wayland", {}},
         true,
         true,
         Kind::mutter,
         true,
         true},
        {"override to Mutter", {{}, "wayland-0", {}, "mutter"}, false, false, Kind::mutter},
        {"the override over Mutter's displays",
         {{}, "wayland-0", {}, "uinput"},
         false,
         true,
         Kind::uinput,
         false,
         true},
    };
    for (const auto& row : rows) {
        // The probes ignore the display name they are handed and answer from the row.
        const auto kind = chooseInputEventPoster(
            row.environment, [&](const std::optional<std::string>&) { return row.xtest; },
            [&] { return row.uinput; },
            [&](const std::optional<std::string>&) { return row.virtualInput; },
            row.mutterDisplays);
        EXPECT_EQ(kind, row.expected) << row.what;
    }
    // Even the unavailable kind yields an object to ask, not a null pointer.
    auto none = makeInputEventPoster(Kind::unavailable, {}, nullptr, {});
    EXPECT_FALSE(none->isUsable());
    EXPECT_TRUE(makeInputEventPoster(Kind::inProcess, {}, nullptr, {})->isUsable());
    InputBackendEnvironment nowhere;
    // libwayland takes an absolute path as the socket itself, so a compositor running on the host
    // cannot answer by accident.
    nowhere.waylandDisplay = "/nonexistent/wayland-9";
    EXPECT_FALSE(makeInputEventPoster(Kind::wlroots, nowhere, nullptr, {})->isUsable())
        << "no compositor answers";
    EXPECT_FALSE(makeInputEventPoster(Kind::mutter, {}, nullptr, {})->isUsable())
        << "no Mutter bridge to post through";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
