/*
 * Makes virtual outputs by opening KWin screencast streams, and arranges them through KWin's
 * output management. For each stream KWin names a node, streamFactory turns it into a consumer,
 * and the output lasts until the stream is closed. refresh() reads the device list, lets
 * noteLayout() choose the main output, and has followMainStream() keep a stream of that output
 * too. stream(), layout() and mainOutputName() read only copies kept under snapshotLock_, so they
 * touch neither the Wayland connection nor displays_.
 */
#include "hostkit/display/kwin_virtual_display_bridge.hpp"

#include <kde-output-management-v2-client-protocol.h>
#include <zkde-screencast-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "hostkit/wayland/kwin_output_devices.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "hostkit/wayland/wayland_globals.hpp"

namespace quorvel {
namespace {

namespace code = virtual_display_runtime_code;
namespace stage = virtual_display_creation_stage;

// The receiver draws its own pointer: KWin sends where it is beside the
// picture, never in it.
constexpr std::uint32_t kPointerAsMetadata = ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_METADATA;
// The largest output KWin's streams are asked for.
constexpr std::uint32_t kLargestSide = 16384;

bool sameScale(double a, double b) {
    return std::fabs(a - b) < 1e-3;
}

}  // namespace

// One display's stream and what KWin said of it.
struct KwinVirtualDisplayBridge::Stream {
    // Non-null while the stream is open at KWin; end() closes it and clears this.
    zkde_screencast_stream_unstable_v1* proxy = nullptr;
    std::optional<std::uint32_t> node;
    bool failed = false;
    bool closed = false;
    // Shared with streams_, so a caller that got it from stream() can hold it after the display is
    // released.
    std::shared_ptr<MutterDisplayStream> consumer;

