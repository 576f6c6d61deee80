/*
 * Turns an X server's monitor list into readings relative to the main monitor and reports when one
 * differs from the last. RandR events and the interval timer both lead to look() on the main
 * actor, which wakes the watcher thread through an eventfd; the thread runs readNow() and posts
 * the result to deliver(), which stores it for read() and calls the handler. The connection and
 * the learnt names belong to one thread at a time: the watcher while it runs, the main actor
 * before and after.
 */
#include "hostkit/display/x11_display_topology.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/display/xcb_reply_deadline.hpp"

namespace quorvel {
namespace {

template <class T>
using Reply = xcb_deadline::Owned<T>;

template <class T>
T* answer(xcb_connection_t* connection, unsigned int sequence) {
    return static_cast<T*>(
        xcb_deadline::waitRaw(connection, sequence, xcb_deadline::after(), nullptr));
}

constexpr std::int32_t connectionLost = virtual_display_runtime_code::connectionLost;

struct ListedMonitor {
    std::uint32_t name = 0;
    bool primary = false;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool sameRectangle(const ListedMonitor& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

}  // namespace

// Built in two steps because start() calls weak_from_this(), which yields an empty pointer until a
// shared_ptr owns the object.
std::shared_ptr<X11DisplayTopology> X11DisplayTopology::open(
    const std::optional<std::string>& display, MainActor& mainActor) {
    auto topology = std::make_shared<X11DisplayTopology>(PassKey{}, display, mainActor);
    topology->start();
    return topology;
}

X11DisplayTopology::X11DisplayTopology(PassKey, const std::optional<std::string>& display,
                                       MainActor& mainActor)
    : mainActor_(mainActor) {
    int screenNumber = 0;
    connection_ = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
    // Each early return from here on leaves root_ at 0, so connected() stays false and a server
    // without usable RandR reads as connectionLost, like one that was never reached.
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection_, &xcb_randr_id);
    if (extension == nullptr || !extension->present) return;
    // The server answers monitor requests only to a client that declared 1.5.
    Reply<xcb_randr_query_version_reply_t> version(answer<xcb_randr_query_version_reply_t>(
        connection_, (xcb_randr_query_version(connection_, 1, 6)).sequence));
    if (!version || (version->major_version == 1 && version->minor_version < 5) ||
        version->major_version < 1)
        return;
    root_ = screens.data->root;
    randrFirstEvent_ = extension->first_event;
    xcb_randr_select_input(connection_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    xcb_flush(connection_);
}

X11DisplayTopology::~X11DisplayTopology() {
    interval_.cancel();
    if (watcher_.joinable()) {
        // Set before the wake, so the thread finds it after reading the eventfd. The join must
        // precede the close and the disconnect, since the thread uses both descriptors until it
        // ends.
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
        watcher_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    xcb_disconnect(connection_);
}

bool X11DisplayTopology::connected() const {
    return connection_ != nullptr && root_ != 0 && !xcb_connection_has_error(connection_);
}

void X11DisplayTopology::start() {
    // The first reading is what later ones are compared with; the thread
    // does not run yet, so it is read here.
    reported_ = readNow();
    scheduleInterval();
    if (!connected()) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) return;  // looks are read on the main actor then
    std::weak_ptr<X11DisplayTopology> weak = weak_from_this();
    // Set before the thread exists: set afterwards, it could overwrite the false a quickly ending
    // thread stores, and look() would then wake nobody.
    watching_ = true;
    watcher_ = std::thread([this, weak] {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) {
                std::uint64_t asked = 0;
                // Reading resets the eventfd's counter, so three writes since the last wake bring
                // one look. look() raises its count before writing, so an ask too late for the
                // count taken below wakes the thread again.
                [[maybe_unused]] ssize_t got = ::read(wakeFd_, &asked, sizeof asked);
                if (stopping_) break;
                // Every ask since the last wake is answered by this one look.
                const std::uint64_t upTo = looksAsked_;
                std::optional<DisplayTopologyReading> reading = readNow();
                // Posted even without a reading, so that hasLookInFlight() also ends for a look
                // the server left unanswered.
                mainActor_.post([weak, reading = std::move(reading), upTo]() mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    if (self->looksDelivered_ < upTo) self->looksDelivered_ = upTo;
                    if (reading) self->deliver(std::move(*reading));
                });
            }
            bool told = false;
            // Runs also after a wake meant for a look: waiting for replies can move events from
            // the socket into xcb's own queue, where poll() would not see them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit marks events sent by another client and is no part of the type.
                // Types count from the extension's base: with a base of 89, 89 is a screen change
                // and 90 an output or CRTC change.
                const std::uint8_t type = event->response_type & 0x7f;
                told = told || type == randrFirstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                       type == randrFirstEvent_ + XCB_RANDR_NOTIFY;
                std::free(event);
            }
            const bool lost = xcb_connection_has_error(connection_) != 0;
            // The event that turns the flag true posts the task; the rest of a burst find it set.
            // A lost connection asks for a look too, which then delivers the failure.
            if ((told || lost) && !lookPending_.exchange(true)) {
                mainActor_.post([weak] {
                    if (auto self = weak.lock()) self->scheduleLook(kSettle);
                });
            }
            if (lost) break;
        }
        watching_ = false;
    });
}

