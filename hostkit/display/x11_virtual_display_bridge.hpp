#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/display/virtual_display_bridge.hpp"

struct xcb_connection_t;

namespace quorvel {

// Virtual displays of an X server, in one of two forms. Where the server has
// an output with no monitor attached and a CRTC nobody uses (an unused
// connector of the graphics card, a driver's VIRTUAL outputs, the dummy
// driver's), a display is that output scanning out a mode of the receiver's
// size made through RandR, on a screen grown to hold it: the pointer enters
// it and window managers treat it as a screen of its own. Elsewhere it is an
// output-less RandR 1.5 monitor on the enlarged screen, which nothing scans
// out and the pointer cannot enter. Either way a display is a RandR monitor
// whose name atom is its display identifier, as physical monitors' atoms are
// theirs, right of everything else. The size before the first display is
// kept in a root-window property and the outputs in use in a file of the
// state directory, so a start after a crash removes stale monitors, turns
// its outputs off, deletes its modes and restores the size. A monitor
// plugged into an output in use takes it back: the display is reported
// lost, `takenByMonitor` set. X has one scale per screen: a hiDPI display is
// as many pixels as it has points. Every answer of the server is waited for
// with a deadline: a server held by another client (XGrabServer) fails a
// call instead of holding the caller, and until the server answers the round
// trip that timed out the bridge sends nothing more (what it sent would lie
// unread in the socket until a write blocked): calls fail at once, the main
// display and the count stay as last read, and a release is owed until the
// server answers, or to the next start's take-back. One thread at a time
// (the virtual display manager's); the bridge owns its connection.
class X11VirtualDisplayBridge final : public VirtualDisplayBridge {
public:
    static constexpr const char* monitorPrefix = "QUORVEL-";
    static constexpr const char* savedScreenProperty = "_QUORVEL_SCREEN_BEFORE";

    // The runtime code of the server named `display` (DISPLAY when absent)
    // without keeping a connection: 0, 10, 11 or 13.
    static std::int32_t probe(const std::optional<std::string>& display);

    static constexpr const char* modePrefix = "QUORVEL-";
    static constexpr const char* stateFilePrefix = "x11-outputs";
    // How long one answer of the server may take.
    static constexpr std::chrono::milliseconds kReplyWait{250};

    // The form a display was made in.
    enum class Form { freeOutput, monitorOnly };

    struct Options {
        std::optional<std::string> display;  // as in $DISPLAY; absent: $DISPLAY
        // Free outputs first; false keeps every display an output-less monitor.
        bool freeOutputs = true;
        // Where the outputs in use are written; without one nothing survives
        // the process.
        std::optional<std::filesystem::path> stateDirectory;
    };

    explicit X11VirtualDisplayBridge(const std::optional<std::string>& display);
    explicit X11VirtualDisplayBridge(Options options);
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
    // The form a display was made in, and the output that shows a display
    // made on one.
    std::optional<Form> form(std::uint32_t displayID) const;
    std::optional<std::string> outputName(std::uint32_t displayID) const;
    // The outputs a display could be made on now, by name; asks the server.
    std::vector<std::string> freeOutputNames();
    // The file the outputs in use are kept in; nothing without a state
    // directory.
    std::optional<std::filesystem::path> stateFile() const;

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
    struct Output {
        std::uint32_t output = 0;
        std::string name;
        std::uint32_t crtc = 0;  // the CRTC it is on; 0 when off
        bool connected = false;
        std::vector<std::uint32_t> crtcs;  // the CRTCs it can be on
        std::vector<std::uint32_t> modes;
    };
    // A display made on a free output, with what undoes it.
    struct Scanout {
        std::uint32_t output = 0;
        std::string outputName;
        std::uint32_t crtc = 0;
        std::uint32_t mode = 0;
        // The output's EDID once the display was on it: another one
        // afterwards is a monitor plugged in.
        std::vector<std::uint8_t> edid;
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
    // Whether the server answered the round trip that timed out; when it
    // has, the releases owed meanwhile are made.
    bool serverAnswers();
    std::optional<std::vector<Output>> listOutputs(std::uint32_t* configTimestamp = nullptr);
    std::optional<std::vector<std::uint8_t>> edidOf(std::uint32_t output);
    // Off, with no monitor on it, and not another program's.
    bool isFree(const Output& output);
    std::optional<std::uint32_t> inactiveCrtcFor(const Output& output,
                                                 const std::vector<Output>& outputs);
    // A display on a free output at `x`, or nothing when no output is free
    // (the monitor form follows); `stage` is set when the attempt failed
    // after it had begun.
    std::optional<Scanout> scanOut(const VirtualDisplayDescriptor& descriptor, std::int16_t x,
                                   const std::string& name, std::int32_t& stage);
    void endScanout(const Scanout& scanout);
    void takeBackOutputs();
    void loadClaims();
    void saveClaims();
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
    // A monitor with its outputs, as recorded.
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
    MainDisplay readMainDisplay();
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
    Options options_;
    std::optional<unsigned int> unanswered_;
    std::set<std::uint32_t> owedReleases_;
    std::optional<MainDisplay> lastMain_;
    std::optional<int> lastCount_;
    std::map<std::uint32_t, Scanout> scanouts_;  // by display identifier
    // Outputs the bridge has shown displays on: as free as a disconnected
    // one while no monitor (no EDID) is on them, since some drivers report
    // an output connected once it scanned out.
    std::set<std::string> claimed_;
};

}  // namespace quorvel