    // The listeners receive the Stream's own address as data, so a Stream must not move while its
    // proxy lives. That is why its owners hold it by unique_ptr.
    static void onClosed(void* data, zkde_screencast_stream_unstable_v1*) {
        static_cast<Stream*>(data)->closed = true;
    }
    static void onCreated(void* data, zkde_screencast_stream_unstable_v1*, std::uint32_t node) {
        auto* self = static_cast<Stream*>(data);
        // The first node wins, because the consumer is built from it; a later event changes
        // nothing.
        if (!self->node) self->node = node;
    }
    static void onFailed(void* data, zkde_screencast_stream_unstable_v1*, const char*) {
        static_cast<Stream*>(data)->failed = true;
    }
    // Also false between KWin's answer and the factory's, when there is a node but no consumer
    // yet.
    bool running() const { return !closed && !failed && consumer && consumer->isRunning(); }
};

// Checks the advertised globals without building a bridge. The result is empty when they cannot be
// read or when none of the needed ones is there, which tells "not this compositor" apart from a
// KWin that lacks something.
std::optional<std::int32_t> KwinVirtualDisplayBridge::probe(
    const std::optional<std::string>& waylandDisplay) {
    const auto globals = readWaylandGlobals(waylandDisplay);
    if (!globals) return std::nullopt;
    const std::pair<const char*, std::uint32_t> needed[] = {
        {"zkde_screencast_unstable_v1", screencastVersion},
        {"org_kde_kwin_fake_input", fakeInputVersion},
        {"kde_output_device_v2", outputDeviceVersion},
        {"kde_output_management_v2", 1},
        {"org_kde_plasma_window_management", windowManagementVersion}};
    bool any = false, missing = false, old = false;
    for (const auto& [name, version] : needed) {
        auto found = globals->find(name);
        if (found == globals->end()) {
            missing = true;
            continue;
        }
        any = true;
        if (found->second < version) old = true;
    }
    if (!any) return std::nullopt;
    // Too old is tested before missing: with one interface below its needed version and another
    // absent, the answer is compositorTooOld.
    if (old) return code::compositorTooOld;
    if (missing) return code::interfaceMissing;
    return code::available;
}

// Leaves its verdict in code_, which checkRuntime() reports from then on. The early returns after
// a failed open or refresh leave code_ at its initial value.
KwinVirtualDisplayBridge::KwinVirtualDisplayBridge(Options options) : options_(std::move(options)) {
    // Without a consumer no picture could ever be taken.
    if (!options_.streamFactory) {
        code_ = code::interfaceMissing;
        return;
    }
    connection_ = WaylandConnection::open(options_.waylandDisplay, options_.callTimeout);
    if (!connection_) return;
    screencast_ = static_cast<zkde_screencast_unstable_v1*>(connection_->bind(
        zkde_screencast_unstable_v1_interface, screencastVersion, screencastVersion));
    management_ = static_cast<kde_output_management_v2*>(
        connection_->bind(kde_output_management_v2_interface, 1, 1));
    devices_ = std::make_unique<KwinOutputDevices>(*connection_);
    if (screencast_ == nullptr || management_ == nullptr) {
        code_ = code::interfaceMissing;
        return;
    }
    if (!devices_->refresh(options_.callTimeout)) return;
    // An empty device list counts as a missing interface, since there would be no main output to
    // lay out from.
    code_ = devices_->devices().empty() ? code::interfaceMissing : code::available;
    noteLayout();
    // Must follow noteLayout(), which sets the mainName_ used here.
    if (code_ == code::available) followMainStream();
}

// Keeps at most one stream of the main output, published under mainDisplayID. A stream is dropped
// when the main output has changed or the stream has stopped, and a new one is then started in the
// same call. Starting one may wait up to nodeTimeout for KWin.
void KwinVirtualDisplayBridge::followMainStream() {
    if (mainStream_ && (mainStreamOutput_ != mainName_ || !mainStream_->running())) {
        {
            // Taken out of the snapshot before it is ended, so stream() no longer hands it out.
            // The lock covers just the map, not the calls to KWin.
            std::lock_guard lock(snapshotLock_);
            streams_.erase(mainDisplayID);
        }
        end(*mainStream_);
        mainStream_.reset();
        mainStreamOutput_.clear();
    }
    if (mainStream_ || mainName_.empty() || mainName_ == mainStreamRefused_) return;
    const auto main = devices_->device(mainName_);
    const WaylandConnection::Output* output = connection_->output(mainName_);
    // The output has to be known both as a KWin device, for its pixel size, and as a Wayland
    // output, for the proxy. Until both are there nothing is remembered as refused, so the next
    // look tries again.
    if (!main || output == nullptr) return;
    auto stream = std::make_unique<Stream>();
    static constexpr zkde_screencast_stream_unstable_v1_listener listener{
        &Stream::onClosed, &Stream::onCreated, &Stream::onFailed};
    stream->proxy =
        zkde_screencast_unstable_v1_stream_output(screencast_, output->proxy, kPointerAsMetadata);
    if (stream->proxy != nullptr)
        zkde_screencast_stream_unstable_v1_add_listener(stream->proxy, &listener, stream.get());
    // The wait also ends on failure or closing, so the node is checked once more after it.
    const bool created =
        stream->proxy != nullptr &&
        connection_->dispatchUntil(
            [&] { return stream->node.has_value() || stream->failed || stream->closed; },
            options_.nodeTimeout) &&
        stream->node;
    if (created)
        stream->consumer =
            options_.streamFactory({*stream->node, static_cast<std::uint32_t>(main->pixelWidth),
                                    static_cast<std::uint32_t>(main->pixelHeight), 60});
    // A refusal is remembered: every look would otherwise ask again.
    if (!stream->consumer) {
        end(*stream);
        mainStreamRefused_ = mainName_;
        return;
    }
    mainStreamOutput_ = mainName_;
    {
        std::lock_guard lock(snapshotLock_);
        streams_[mainDisplayID] = stream->consumer;
    }
    mainStream_ = std::move(stream);
}

// Streams end first, while the screencast object and connection they use still exist; the device
// list and the two managers follow. The last flush sends the destroy requests before the
// connection goes.
KwinVirtualDisplayBridge::~KwinVirtualDisplayBridge() {
    releaseAllDisplays();
    if (mainStream_) end(*mainStream_);
    devices_.reset();
    if (management_ != nullptr) kde_output_management_v2_destroy(management_);
    if (screencast_ != nullptr) zkde_screencast_unstable_v1_destroy(screencast_);
    if (connection_) wl_display_flush(connection_->display());
}

bool KwinVirtualDisplayBridge::connected() const {
    return connection_ && !connection_->lost();
}

// A verdict other than available is final. An available one turns into connectionLost once the
// connection breaks, and the bridge does not reconnect.
std::int32_t KwinVirtualDisplayBridge::checkRuntime() {
    if (code_ != code::available) return code_;
    return connected() ? code::available : code::connectionLost;
}

// On true, the device list, mainName_ and the layout snapshot agree with each other. displays_ is
// left untouched, so iterators into it stay valid across the call.
bool KwinVirtualDisplayBridge::refresh() {
    if (!connected() || !devices_->refresh(options_.callTimeout)) return false;
    noteLayout();
    followMainStream();
    return true;
}

// Chooses the main output and publishes the layout. The current main output is kept for as long as
// it is listed, enabled and has a size, so another monitor turning up further left does not shift
// the origin.
void KwinVirtualDisplayBridge::noteLayout() {
    const std::vector<KwinOutputDevices::Device> devices = devices_->devices();
    // The host's own outputs are left out, so a virtual display cannot become the origin it is
    // itself placed from.
    auto own = [&](const KwinOutputDevices::Device& device) {
        return device.enabled && device.width() > 0 && device.height() > 0 &&
               !ownsOutput(device.name);
    };
    const bool mainListed = std::any_of(devices.begin(), devices.end(), [&](const auto& device) {
        return own(device) && device.name == mainName_;
    });
    if (!mainListed) {
        mainName_.clear();
        const KwinOutputDevices::Device* topLeft = nullptr;
        for (const auto& device : devices) {
            if (!own(device)) continue;
            // Compares y first, then x: of outputs at (0, 200) and (1920, 0) the second is chosen,
            // as it is higher up.
            if (topLeft == nullptr ||
                std::pair(device.y, device.x) < std::pair(topLeft->y, topLeft->x))
                topLeft = &device;
        }
        if (topLeft != nullptr) mainName_ = topLeft->name;
    }
    Layout layout;
    // With no main output the origin stays (0, 0), and the displays below keep KWin's absolute
    // places.
    if (const auto main = devices_->device(mainName_)) {
        layout.originX = main->x;
        layout.originY = main->y;
        layout.outputs.push_back({mainDisplayID, main->name, 0, 0, main->width(), main->height()});
    }
    for (const auto& [id, display] : displays_) {
        const auto device = devices_->device(display.name);
        // A display whose stream has stopped is left out even while KWin still lists its device.
        // For the others, a main output at x 1920 and a device at x 3840 give a layout x of 1920.
        if (!device || !device->enabled || !display.stream->running()) continue;
        layout.outputs.push_back({id, display.name, device->x - layout.originX,
                                  device->y - layout.originY, device->width(), device->height()});
    }
    // The layout is built outside the lock and only swapped in under it, so readers wait briefly
    // and see the layout and main name change together.
    std::lock_guard lock(snapshotLock_);
    layout_ = std::move(layout);
    snapshotMain_ = mainName_;
}

std::optional<std::pair<std::int32_t, std::int32_t>> KwinVirtualDisplayBridge::mainOrigin() const {
    const auto main = devices_->device(mainName_);
    if (!main) return std::nullopt;
    return std::pair(main->x, main->y);
}

// Matches the full name KWin listed, which createDisplay() stores in place of the one it asked
// for.
bool KwinVirtualDisplayBridge::ownsOutput(const std::string& name) const {
    return std::any_of(displays_.begin(), displays_.end(),
                       [&](const auto& entry) { return entry.second.name == name; });
}

std::string KwinVirtualDisplayBridge::mainOutputName() const {
    std::lock_guard lock(snapshotLock_);
    return snapshotMain_;
}

// Drops the consumer before closing the stream it reads from. The flush sends the close at once
// instead of leaving it for the next dispatch. A second call sends nothing, since the proxy is
// cleared.
void KwinVirtualDisplayBridge::end(Stream& stream) {
    stream.consumer.reset();
    if (stream.proxy != nullptr) {
        // Closing the stream is what removes the output.
        zkde_screencast_stream_unstable_v1_close(stream.proxy);
        stream.proxy = nullptr;
        if (connection_) wl_display_flush(connection_->display());
    }
    stream.closed = true;
}

// Asks KWin for a virtual output, waits for its node, starts the consumer, then waits for the
// output device and checks its size and scale. The display is recorded only when all of that
// succeeded; a failure gives id 0 and the stage it reached.
VirtualDisplayBridge::Creation KwinVirtualDisplayBridge::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    if (checkRuntime() != 0 || descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0)
        return {0, stage::runtimeOrSize};
    if (descriptor.maxPixelsWide > kLargestSide || descriptor.maxPixelsHigh > kLargestSide ||
        descriptor.modeWidth == 0 || descriptor.modeHeight == 0)
        return {0, stage::mode};
    if (!refresh()) return {0, stage::naming};
    std::vector<std::string> before;
    // Taken before the stream is asked for, so the new output can be told from those already
    // there.
    for (const auto& device : devices_->devices()) before.push_back(device.name);

