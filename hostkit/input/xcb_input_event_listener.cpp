/*
 * Watches an X server's raw pointer and keyboard events through XInput 2 and tells observers what
 * happened and whether an injected device caused it. The first addObserver() connects and starts a
 * thread; run() reads events there, looks up their source device in injectedDevices_ and calls
 * deliver(), until the last observer leaves or the connection breaks. Buttons and keys are
 * delivered singly, while motion is folded into one position query per batch. observersMutex_
 * guards the observers and the connection's lifetime, devicesMutex_ the device set, and
 * deliveryMutex_ spans the callbacks; it is taken before observersMutex_, not while that is held.
 * XcbPointerEventSource narrows the stream to pointer motion.
 */
#include "hostkit/input/xcb_input_event_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "hostkit/display/xcb_reply_deadline.hpp"

namespace quorvel {

namespace {

// XI2 slave device types.
constexpr std::uint16_t kSlavePointer = XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER;
constexpr std::uint16_t kSlaveKeyboard = XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD;

// The X server names these devices after their master, as in "Virtual core XTEST pointer", so only
// the ending is the same for each master.
bool isXTestSlaveName(std::string_view name) {
    return name.ends_with(" XTEST pointer") || name.ends_with(" XTEST keyboard");
}

}  // namespace

struct XcbInputEventListener::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t xinputOpcode = 0;

    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }

    bool open(const std::string& displayName) {
        // xcb_connect() returns an object even when it fails, so the error has to be asked for,
        // and the destructor disconnects a failed connection too.
        connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        return true;
    }

    // Asked from the main actor too: a server another client holds grabbed
    // gets the input path's wait, and no position.
    std::optional<std::pair<std::int32_t, std::int32_t>> query() const {
        auto* reply = static_cast<xcb_query_pointer_reply_t*>(
            xcb_deadline::waitRaw(connection, xcb_query_pointer(connection, root).sequence,
                                  xcb_deadline::after(), nullptr));
        if (!reply) return std::nullopt;
        std::pair<std::int32_t, std::int32_t> position{reply->root_x, reply->root_y};
        std::free(reply);
        return position;
    }
    // One master pointer's position; root coordinates travel as 16.16.
    std::optional<std::pair<std::int32_t, std::int32_t>> query(std::uint16_t master) const {
        // Without a master the core pointer is asked.
        if (master == 0) return query();
        bool timedOut = false;
        auto* reply = static_cast<xcb_input_xi_query_pointer_reply_t*>(xcb_deadline::waitRaw(
            connection, xcb_input_xi_query_pointer(connection, root, master).sequence,
            xcb_deadline::after(), nullptr, &timedOut));
        // After a timeout the core pointer is not tried, as that would mean a second wait on the
        // same busy server. A missing reply without a timeout, as for a master removed in the
        // meantime, does fall back to it.
        if (timedOut) return std::nullopt;
        if (!reply) return query();
        // The shift drops the fraction: 1234.5 arrives as 80904192 and gives 1234.
        std::pair<std::int32_t, std::int32_t> position{reply->root_x >> 16, reply->root_y >> 16};
        std::free(reply);
        return position;
    }

    // False when the server has no XInput or one older than 2.1. The opcode is kept because XI2
    // events arrive as generic events, which run() can tell apart only by it.
    bool selectRawEvents() {
        const xcb_query_extension_reply_t* xinput =
            xcb_get_extension_data(connection, &xcb_input_id);
        if (!xinput || !xinput->present) return false;
        xinputOpcode = xinput->major_opcode;
        // Raw events of master devices with their source slave need XI 2.1.
        auto* version = xcb_input_xi_query_version_reply(
            connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
        const bool recent =
            version && (version->major_version > 2 ||
                        (version->major_version == 2 && version->minor_version >= 1));
        std::free(version);
        if (!recent) return false;
        // The mask word must follow its header directly in memory, as the request is given only
        // the header's address; the 1 is the mask's length in 32-bit words. Two selections are
        // needed: raw events are taken from the masters, while the protocol allows hierarchy
        // events only for all devices together.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                  XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                  XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE},
            hierarchy{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
        xcb_input_xi_select_events(connection, root, 1, &raw.head);
        xcb_input_xi_select_events(connection, root, 1, &hierarchy.head);
        xcb_flush(connection);
        return true;
    }
};

std::shared_ptr<XcbInputEventListener> XcbInputEventListener::create(
    std::string displayName, std::shared_ptr<InjectedInputSources> injectedSources) {
    return std::shared_ptr<XcbInputEventListener>(
        new XcbInputEventListener(std::move(displayName), std::move(injectedSources)));
}

// A null injectedSources is replaced by a new object, so the other methods use it unchecked.
XcbInputEventListener::XcbInputEventListener(std::string displayName,
                                             std::shared_ptr<InjectedInputSources> injectedSources)
    : displayName_(std::move(displayName)),
      injectedSources_(injectedSources ? std::move(injectedSources)
                                       : std::make_shared<InjectedInputSources>()) {}

XcbInputEventListener::~XcbInputEventListener() {
    std::unique_lock lock(observersMutex_);
    // Emptied before the join, so that a delivery under way calls no further observer.
    observers_.clear();
    stopListening(lock);
}

// Nothing when the server cannot be reached, lacks XI 2.1 or the wake pipe cannot be made; the
// callbacks are then not kept. Both callbacks run on the listener's thread.
std::optional<InputActivitySource::ObserverToken> XcbInputEventListener::addObserver(
    std::function<void(const InputActivity&)> onActivity, std::function<void()> onEnded) {
    std::unique_lock lock(observersMutex_);
    // A thread that ended with its server is joined before a new one starts.
    if (thread_.joinable() && !connection_) stopListening(lock);
    if (!thread_.joinable() && !startListening()) return std::nullopt;
    const ObserverToken token = ++nextToken_;
    // Shared, so that the copies from observersNow() keep the callbacks alive if the observer is
    // removed during a delivery.
    observers_[token] =
        std::make_shared<const Observer>(Observer{std::move(onActivity), std::move(onEnded)});
    return token;
}

// Once this returns to another thread, the observer's callbacks have finished and are not called
// again. Called from a callback it cannot wait, since a thread cannot join itself: if that was the
// last observer, the thread runs on and the next addObserver() uses it.
void XcbInputEventListener::removeObserver(ObserverToken token) {
    std::unique_lock lock(observersMutex_);
    observers_.erase(token);
    const bool fromObserver = deliveringThread_ == std::this_thread::get_id();
    if (observers_.empty() && !fromObserver) {
        stopListening(lock);
        return;
    }
    lock.unlock();
    // A delivery on the listener's thread may be calling it now: wait for it,
    // unless this is that very delivery.
    if (!fromObserver) std::lock_guard delivery(deliveryMutex_);
}

// Expects observersMutex_ to be held. connection_ is set only after the steps that return false,
// so a failed start leaves nothing that looks like a running listener.
bool XcbInputEventListener::startListening() {
    auto connection = std::make_unique<Connection>();
    if (!connection->open(displayName_) || !connection->selectRawEvents()) return false;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    connection_ = std::move(connection);
    {
        std::lock_guard devices(devicesMutex_);
        resolvedGeneration_ = 0;
    }
    // Done before the thread exists, so the first event is already checked against the resolved
    // devices. If the server gives no reply, the 0 set above stays, and run() asks again once it
    // sees a different generation.
    resolveInjectedDevices();
    thread_ = std::thread([this] { run(); });
    return true;
}

// Needs the lock held and returns with it held, but lets go of it during the join, so callers must
// not rely on what they read before.
void XcbInputEventListener::stopListening(std::unique_lock<std::mutex>& lock) {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    // Moved out while still locked: another caller arriving during the join finds thread_ not
    // joinable and returns at once.
    std::thread thread = std::move(thread_);
    // The thread takes the lock to deliver; it must not wait for us.
    lock.unlock();
    // Must come before the pipe and the connection go away, since run() uses both until it
    // returns.
    thread.join();
    lock.lock();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    connection_.reset();
}

// A thread that ended with its server stays joinable, so the connection is checked as well.
bool XcbInputEventListener::isListening() const {
    std::lock_guard lock(observersMutex_);
    return thread_.joinable() && connection_ != nullptr;
}

std::set<std::uint16_t> XcbInputEventListener::injectedDeviceIDs() const {
    std::lock_guard lock(devicesMutex_);
    return injectedDevices_;
}

std::optional<std::pair<std::int32_t, std::int32_t>> XcbInputEventListener::currentPosition() {
    {
        std::lock_guard lock(observersMutex_);
        // The lock is held through the query, which keeps connection_ from being reset in the
        // middle of it.
        if (connection_) return connection_->query();
    }
    // Without a running listener a connection is opened for this one question and closed on
    // return.
    Connection once;
    if (!once.open(displayName_)) return std::nullopt;
    return once.query();
}

void XcbInputEventListener::resolveInjectedDevices() {
    // Read before the rules: if these change in between, the set is stamped with the older
    // generation and run() resolves again. The other way round, a set made from old rules could
    // pass as current.
    const std::uint64_t generation = injectedSources_->generation();
    const InjectedInputSources::Rules rules = injectedSources_->rules();
    xcb_connection_t* c = connection_->connection;
    auto* reply = xcb_input_xi_query_device_reply(
        c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
    // Without a reply the earlier set and its generation stay in force.
    if (!reply) return;
    std::set<std::uint16_t> injected;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t* info = it.data;
        // The name in the reply has no terminating zero, so its length is passed along.
        const std::string_view name(xcb_input_xi_device_info_name(info),
                                    xcb_input_xi_device_info_name_length(info));
        const bool slave = info->type == kSlavePointer || info->type == kSlaveKeyboard;
        // An XTEST device counts only when its master is listed in the rules; those of other
        // masters count as real input unless listed by name. The type is checked because a
        // master's attachment is its paired master instead.
        if (slave && rules.xtestMasters.count(info->attachment) && isXTestSlaveName(name)) {
            injected.insert(info->deviceid);
        } else if (rules.deviceNames.count(std::string(name))) {
            injected.insert(info->deviceid);
        }
    }
    std::free(reply);
    // Locked only for the swap, not while the server is being asked.
    std::lock_guard lock(devicesMutex_);
    injectedDevices_ = std::move(injected);
    resolvedGeneration_ = generation;
}

// Returns a copy, so callbacks run without observersMutex_ and may add or remove observers
// themselves.
std::vector<std::pair<InputActivitySource::ObserverToken,
                      std::shared_ptr<const XcbInputEventListener::Observer>>>
XcbInputEventListener::observersNow() const {
    std::lock_guard lock(observersMutex_);
    return {observers_.begin(), observers_.end()};
}

// Asked right before each call, because an earlier callback of the same round may have removed
// this observer after the copy was made.
bool XcbInputEventListener::stillObserving(ObserverToken token) const {
    std::lock_guard lock(observersMutex_);
    return observers_.count(token) > 0;
}

void XcbInputEventListener::deliver(const InputActivity& activity) {
    std::lock_guard delivery(deliveryMutex_);
    // Lets removeObserver() see that it is called from within a callback, where waiting for
    // deliveryMutex_ would block forever.
    deliveringThread_ = std::this_thread::get_id();
    for (const auto& [token, observer] : observersNow()) {
        if (observer->onActivity && stillObserving(token)) observer->onActivity(activity);
    }
    deliveringThread_ = std::thread::id{};
}

// Tells the observers that the connection broke, then forgets them. Removing an old token
// afterwards does no harm: it erases nothing, and the call may join the ended thread.
void XcbInputEventListener::deliverEnded() {
    {
        std::lock_guard delivery(deliveryMutex_);
        deliveringThread_ = std::this_thread::get_id();
        for (const auto& [token, observer] : observersNow()) {
            if (observer->onEnded && stillObserving(token)) observer->onEnded();
        }
        deliveringThread_ = std::thread::id{};
    }
    std::lock_guard lock(observersMutex_);
    observers_.clear();
    // The thread stays joinable until the next add or the end.
    connection_.reset();
}

void XcbInputEventListener::run() {
    pthread_setname_np(pthread_self(), "quorvel.input");
    xcb_connection_t* connection = connection_->connection;
    const std::uint8_t opcode = connection_->xinputOpcode;
    pollfd waits[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
        // Only the last motion of a batch is kept: an injected move followed by a real one gives a
        // single activity marked as not injected.
        std::optional<bool> motionInjected;
        std::uint16_t motionMaster = 0;
        bool hierarchyChanged = false;
        // Checked at the start of each pass, so changed rules apply to the events that woke the
        // thread.
        if (injectedSources_->generation() != resolvedGeneration_) resolveInjectedDevices();
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            // The top bit only marks events sent by another client. The extension is compared
            // because others use generic events too.
            if ((event->response_type & 0x7F) == XCB_GE_GENERIC && generic->extension == opcode) {
                // Key and button raw events share one layout.
                const auto* raw =
                    reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                bool injected = false;
                {
                    std::lock_guard lock(devicesMutex_);
                    // sourceid is the slave that produced the event, deviceid the master it came
                    // through; only the slave tells injected input from real.
                    injected = injectedDevices_.count(raw->sourceid) > 0;
                }
                switch (generic->event_type) {
                    case XCB_INPUT_RAW_MOTION:
                        motionInjected = injected;
                        motionMaster = raw->deviceid;
                        break;
                    case XCB_INPUT_RAW_BUTTON_PRESS:
                    case XCB_INPUT_RAW_BUTTON_RELEASE: {
                        InputActivity activity;
                        activity.kind = generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS
                                            ? InputActivityKind::buttonPress
                                            : InputActivityKind::buttonRelease;
                        activity.isInjected = injected;
                        activity.button = raw->detail;
                        // Sent while the batch is still being read, so a press comes before a
                        // motion of the same batch.
                        deliver(activity);
                        break;
                    }
                    case XCB_INPUT_RAW_KEY_PRESS:
                    case XCB_INPUT_RAW_KEY_RELEASE: {
                        InputActivity activity;
                        activity.kind = generic->event_type == XCB_INPUT_RAW_KEY_PRESS
                                            ? InputActivityKind::keyPress
                                            : InputActivityKind::keyRelease;
                        // Observers learn that a key went down or up, but not which one.
                        activity.isInjected = injected;
                        deliver(activity);
                        break;
                    }
                    case XCB_INPUT_HIERARCHY:
                        hierarchyChanged = true;
                        break;
                    default:
                        break;
                }
            }
            std::free(event);
        }
        // xcb_poll_for_event() returns null both for an empty queue and for a broken connection;
        // this tells them apart.
        if (xcb_connection_has_error(connection)) {
            deliverEnded();
            return;
        }
        // Once per batch, however many hierarchy events it held.
        if (hierarchyChanged) resolveInjectedDevices();
        if (motionInjected) {
            // The master that moved, which need not be the core pointer.
            if (auto position = connection_->query(motionMaster)) {
                InputActivity activity;
                activity.kind = InputActivityKind::motion;
                activity.isInjected = *motionInjected;
                activity.rootX = position->first;
                activity.rootY = position->second;
                deliver(activity);
            }
        }
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
        if (waits[1].revents != 0) return;  // stop
    }
}

