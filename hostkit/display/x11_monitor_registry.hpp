#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace quorvel {

// Where a display lies on the X screen, in pixels.
struct X11MonitorRectangle {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const X11MonitorRectangle&) const = default;
};

// The X server's RandR monitors as the capture and the pointer see them: a
// display's identifier is its monitor's name atom (the host's virtual
// displays and physical monitors alike), and a display counts only while it
// lies wholly inside the screen, where GetImage can read it. Listed on a
// connection of its own and kept for `maximumAge`, so a caller per frame or per
// pointer motion costs a round trip now and then; a lost connection is
// opened again at the next look. Each answer is waited for at most 250 ms; a
// server that did not answer in time (another client holds it grabbed) keeps
// the last listing for a second before it is asked again. Any thread.
class X11MonitorRegistry {
public:
    static constexpr std::chrono::milliseconds kDefaultMaximumAge{100};

    // `displayName` as in $DISPLAY; empty: $DISPLAY.
    explicit X11MonitorRegistry(std::string displayName,
                                std::chrono::nanoseconds maximumAge = kDefaultMaximumAge);
    ~X11MonitorRegistry();
    X11MonitorRegistry(const X11MonitorRegistry&) = delete;
    X11MonitorRegistry& operator=(const X11MonitorRegistry&) = delete;

    // Nothing for an identifier no monitor on the screen has.
    std::optional<X11MonitorRectangle> find(std::uint32_t displayID);
    // Every monitor on the screen by identifier; nothing when the server
    // cannot be asked.
    std::optional<std::map<std::uint32_t, X11MonitorRectangle>> monitors();

private:
    bool refresh();
    bool refreshIfOld();  // under mutex_

    const std::string displayName_;
    const std::chrono::nanoseconds maximumAge_;
    std::mutex mutex_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::optional<std::chrono::steady_clock::time_point> listedAt_;
    std::map<std::uint32_t, X11MonitorRectangle> monitors_;
    // The last look got no answer in time (another client holds the server).
    bool stalled_ = false;
};

}  // namespace quorvel
