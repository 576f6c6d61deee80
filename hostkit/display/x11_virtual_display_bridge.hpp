#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/display/virtual_display_bridge.hpp"

struct xcb_connection_t;

namespace quorvel {

// Virtual displays of an X server: each one is an output-less RandR 1.5
// monitor on a screen enlarged to hold it, right of everything else. Nothing
// scans it out; window managers place windows on it and capture reads its
// region. A monitor's name atom is its display identifier, as physical
// monitors' atoms are theirs. The size before the first display is kept in a
// root-window property, so a start after a crash removes stale monitors and
// restores it. X has one scale per screen: a hiDPI display is as many pixels
// as it has points. Main actor only; the bridge owns its connection.
class X11VirtualDisplayBridge final : public VirtualDisplayBridge {
public:
    static constexpr const char* monitorPrefix = "QUORVEL-";
    static constexpr const char* savedScreenProperty = "_QUORVEL_SCREEN_BEFORE";

    // The runtime code of the server named `display` (DISPLAY when absent)
    // without keeping a connection: 0, 10, 11 or 13.
    static std::int32_t probe(const std::optional<std::string>& display);

    explicit X11VirtualDisplayBridge(const std::optional<std::string>& display);
    ~X11VirtualDisplayBridge() override;
    X11VirtualDisplayBridge(const X11VirtualDisplayBridge&) = delete;
    X11VirtualDisplayBridge& operator=(const X11VirtualDisplayBridge&) = delete;

    std::int32_t checkRuntime() override;
    Creation createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    bool isDisplayOnline(std::uint32_t displayID) override;
    void releaseDisplay(std::uint32_t displayID) override;
    void releaseAllDisplays() override;
    bool hasDisplays() const override { return !monitors_.empty(); }
    int onlineDisplayCount() override;
    MainDisplay mainDisplay() override;

    std::int32_t beginConfiguration() override;
    std::int32_t configureOrigin(std::uint32_t displayID, std::int32_t x, std::int32_t y) override;
    std::int32_t completeConfiguration(bool permanently) override;
    void cancelConfiguration() override;

    // After a RandR screen, CRTC or output event, and every tenth call in
    // any case (a monitor deleted by another client raises none): a monitor
    // of ours deleted or clipped is reported offline, one moved or resized at
    // its new place.
    bool reportsDisplayChanges() const override { return true; }
    std::vector<VirtualDisplayChange> takeDisplayChanges() override;

    // The name a display was created under.
    std::optional<std::string> monitorName(std::uint32_t displayID) const;

    // Read at start from the screen's size range: whether a monitor of the
    // smallest display mode fits right of everything the server shows. A
    // plain Xvfb keeps the size it started with, so nothing fits there.
    bool holdsSmallestDisplay() const { return holdsSmallestDisplay_; }
    // The largest screen the server allows (0 × 0 when it did not answer).
    std::pair<std::uint16_t, std::uint16_t> screenSizeLimit() const {
        return maximumScreen_.value_or(std::pair<std::uint16_t, std::uint16_t>{0, 0});
    }

private:
    struct Monitor {
        std::uint32_t name = 0;
        bool primary = false;
        std::int16_t x = 0, y = 0;
        std::uint16_t width = 0, height = 0;
        std::uint32_t widthMillimetres = 0, heightMillimetres = 0;
        std::vector<std::uint32_t> outputs;
    };
    struct Crtc {
        std::uint32_t crtc = 0;
        std::int16_t x = 0, y = 0;
        std::uint16_t width = 0, height = 0;
        std::uint32_t mode = 0;
        std::uint16_t rotation = 0;
        std::vector<std::uint32_t> outputs;
    };
    struct Screen {
        std::uint16_t width = 0, height = 0;
        std::uint32_t widthMillimetres = 0, heightMillimetres = 0;
        bool operator==(const Screen&) const = default;
    };
    struct Recorded {
        Screen screen;
        std::vector<Crtc> crtcs;
        std::map<std::uint32_t, Monitor> ours;
        std::vector<Monitor> physical;
        std::map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> targets;
    };

    bool connected() const;
    // The physical size costs one more round trip; only the size before the
    // first display needs it.
    std::optional<Screen> screen(bool withMillimetres = false);
    std::optional<std::vector<Monitor>> listMonitors();
    std::optional<std::vector<Crtc>> activeCrtcs();
    std::optional<std::uint32_t> configTimestamp();
    std::pair<std::uint16_t, std::uint16_t> maximumScreenSize();
    // Where a new display goes: right of every monitor and active CRTC.
    static std::int64_t rightEdge(const std::vector<Monitor>& monitors,
                                  const std::vector<Crtc>& crtcs);
    bool measureRoomForSmallestDisplay();
    std::int32_t setScreenSize(std::uint16_t width, std::uint16_t height);
    std::int32_t setMonitor(const Monitor& monitor);
    std::int32_t deleteMonitor(std::uint32_t name);
    std::int32_t setCrtc(const Crtc& crtc, std::int16_t x, std::int16_t y);
    std::optional<std::uint32_t> freshName(std::uint32_t serialNumber, std::string& text);
    std::optional<std::uint32_t> atom(const std::string& name, bool onlyIfExists);
    std::string atomName(std::uint32_t atom);
    std::int32_t fitScreenTo(const std::vector<Crtc>& crtcs);
    void restoreRecorded(const Recorded& recorded);
    std::optional<std::uint32_t> savedPropertyAtom(bool create);
    void saveScreenBefore(const Screen& screen);
    void forgetScreenBefore();
    void recoverFromCrash();
    void ungrab();
    // Reads what the server sent; a RandR event marks a change to look at.
    void drainEvents();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::int32_t code_ = 13;
    std::uint8_t randrOpcode_ = 0;
    std::uint32_t counter_ = 0;
    std::optional<Screen> before_;  // the screen before the first display
    std::vector<Crtc> crtcsBefore_;
    std::map<std::uint32_t, Monitor> monitors_;
    std::map<std::uint32_t, std::string> names_;
    std::optional<Recorded> configuration_;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> maximumScreen_;
    std::optional<std::uint32_t> savedProperty_;
    std::uint8_t randrFirstEvent_ = 0;
    bool changeTold_ = false;
    bool holdsSmallestDisplay_ = false;
    static constexpr int kCallsPerQuietLook = 10;
    int callsWithoutLook_ = 0;
    // The last state reported of a display, where it differs from what the
    // bridge made.
    std::map<std::uint32_t, VirtualDisplayChange> reported_;
};

}  // namespace quorvel