    // The number is used up even if creation fails, so a later attempt asks for a different output
    // name.
    const std::uint32_t id = nextID_++;
    Display display;
    // The output's name is the host's own: a receiver's name is shown
    // nowhere it could be mistaken for one of KWin's.
    display.name = "Quorvel-" + std::to_string(id);
    display.scale = descriptor.hiDPI ? 2.0 : 1.0;
    const auto scale = static_cast<std::uint32_t>(display.scale);
    // The mode is in points and KWin gets it together with the scale: a 1280 wide hiDPI mode is
    // asked for as 1280 at 2.0, and the device must then have 2560 pixels.
    display.pixelWidth = static_cast<std::int32_t>(descriptor.modeWidth * scale);
    display.pixelHeight = static_cast<std::int32_t>(descriptor.modeHeight * scale);
    display.stream = std::make_unique<Stream>();
    // Refers to the heap object, so both this reference and the listener's data pointer stay valid
    // when the display is moved into displays_.
    Stream& stream = *display.stream;
    auto fail = [&](std::int32_t failedAt) -> Creation {
        end(stream);
        return {0, failedAt};
    };

    static constexpr zkde_screencast_stream_unstable_v1_listener listener{
        &Stream::onClosed, &Stream::onCreated, &Stream::onFailed};
    stream.proxy = zkde_screencast_unstable_v1_stream_virtual_output(
        screencast_, display.name.c_str(), static_cast<std::int32_t>(descriptor.modeWidth),
        static_cast<std::int32_t>(descriptor.modeHeight), wl_fixed_from_double(display.scale),
        kPointerAsMetadata);
    if (stream.proxy == nullptr) return fail(stage::room);
    zkde_screencast_stream_unstable_v1_add_listener(stream.proxy, &listener, &stream);
    // KWin answers with the node, or fails the stream where its backend makes
    // no virtual outputs.
    if (!connection_->dispatchUntil(
            [&] { return stream.node.has_value() || stream.failed || stream.closed; },
            options_.nodeTimeout) ||
        !stream.node)
        return fail(stage::room);

