#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
// the last listing for a second before it is asked again. find() and
// monitors() look themselves when the listing is old; lastKnown() and
// lastKnownMonitors() never wait on the server, for callers on the main
// actor: they give the last listing and leave the look to the registry's own
// thread. Any thread.
class X11MonitorRegistry {
public:
    static constexpr std::chrono::milliseconds kDefaultMaximumAge{100};

    // `displayName` as in $DISPLAY; empty: $DISPLAY. Lists the monitors once
    // before it returns.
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
    // As find() and monitors() from the last listing, without a round trip;
    // a listing older than `maximumAge` is looked at again on the registry's
    // thread for the calls after.
    std::optional<X11MonitorRectangle> lastKnown(std::uint32_t displayID);
    std::optional<std::map<std::uint32_t, X11MonitorRectangle>> lastKnownMonitors();

private:
    struct Listing {
        std::map<std::uint32_t, X11MonitorRectangle> monitors;
        bool stalled = false;  // the server did not answer in time
    };

    // Under connectionMutex_.
    std::optional<Listing> look();
    bool refreshIfOld();
    bool isOld(std::chrono::steady_clock::time_point now) const;  // under listingMutex_
    void askForLook();                                            // under listingMutex_
    void runLooks();

    const std::string displayName_;
    const std::chrono::nanoseconds maximumAge_;
    // Held across a look; the listing's lock never is, so a reader of the
    // last listing never waits for the server.
    std::mutex connectionMutex_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    // A round trip the server did not answer in time: until it does, a look
    // sends nothing and keeps the listing.
    std::optional<unsigned int> unanswered_;

    std::mutex listingMutex_;
    std::condition_variable lookWanted_;
    bool lookAsked_ = false;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> listedAt_;
    std::map<std::uint32_t, X11MonitorRectangle> monitors_;
    bool listed_ = false;  // the last look had an answer (or kept the one before)
    std::thread looker_;   // started by the first look asked for
};

}  // namespace quorvel
