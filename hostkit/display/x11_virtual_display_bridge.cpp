/*
 * Adds monitors to a running X server through RandR and takes them away again. createDisplay()
 * grows the screen, lights a free output if it may and finds one, and sets a monitor over the new
 * area; releaseDisplay() undoes this and, after the last display, puts the old screen back. Once
 * an answer misses its wait, serverAnswers() holds new work back until the server catches up. A
 * rearrangement runs through beginConfiguration(), configureOrigin() and completeConfiguration()
 * with the server grabbed throughout. The constructor clears what a crashed run left before it
 * measures the room.
 */
#include "hostkit/display/x11_virtual_display_bridge.hpp"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/protocol/quorvel_protocol_limits.hpp"
#include "hostkit/display/xcb_reply_deadline.hpp"
#include "hostkit/files/atomic_file_replacement.hpp"

namespace quorvel {
namespace {

template <class T>
using Reply = xcb_deadline::Owned<T>;

// The X protocol's own numbers for BadValue and BadMatch, so a request refused here looks to the
// caller like one the server refused.
constexpr std::int32_t badValue = 2;
constexpr std::int32_t badMatch = 8;
constexpr std::int32_t connectionLost = virtual_display_runtime_code::connectionLost;

// The answer of one request, waited for no longer than the bridge's wait.
template <class T>
Reply<T> answer(xcb_connection_t* connection, unsigned int sequence) {
    return xcb_deadline::wait<T>(connection, sequence,
                                 xcb_deadline::after(X11VirtualDisplayBridge::kReplyWait));
}

// The bridge's connection with the round trip the server has not answered
// in time: once there is one, nothing waits on the server at all, so a
// server another client holds grabbed costs one wait, not one per request,
// and the bridge starts nothing new until the server answered it.
struct Link {
    xcb_connection_t* connection;
    // Points at the bridge's own marker. A Link is copied freely, yet a timeout seen through one
    // copy is seen by the next Link too.
    std::optional<unsigned int>* unanswered;

    // With a marker outstanding the deadline is the present moment, which leaves a wait no time.
    // Otherwise each request gets the full kReplyWait from now.
    xcb_deadline::Clock::time_point deadline() const {
        const auto now = xcb_deadline::Clock::now();
        return *unanswered ? now : now + X11VirtualDisplayBridge::kReplyWait;
    }
    // Answered once the server took everything sent before it.
    void noteTimeout() const {
        // The first marker stays. Overwriting its sequence number would leave its reply
        // uncollected and push the moment of recovery further back.
        if (*unanswered) return;
        *unanswered = xcb_get_input_focus(connection).sequence;
        // Nobody waits for this reply, so nothing else would push the request out of the client's
        // buffer.
        xcb_flush(connection);
    }
};

// An empty result stands for an X error, a lost connection or a timeout alike. Only the timeout
// leaves a trace, in the link's marker, so callers that must tell them apart look at connected()
// or serverAnswers() afterwards.
template <class T>
Reply<T> answer(Link link, unsigned int sequence) {
    bool timedOut = false;
    Reply<T> reply = xcb_deadline::wait<T>(link.connection, sequence, link.deadline(), &timedOut);
    if (timedOut) link.noteTimeout();
    return reply;
}

// The status of a checked request: 0, the X error code, or the code of a
// lost connection (also when the server did not answer in time).
std::int32_t statusOf(Link link, xcb_void_cookie_t cookie) {
    bool timedOut = false;
    const std::int32_t status =
        xcb_deadline::check(link.connection, cookie, link.deadline(), connectionLost, &timedOut);
    if (timedOut) link.noteTimeout();
    return status;
}

std::int32_t randrCode(xcb_connection_t* connection, std::uint8_t* opcode) {
    if (connection == nullptr || xcb_connection_has_error(connection)) return connectionLost;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_randr_id);
    // Missing extension data can also mean that the connection broke during the query, so the
    // connection is asked again before RandR is called absent.
    if (extension == nullptr || !extension->present) {
        return xcb_connection_has_error(connection) ? connectionLost
                                                    : virtual_display_runtime_code::noRandr;
    }
    Reply<xcb_randr_query_version_reply_t> version = answer<xcb_randr_query_version_reply_t>(
        connection, xcb_randr_query_version(connection, 1, 6).sequence);
    if (!version) return connectionLost;
    if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
        return virtual_display_runtime_code::randrTooOld;
    if (opcode) *opcode = extension->major_opcode;
    return 0;
}

// Takes 64 bits so that a sum of position and size reaches the test whole, before a cast could
// wrap it.
bool fitsInt16(std::int64_t value) {
    return value >= std::numeric_limits<std::int16_t>::min() &&
           value <= std::numeric_limits<std::int16_t>::max();
}

// The result lies between 1 and 4,000,000,000, which fits the 32-bit field. Not-a-number, both
// infinities and anything below 1 give 1, because the server refuses a size of 0 mm. A width of
// 1920 pixels at 96 dpi comes in as 508.0 and leaves as 508.
std::uint32_t millimetres(double value) {
    if (!std::isfinite(value) || value < 1.0) return 1;
    if (value > 4'000'000'000.0) return 4'000'000'000u;
    return static_cast<std::uint32_t>(std::lround(value));
}

// A mode of the size and rate with the reduced blanking of CVT: a fixed
// 160-pixel horizontal blank and at least 460 µs of vertical blank. Drivers
// that scan out nothing take any timing; real ones need a plausible one.
xcb_randr_mode_info_t modeInfo(std::uint16_t width, std::uint16_t height, double refreshRate,
                               std::uint16_t nameLength) {
    // A rate that is not a number, is infinite or lies below 1 Hz becomes 60, so the divisions and
    // the clock below have something real to work with.
    double rate = std::isfinite(refreshRate) && refreshRate >= 1 ? refreshRate : 60.0;
    xcb_randr_mode_info_t info{};
    info.width = width;
    info.height = height;
    // The sums are made as int and capped before the cast, so they cannot wrap in 16 bits. A width
    // of 1920 gives a sync from 1968 to 2000 and a total of 2080.
    info.hsync_start = static_cast<std::uint16_t>(std::min(width + 48, 65535));
    info.hsync_end = static_cast<std::uint16_t>(std::min(width + 80, 65535));
    info.htotal = static_cast<std::uint16_t>(std::min(width + 160, 65535));
    // The part of one frame's time that 460 µs takes up. The next line solves for the blank lines
    // that make up this part of the whole frame: 1080 lines at 60 Hz give a share of 0.0276 and
    // 30.65 lines, rounded up to 31.
    const double blankShare = 460e-6 * rate;
    int blankLines = static_cast<int>(std::ceil(height * blankShare / (1.0 - blankShare)));
    // At least 15 lines, so that the front porch of 3 and the sync of 6 still leave 6 behind them
    // at low heights or rates.
    blankLines = std::max(blankLines, 3 + 6 + 6);
    info.vsync_start = static_cast<std::uint16_t>(std::min(height + 3, 65535));
    info.vsync_end = static_cast<std::uint16_t>(std::min(height + 3 + 6, 65535));
    info.vtotal = static_cast<std::uint16_t>(std::min(height + blankLines, 65535));
    // The dot clock is 32 bits of Hz: a huge mode gets the fastest rate that
    // fits.
    double clock = static_cast<double>(info.htotal) * info.vtotal * rate;
    // 1920x1080 at 60 Hz has totals of 2080 and 1111 and a clock of 138,652,800 Hz, far below the
    // cap. When the cap does apply, the totals stay as they are and the refresh rate drops.
    clock = std::min(clock, 4'000'000'000.0);
    info.dot_clock = static_cast<std::uint32_t>(std::lround(clock));
    info.name_len = nameLength;
    // Positive horizontal and negative vertical sync is the polarity that marks reduced blanking
    // in CVT.
    info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
    return info;
}

// Turns the display name into one file name part: ":0" becomes "_0" and "host:10.0" becomes
// "host_10.0". A slash turns into an underscore as well, so the key cannot add a directory. An
// absent display takes $DISPLAY, which gives the same key as naming that display outright.
std::string stateKey(const std::optional<std::string>& display) {
    const char* fromProcess = std::getenv("DISPLAY");
    std::string name = display ? *display : (fromProcess ? fromProcess : "");
    std::string key;
    for (char c : name) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        key += plain ? c : '_';
    }
    return key.empty() ? "_" : key;
}

}  // namespace

std::int32_t X11VirtualDisplayBridge::probe(const std::optional<std::string>& display) {
    xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    std::int32_t code = randrCode(connection, nullptr);
    // xcb_connect returns an object even when it fails, and that object has to be released through
    // xcb_disconnect too.
    xcb_disconnect(connection);
    return code;
}

// Free outputs are used, but there is no state directory, so claims on outputs last no longer than
// the bridge.
X11VirtualDisplayBridge::X11VirtualDisplayBridge(const std::optional<std::string>& display)
    : X11VirtualDisplayBridge(Options{display, true, std::nullopt}) {}

X11VirtualDisplayBridge::X11VirtualDisplayBridge(Options options) : options_(std::move(options)) {
    const std::optional<std::string>& display = options_.display;
    int screenNumber = 0;
    connection_ = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
    // The failed connection is kept: connected() reads its error, and the destructor still has to
    // disconnect it.
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // A display name such as ":0.1" asks for screen 1, so the iterator takes one step. Each screen
    // has its own root window, and the requests below go to that root.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return;
    root_ = screens.data->root;
    code_ = randrCode(connection_, &randrOpcode_);
    if (code_ != 0) return;
    // Runs before the room is measured, since monitors and a grown screen left by a crashed run
    // would count as taken space.
    recoverFromCrash();
    holdsSmallestDisplay_ = measureRoomForSmallestDisplay();
    // RandR events are numbered from a base the server picks. randrCode() has just found the
    // extension present, so the data is there to read.
    randrFirstEvent_ = xcb_get_extension_data(connection_, &xcb_randr_id)->first_event;
    // Monitor changes come as screen changes; outputs and CRTCs as notifies,
    // and a plugged monitor as its output's connection and EDID.
    xcb_randr_select_input(
        connection_, root_,
        XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
            XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    // No answer follows the event selection, so it is pushed out here and not left until some
    // later request.
    xcb_flush(connection_);
}

X11VirtualDisplayBridge::~X11VirtualDisplayBridge() {
    // An open configuration holds the server grabbed. It is given up first, so other clients are
    // not shut out during the releases.
    if (configuration_) cancelConfiguration();
    releaseAllDisplays();
    xcb_disconnect(connection_);
}

bool X11VirtualDisplayBridge::connected() const {
    return connection_ != nullptr && root_ != 0 && !xcb_connection_has_error(connection_);
}

void X11VirtualDisplayBridge::drainEvents() {
    if (connection_ == nullptr) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit only says that another client sent the event, so it is masked off before the
        // number is compared.
        const std::uint8_t type = event->response_type & 0x7f;
        // Without a known base the test would match type 0, which is how X errors arrive, and take
        // an error for a screen change.
        if (randrFirstEvent_ != 0 && (type == randrFirstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                      type == randrFirstEvent_ + XCB_RANDR_NOTIFY)) {
            changeTold_ = true;
        }
        std::free(event);
    }
}

// Tells whether new work may start, without ever waiting itself: true when no timeout is
// outstanding, otherwise one poll for the marker's reply. When that reply is in, the displays owed
// a release are released before the caller goes on.
bool X11VirtualDisplayBridge::serverAnswers() {
    if (!unanswered_) return true;
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return false;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection_, *unanswered_, &reply, &error)) return false;
    // Only the arrival matters. An error is as good as a reply, since either shows that the server
    // has worked through everything sent before.
    std::free(reply);
    std::free(error);
    unanswered_.reset();
    // Displays released meanwhile leave the server now.
    std::set<std::uint32_t> owed;
    // releaseDisplay() may put an identifier back into owedReleases_ when the server stalls again,
    // so the loop walks a set of its own.
    owed.swap(owedReleases_);
    for (std::uint32_t id : owed) releaseDisplay(id);
    // One of the releases may have timed out and set a new marker, in which case the server is not
    // ready after all.
    return !unanswered_;
}