    stream.consumer = options_.streamFactory(
        {*stream.node, static_cast<std::uint32_t>(display.pixelWidth),
         static_cast<std::uint32_t>(display.pixelHeight), descriptor.refreshRate});
    if (!stream.consumer) return fail(stage::mode);

    // The output is the device that was not there before, under the name
    // the bridge gave (KWin may put a prefix before it).
    std::optional<KwinOutputDevices::Device> made;
    const bool listed = connection_->dispatchUntil(
        [&] {
            // Returning true here only ends the wait; made is still empty, so the check below
            // reports the failure.
            if (stream.closed || stream.failed || !devices_->refresh(options_.callTimeout))
                return true;
            for (const auto& device : devices_->devices()) {
                const bool old =
                    std::find(before.begin(), before.end(), device.name) != before.end();
                if (old || device.name.find(display.name) == std::string::npos) continue;
                made = device;
                return true;
            }
            return false;
        },
        options_.outputTimeout);
    if (!listed || !made) return fail(stage::identifier);
    display.name = made->name;
    if (made->pixelWidth != display.pixelWidth || made->pixelHeight != display.pixelHeight)
        return fail(stage::mode);
    if (!sameScale(made->scale, display.scale)) return fail(stage::refused);

    // Places are kept relative to the main output, the same terms observe() and the layout use.
    const auto origin = mainOrigin().value_or(std::pair(0, 0));
    display.x = made->x - origin.first;
    display.y = made->y - origin.second;
    display.width = made->width();
    display.height = made->height();
    // Stored before noteLayout() runs, because ownsOutput() looks in displays_: otherwise the new
    // output would count as one of the computer's own.
    displays_[id] = std::move(display);
    {
        std::lock_guard lock(snapshotLock_);
        streams_[id] = displays_[id].stream->consumer;
    }
    noteLayout();
    return {id, stage::none};
}

