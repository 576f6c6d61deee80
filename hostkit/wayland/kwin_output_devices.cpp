/*
 * Keeps a local list of KWin's outputs that follows the Wayland registry and the events of each
 * bound device. A refresh drops entries whose global is gone, binds new globals and attaches the
 * listeners, then waits a round trip for their first state. The event handlers write straight into
 * the entry they get as data, and the closing done event settles the pixel size, marks the device
 * usable and raises the generation. Readers get copies of the usable devices. The connection has
 * to outlive this object, because the destructor still destroys proxies on it.
 */
#include "hostkit/wayland/kwin_output_devices.hpp"

#include <kde-output-device-v2-client-protocol.h>

#include <algorithm>
#include <cmath>

#include "hostkit/wayland/wayland_connection.hpp"

namespace quorvel {

// The listeners of one device and its modes; their data is the entry.
struct KwinOutputDeviceEvents {
    using Entry = KwinOutputDevices::Entry;
    static Entry& of(void* data) { return *static_cast<Entry*>(data); }

    static void geometry(void* data, kde_output_device_v2*, std::int32_t x, std::int32_t y,
                         std::int32_t, std::int32_t, std::int32_t, const char*, const char*,
                         std::int32_t transform) {
        auto& device = of(data).device;
        device.x = x;
        device.y = y;
        device.transform = transform;
    }
    static void currentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
        // Only the pointer is kept; done looks up the size, so a size that arrives after this
        // event still counts.
        of(data).current = mode;
    }
    static void mode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
        static constexpr kde_output_device_mode_v2_listener listener{
            &KwinOutputDeviceEvents::modeSize, &KwinOutputDeviceEvents::modeRefresh,
            &KwinOutputDeviceEvents::modePreferred, &KwinOutputDeviceEvents::modeRemoved};
        // The map entry comes first, because modeSize only fills modes it finds. The listener is
        // attached inside this event so that the new mode's own events, dispatched after it, reach
        // the handlers.
        of(data).modes[mode] = {};
        kde_output_device_mode_v2_add_listener(mode, &listener, data);
    }
    static void done(void* data, kde_output_device_v2*) {
        Entry& entry = of(data);
        // A null or removed current mode is not found, and the device then keeps its earlier pixel
        // size.
        auto mode = entry.modes.find(entry.current);
        if (mode != entry.modes.end()) {
            entry.device.pixelWidth = mode->second.width;
            entry.device.pixelHeight = mode->second.height;
        }
        entry.device.done = true;
        ++entry.owner->generation_;
    }
    static void scale(void* data, kde_output_device_v2*, wl_fixed_t factor) {
        of(data).device.scale = wl_fixed_to_double(factor);
    }
    static void enabled(void* data, kde_output_device_v2*, std::int32_t enabled) {
        of(data).device.enabled = enabled != 0;
    }
    static void name(void* data, kde_output_device_v2*, const char* name) {
        of(data).device.name = name != nullptr ? name : "";
    }
    // libwayland needs a function in the slot of an event that arrives, so events whose values are
    // unused share these empty handlers.
    static void text(void*, kde_output_device_v2*, const char*) {}
    static void number(void*, kde_output_device_v2*, std::uint32_t) {}

    static void modeSize(void* data, kde_output_device_mode_v2* mode, std::int32_t width,
                         std::int32_t height) {
        auto found = of(data).modes.find(mode);
        if (found != of(data).modes.end()) found->second = {width, height};
    }
    static void modeRefresh(void*, kde_output_device_mode_v2*, std::int32_t) {}
    static void modePreferred(void*, kde_output_device_mode_v2*) {}
    static void modeRemoved(void* data, kde_output_device_mode_v2* mode) {
        Entry& entry = of(data);
        // The mode is forgotten before its proxy is destroyed. Clearing a matching current keeps
        // done from looking up a dead pointer, or a later mode that got the same address.
        entry.modes.erase(mode);
        if (entry.current == mode) entry.current = nullptr;
        kde_output_device_mode_v2_destroy(mode);
    }
};