std::int32_t X11VirtualDisplayBridge::checkRuntime() {
    // Reading what the server sent is how a closed connection shows.
    drainEvents();
    if (!connected()) return connectionLost;
    return code_;
}

// Compares each display the bridge made with what the server shows and returns only what differs
// from the last report. For a deleted monitor the first look reports it offline and stores that in
// reported_, the next finds no difference and stays silent, and if the monitor comes back
// unchanged it is reported once more and the entry goes.
std::vector<VirtualDisplayChange> X11VirtualDisplayBridge::takeDisplayChanges() {
    drainEvents();
    // RandR tells of screen, CRTC and output changes, but a monitor that
    // another client adds or deletes raises no event at all (Xvfb 21.1.7), so
    // every few calls look without one. A lost connection tells nothing more:
    // every display is offline then.
    const bool quietLook = ++callsWithoutLook_ >= kCallsPerQuietLook;
    if (!changeTold_ && !quietLook && connected()) return {};
    // Held by another client: nothing is known to have changed, and the look
    // comes again once the server answers.
    if (connected() && !serverAnswers()) {
        // Keeps the hint alive, so the next call looks again without waiting for an event or for
        // its turn at a quiet look.
        changeTold_ = true;
        return {};
    }
    changeTold_ = false;
    callsWithoutLook_ = 0;
    std::optional<std::vector<Monitor>> listed;
    std::optional<Screen> current;
    if (connected()) {
        // Sent ahead of the monitor request and read after it. xcb matches answers by sequence
        // number, so the order of reading is free.
        xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection_, root_);
        listed = listMonitors();
        Reply<xcb_get_geometry_reply_t> geometry(answer<xcb_get_geometry_reply_t>(
            Link{connection_, &unanswered_}, (geometryCookie).sequence));
        if (geometry) current = Screen{geometry->width, geometry->height, 0, 0};
        // Not answered in time (another client holds the server): nothing
        // is known to have changed, and the look comes again.
        if (!listed || !current) {
            changeTold_ = true;
            return {};
        }
    }
    // A monitor plugged into an output that shows a display tells itself by
    // its EDID. Not by the connection: a driver that scans out nothing (the
    // dummy driver) calls an output with a mode connected once anyone probes.
    std::set<std::uint32_t> taken;
    if (!scanouts_.empty() && connected()) {
        for (const auto& [id, scanout] : scanouts_) {
            // An unanswered question gives no value and does not count as a monitor being plugged
            // in. Only an EDID that differs from the one recorded when the output was lit does.
            const std::optional<std::vector<std::uint8_t>> edid = edidOf(scanout.output);
            if (edid && *edid != scanout.edid) taken.insert(id);
        }
    }
    std::vector<VirtualDisplayChange> changes;
    for (const auto& [id, made] : monitors_) {
        // The caller has already released these, so their leaving is no news.
        if (owedReleases_.count(id)) continue;
        const VirtualDisplayChange expected{id, true, made.x, made.y, made.width, made.height};
        // Offline at its own place is the starting point. It stands when the monitor is no longer
        // listed or the connection is lost.
        VirtualDisplayChange now{id, false, made.x, made.y, made.width, made.height};
        if (listed && current) {
            for (const Monitor& monitor : *listed) {
                if (monitor.name != id) continue;
                // Online means wholly inside the screen. If another client shrinks the screen to
                // 1920 pixels, a display at x 1920 with width 1280 is still listed but ends at
                // 3200, so it is reported offline.
                now = {id,
                       monitor.width >= 1 && monitor.height >= 1 && monitor.x >= 0 &&
                           monitor.y >= 0 && monitor.x + monitor.width <= current->width &&
                           monitor.y + monitor.height <= current->height,
                       monitor.x,
                       monitor.y,
                       monitor.width,
                       monitor.height};
                break;
            }
        }
        // Applied last, so a display whose output a real monitor took is offline even though its
        // rectangle still fits.
        if (taken.count(id)) {
            now.online = false;
            now.takenByMonitor = true;
        }
        auto told = reported_.find(id);
        // A display with no entry counts as last reported exactly as it was made.
        const VirtualDisplayChange& last = told == reported_.end() ? expected : told->second;
        if (now == last) continue;
        changes.push_back(now);
        // Back to normal means the entry can go: reported_ holds only the displays whose last
        // report differs from how they were made.
        if (now == expected) {
            reported_.erase(id);
        } else {
            reported_[id] = now;
        }
    }
    return changes;
}

std::optional<std::string> X11VirtualDisplayBridge::monitorName(std::uint32_t displayID) const {
    auto found = names_.find(displayID);
    if (found == names_.end()) return std::nullopt;
    return found->second;
}

// The physical size costs a second round trip, so it is fetched only on request. If that second
// answer fails, the pixels are still returned with 0 mm, which setScreenSize() takes as unknown.
std::optional<X11VirtualDisplayBridge::Screen> X11VirtualDisplayBridge::screen(
    bool withMillimetres) {
    if (!connected()) return std::nullopt;
    Reply<xcb_get_geometry_reply_t> geometry(answer<xcb_get_geometry_reply_t>(
        Link{connection_, &unanswered_}, (xcb_get_geometry(connection_, root_)).sequence));
    if (!geometry) return std::nullopt;
    Screen screen{geometry->width, geometry->height, 0, 0};
    if (!withMillimetres) return screen;
    // RandR keeps the screen's physical size beside its pixels; the screen
    // info of the current configuration carries both.
    Reply<xcb_randr_get_screen_info_reply_t> info(answer<xcb_randr_get_screen_info_reply_t>(
        Link{connection_, &unanswered_}, (xcb_randr_get_screen_info(connection_, root_)).sequence));
    if (info && info->nSizes > 0) {
        xcb_randr_screen_size_t* sizes = xcb_randr_get_screen_info_sizes(info.get());
        // An index past the end of the size list falls back to the first entry, and the check
        // above has made sure there is one.
        int index = info->sizeID < info->nSizes ? info->sizeID : 0;
        screen.widthMillimetres = sizes[index].mwidth;
        screen.heightMillimetres = sizes[index].mheight;
    }
    return screen;
}

