/*
 * Keeps a table of KWin's windows fed by Wayland events and answers queries from it instead of
 * asking the compositor each time. open() binds the management object, fills the table in two
 * round trips and only then starts the thread, which from there on reads the socket and dispatches
 * events under mutex_. The handlers count changes per window and notify changed_, on which
 * awaitChange() sleeps. Requests go out from the caller's thread under the same mutex, and their
 * effect shows once KWin reports it. Activations the handlers gather reach the observer after
 * mutex_ is let go.
 */
#include "hostkit/windows/kwin_window_directory.hpp"

#include <plasma-window-management-client-protocol.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "hostkit/wayland/wayland_connection.hpp"

namespace quorvel {
namespace {

constexpr std::uint32_t kLowestVersion = 15;  // send_to_output
constexpr std::uint32_t kHighestVersion = 16;
// Handed separately to the connection's opening and to each of the two round trips, so open() as a
// whole can take longer than this.
constexpr std::chrono::seconds kSetUpTimeout{5};

constexpr std::uint32_t kActive = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
constexpr std::uint32_t kMaximized = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED;
constexpr std::uint32_t kFullscreen = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN;
constexpr std::uint32_t kMinimized = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED;
constexpr std::uint32_t kSkipTaskbar = ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_SKIPTASKBAR;

}  // namespace

// The listeners of the window management and of each window; a window's data
// is its entry. They run on the directory's thread, under its lock.
struct KwinWindowEvents {
    using Window = KwinWindowDirectory::Window;
    static Window& of(void* data) { return *static_cast<Window*>(data); }
    // awaitChange() compares this count, not the window's state, so an event that repeats a known
    // value still counts as a change.
    static void touched(Window& window) {
        ++window.changes;
        window.owner->changed_.notify_all();
    }

    static void appID(void* data, org_kde_plasma_window*, const char* id) {
        of(data).appID = id != nullptr ? id : "";
        touched(of(data));
    }
    static void state(void* data, org_kde_plasma_window*, std::uint32_t flags) {
        Window& window = of(data);
        // Compared before the old flags are overwritten, so only the step from inactive to active
        // counts: active followed by active and maximized adds nothing. Until the window is ready
        // the step is not recorded here; initialState() makes up for it.
        const bool activated = (flags & kActive) != 0 && (window.state & kActive) == 0;
        window.state = flags;
        if (activated && window.ready && window.pid)
            window.owner->activated_.push_back(*window.pid);
        touched(window);
    }
    static void unmapped(void* data, org_kde_plasma_window*) {
        Window& window = of(data);
        // The owner is taken out first because forget() frees the window. No count is raised: the
        // entry's absence is itself the change awaitChange() sees.
        KwinWindowDirectory& owner = *window.owner;
        owner.changed_.notify_all();
        owner.forget(window);
    }
    static void initialState(void* data, org_kde_plasma_window*) {
        Window& window = of(data);
        // Until this is set, find() and the lists pass over the window, so no query sees one whose
        // description is still arriving.
        window.ready = true;
        // A window KWin shows focused from the start was activated too.
        if ((window.state & kActive) != 0 && window.pid)
            window.owner->activated_.push_back(*window.pid);
        touched(window);
    }
    static void geometry(void* data, org_kde_plasma_window*, std::int32_t x, std::int32_t y,
                         std::uint32_t width, std::uint32_t height) {
        of(data).frame = WindowFrame{x, y, width, height, 0, 0, 0, 0};
        touched(of(data));
    }
    static void pid(void* data, org_kde_plasma_window*, std::uint32_t pid) {
        // Zero and values that do not fit a positive int32 leave pid as it was; a window that
        // never got one answers nothing in processOf() and adds no activation.
        if (pid > 0 && pid <= static_cast<std::uint32_t>(INT32_MAX))
            of(data).pid = static_cast<std::int32_t>(pid);
        touched(of(data));
    }
    static void resourceName(void* data, org_kde_plasma_window*, const char* name) {
        of(data).resourceName = name != nullptr ? name : "";
        touched(of(data));
    }
    // Empty handlers for events the directory has no use for. The slots must still be filled:
    // libwayland aborts the program when an event arrives for a null one.
    static void text(void*, org_kde_plasma_window*, const char*) {}
    static void number(void*, org_kde_plasma_window*, std::int32_t) {}
    static void nothing(void*, org_kde_plasma_window*) {}
    static void parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
    static void menu(void*, org_kde_plasma_window*, const char*, const char*) {}