// Compares a display with the last device list read, so callers refresh first. When the stream,
// device or connection is gone, it reports the display offline at its last recorded place and
// size.
VirtualDisplayChange KwinVirtualDisplayBridge::observe(std::uint32_t displayID,
                                                       const Display& display) const {
    VirtualDisplayChange change{displayID,
                                false,
                                display.x,
                                display.y,
                                static_cast<std::uint32_t>(std::max(display.width, 0)),
                                static_cast<std::uint32_t>(std::max(display.height, 0))};
    if (!connected() || !display.stream->running()) return change;
    const auto device = devices_->device(display.name);
    if (!device) return change;
    const auto origin = mainOrigin().value_or(std::pair(0, 0));
    // The pixel size must still be the one created: a 2560 pixel wide display that KWin now lists
    // at 1920 reads as offline, though its output is enabled.
    change.online = device->enabled && device->pixelWidth == display.pixelWidth &&
                    device->pixelHeight == display.pixelHeight && device->width() >= 1 &&
                    device->height() >= 1;
    change.x = device->x - origin.first;
    change.y = device->y - origin.second;
    change.width = static_cast<std::uint32_t>(std::max(device->width(), 0));
    change.height = static_cast<std::uint32_t>(std::max(device->height(), 0));
    return change;
}

bool KwinVirtualDisplayBridge::isDisplayOnline(std::uint32_t displayID) {
    auto found = displays_.find(displayID);
    if (found == displays_.end() || !refresh()) return false;
    return observe(displayID, found->second).online;
}

// The consumer leaves the snapshot first, then the stream ends, which removes the output, and last
// the record goes. An unknown identifier is ignored.
void KwinVirtualDisplayBridge::releaseDisplay(std::uint32_t displayID) {
    auto found = displays_.find(displayID);
    if (found == displays_.end()) return;
    {
        std::lock_guard lock(snapshotLock_);
        streams_.erase(displayID);
    }
    end(*found->second.stream);
    displays_.erase(found);
    reported_.erase(displayID);
    if (connected()) noteLayout();
}

void KwinVirtualDisplayBridge::releaseAllDisplays() {
    // The identifiers are copied because releaseDisplay() erases from displays_, which would
    // invalidate the iterator of a loop over it.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, display] : displays_) ids.push_back(id);
    for (std::uint32_t id : ids) releaseDisplay(id);
}

// Counts every enabled output with a size, the computer's monitors as well as the host's displays.
// Zero may also mean that the refresh failed.
int KwinVirtualDisplayBridge::onlineDisplayCount() {
    if (!refresh()) return 0;
    const auto devices = devices_->devices();
    return static_cast<int>(std::count_if(devices.begin(), devices.end(), [](const auto& device) {
        return device.enabled && device.width() > 0 && device.height() > 0;
    }));
}