// No value means the server gave no answer; an empty vector means it answered and has no active
// monitor. Callers rely on the difference, since only the second says that a monitor is gone.
std::optional<std::vector<X11VirtualDisplayBridge::Monitor>>
X11VirtualDisplayBridge::listMonitors() {
    if (!connected()) return std::nullopt;
    Reply<xcb_randr_get_monitors_reply_t> reply(answer<xcb_randr_get_monitors_reply_t>(
        Link{connection_, &unanswered_}, (xcb_randr_get_monitors(connection_, root_, 1)).sequence));
    if (!reply) return std::nullopt;
    std::vector<Monitor> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor{info->name,
                        info->primary != 0,
                        info->x,
                        info->y,
                        info->width,
                        info->height,
                        info->width_in_millimeters,
                        info->height_in_millimeters,
                        {}};
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        // The output list lies inside the reply's memory, which is freed on return, so it is
        // copied.
        monitor.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(info));
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

// RandR wants a CRTC change to name the configuration it was based on and may turn down a stale
// one, so setCrtc() fetches this stamp right before each change. The "current" form reads what the
// server knows without probing the outputs again.
std::optional<std::uint32_t> X11VirtualDisplayBridge::configTimestamp() {
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        answer<xcb_randr_get_screen_resources_current_reply_t>(
            Link{connection_, &unanswered_},
            (xcb_randr_get_screen_resources_current(connection_, root_)).sequence));
    if (!resources) return std::nullopt;
    return resources->config_timestamp;
}

// Lists the CRTCs that show something, at one round trip each.
std::optional<std::vector<X11VirtualDisplayBridge::Crtc>> X11VirtualDisplayBridge::activeCrtcs() {
    if (!connected()) return std::nullopt;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        answer<xcb_randr_get_screen_resources_current_reply_t>(
            Link{connection_, &unanswered_},
            (xcb_randr_get_screen_resources_current(connection_, root_)).sequence));
    if (!resources) return std::nullopt;
    std::vector<Crtc> crtcs;
    const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_crtc_info_reply_t> info(answer<xcb_randr_get_crtc_info_reply_t>(
            Link{connection_, &unanswered_},
            (xcb_randr_get_crtc_info(connection_, ids[i], resources->config_timestamp)).sequence));
        // One missing answer fails the whole list. A partial one would let rightEdge() overlook a
        // lit CRTC and a new display land on top of it.
        if (!info) return std::nullopt;
        if (info->mode == XCB_NONE) continue;
        Crtc crtc{ids[i],       info->x,    info->y,        info->width,
                  info->height, info->mode, info->rotation, {}};
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
        crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
        crtcs.push_back(std::move(crtc));
    }
    return crtcs;
}

// The first column right of everything shown: monitors at 0 and 1920 with widths 1920 and 1280
// give 3200, nothing at all gives 0. CRTCs count as well, because a lit one may reach beyond the
// monitors.
std::int64_t X11VirtualDisplayBridge::rightEdge(const std::vector<Monitor>& monitors,
                                                const std::vector<Crtc>& crtcs) {
    std::int64_t right = 0;
    for (const Monitor& monitor : monitors)
        right = std::max<std::int64_t>(right, monitor.x + monitor.width);
    for (const Crtc& crtc : crtcs) right = std::max<std::int64_t>(right, crtc.x + crtc.width);
    return right;
}

// Does the placement sums of createDisplay() for the smallest display without changing anything on
// the server. Any missing answer counts as no room.
bool X11VirtualDisplayBridge::measureRoomForSmallestDisplay() {
    // Placed as createDisplay() places a display: right of everything shown,
    // on a screen grown to hold it.
    const std::optional<Screen> current = screen();
    const std::optional<std::vector<Monitor>> monitors = listMonitors();
    const std::optional<std::vector<Crtc>> crtcs = activeCrtcs();
    if (!current || !monitors || !crtcs) return false;
    constexpr std::int64_t smallest = QuorvelProtocolLimits::minimumDisplayDimension;
    const auto [maxWidth, maxHeight] = maximumScreenSize();
    return rightEdge(*monitors, *crtcs) + smallest <= maxWidth &&
           std::max<std::int64_t>(current->height, smallest) <= maxHeight;
}

std::pair<std::uint16_t, std::uint16_t> X11VirtualDisplayBridge::maximumScreenSize() {
    // The driver's limit does not change while the server runs.
    if (maximumScreen_) return *maximumScreen_;
    Reply<xcb_randr_get_screen_size_range_reply_t> range(
        answer<xcb_randr_get_screen_size_range_reply_t>(
            Link{connection_, &unanswered_},
            (xcb_randr_get_screen_size_range(connection_, root_)).sequence));
    // A failed question is not cached, so a later call asks again. Until then 0 by 0 makes every
    // size check fail.
    if (!range) return {0, 0};
    maximumScreen_ = std::make_pair(range->max_width, range->max_height);
    return *maximumScreen_;
}

// Scales the physical size with the pixels, at 96 dpi when the earlier density is unknown. A
// screen that was 1920 pixels and 508 mm wide becomes 847 mm at 3200 pixels. before_ therefore has
// to be set before the first resize and kept until after the last.
std::int32_t X11VirtualDisplayBridge::setScreenSize(std::uint16_t width, std::uint16_t height) {
    if (!connected()) return connectionLost;
    // The physical size keeps the density the screen had before the host
    // touched it; a size of 0 mm is refused by the server.
    double perPixelWide = 25.4 / 96.0, perPixelHigh = 25.4 / 96.0;
    if (before_ && before_->width > 0 && before_->widthMillimetres > 0) {
        perPixelWide = static_cast<double>(before_->widthMillimetres) / before_->width;
    }
    if (before_ && before_->height > 0 && before_->heightMillimetres > 0) {
        perPixelHigh = static_cast<double>(before_->heightMillimetres) / before_->height;
    }
    return statusOf(Link{connection_, &unanswered_},
                    xcb_randr_set_screen_size_checked(connection_, root_, width, height,
                                                      millimetres(width * perPixelWide),
                                                      millimetres(height * perPixelHigh)));
}