void X11DisplayTopology::scheduleLook(std::chrono::nanoseconds delay) {
    std::weak_ptr<X11DisplayTopology> weak = weak_from_this();
    mainActor_.postDelayed(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the look, so an event that comes during it schedules another one.
        self->lookPending_ = false;
        self->look();
    });
}

void X11DisplayTopology::scheduleInterval() {
    std::weak_ptr<X11DisplayTopology> weak = weak_from_this();
    interval_ = mainActor_.postDelayed(kLookInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->look();
        self->scheduleInterval();
    });
}

void X11DisplayTopology::setChangeHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

DisplayTopologyReading X11DisplayTopology::read() {
    // Empty until the server has first answered in time; callers get connectionLost meanwhile.
    if (reported_) return *reported_;
    DisplayTopologyReading lost;
    lost.failureCode = connectionLost;
    return lost;
}

void X11DisplayTopology::look() {
    if (watching_) {
        ++looksAsked_;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
        return;
    }
    // The thread ended with the connection (or never ran): there is no
    // server to wait on, and the reading says so at once.
    if (std::optional<DisplayTopologyReading> reading = readNow()) deliver(std::move(*reading));
}

void X11DisplayTopology::deliver(DisplayTopologyReading reading) {
    // The first reading has nothing to differ from and is stored silently. Storing before the
    // handler runs lets read() inside it return the new state.
    const bool first = !reported_;
    if (!first && *reported_ == reading) return;
    reported_ = std::move(reading);
    if (!first && handler_) handler_();
}