    static void showDesktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
    static void windowByID(void*, org_kde_plasma_window_management*, std::uint32_t) {}
    static void stacking(void*, org_kde_plasma_window_management*, wl_array*) {}
    // Replaces the whole stacking with the new list. "a;b;" gives a and b: the piece after the
    // last separator is empty and skipped, as the whole of an empty list is.
    static void stackingByUuid(void* data, org_kde_plasma_window_management*, const char* uuids) {
        auto& owner = *static_cast<KwinWindowDirectory*>(data);
        owner.stacking_.clear();
        std::string list = uuids != nullptr ? uuids : "";
        std::size_t start = 0;
        while (start <= list.size()) {
            // Without a further separator find() gives npos; the minimum turns that into the
            // list's length, so a last uuid with no ';' behind it is still taken.
            const std::size_t end = std::min(list.find(';', start), list.size());
            if (end > start) owner.stacking_.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        owner.changed_.notify_all();
    }
    static void windowWithUuid(void* data, org_kde_plasma_window_management* management,
                               std::uint32_t, const char* uuid) {
        // Static because libwayland keeps the pointer and copies nothing. The entries are matched
        // by position, so their order has to be that of the protocol's events.
        static constexpr org_kde_plasma_window_listener listener{
            &text,         &appID,  &state,    &number,  &text,        &unmapped,
            &initialState, &parent, &geometry, &nothing, &pid,         &text,
            &text,         &menu,   &text,     &text,    &resourceName};
        auto& owner = *static_cast<KwinWindowDirectory*>(data);
        if (uuid == nullptr) return;
        auto window = std::make_unique<Window>();
        window->id = owner.nextID_++;
        window->uuid = uuid;
        window->owner = &owner;
        window->proxy = org_kde_plasma_window_management_get_window_by_uuid(management, uuid);
        if (window->proxy == nullptr) return;
        // The listener gets the address of the heap entry. Moving the unique_ptr into the map
        // leaves that address as it is, so it holds until forget() or the destructor destroys the
        // proxy.
        org_kde_plasma_window_add_listener(window->proxy, &listener, window.get());
        owner.windows_[window->id] = std::move(window);
    }
};

std::shared_ptr<KwinWindowDirectory> KwinWindowDirectory::open(
    const std::optional<std::string>& waylandDisplay, KwinOutputAt outputAt, const Clock* clock) {
    auto connection = WaylandConnection::open(waylandDisplay, kSetUpTimeout);
    if (!connection) return nullptr;
    auto* management = static_cast<org_kde_plasma_window_management*>(connection->bind(
        org_kde_plasma_window_management_interface, kLowestVersion, kHighestVersion));
    if (management == nullptr) return nullptr;
    std::shared_ptr<KwinWindowDirectory> directory(
        new KwinWindowDirectory(std::move(connection), management, std::move(outputAt), clock));
    static constexpr org_kde_plasma_window_management_listener listener{
        &KwinWindowEvents::showDesktop, &KwinWindowEvents::windowByID, &KwinWindowEvents::stacking,
        &KwinWindowEvents::stackingByUuid, &KwinWindowEvents::windowWithUuid};
    // Added before the first round trip, since events that arrive with no listener are dropped.
    // The directory's thread does not exist yet, so filling the table needs no lock.
    org_kde_plasma_window_management_add_listener(management, &listener, directory.get());
    // The windows there are, then each one's state, before anyone asks.
    if (!directory->connection_->roundtrip(kSetUpTimeout) ||
        !directory->connection_->roundtrip(kSetUpTimeout))
        return nullptr;
    // Lets the destructor wake the thread out of a poll() without a timeout, so it has to exist
    // before the thread starts. On the earlier returns it is still -1 and the thread not joinable,
    // and the destructor checks for both.
    directory->stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (directory->stopFd_ < 0) return nullptr;
    // A raw pointer on purpose: a shared one held by the thread would keep the directory alive,
    // and the destructor that stops the thread would never run.
    directory->thread_ = std::thread([raw = directory.get()] { raw->run(); });
    return directory;
}

KwinWindowDirectory::KwinWindowDirectory(std::unique_ptr<WaylandConnection> connection,
                                         org_kde_plasma_window_management* management,
                                         KwinOutputAt outputAt, const Clock* clock)
    : clock_(clock != nullptr ? *clock : systemClock_),
      outputAt_(std::move(outputAt)),
      connection_(std::move(connection)),
      management_(management) {}

// The order matters. The thread is joined first, so nothing reads or dispatches while proxies go
// away, and the eventfd it polls is closed only after that. Window proxies go before the
// management they came from. The flush sends what is still buffered, as connection_ is released
// only after this body.
KwinWindowDirectory::~KwinWindowDirectory() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    std::lock_guard lock(mutex_);
    for (auto& [id, window] : windows_) org_kde_plasma_window_destroy(window->proxy);
    windows_.clear();
    org_kde_plasma_window_management_destroy(management_);
    wl_display_flush(connection_->display());
}

void KwinWindowDirectory::forget(Window& window) {
    auto found = windows_.find(window.id);
    if (found == windows_.end()) return;
    // The proxy goes first, while the entry still holds it; erasing frees the entry, so the
    // caller's reference is dead on return.
    org_kde_plasma_window_destroy(window.proxy);
    windows_.erase(found);
}

// Follows libwayland's reading protocol: each successful prepare_read ends in one read_events or
// one cancel_read, on the error and stop paths too, as an announced read left open would block
// other readers. mutex_ is not held during poll(), so queries are answered while the thread
// sleeps.
void KwinWindowDirectory::run() {
    wl_display* display = connection_->display();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // prepare_read fails while events already read wait in the queue. They are dispatched
            // first; otherwise poll() could sleep on a quiet socket with events still unhandled.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) {
                    lost_ = true;
                    changed_.notify_all();
                    return;
                }
            }
            // Requests still buffered, such as those the handlers just made, leave before the
            // thread goes to sleep.
            wl_display_flush(display);
        }
        pollfd waits[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        // The stop signal is looked at before the socket, so a stopping directory handles no
        // further events.
        if (ready < 0 || (waits[1].revents & POLLIN) != 0) {
            wl_display_cancel_read(display);
            return;
        }
        // Reading only queues events; their handlers run in the dispatch below, under the lock.
        // With nothing to read the announced read is cancelled, and a hang-up then counts as a
        // lost connection. Data that comes along with a hang-up is still read first.
        const bool read = (waits[0].revents & POLLIN) != 0 ? wl_display_read_events(display) == 0
                                                           : (wl_display_cancel_read(display),
                                                              (waits[0].revents & POLLHUP) == 0);
        std::vector<std::int32_t> activated;
        {
            std::lock_guard lock(mutex_);
            if (!read || wl_display_dispatch_pending(display) < 0) {
                lost_ = true;
                changed_.notify_all();
                return;
            }
            // Moved to a local list so the observer runs without mutex_. It may then ask the
            // directory, say for activeWindow(), which would otherwise deadlock on the mutex this
            // thread holds.
            activated.swap(activated_);
        }
        changed_.notify_all();
        if (activated.empty()) continue;
        std::lock_guard observing(observerLock_);
        // Activations without an observer are dropped, not kept for a later one.
        if (!observer_) continue;
        for (std::int32_t pid : activated) observer_(pid);
    }
}