XcbPointerEventSource::XcbPointerEventSource(std::shared_ptr<XcbInputEventListener> listener)
    : listener_(std::move(listener)) {}

XcbPointerEventSource::~XcbPointerEventSource() {
    stop();
}

// While a token is held, another call returns true and keeps the first callbacks. The token
// outlives a lost server, so stop() has to come before a new start().
bool XcbPointerEventSource::start(std::function<void(const PointerMotion&)> onMotion,
                                  std::function<void()> onFailure) {
    std::lock_guard lock(mutex_);
    if (token_) return true;
    token_ = listener_->addObserver(
        [onMotion = std::move(onMotion)](const InputActivity& activity) {
            if (activity.kind != InputActivityKind::motion || !activity.rootX) return;
            onMotion(PointerMotion{static_cast<double>(*activity.rootX),
                                   static_cast<double>(*activity.rootY), activity.isInjected});
        },
        std::move(onFailure));
    return token_.has_value();
}

// The token is taken under the lock but removed outside it, since the removal may wait for a
// callback that itself needs mutex_. A second stop() finds no token and does nothing.
void XcbPointerEventSource::stop() {
    std::optional<InputActivitySource::ObserverToken> token;
    {
        std::lock_guard lock(mutex_);
        token = std::exchange(token_, std::nullopt);
    }
    if (token) listener_->removeObserver(*token);
}

std::optional<PointerMotion> XcbPointerEventSource::currentPosition() {
    const auto position = listener_->currentPosition();
    if (!position) return std::nullopt;
    // A queried position has no source device, so it is reported as not injected.
    return PointerMotion{static_cast<double>(position->first),
                         static_cast<double>(position->second), false};
}

bool XcbPointerEventSource::isRunning() const {
    std::lock_guard lock(mutex_);
    // The token alone is not enough, as it remains after the listener has lost its server.
    return token_.has_value() && listener_->isListening();
}

}  // namespace quorvel