// Sends RandR's SetMonitor by hand. The name is the atom that serves as the display identifier,
// and the listed outputs are tied to this monitor.
std::int32_t X11VirtualDisplayBridge::setMonitor(const Monitor& monitor) {
    if (!connected()) return connectionLost;
    // libxcb 1.15's xcb_randr_set_monitor trips an assertion in
    // xcb_send_request; the request is small enough to write whole: the
    // header, the window, the 24-byte monitor info and its outputs.
    struct Head {
        std::uint8_t major, minor;
        std::uint16_t length;
        xcb_window_t window;
        xcb_randr_monitor_info_t info;
    } head{};
    // The copy below sends this struct as raw bytes, so it must have no padding: 4 bytes of
    // header, 4 of window and 24 of monitor info.
    static_assert(sizeof(Head) == 32);
    head.window = root_;
    head.info.name = monitor.name;
    // Neither primary nor automatic: mainDisplay() looks for the primary among the other monitors,
    // and a monitor set by a client is not one the server derives from an output.
    head.info.primary = 0;
    head.info.automatic = 0;
    head.info.nOutput = static_cast<std::uint16_t>(monitor.outputs.size());
    head.info.x = monitor.x;
    head.info.y = monitor.y;
    head.info.width = monitor.width;
    head.info.height = monitor.height;
    head.info.width_in_millimeters = monitor.widthMillimetres;
    head.info.height_in_millimeters = monitor.heightMillimetres;
    // Output identifiers take 4 bytes each, so a monitor with one output makes a request of 36
    // bytes.
    std::vector<std::uint8_t> request(sizeof(Head) + 4 * monitor.outputs.size());
    std::memcpy(request.data(), &head, sizeof(Head));
    if (!monitor.outputs.empty()) {
        std::memcpy(request.data() + sizeof(Head), monitor.outputs.data(),
                    4 * monitor.outputs.size());
    }
    // xcb_send_request uses the two entries in front of the pointer it is given, so the data sits
    // in the third and the call passes `parts + 2`. It also fills in the opcodes and the length
    // that `head` leaves at zero.
    struct iovec parts[3] = {};
    parts[2].iov_base = request.data();
    parts[2].iov_len = request.size();
    xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_void_cookie_t cookie{
        xcb_send_request(connection_, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    return statusOf(Link{connection_, &unanswered_}, cookie);
}

std::int32_t X11VirtualDisplayBridge::deleteMonitor(std::uint32_t name) {
    if (!connected()) return connectionLost;
    return statusOf(Link{connection_, &unanswered_},
                    xcb_randr_delete_monitor_checked(connection_, root_, name));
}

// Moves a CRTC and leaves its mode, rotation and outputs as they were recorded. The request
// replaces the whole CRTC configuration, so all of them have to be sent along.
std::int32_t X11VirtualDisplayBridge::setCrtc(const Crtc& crtc, std::int16_t x, std::int16_t y) {
    if (!connected()) return connectionLost;
    std::optional<std::uint32_t> timestamp = configTimestamp();
    if (!timestamp) return connectionLost;
    Reply<xcb_randr_set_crtc_config_reply_t> reply(answer<xcb_randr_set_crtc_config_reply_t>(
        Link{connection_, &unanswered_},
        (xcb_randr_set_crtc_config(
             connection_, crtc.crtc, XCB_CURRENT_TIME, *timestamp, x, y, crtc.mode, crtc.rotation,
             static_cast<std::uint32_t>(crtc.outputs.size()), crtc.outputs.data()))
            .sequence));
    // On a live connection an X error and a late answer both come back as badMatch.
    if (!reply) return connected() ? badMatch : connectionLost;
    // The offset of 100 keeps RandR's configuration results apart from X error codes: a result of
    // 3 comes back as 103, not as the X error 3.
    return reply->status == XCB_RANDR_SET_CONFIG_SUCCESS ? 0 : 100 + reply->status;
}

// Has three outcomes: no value when the server gave no answer, XCB_ATOM_NONE when `onlyIfExists`
// is set and the name was never interned, and otherwise the atom.
std::optional<std::uint32_t> X11VirtualDisplayBridge::atom(const std::string& name,
                                                           bool onlyIfExists) {
    if (!connected()) return std::nullopt;
    Reply<xcb_intern_atom_reply_t> reply(answer<xcb_intern_atom_reply_t>(
        Link{connection_, &unanswered_},
        (xcb_intern_atom(connection_, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(name.size()),
                         name.data()))
            .sequence));
    if (!reply) return std::nullopt;
    return reply->atom;
}

std::string X11VirtualDisplayBridge::atomName(std::uint32_t value) {
    Reply<xcb_get_atom_name_reply_t> reply(answer<xcb_get_atom_name_reply_t>(
        Link{connection_, &unanswered_}, (xcb_get_atom_name(connection_, value)).sequence));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::optional<std::uint32_t> X11VirtualDisplayBridge::freshName(std::uint32_t serialNumber,
                                                                std::string& text) {
    // Atoms live as long as the server: a name interned before, by this run
    // or an earlier one, would hand out an old display's identifier again.
    for (int attempt = 0; attempt < 4096; ++attempt) {
        char buffer[48];
        // Serial number 0x2A gives the prefix followed by "0000002A-1" on the first attempt. The
        // counter moves on with each attempt and is not reset between displays, so two displays
        // with the same serial number get different names.
        std::snprintf(buffer, sizeof buffer, "%s%08X-%u", monitorPrefix, serialNumber, ++counter_);
        std::optional<std::uint32_t> existing = atom(buffer, true);
        // No answer ends the search at once, since further attempts would ask the same silent
        // server.
        if (!existing) return std::nullopt;
        if (*existing != XCB_ATOM_NONE) continue;
        text = buffer;
        // Only now is the name interned, after the check found it unused. `text` is kept because
        // the mode of a lit output carries the same name.
        return atom(text, false);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> X11VirtualDisplayBridge::savedPropertyAtom(bool create) {
    // Interned once it exists; a server that never had it is not made to
    // intern it just for a look.
    if (savedProperty_) return savedProperty_;
    std::optional<std::uint32_t> value = atom(savedScreenProperty, !create);
    // XCB_ATOM_NONE is returned but not remembered, since the property's name may be interned
    // later, by saveScreenBefore() for one.
    if (value && *value != XCB_ATOM_NONE) savedProperty_ = value;
    return value;
}

// Leaves the original size on the root window, where it outlives this process, so
// recoverFromCrash() can put it back after a crash.
void X11VirtualDisplayBridge::saveScreenBefore(const Screen& screen) {
    std::optional<std::uint32_t> property = savedPropertyAtom(true);
    if (!property || *property == XCB_ATOM_NONE) return;
    // recoverFromCrash() reads these four values by position, so both places must keep the same
    // order.
    std::uint32_t values[4] = {screen.width, screen.height, screen.widthMillimetres,
                               screen.heightMillimetres};
    // Checked: the size is on the server before the screen changes, and
    // every client that looks after us sees it.
    statusOf(Link{connection_, &unanswered_},
             xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, root_, *property,
                                         XCB_ATOM_CARDINAL, 32, 4, values));
}

void X11VirtualDisplayBridge::forgetScreenBefore() {
    std::optional<std::uint32_t> property = savedPropertyAtom(false);
    if (property && *property != XCB_ATOM_NONE) {
        statusOf(Link{connection_, &unanswered_},
                 xcb_delete_property_checked(connection_, root_, *property));
    }
}

// Undoes what a crashed run left. Outputs go dark first, since the server refuses a screen size
// that cuts off a lit CRTC, then the leftover monitors are deleted, and the screen shrinks last.
void X11VirtualDisplayBridge::recoverFromCrash() {
    loadClaims();
    takeBackOutputs();
    std::optional<std::uint32_t> property = savedPropertyAtom(false);
    // createDisplay() writes the property before the first monitor is set, and it is deleted after
    // the last one is gone, so recovery ends here when the atom does not exist.
    if (!property || *property == XCB_ATOM_NONE) return;
    Reply<xcb_get_property_reply_t> reply(answer<xcb_get_property_reply_t>(
        Link{connection_, &unanswered_},
        (xcb_get_property(connection_, 0, root_, *property, XCB_ATOM_CARDINAL, 0, 4)).sequence));
    std::optional<Screen> saved;
    // Any client may write the property: only four 32-bit cardinals count.
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
        xcb_get_property_value_length(reply.get()) == 16 && reply->bytes_after == 0) {
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // Bounded before the cast to 16 bits, so a wild value is ignored and not cut down to some
        // other size.
        if (values[0] >= 1 && values[0] <= 32767 && values[1] >= 1 && values[1] <= 32767) {
            saved = Screen{static_cast<std::uint16_t>(values[0]),
                           static_cast<std::uint16_t>(values[1]), values[2], values[3]};
        }
    }
    if (auto monitors = listMonitors()) {
        for (const Monitor& monitor : *monitors) {
            if (atomName(monitor.name).rfind(monitorPrefix, 0) == 0) deleteMonitor(monitor.name);
        }
    }
    if (saved) {
        // Set just for the resize, which takes the density from it. Then it is cleared again,
        // because no display is held yet.
        before_ = saved;
        setScreenSize(saved->width, saved->height);
        before_.reset();
    }
    // Done last, so a crash during recovery leaves the property for the next start to try again.
    forgetScreenBefore();
}

// Gathers everything it needs first and changes the screen only when the display will fit. Each
// later failure undoes the steps before it and returns identifier 0 with the stage that failed.
// The maps take the display only after the server accepted it, so releaseDisplay() never finds a
// half-made one.
VirtualDisplayBridge::Creation X11VirtualDisplayBridge::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    namespace stage = virtual_display_creation_stage;
    if (checkRuntime() != 0 || descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0)
        return {0, stage::runtimeOrSize};
    // The name is the first answer a creation needs.
    if (!serverAnswers()) return {0, stage::naming};
    if (descriptor.modeWidth == 0 || descriptor.modeHeight == 0 || descriptor.modeWidth > 32767 ||
        descriptor.modeHeight > 32767)
        return {0, stage::mode};
    std::string name;
    std::optional<std::uint32_t> identifier = freshName(descriptor.serialNumber, name);
    if (!identifier) return {0, stage::naming};
    if (*identifier == XCB_ATOM_NONE) return {0, stage::identifier};

    bool first = monitors_.empty();
    // Only the first display needs the physical size, because only then is the original screen
    // recorded.
    std::optional<Screen> current = screen(first);
    std::optional<std::vector<Monitor>> monitors = listMonitors();
    std::optional<std::vector<Crtc>> crtcs = activeCrtcs();
    if (!current || !monitors || !crtcs) return {0, stage::room};
    const std::int64_t right = rightEdge(*monitors, *crtcs);
    // On a 1920x1080 screen a 2560x1440 display starts at x 1920 and makes the screen 4480x1440.
    // The display always starts at y 0, so heights do not add up.
    std::int64_t width = std::max<std::int64_t>(current->width, right + descriptor.modeWidth);
    std::int64_t height = std::max<std::int64_t>(current->height, descriptor.modeHeight);
    auto [maxWidth, maxHeight] = maximumScreenSize();
    // The left edge is sent as a signed 16-bit number, hence the last test. An unanswered size
    // range of 0 by 0 is refused here as well.
    if (width > maxWidth || height > maxHeight || !fitsInt16(right)) return {0, stage::room};

    if (first) {
        // Recorded before the first change and used for two things: the density of each later
        // resize, and the way back when the last display goes.
        before_ = *current;
        crtcsBefore_ = *crtcs;
        saveScreenBefore(*current);
    }
    // Does nothing when other displays exist, since the recorded screen then belongs to them too.
    auto undoFirst = [&] {
        if (!first) return;
        before_.reset();
        crtcsBefore_.clear();
        forgetScreenBefore();
    };
    auto undoScreen = [&] {
        if (first) {
            setScreenSize(current->width, current->height);
        } else {
            // The failed display is not in monitors_ yet, so the screen shrinks to what the
            // remaining ones need.
            fitScreenTo(*crtcs);
        }
        undoFirst();
    };
    if (setScreenSize(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)) != 0) {
        // The resize itself failed, so there is no size to put back, only the records.
        undoFirst();
        return {0, stage::room};
    }
    // A free output first; without one, the monitor alone.
    // Held while the output turns on and the monitor takes it: nobody sees
    // the output's own monitor in between.
    if (options_.freeOutputs) xcb_grab_server(connection_);
    std::optional<Scanout> scanout;
    if (options_.freeOutputs) {
        std::int32_t failed = stage::none;
        // An empty result with stage::none, as when no output is free, lets the display be made as
        // a monitor alone. An empty result with another stage is a real failure.
        scanout = scanOut(descriptor, static_cast<std::int16_t>(right), name, failed);
        if (!scanout && failed != stage::none) {
            // Lifted before the screen is restored, so the round trips of the way back do not hold
            // up other clients.
            ungrab();
            undoScreen();
            return {0, failed};
        }
    }
    Monitor monitor{*identifier,
                    false,
                    static_cast<std::int16_t>(right),
                    0,
                    static_cast<std::uint16_t>(descriptor.modeWidth),
                    static_cast<std::uint16_t>(descriptor.modeHeight),
                    millimetres(descriptor.widthMillimetres),
                    millimetres(descriptor.heightMillimetres),
                    {}};
    if (scanout) monitor.outputs.push_back(scanout->output);
    if (setMonitor(monitor) != 0) {
        // Comes before undoScreen(), since a lit CRTC on the new area would make the server refuse
        // the smaller size.
        if (scanout) endScanout(*scanout);
        if (options_.freeOutputs) ungrab();
        undoScreen();
        return {0, stage::refused};
    }
    if (options_.freeOutputs) ungrab();
    monitors_[*identifier] = monitor;
    names_[*identifier] = name;
    if (scanout) scanouts_[*identifier] = *scanout;
    return {*identifier, stage::none};
}

// A display owed a release counts as gone although the server may still list it. No answer counts
// as offline too, so false does not prove that the monitor was deleted.
bool X11VirtualDisplayBridge::isDisplayOnline(std::uint32_t displayID) {
    if (!connected() || !serverAnswers() || owedReleases_.count(displayID)) return false;
    // Both questions leave before either answer is read: one round trip.
    xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection_, root_);
    xcb_randr_get_monitors_cookie_t monitorsCookie = xcb_randr_get_monitors(connection_, root_, 1);
    Reply<xcb_get_geometry_reply_t> geometry(answer<xcb_get_geometry_reply_t>(
        Link{connection_, &unanswered_}, (geometryCookie).sequence));
    Reply<xcb_randr_get_monitors_reply_t> monitors(answer<xcb_randr_get_monitors_reply_t>(
        Link{connection_, &unanswered_}, (monitorsCookie).sequence));
    if (!geometry || !monitors) return false;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* monitor = it.data;
        if (monitor->name != displayID) continue;
        // The server lists a monitor outside the screen too, but nothing can
        // be read there.
        return monitor->width >= 1 && monitor->height >= 1 && monitor->x >= 0 && monitor->y >= 0 &&
               monitor->x + monitor->width <= geometry->width &&
               monitor->y + monitor->height <= geometry->height;
    }
    return false;
}