// A window whose initial state has not come counts as unknown. The pointer holds only while the
// caller keeps mutex_: afterwards an unmapped event may free the entry.
KwinWindowDirectory::Window* KwinWindowDirectory::find(std::uint32_t window) {
    auto found = windows_.find(window);
    if (found == windows_.end() || !found->second->ready) return nullptr;
    return found->second.get();
}

bool KwinWindowDirectory::flushLocked() {
    if (lost_) return false;
    // EAGAIN means the socket takes no more for now. The rest stays buffered for a later flush, so
    // the request counts as sent.
    if (wl_display_flush(connection_->display()) < 0 && errno != EAGAIN) return false;
    return true;
}

bool KwinWindowDirectory::isReachable() {
    std::lock_guard lock(mutex_);
    return !lost_ && !connection_->lost();
}

std::vector<std::uint32_t> KwinWindowDirectory::clientList() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> list;
    // The map runs by identifier, and identifiers are given out in the order KWin announced the
    // windows, so the oldest comes first.
    for (const auto& [id, window] : windows_) {
        if (window->ready) list.push_back(id);
    }
    return list;
}

std::vector<std::uint32_t> KwinWindowDirectory::windowsTopFirst() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> list;
    // stacking_ is bottom first, hence the walk from its end. A uuid without a ready window is
    // passed over: with a, b, c stacked and b not ready, the list is c, a.
    for (auto uuid = stacking_.rbegin(); uuid != stacking_.rend(); ++uuid) {
        for (const auto& [id, window] : windows_) {
            if (window->ready && window->uuid == *uuid) list.push_back(id);
        }
    }
    // Windows the stacking has not named yet go below the others.
    for (const auto& [id, window] : windows_) {
        if (window->ready && std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    }
    return list;
}