bool X11DisplayTopology::learnNames(const std::vector<std::uint32_t>& atoms) {
    std::vector<std::pair<std::uint32_t, xcb_get_atom_name_cookie_t>> asked;
    for (std::uint32_t atom : atoms) {
        // All requests are made before the first reply is awaited, so five new names cost about
        // one round trip instead of five.
        if (!names_.count(atom)) asked.emplace_back(atom, xcb_get_atom_name(connection_, atom));
    }
    bool answered = true;
    for (const auto& [atom, cookie] : asked) {
        bool timedOut = false;
        // After one timeout the rest get a deadline of now, so a silent server does not cost a
        // full deadline per name.
        Reply<xcb_get_atom_name_reply_t> reply(static_cast<xcb_get_atom_name_reply_t*>(
            xcb_deadline::waitRaw(connection_, cookie.sequence,
                                  answered ? xcb_deadline::after() : xcb_deadline::Clock::now(),
                                  nullptr, &timedOut)));
        answered = answered && !timedOut;
        if (!reply) continue;  // asked again at the next look
        names_[atom] =
            std::string(xcb_get_atom_name_name(reply.get()),
                        static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    }
    return answered;
}

void X11DisplayTopology::noteUnanswered() {
    // Answered once the server took everything sent before it.
    unanswered_ = xcb_get_input_focus(connection_).sequence;
    // Without the flush the request could stay in xcb's buffer, its reply would never come and
    // readNow() would go on returning nothing.
    xcb_flush(connection_);
}

// Three outcomes: a full reading, a reading that carries a failureCode, or nothing, which leaves
// the last reported state standing.
std::optional<DisplayTopologyReading> X11DisplayTopology::readNow() {
    ++lookCount_;
    DisplayTopologyReading reading;
    if (!connected()) {
        reading.failureCode = connectionLost;
        return reading;
    }
    if (unanswered_) {
        // Nothing more is sent to a server that has not answered: it would
        // lie unread in the socket until a write blocked this thread.
        void* late = nullptr;
        xcb_generic_error_t* lateError = nullptr;
        if (!xcb_poll_for_reply(connection_, *unanswered_, &late, &lateError)) {
            if (!connected()) {
                reading.failureCode = connectionLost;
                return reading;
            }
            return std::nullopt;
        }
        std::free(late);
        std::free(lateError);
        unanswered_.reset();
    }
    // Requested before the monitor list is waited for, so the two waits overlap; the size serves
    // when no monitor is left.
    xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection_, root_);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_randr_get_monitors_reply_t> listed(static_cast<xcb_randr_get_monitors_reply_t*>(
        xcb_deadline::waitRaw(connection_, xcb_randr_get_monitors(connection_, root_, 1).sequence,
                              xcb_deadline::after(), &error)));
    Reply<xcb_generic_error_t> failure(error);
    bool timedOut = false;
    Reply<xcb_get_geometry_reply_t> geometry(
        static_cast<xcb_get_geometry_reply_t*>(xcb_deadline::waitRaw(
            connection_, geometryCookie.sequence, xcb_deadline::after(), nullptr, &timedOut)));
    // A server that answers nobody (another client holds it grabbed) has
    // not changed: no reading, and the last one stands.
    if ((!listed && !failure && !xcb_connection_has_error(connection_)) ||
        (timedOut && !xcb_connection_has_error(connection_))) {
        noteUnanswered();
        return std::nullopt;
    }
    // An X error to the monitor request is an answer and becomes the failure code; a refused
    // geometry request, whose error is not collected, reads as connectionLost.
    if (!listed || !geometry) {
        reading.failureCode = failure && !xcb_connection_has_error(connection_)
                                  ? failure->error_code
                                  : connectionLost;
        return reading;
    }

    std::vector<ListedMonitor> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        monitors.push_back(
            {info->name, info->primary != 0, info->x, info->y, info->width, info->height});
    }
    std::vector<std::uint32_t> atoms;
    for (const ListedMonitor& monitor : monitors) atoms.push_back(monitor.name);
    const bool named = learnNames(atoms);
    // Without names the host's own displays could not be told from real monitors, so a list whose
    // names came too late is dropped whole.
    if (!named && !xcb_connection_has_error(connection_)) {
        noteUnanswered();
        return std::nullopt;
    }
    if (xcb_connection_has_error(connection_)) {
        reading.failureCode = connectionLost;
        return reading;
    }
    // The host's own displays are no monitor of the computer; a name not yet
    // learnt counts as another client's.
    const std::string prefix = X11VirtualDisplayBridge::monitorPrefix;
    std::erase_if(monitors, [&](const ListedMonitor& monitor) {
        auto name = names_.find(monitor.name);
        return name != names_.end() && name->second.starts_with(prefix);
    });

    // Starts at the first listed and moves to the primary if one follows. The pointer stays valid
    // because the vector is not altered after the erase.
    const ListedMonitor* main = nullptr;
    for (const ListedMonitor& monitor : monitors) {
        if (monitor.primary || main == nullptr) main = &monitor;
        if (monitor.primary) break;
    }
    if (main == nullptr) {
        reading.mainWidth = geometry->width;
        reading.mainHeight = geometry->height;
        return reading;
    }
    reading.mainDisplayID = main->name;
    if (auto name = names_.find(main->name); name != names_.end())
        reading.mainDisplayName = name->second;
    reading.mainWidth = main->width;
    reading.mainHeight = main->height;
    for (const ListedMonitor& monitor : monitors) {
        if (&monitor == main) continue;
        // Of several monitors on one rectangle, one is no mirror: the main one, else that with the
        // lowest name. With 11 and 12 both 1280x720 at 1920,0 and the main one elsewhere, only 12
        // is a mirror.
        bool mirrors = monitor.sameRectangle(*main);
        for (const ListedMonitor& other : monitors) {
            mirrors = mirrors ||
                      (&other != main && other.name < monitor.name && other.sameRectangle(monitor));
        }
        // Places are relative to the main monitor: with main at x 1920, one at x 0 gets -1920.
        reading.others.push_back({monitor.name, monitor.x - main->x, monitor.y - main->y,
                                  std::max(monitor.width, 1), std::max(monitor.height, 1),
                                  mirrors});
    }
    // A fixed order keeps a mere reshuffle of the server's list from looking like a change in
    // deliver().
    std::sort(reading.others.begin(), reading.others.end(),
              [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
    return reading;
}

}  // namespace quorvel