// The size is the device's logical one, not its pixels. The identifier is the same constant
// whichever output is main.
VirtualDisplayBridge::MainDisplay KwinVirtualDisplayBridge::mainDisplay() {
    if (!refresh()) return {std::nullopt, 0, 0};
    const auto main = devices_->device(mainName_);
    if (!main) return {std::nullopt, 0, 0};
    return {mainDisplayID, static_cast<double>(main->width()), static_cast<double>(main->height())};
}

// Starts with no targets and discards an arrangement that was still open.
std::int32_t KwinVirtualDisplayBridge::beginConfiguration() {
    if (checkRuntime() != 0 || !refresh()) return code::connectionLost;
    configuration_ = Configuration{};
    return 0;
}

// Only records the target; nothing reaches KWin before completeConfiguration(). A second call for
// the same display replaces the first.
std::int32_t KwinVirtualDisplayBridge::configureOrigin(std::uint32_t displayID, std::int32_t x,
                                                       std::int32_t y) {
    if (!configuration_) return statusUnknownDisplay;
    if (displayID != mainDisplayID && !displays_.count(displayID)) return statusUnknownDisplay;
    // KWin's layout is a plane of 32-bit places; a quarter of it leaves room
    // for the shift to non-negative ones.
    constexpr std::int32_t limit = std::numeric_limits<std::int32_t>::max() / 4;
    // The limit is 536870911 either way, so the distance between two targets still fits 32 bits.
    if (x < -limit || x > limit || y < -limit || y > limit) return statusRefused;
    configuration_->targets[displayID] = {x, y};
    return 0;
}

void KwinVirtualDisplayBridge::cancelConfiguration() {
    configuration_.reset();
}

// Turns the recorded targets into a place for every enabled output, sends them as one request,
// waits for the answer and then checks that the devices really moved. The bool argument has no
// effect.
std::int32_t KwinVirtualDisplayBridge::completeConfiguration(bool) {
    if (!configuration_) return statusUnknownDisplay;
    // Taken out before anything can fail, so every return below leaves no arrangement open.
    Configuration configuration = std::move(*configuration_);
    configuration_.reset();
    if (!refresh()) return code::connectionLost;
    const auto main = devices_->device(mainName_);
    if (!main) return statusUnknownDisplay;

    // Every output the arrangement does not name keeps its place relative to
    // the main display, wherever the arrangement puts that.
    const auto mainTarget = configuration.targets.find(mainDisplayID);
    const std::pair<std::int64_t, std::int64_t> mainPlace =
        mainTarget == configuration.targets.end()
            ? std::pair<std::int64_t, std::int64_t>(0, 0)
            : std::pair<std::int64_t, std::int64_t>(mainTarget->second);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> places;
    std::map<std::string, kde_output_device_v2*> proxies;
    for (const auto& device : devices_->devices()) {
        if (!device.enabled) continue;
        // Computed in 64 bits, since sums of 32-bit places could overflow. With the main output at
        // (1920, 0) and targeted at (0, 0), a monitor at (0, 0) gets x -1920.
        places[device.name] = {std::int64_t{device.x} - main->x + mainPlace.first,
                               std::int64_t{device.y} - main->y + mainPlace.second};
        proxies[device.name] = device.proxy;
    }
    for (const auto& [id, target] : configuration.targets) {
        const std::string& name = id == mainDisplayID ? main->name : displays_.at(id).name;
        // A target whose output is not enabled has no place to replace, so the whole arrangement
        // is given up before anything is sent.
        if (!places.count(name)) return statusUnknownDisplay;
        places[name] = {target.first, target.second};
    }
    // The layout starts at (0, 0), as every other client of KWin's writes it.
    std::int64_t minX = std::numeric_limits<std::int64_t>::max(), minY = minX;
    // Subtracting the smallest x and y shifts all outputs alike: places of -1920 and 0 become 0
    // and 1920, and their distances stay.
    for (const auto& [name, place] : places) {
        minX = std::min(minX, place.first);
        minY = std::min(minY, place.second);
    }
    std::map<std::string, std::pair<std::int32_t, std::int32_t>> finals;
    for (const auto& [name, place] : places)
        finals[name] = {static_cast<std::int32_t>(place.first - minX),
                        static_cast<std::int32_t>(place.second - minY)};

    // Lives on the stack and is written by the listener, so the request must be destroyed before
    // this method returns; that happens right after the wait, answered or not.
    struct Answer {
        bool applied = false;
        bool failed = false;
    } answer;
    static constexpr kde_output_configuration_v2_listener listener{
        [](void* data, kde_output_configuration_v2*) {
            static_cast<Answer*>(data)->applied = true;
        },
        [](void* data, kde_output_configuration_v2*) {
            static_cast<Answer*>(data)->failed = true;
        }};
    kde_output_configuration_v2* request =
        kde_output_management_v2_create_configuration(management_);
    if (request == nullptr) return code::connectionLost;
    kde_output_configuration_v2_add_listener(request, &listener, &answer);
    for (const auto& [name, place] : finals)
        kde_output_configuration_v2_position(request, proxies[name], place.first, place.second);
    kde_output_configuration_v2_apply(request);
    const bool answered = connection_->dispatchUntil(
        [&] { return answer.applied || answer.failed; }, options_.callTimeout);
    kde_output_configuration_v2_destroy(request);
    // No answer in time is statusNotApplied while the connection holds, and connectionLost once it
    // is gone.
    if (!answered) return connected() ? statusNotApplied : code::connectionLost;
    if (answer.failed) return statusRefused;

    // The devices tell their new places before the answer; one more trip
    // takes in any that KWin sent after it.
    if (!connection_->roundtrip(options_.callTimeout) || !refresh()) return code::connectionLost;
    // KWin's "applied" is not taken as proof: each output has to be listed at exactly the place it
    // was sent.
    for (const auto& [name, place] : finals) {
        const auto device = devices_->device(name);
        if (!device || device->x != place.first || device->y != place.second)
            return statusNotApplied;
    }
    // The new places become the expected ones and earlier reports are forgotten, so
    // takeDisplayChanges() does not announce the host's own arrangement as a change.
    for (auto& [id, display] : displays_) {
        const VirtualDisplayChange placed = observe(id, display);
        display.x = placed.x;
        display.y = placed.y;
        display.width = static_cast<std::int32_t>(placed.width);
        display.height = static_cast<std::int32_t>(placed.height);
        reported_.erase(id);
    }
    noteLayout();
    return 0;
}