namespace {

// The slots are matched by position with the protocol's events, so the order must stay as it is
// even where neighbours share a handler.
constexpr kde_output_device_v2_listener kDeviceListener{
    &KwinOutputDeviceEvents::geometry, &KwinOutputDeviceEvents::currentMode,
    &KwinOutputDeviceEvents::mode,     &KwinOutputDeviceEvents::done,
    &KwinOutputDeviceEvents::scale,    &KwinOutputDeviceEvents::text,
    &KwinOutputDeviceEvents::enabled,  &KwinOutputDeviceEvents::text,
    &KwinOutputDeviceEvents::text,     &KwinOutputDeviceEvents::text,
    &KwinOutputDeviceEvents::number,   &KwinOutputDeviceEvents::number,
    &KwinOutputDeviceEvents::number,   &KwinOutputDeviceEvents::number,
    &KwinOutputDeviceEvents::name};

// Both the lowest version accepted and the version bound: a global at version 5 is bound at 2, one
// at version 1 is skipped.
constexpr std::uint32_t kNamedVersion = 2;

std::int32_t logical(std::int32_t pixels, double scale) {
    // The negated comparison also catches NaN; zero, negative and infinite scales fall back to 1
    // too. With 2560 pixels at 1.5 the result is 1706.67, rounded to 1707.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    return static_cast<std::int32_t>(std::lround(pixels / scale));
}

}  // namespace

std::int32_t KwinOutputDevices::Device::width() const {
    // Odd transforms are the quarter turns, with or without a flip. A 3840x2160 mode at scale 1.5
    // and transform 1 is 2160 / 1.5 = 1440 wide and 3840 / 1.5 = 2560 high.
    const bool turned = (transform & 1) != 0;
    return logical(turned ? pixelHeight : pixelWidth, scale);
}

std::int32_t KwinOutputDevices::Device::height() const {
    const bool turned = (transform & 1) != 0;
    return logical(turned ? pixelWidth : pixelHeight, scale);
}

KwinOutputDevices::KwinOutputDevices(WaylandConnection& connection) : connection_(connection) {}

KwinOutputDevices::~KwinOutputDevices() {
    for (auto& entry : entries_) release(*entry);
}

void KwinOutputDevices::release(Entry& entry) {
    // Entry has no destructor that frees proxies, so this must run before an entry is dropped.
    // Clearing the map and nulling the proxy make a second call do nothing.
    for (auto& [mode, size] : entry.modes) kde_output_device_mode_v2_destroy(mode);
    entry.modes.clear();
    // Version 2 has no request to release a device: the proxy goes alone.
    if (entry.device.proxy != nullptr) kde_output_device_v2_destroy(entry.device.proxy);
    entry.device.proxy = nullptr;
}

bool KwinOutputDevices::refresh(std::chrono::milliseconds timeout) {
    // Dispatching first lets announcements and withdrawals that already arrived show in the
    // globals read below.
    if (!connection_.dispatch(std::chrono::milliseconds(0))) return false;
    const auto& globals = connection_.globals();
    const std::size_t before = entries_.size();
    std::erase_if(entries_, [&](const std::unique_ptr<Entry>& entry) {
        const bool listed = std::any_of(globals.begin(), globals.end(), [&](const auto& global) {
            return global.name == entry->device.global;
        });
        if (!listed) release(*entry);
        return !listed;
    });
    // A withdrawn device sends no done, so its removal is counted here; several removed in one
    // refresh raise the generation once.
    if (entries_.size() != before) ++generation_;
    bool bound = false;
    for (const auto& global : globals) {
        if (global.interface != kde_output_device_v2_interface.name ||
            global.version < kNamedVersion)
            continue;
        // Known devices are recognised by the registry's number, since the output's name is not
        // there until its events come.
        const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
            return entry->device.global == global.name;
        });
        if (known) continue;
        auto entry = std::make_unique<Entry>();
        entry->owner = this;
        entry->device.global = global.name;
        entry->device.proxy = static_cast<kde_output_device_v2*>(
            connection_.bindGlobal(global.name, kde_output_device_v2_interface, kNamedVersion));
        // The listener keeps the raw entry pointer. It stays valid when the vector grows, because
        // each entry has its own heap allocation.
        kde_output_device_v2_add_listener(entry->device.proxy, &kDeviceListener, entry.get());
        entries_.push_back(std::move(entry));
        bound = true;
    }
    // Without new devices there is no first state to wait for, so the round trip is saved.
    if (!bound) return !connection_.lost();
    return connection_.roundtrip(timeout);
}

std::vector<KwinOutputDevices::Device> KwinOutputDevices::devices() const {
    std::vector<Device> list;
    for (const auto& entry : entries_) {
        // A device bound but still without its first done is held back, as its fields may be half
        // filled.
        if (entry->device.done) list.push_back(entry->device);
    }
    return list;
}

std::optional<KwinOutputDevices::Device> KwinOutputDevices::device(const std::string& name) const {
    for (const auto& entry : entries_) {
        if (entry->device.done && entry->device.name == name) return entry->device;
    }
    return std::nullopt;
}

}  // namespace quorvel