std::optional<std::int32_t> KwinWindowDirectory::processOf(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    const Window* found = find(window);
    return found ? found->pid : std::nullopt;
}

std::optional<WindowDirectory::Kind> KwinWindowDirectory::kindOf(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    const Window* found = find(window);
    if (!found) return std::nullopt;
    // Panels, docks and the like keep out of the task bar; a minimized
    // window shows nowhere a move could put it.
    return (found->state & (kSkipTaskbar | kMinimized)) != 0 ? Kind::other : Kind::plain;
}

std::optional<std::uint32_t> KwinWindowDirectory::activeWindow() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, window] : windows_) {
        if (window->ready && (window->state & kActive) != 0) return id;
    }
    return std::nullopt;
}

std::optional<WindowFrame> KwinWindowDirectory::frameOf(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    const Window* found = find(window);
    return found ? found->frame : std::nullopt;
}

// Without an application id there is no class, even if a resource name came. Without a resource
// name the application id serves for both parts.
std::optional<WindowClass> KwinWindowDirectory::classOf(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    const Window* found = find(window);
    if (!found || found->appID.empty()) return std::nullopt;
    return WindowClass{found->resourceName.empty() ? found->appID : found->resourceName,
                       found->appID};
}

WindowStates KwinWindowDirectory::statesOf(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    const Window* found = find(window);
    if (!found) return {};
    return {(found->state & kMaximized) != 0, (found->state & kFullscreen) != 0};
}

bool KwinWindowDirectory::isClientWindow(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    return find(window) != nullptr;
}

bool KwinWindowDirectory::isProcessAlive(std::int32_t processID) {
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does,
    // under another user. Zero and negative numbers would address process groups, so they are
    // ruled out first.
    return processID > 0 && (::kill(processID, 0) == 0 || errno == EPERM);
}

std::optional<std::int32_t> KwinWindowDirectory::resize(std::uint32_t, std::uint32_t,
                                                        std::uint32_t) {
    return resizeRefused;
}