// Shrinks or grows the screen to the original size or to the furthest edge of our monitors and the
// given CRTCs, whichever is larger. With an original 1920x1080 and one 1280x720 display left at x
// 1920 that is 3200x1080. Without a recorded original there is nothing to fit.
std::int32_t X11VirtualDisplayBridge::fitScreenTo(const std::vector<Crtc>& crtcs) {
    if (!before_) return 0;
    std::int64_t width = before_->width, height = before_->height;
    for (const auto& [id, monitor] : monitors_) {
        width = std::max<std::int64_t>(width, monitor.x + monitor.width);
        height = std::max<std::int64_t>(height, monitor.y + monitor.height);
    }
    for (const Crtc& crtc : crtcs) {
        width = std::max<std::int64_t>(width, crtc.x + crtc.width);
        height = std::max<std::int64_t>(height, crtc.y + crtc.height);
    }
    std::optional<Screen> current = screen();
    // A resize to the same size is left out, which saves the request and the change event it could
    // raise.
    if (current && current->width == width && current->height == height) return 0;
    return setScreenSize(static_cast<std::uint16_t>(std::min<std::int64_t>(width, 32767)),
                         static_cast<std::uint16_t>(std::min<std::int64_t>(height, 32767)));
}

// Ignores unknown identifiers, so a second release does no harm. With a lost connection it still
// runs through: the requests return at once and the records are cleared. With a stalled server it
// only notes the debt, and serverAnswers() calls it again later.
void X11VirtualDisplayBridge::releaseDisplay(std::uint32_t displayID) {
    auto found = monitors_.find(displayID);
    if (found == monitors_.end()) return;
    if (connected() && !serverAnswers()) {
        // Owed until the server answers again; a host that ends first
        // leaves it to the next start's take-back.
        owedReleases_.insert(displayID);
        return;
    }
    owedReleases_.erase(displayID);
    if (auto scanout = scanouts_.find(displayID); scanout != scanouts_.end()) {
        // Dark before the monitor goes, so the output's own monitor never
        // shows up in between.
        xcb_grab_server(connection_);
        // The screen can only shrink afterwards, because the CRTC has to leave the area first.
        endScanout(scanout->second);
        deleteMonitor(displayID);
        ungrab();
        scanouts_.erase(scanout);
    } else {
        // Deleted behind our back already: the error changes nothing.
        deleteMonitor(displayID);
    }
    monitors_.erase(found);
    names_.erase(displayID);
    reported_.erase(displayID);
    // Other displays remain, so they keep their places and only the space beyond the furthest one
    // is given back.
    if (!monitors_.empty()) {
        if (auto crtcs = activeCrtcs()) fitScreenTo(*crtcs);
        return;
    }
    if (!before_) return;
    // The last display: the screen and its CRTCs go back to how they were
    // before the first. A CRTC moves back only inside a screen large enough
    // for both places.
    std::optional<Screen> current = screen();
    if (auto crtcs = activeCrtcs()) {
        // The screen needs growing at most once, at the first CRTC that has to move. The flag
        // records that this was considered, not that a resize took place.
        bool grown = false;
        for (const Crtc& was : crtcsBefore_) {
            for (const Crtc& now : *crtcs) {
                // Only a CRTC that is still lit and no longer where it was before the first
                // display is touched.
                if (now.crtc != was.crtc || (now.x == was.x && now.y == was.y)) continue;
                if (!grown && current &&
                    (current->width < before_->width || current->height < before_->height)) {
                    setScreenSize(std::max(current->width, before_->width),
                                  std::max(current->height, before_->height));
                }
                grown = true;
                setCrtc(now, was.x, was.y);
            }
        }
    }
    if (!current || current->width != before_->width || current->height != before_->height)
        setScreenSize(before_->width, before_->height);
    // Cleared after the resize above, which still takes its density from before_.
    before_.reset();
    crtcsBefore_.clear();
    forgetScreenBefore();
}

void X11VirtualDisplayBridge::releaseAllDisplays() {
    // releaseDisplay() erases from monitors_, so the identifiers are copied before the loop.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, monitor] : monitors_) ids.push_back(id);
    for (std::uint32_t id : ids) releaseDisplay(id);
}