std::vector<VirtualDisplayChange> KwinVirtualDisplayBridge::takeDisplayChanges() {
    // The result is not needed: if the connection is lost, observe() reports the displays offline,
    // and that is the change to tell.
    refresh();
    std::vector<VirtualDisplayChange> changes;
    for (const auto& [id, display] : displays_) {
        const VirtualDisplayChange expected{
            id,
            true,
            display.x,
            display.y,
            static_cast<std::uint32_t>(std::max(display.width, 0)),
            static_cast<std::uint32_t>(std::max(display.height, 0))};
        // Each state is told once. If a display expected at x 1920 moves to 2000, that is reported
        // and remembered, and the next call stays silent. When it returns to 1920, that is
        // reported too and the entry is erased.
        const VirtualDisplayChange now = observe(id, display);
        auto told = reported_.find(id);
        const VirtualDisplayChange& last = told == reported_.end() ? expected : told->second;
        if (now == last) continue;
        changes.push_back(now);
        if (now == expected) {
            reported_.erase(id);
        } else {
            reported_[id] = now;
        }
    }
    return changes;
}

// Null for an identifier without a stream. The returned pointer shares ownership, so the consumer
// outlives a release that happens while the caller uses it.
std::shared_ptr<MutterDisplayStream> KwinVirtualDisplayBridge::stream(
    std::uint32_t displayID) const {
    std::lock_guard lock(snapshotLock_);
    auto found = streams_.find(displayID);
    return found == streams_.end() ? nullptr : found->second;
}

KwinVirtualDisplayBridge::Layout KwinVirtualDisplayBridge::layout() const {
    std::lock_guard lock(snapshotLock_);
    return layout_;
}

}  // namespace quorvel