// frameOf() takes mutex_ itself, so it has to come before the lock further down; the outputs are
// asked for without the lock as well. Success means the request went out, not that the window has
// moved.
std::optional<std::int32_t> KwinWindowDirectory::move(std::uint32_t window, std::int32_t x,
                                                      std::int32_t y) {
    // The output that would hold the window's centre at that place: a window
    // larger than the display, centred on it, starts off it.
    const std::optional<WindowFrame> frame = frameOf(window);
    if (!frame || !outputAt_) return noOutputThere;
    // Added in 64 bits before narrowing. A window 2000 wide centred on a display 1920 wide starts
    // at -40; its centre is -40 + 1000 = 960, which lies on the display while its corner does not.
    const auto centreX = static_cast<std::int32_t>(std::int64_t{x} + frame->width / 2);
    const auto centreY = static_cast<std::int32_t>(std::int64_t{y} + frame->height / 2);
    std::optional<std::string> output = outputAt_(centreX, centreY);
    // When no output holds the centre, as with a window hanging far over an edge, the corner
    // decides.
    if (!output) output = outputAt_(x, y);
    if (!output) return noOutputThere;
    std::lock_guard lock(mutex_);
    // Looked up again under the lock: the window may have closed since its frame was read.
    Window* found = find(window);
    if (!found) return noOutputThere;
    const WaylandConnection::Output* target = connection_->output(*output);
    if (target == nullptr) return noOutputThere;
    org_kde_plasma_window_send_to_output(found->proxy, target->proxy);
    if (!flushLocked()) return noOutputThere;
    return std::nullopt;
}

std::optional<std::int32_t> KwinWindowDirectory::removeStates(std::uint32_t window,
                                                              WindowStates states) {
    std::uint32_t flags = 0;
    if (states.maximized) flags |= kMaximized;
    if (states.fullscreen) flags |= kFullscreen;
    // With no state to remove the call succeeds, without checking that the window exists.
    if (flags == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    Window* found = find(window);
    if (!found) return noOutputThere;
    // The first number says which flags to change, the second what they become: flags with 0
    // clears just those, while activate() passes kActive twice to set it.
    org_kde_plasma_window_set_state(found->proxy, flags, 0);
    if (!flushLocked()) return noOutputThere;
    return std::nullopt;
}

void KwinWindowDirectory::activate(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    Window* found = find(window);
    if (!found) return;
    org_kde_plasma_window_set_state(found->proxy, kActive, kActive);
    flushLocked();
}

// Only changes after the call begins count, so a change that came between a request and this call
// goes unseen. The lookup goes to windows_ rather than find(), so events of a window not yet ready
// count too. A window that closes turns its count into nothing, which differs from before and ends
// the wait with true.
bool KwinWindowDirectory::awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) {
    std::unique_lock lock(mutex_);
    auto changes = [&]() -> std::optional<std::uint64_t> {
        auto found = windows_.find(window);
        if (found == windows_.end()) return std::nullopt;
        return found->second->changes;
    };
    const std::optional<std::uint64_t> before = changes();
    // changed_ also wakes for other windows and without cause, so everything is checked anew on
    // each turn. The change is tested before the deadline: one seen right at the deadline still
    // returns true. With the deadline at 5,000,000 and the clock at 2,000,000, the wait lasts 3 ms
    // at most.
    for (;;) {
        if (lost_) return false;
        if (changes() != before) return true;
        const std::uint64_t now = clock_.uptimeNanoseconds();
        if (now >= deadlineNanoseconds) return false;
        changed_.wait_for(lock, std::chrono::nanoseconds(deadlineNanoseconds - now));
    }
}

void KwinWindowDirectory::observeActivations(std::function<void(std::int32_t)> observer) {
    // run() holds this lock while it calls the observer. Once this returns, the former observer is
    // no longer running, and an observer must not call this method itself.
    std::lock_guard lock(observerLock_);
    observer_ = std::move(observer);
}

std::optional<std::string> KwinWindowDirectory::outputOf(std::uint32_t window) {
    // Uses the place KWin last reported, where move() uses the place asked for; after a move the
    // two can differ until the new geometry arrives.
    const std::optional<WindowFrame> frame = frameOf(window);
    if (!frame || !outputAt_) return std::nullopt;
    return outputAt_(static_cast<std::int32_t>(frame->x + frame->width / 2),
                     static_cast<std::int32_t>(frame->y + frame->height / 2));
}

}  // namespace quorvel