// Counts every active monitor on the server, not only the bridge's own.
int X11VirtualDisplayBridge::onlineDisplayCount() {
    std::optional<std::vector<Monitor>> monitors;
    if (serverAnswers()) monitors = listMonitors();
    if (monitors) {
        lastCount_ = static_cast<int>(monitors->size());
        return *lastCount_;
    }
    // Not answered in time: the last count stands while the connection does.
    return connected() ? lastCount_.value_or(0) : 0;
}

// Tells a real reading by a width above 0. A zero reading on a live connection means no answer
// came, so the last good one is returned and not overwritten; on a lost connection the zero
// reading is the truth and is stored.
VirtualDisplayBridge::MainDisplay X11VirtualDisplayBridge::mainDisplay() {
    if (connected() && !serverAnswers()) return lastMain_.value_or(MainDisplay{});
    MainDisplay main = readMainDisplay();
    if (main.width > 0 || !connected()) {
        lastMain_ = main;
        return main;
    }
    // Not answered in time: the last main display stands while the
    // connection does.
    return lastMain_.value_or(main);
}

VirtualDisplayBridge::MainDisplay X11VirtualDisplayBridge::readMainDisplay() {
    std::optional<std::vector<Monitor>> monitors = listMonitors();
    if (monitors) {
        const Monitor* main = nullptr;
        for (const Monitor& monitor : *monitors) {
            // The bridge's own displays are passed over, so a virtual display is not named as the
            // main one.
            if (monitors_.count(monitor.name)) continue;
            // The first monitor found is a stand-by until a primary turns up. With no primary it
            // is the result.
            if (monitor.primary || main == nullptr) main = &monitor;
            if (monitor.primary) break;
        }
        if (main)
            return {main->name, static_cast<double>(main->width),
                    static_cast<double>(main->height)};
    }
    // With no monitor but our own, the whole screen is given without an identifier.
    if (std::optional<Screen> current = screen())
        return {std::nullopt, static_cast<double>(current->width),
                static_cast<double>(current->height)};
    return {std::nullopt, 0, 0};
}

void X11VirtualDisplayBridge::ungrab() {
    if (!connected()) return;
    // Followed by a flush because no answer is awaited: an ungrab left in the buffer would keep
    // all other clients frozen.
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
}

// Opens a rearrangement: records the whole layout and leaves the server grabbed on success.
// completeConfiguration() or cancelConfiguration() must follow, since other clients are shut out
// until then.
std::int32_t X11VirtualDisplayBridge::beginConfiguration() {
    if (!connected() || code_ != 0 || !serverAnswers()) return connectionLost;
    if (configuration_) cancelConfiguration();
    // Grabbed before the questions, so no other client can change the layout between the recording
    // and the moves based on it.
    xcb_grab_server(connection_);
    std::optional<Screen> current = screen();
    std::optional<std::vector<Monitor>> monitors = listMonitors();
    std::optional<std::vector<Crtc>> crtcs = activeCrtcs();
    if (!current || !monitors || !crtcs) {
        ungrab();
        return connectionLost;
    }
    Recorded recorded;
    recorded.screen = *current;
    recorded.crtcs = *crtcs;
    for (const Monitor& monitor : *monitors) {
        // Kept apart because the two kinds move differently: ours are set anew as monitors,
        // physical ones follow their CRTCs.
        if (monitors_.count(monitor.name)) {
            recorded.ours[monitor.name] = monitor;
        } else {
            recorded.physical.push_back(monitor);
        }
    }
    configuration_ = std::move(recorded);
    return 0;
}

// Only notes the target and sends no change. Coordinates count from the top left of the primary
// monitor and may be negative; a second call for the same display replaces the first.
std::int32_t X11VirtualDisplayBridge::configureOrigin(std::uint32_t displayID, std::int32_t x,
                                                      std::int32_t y) {
    if (!configuration_) return badMatch;
    bool known = configuration_->ours.count(displayID) > 0;
    for (const Monitor& monitor : configuration_->physical)
        known = known || monitor.name == displayID;
    if (!known) return badMatch;  // deleted behind our back, or never a monitor
    // X positions are 16-bit and the screen has a maximum: a target that no
    // shift can bring inside is refused as the server would refuse it.
    auto [maxWidth, maxHeight] = maximumScreenSize();
    // With a maximum of 16384 a coordinate may run from -16384 to 16384. A display further away
    // than that could not share a screen with the primary.
    std::int64_t limitX = std::min<std::int64_t>(maxWidth, 32767);
    std::int64_t limitY = std::min<std::int64_t>(maxHeight, 32767);
    if (x < -limitX || x > limitX || y < -limitY || y > limitY) return badValue;
    configuration_->targets[displayID] = {x, y};
    return 0;
}

// Brings the recorded layout back while the server is still grabbed. The screen first grows to
// hold both layouts, so each CRTC can move whatever the order, and only at the end does it take
// its recorded size.
void X11VirtualDisplayBridge::restoreRecorded(const Recorded& recorded) {
    if (std::optional<Screen> current = screen()) {
        setScreenSize(std::max(current->width, recorded.screen.width),
                      std::max(current->height, recorded.screen.height));
    }
    if (auto crtcs = activeCrtcs()) {
        for (const Crtc& was : recorded.crtcs) {
            for (const Crtc& now : *crtcs) {
                if (now.crtc == was.crtc && (now.x != was.x || now.y != was.y))
                    setCrtc(now, was.x, was.y);
            }
        }
    }
    for (const auto& [name, monitor] : recorded.ours) {
        auto ours = monitors_.find(name);
        if (ours == monitors_.end()) continue;
        deleteMonitor(name);
        setMonitor(monitor);
        // completeConfiguration() may have failed anywhere, so the bridge's own record is set back
        // along with the server.
        ours->second.x = monitor.x;
        ours->second.y = monitor.y;
    }
    setScreenSize(recorded.screen.width, recorded.screen.height);
}

std::int32_t X11VirtualDisplayBridge::completeConfiguration(bool) {
    // X keeps no arrangement across sessions of its own: "permanently" has
    // nothing more to do.
    if (!configuration_) return badMatch;
    // Moved out at once, so no configuration is open whichever way this ends. `recorded` must live
    // until the return: the `placed` entries point into it and fail() restores from it.
    Recorded recorded = std::move(*configuration_);
    configuration_.reset();
    // Restores before it lifts the grab, so no other client sees the half-moved layout.
    auto fail = [&](std::int32_t status) {
        restoreRecorded(recorded);
        ungrab();
        return status;
    };

    // Layout (0, 0) is the top left of the primary monitor.
    const Monitor* primary = nullptr;
    for (const Monitor& monitor : recorded.physical) {
        if (monitor.primary || primary == nullptr) primary = &monitor;
        if (monitor.primary) break;
    }
    // Targets count from here, while recorded positions count from the screen's corner. The base
    // turns the first kind into the second.
    std::int64_t baseX = primary ? primary->x : 0, baseY = primary ? primary->y : 0;

    struct Placed {
        const Monitor* monitor;
        bool ours;
        std::int64_t x, y;
    };
    std::vector<Placed> placed;
    auto place = [&](const Monitor& monitor, bool ours) {
        auto target = recorded.targets.find(monitor.name);
        // A monitor without a target keeps its present place and still takes part in the common
        // shift below.
        if (target == recorded.targets.end()) {
            placed.push_back({&monitor, ours, monitor.x, monitor.y});
        } else {
            placed.push_back(
                {&monitor, ours, baseX + target->second.first, baseY + target->second.second});
        }
    };
    for (const Monitor& monitor : recorded.physical) place(monitor, false);
    for (const auto& [name, monitor] : recorded.ours) place(monitor, true);
    if (placed.empty()) return fail(badMatch);

    // Everything moves alike so that the arrangement starts at (0, 0):
    // nothing left of or above the screen, no empty strip before it.
    std::int64_t minX = std::numeric_limits<std::int64_t>::max(), minY = minX;
    // Take a 1920x1080 primary at (0, 0) and a 1280x720 display with target (-1280, 0). The
    // smallest x is -1280, so the display lands at 0, the primary at 1280, and the width becomes
    // 3200.
    for (const Placed& p : placed) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
    }
    std::int64_t width = 1, height = 1;
    for (Placed& p : placed) {
        p.x -= minX;
        p.y -= minY;
        width = std::max<std::int64_t>(width, p.x + p.monitor->width);
        height = std::max<std::int64_t>(height, p.y + p.monitor->height);
    }
    // Outputs of no monitor keep their CRTCs; they must stay inside too.
    auto [maxWidth, maxHeight] = maximumScreenSize();
    if (width > maxWidth || height > maxHeight) return fail(badValue);

    // Large enough for the old and the new layout at once, since the CRTCs move one by one and the
    // server refuses a place outside the screen.
    std::int32_t status = setScreenSize(
        static_cast<std::uint16_t>(std::max<std::int64_t>(width, recorded.screen.width)),
        static_cast<std::uint16_t>(std::max<std::int64_t>(height, recorded.screen.height)));
    if (status != 0) return fail(status);
    for (const Placed& p : placed) {
        std::int64_t dx = p.x - p.monitor->x, dy = p.y - p.monitor->y;
        if (dx == 0 && dy == 0) continue;
        if (p.ours) {
            Monitor moved = *p.monitor;
            moved.x = static_cast<std::int16_t>(p.x);
            moved.y = static_cast<std::int16_t>(p.y);
            // A display on an output has a CRTC underneath, which must move with its monitor or
            // the output would show another part of the screen.
            if (auto scanout = scanouts_.find(moved.name); scanout != scanouts_.end()) {
                for (const Crtc& crtc : recorded.crtcs) {
                    if (crtc.crtc != scanout->second.crtc) continue;
                    if ((status = setCrtc(crtc, moved.x, moved.y)) != 0) return fail(status);
                }
            }
            deleteMonitor(moved.name);
            if ((status = setMonitor(moved)) != 0) return fail(status);
            continue;
        }
        for (const Crtc& crtc : recorded.crtcs) {
            // A CRTC belongs to a monitor when they share an output. One monitor can span several
            // CRTCs, so each is shifted by the same distance and not set to the monitor's corner.
            bool drives =
                std::any_of(crtc.outputs.begin(), crtc.outputs.end(), [&](std::uint32_t o) {
                    return std::find(p.monitor->outputs.begin(), p.monitor->outputs.end(), o) !=
                           p.monitor->outputs.end();
                });
            if (!drives) continue;
            std::int64_t x = crtc.x + dx, y = crtc.y + dy;
            if (!fitsInt16(x) || !fitsInt16(y)) return fail(badValue);
            if ((status = setCrtc(crtc, static_cast<std::int16_t>(x),
                                  static_cast<std::int16_t>(y))) != 0)
                return fail(status);
        }
    }
    // Read again after the moves. A CRTC that belongs to no monitor did not move, and the screen
    // may not shrink past it.
    std::optional<std::vector<Crtc>> crtcs = activeCrtcs();
    if (!crtcs) return fail(connectionLost);
    for (const Crtc& crtc : *crtcs) {
        width = std::max<std::int64_t>(width, crtc.x + crtc.width);
        height = std::max<std::int64_t>(height, crtc.y + crtc.height);
    }
    if ((status = setScreenSize(static_cast<std::uint16_t>(width),
                                static_cast<std::uint16_t>(height))) != 0)
        return fail(status);
    // Done only after every request succeeded. takeDisplayChanges() compares with these records,
    // so the new places count as expected and not as a change from outside.
    for (const Placed& p : placed) {
        if (!p.ours) continue;
        Monitor& ours = monitors_[p.monitor->name];
        ours.x = static_cast<std::int16_t>(p.x);
        ours.y = static_cast<std::int16_t>(p.y);
    }
    ungrab();
    return 0;
}

// Nothing has been moved before completeConfiguration(), so dropping the record and lifting the
// grab is enough.
void X11VirtualDisplayBridge::cancelConfiguration() {
    if (!configuration_) return;
    configuration_.reset();
    ungrab();
}

std::optional<std::vector<X11VirtualDisplayBridge::Output>> X11VirtualDisplayBridge::listOutputs(
    std::uint32_t* configTimestamp) {
    if (!connected()) return std::nullopt;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources =
        answer<xcb_randr_get_screen_resources_current_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_get_screen_resources_current(connection_, root_).sequence);
    if (!resources) return std::nullopt;
    if (configTimestamp) *configTimestamp = resources->config_timestamp;
    const xcb_randr_output_t* ids = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    // Every question leaves before the first answer is read.
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    for (int i = 0; i < count; ++i) {
        cookies.push_back(
            xcb_randr_get_output_info(connection_, ids[i], resources->config_timestamp));
    }
    std::vector<Output> outputs;
    // After the first missing answer the rest are not waited for, but each outstanding reply is
    // still discarded, since xcb would otherwise keep it stored.
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info =
            complete ? answer<xcb_randr_get_output_info_reply_t>(Link{connection_, &unanswered_},
                                                                 cookies[i].sequence)
                     : nullptr;
        if (!info) {
            complete = false;
            xcb_discard_reply(connection_, cookies[i].sequence);
            continue;
        }
        Output output;
        output.output = ids[i];
        output.name.assign(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
            static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
        output.crtc = info->crtc;
        output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_output_info_crtcs(info.get());
        output.crtcs.assign(crtcs, crtcs + xcb_randr_get_output_info_crtcs_length(info.get()));
        const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
        output.modes.assign(modes, modes + xcb_randr_get_output_info_modes_length(info.get()));
        outputs.push_back(std::move(output));
    }
    // A partial list is worth nothing to inactiveCrtcFor(): a CRTC used by an output left out of
    // it would look unused.
    if (!complete) return std::nullopt;
    return outputs;
}

// No value means no answer, an empty vector means the output has no EDID, and isFree() accepts
// only the second.
std::optional<std::vector<std::uint8_t>> X11VirtualDisplayBridge::edidOf(std::uint32_t output) {
    std::optional<std::uint32_t> name = atom("EDID", true);
    if (!name) return std::nullopt;
    // If the name was never interned, no output can carry the property, so the question per output
    // is saved.
    if (*name == XCB_ATOM_NONE) return std::vector<std::uint8_t>{};
    // The length counts in units of 4 bytes, so up to 4096 bytes are read.
    Reply<xcb_randr_get_output_property_reply_t> reply =
        answer<xcb_randr_get_output_property_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_get_output_property(connection_, output, *name, XCB_ATOM_ANY, 0, 1024, 0, 0)
                .sequence);
    if (!reply) return std::nullopt;
    const auto* data =
        static_cast<const std::uint8_t*>(xcb_randr_get_output_property_data(reply.get()));
    const int length = xcb_randr_get_output_property_data_length(reply.get());
    return std::vector<std::uint8_t>(data, data + std::max(length, 0));
}

// Picks the first CRTC that this output can use and no listed output is on. The server is then
// asked about that CRTC itself, which must have neither a mode nor outputs.
std::optional<std::uint32_t> X11VirtualDisplayBridge::inactiveCrtcFor(
    const Output& output, const std::vector<Output>& outputs) {
    for (std::uint32_t crtc : output.crtcs) {
        const bool used = std::any_of(outputs.begin(), outputs.end(),
                                      [&](const Output& other) { return other.crtc == crtc; });
        if (used) continue;
        Reply<xcb_randr_get_crtc_info_reply_t> info = answer<xcb_randr_get_crtc_info_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_get_crtc_info(connection_, crtc, XCB_CURRENT_TIME).sequence);
        if (info && info->mode == XCB_NONE && info->num_outputs == 0) return crtc;
    }
    return std::nullopt;
}

// Every doubt counts against the output: it is free only when it is dark, is not connected or was
// claimed by us, and has answered with an empty EDID.
bool X11VirtualDisplayBridge::isFree(const Output& output) {
    if (output.crtc != 0) return false;
    // A connected output is someone's monitor, unless it is one of ours
    // that its driver calls connected since it scanned out; and any monitor
    // tells itself by its EDID.
    if (output.connected && !claimed_.count(output.name)) return false;
    std::optional<std::vector<std::uint8_t>> edid = edidOf(output.output);
    return edid && edid->empty();
}

// A look only, nothing is reserved. Two outputs named here may depend on the same CRTC, so
// lighting one can make the other unavailable.
std::vector<std::string> X11VirtualDisplayBridge::freeOutputNames() {
    std::vector<std::string> names;
    if (!serverAnswers()) return names;
    std::optional<std::vector<Output>> outputs = listOutputs();
    if (!outputs) return names;
    for (const Output& output : *outputs) {
        if (isFree(output) && inactiveCrtcFor(output, *outputs)) names.push_back(output.name);
    }
    return names;
}

// Lights the first free output with a mode made for this display, at `x` and the top of the
// screen. Without a usable output it returns nothing and leaves `stage` alone; once it has begun
// on one, a failure sets `stage` and does not go on to the next.
std::optional<X11VirtualDisplayBridge::Scanout> X11VirtualDisplayBridge::scanOut(
    const VirtualDisplayDescriptor& descriptor, std::int16_t x, const std::string& name,
    std::int32_t& stage) {
    namespace creation = virtual_display_creation_stage;
    std::uint32_t timestamp = 0;
    std::optional<std::vector<Output>> outputs = listOutputs(&timestamp);
    if (!outputs) return std::nullopt;
    for (const Output& output : *outputs) {
        // isFree() tests this too, but here it avoids any work on outputs that are plainly lit.
        if (output.crtc != 0) continue;
        const bool inUse = std::any_of(scanouts_.begin(), scanouts_.end(), [&](const auto& entry) {
            return entry.second.output == output.output;
        });
        if (inUse || !isFree(output)) continue;
        std::optional<std::uint32_t> crtc = inactiveCrtcFor(output, *outputs);
        if (!crtc) continue;

        // The mode carries the monitor's name, which is how takeBackOutputs() recognises it after
        // a crash.
        const xcb_randr_mode_info_t info =
            modeInfo(static_cast<std::uint16_t>(descriptor.modeWidth),
                     static_cast<std::uint16_t>(descriptor.modeHeight), descriptor.refreshRate,
                     static_cast<std::uint16_t>(name.size()));
        Reply<xcb_randr_create_mode_reply_t> created = answer<xcb_randr_create_mode_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_create_mode(connection_, root_, info, static_cast<std::uint32_t>(name.size()),
                                  name.data())
                .sequence);
        if (!created) {
            stage = creation::mode;
            return std::nullopt;
        }
        Scanout scanout;
        scanout.output = output.output;
        scanout.outputName = output.name;
        scanout.crtc = *crtc;
        scanout.mode = created->mode;
        // Claimed before the output shows anything: a crash from here on
        // leaves a record of what to take back.
        claimed_.insert(output.name);
        saveClaims();
        // First off the output, then destroyed: the server refuses to destroy a mode that an
        // output still holds.
        auto undoMode = [&] {
            statusOf(
                Link{connection_, &unanswered_},
                xcb_randr_delete_output_mode_checked(connection_, output.output, scanout.mode));
            statusOf(Link{connection_, &unanswered_},
                     xcb_randr_destroy_mode_checked(connection_, scanout.mode));
        };
        if (statusOf(Link{connection_, &unanswered_},
                     xcb_randr_add_output_mode_checked(connection_, output.output, scanout.mode)) !=
            0) {
            // The mode never reached the output, so only the mode itself has to go.
            statusOf(Link{connection_, &unanswered_},
                     xcb_randr_destroy_mode_checked(connection_, scanout.mode));
            stage = creation::mode;
            return std::nullopt;
        }
        const xcb_randr_output_t shown = output.output;
        Reply<xcb_randr_set_crtc_config_reply_t> set = answer<xcb_randr_set_crtc_config_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_set_crtc_config(connection_, *crtc, XCB_CURRENT_TIME, timestamp, x, 0,
                                      scanout.mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &shown)
                .sequence);
        if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
            // Sent all the same: a CRTC the server took after the wait ran
            // out goes dark again behind it.
            xcb_randr_set_crtc_config(connection_, *crtc, XCB_CURRENT_TIME, timestamp, 0, 0,
                                      XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr);
            undoMode();
            stage = creation::refused;
            return std::nullopt;
        }
        // Taken after the output is lit, as the state to compare with: takeDisplayChanges() reads
        // a later difference as a real monitor plugged in.
        scanout.edid = edidOf(output.output).value_or(std::vector<std::uint8_t>{});
        return scanout;
    }
    return std::nullopt;
}

// Works in the order the server demands: the CRTC goes dark, the mode comes off the output, and
// then the mode is destroyed. Results are not looked at, so a failed step does not keep the later
// ones from being tried.
void X11VirtualDisplayBridge::endScanout(const Scanout& scanout) {
    if (!connected()) return;
    std::uint32_t timestamp = configTimestamp().value_or(XCB_CURRENT_TIME);
    answer<xcb_randr_set_crtc_config_reply_t>(
        Link{connection_, &unanswered_},
        xcb_randr_set_crtc_config(connection_, scanout.crtc, XCB_CURRENT_TIME, timestamp, 0, 0,
                                  XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr)
            .sequence);
    statusOf(Link{connection_, &unanswered_},
             xcb_randr_delete_output_mode_checked(connection_, scanout.output, scanout.mode));
    statusOf(Link{connection_, &unanswered_},
             xcb_randr_destroy_mode_checked(connection_, scanout.mode));
}

void X11VirtualDisplayBridge::takeBackOutputs() {
    // Every mode of ours that a crashed run left: its CRTCs turned off, its
    // outputs rid of it, the mode itself deleted. Modes are named like the
    // monitors, so this needs no record.
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources =
        answer<xcb_randr_get_screen_resources_current_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_get_screen_resources_current(connection_, root_).sequence);
    if (!resources) return;
    std::set<std::uint32_t> ours;
    const xcb_randr_mode_info_t* modes =
        xcb_randr_get_screen_resources_current_modes(resources.get());
    const std::uint8_t* names = xcb_randr_get_screen_resources_current_names(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    // All mode names lie in one block with no separators, so each is found by adding up the
    // lengths before it: after names of 8 and 9 characters the third starts at 17. The offset must
    // move on for modes that are not ours too.
    std::size_t offset = 0;
    const std::string prefix = modePrefix;
    for (int i = 0; i < modeCount; ++i) {
        std::string name(reinterpret_cast<const char*>(names) + offset, modes[i].name_len);
        offset += modes[i].name_len;
        if (name.rfind(prefix, 0) == 0) ours.insert(modes[i].id);
    }
    if (ours.empty()) return;
    const std::uint32_t timestamp = resources->config_timestamp;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
        Reply<xcb_randr_get_crtc_info_reply_t> info = answer<xcb_randr_get_crtc_info_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_get_crtc_info(connection_, crtcs[i], timestamp).sequence);
        // Only CRTCs showing one of our modes are turned off; those of real monitors keep running.
        if (!info || !ours.count(info->mode)) continue;
        answer<xcb_randr_set_crtc_config_reply_t>(
            Link{connection_, &unanswered_},
            xcb_randr_set_crtc_config(connection_, crtcs[i], XCB_CURRENT_TIME, timestamp, 0, 0,
                                      XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr)
                .sequence);
    }
    // Listed after the CRTCs went dark, and worked through before the modes are destroyed, for a
    // mode must leave every output first.
    if (std::optional<std::vector<Output>> outputs = listOutputs()) {
        for (const Output& output : *outputs) {
            for (std::uint32_t mode : output.modes) {
                if (!ours.count(mode)) continue;
                statusOf(Link{connection_, &unanswered_},
                         xcb_randr_delete_output_mode_checked(connection_, output.output, mode));
            }
        }
    }
    for (std::uint32_t mode : ours)
        statusOf(Link{connection_, &unanswered_},
                 xcb_randr_destroy_mode_checked(connection_, mode));
}

// One file per X display: for ":0" the name ends in "-_0.json". Without a state directory there is
// no file, and loading and saving both do nothing.
std::optional<std::filesystem::path> X11VirtualDisplayBridge::stateFile() const {
    if (!options_.stateDirectory) return std::nullopt;
    return *options_.stateDirectory /
           (std::string(stateFilePrefix) + "-" + stateKey(options_.display) + ".json");
}

void X11VirtualDisplayBridge::loadClaims() {
    const std::optional<std::filesystem::path> path = stateFile();
    if (!path) return;
    std::ifstream file(*path);
    if (!file) return;
    // Parsing with exceptions off gives a discarded value for broken text, which is not an object.
    // A damaged file therefore counts as no claims.
    const nlohmann::json saved = nlohmann::json::parse(file, nullptr, false);
    if (!saved.is_object()) return;
    auto names = saved.find("outputs");
    if (names == saved.end() || !names->is_array()) return;
    for (const nlohmann::json& entry : *names) {
        // Any process of the user may write here: names only, and short.
        if (entry.is_string() && entry.get<std::string>().size() <= 64)
            claimed_.insert(entry.get<std::string>());
    }
}

// Writes the full set each time, including names loaded from earlier runs, so replacing the file
// loses none of them.
void X11VirtualDisplayBridge::saveClaims() {
    const std::optional<std::filesystem::path> path = stateFile();
    if (!path) return;
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& name : claimed_) names.push_back(name);
    const nlohmann::json saved{{"display", options_.display.value_or("")}, {"outputs", names}};
    // The error is collected and not acted on: a directory that cannot be made or restricted does
    // not stop the display from being created.
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    std::filesystem::permissions(path->parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    replaceFileAtomically(*path, saved.dump());
}

// No value for a display the bridge does not hold. An entry in scanouts_ is what tells a display
// on an output from a monitor alone.
std::optional<X11VirtualDisplayBridge::Form> X11VirtualDisplayBridge::form(
    std::uint32_t displayID) const {
    if (!monitors_.count(displayID)) return std::nullopt;
    return scanouts_.count(displayID) ? Form::freeOutput : Form::monitorOnly;
}

// Also gives no value for a display that exists as a monitor alone, so it cannot be used to test
// whether a display exists.
std::optional<std::string> X11VirtualDisplayBridge::outputName(std::uint32_t displayID) const {
    auto found = scanouts_.find(displayID);
    if (found == scanouts_.end()) return std::nullopt;
    return found->second.outputName;
}

}  // namespace quorvel
