/*
 * Runs a Wayland display on its own thread around one list of outputs that the request handlers
 * change and the tests read. A bind stores a pointer to the compositor or to one entry in the
 * client's resource, and later requests find their state through it. A virtual output request
 * starts a producer, appends an entry and answers with the node; destroying the stream resource
 * erases that entry and withdraws its globals. The server's thread holds the mutex while it
 * dispatches, so handlers use the list without locking, while the public readers take the mutex
 * themselves.
 */
#pragma once

// A stand-in for KWin's virtual outputs, where no KWin of this machine makes
// them (KWin 5.27 does only on its DRM and nested backends): a Wayland server
// of its own thread that offers what the host asks of KWin and answers as
// KWin does. `stream_virtual_output` starts a test producer of the output's
// pixel size on a private PipeWire daemon, answers its node and adds the
// output (a wl_output and an output device named "Virtual-" and the name
// asked); closing the stream, or the client leaving, removes the output
// again. Output management moves outputs and answers `applied`; fake input
// and window management are offered and ignore what they get. Include it
// only where no client protocol header of these interfaces is.

#include <fake-input-server-protocol.h>
#include <kde-output-device-v2-server-protocol.h>
#include <kde-output-management-v2-server-protocol.h>
#include <plasma-window-management-server-protocol.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>
#include <zkde-screencast-unstable-v1-server-protocol.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pipewire_test_producer.hpp"

namespace quorvel::test {

// libwayland keeps raw pointers to this object as the data of its globals and resources, so it
// must stay at one address for as long as the display lives.
class FakeKwinCompositor {
public:
    // The position is in layout units and the size in pixels; the room taken in the layout is the
    // size divided by the scale. 2560 pixels at scale 2 cover 1280 units.
    struct Output {
        std::string name;
        std::int32_t x = 0, y = 0;
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        double scale = 1;
    };

    // Listens on `socket` (an absolute path); its virtual outputs' producers
    // run on the PipeWire daemon at `pipewireSocket`. ready() is false when
    // the socket could not be made.
    FakeKwinCompositor(std::filesystem::path socket, std::string producerExecutable,
                       std::string pipewireSocket, std::filesystem::path directory)
        : socket_(std::move(socket)),
          producerExecutable_(std::move(producerExecutable)),
          pipewireSocket_(std::move(pipewireSocket)),
          directory_(std::move(directory)) {
        // Made before anything that can fail, because the destructor destroys the display even
        // when the constructor returned early.
        display_ = wl_display_create();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy leaves out its last byte, so the path stays
        // terminated.
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        // The steps stop at the first failure. Once the last one succeeds the display owns the
        // descriptor, so it is closed here only on the failing path.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0 || wl_display_add_socket_fd(display_, fd) != 0) {
            if (fd >= 0) ::close(fd);
            return;
        }
        // `this` goes to the bind as the global's data and from there into the resource, where
        // of() reads it back. The number is the highest version a client may bind.
        wl_global_create(display_, &zkde_screencast_unstable_v1_interface, 3, this,
                         &bindScreencast);
        wl_global_create(display_, &kde_output_management_v2_interface, 3, this, &bindManagement);
        // The interface is the global's data: what a bind makes.
        wl_global_create(display_, &org_kde_kwin_fake_input_interface, 4,
                         const_cast<wl_interface*>(&org_kde_kwin_fake_input_interface),
                         &bindIgnored);
        wl_global_create(display_, &org_kde_plasma_window_management_interface, 16,
                         const_cast<wl_interface*>(&org_kde_plasma_window_management_interface),
                         &bindIgnored);
        // Added before the thread starts, so no lock is needed. It has no stream and no producer,
        // and it covers 0 to 1280, so the first virtual output is placed at x = 1280.
        addOutput({"Fake-0", 0, 0, 1280, 800, 1});
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                // The lock lasts for one turn of the loop. A turn waits at most 20 ms for events,
                // which bounds how long an idle server holds the mutex and how late it notices
                // `stop_`.
                std::lock_guard lock(mutex_);
                wl_display_flush_clients(display_);
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
            // Destroying the clients runs the destructors of their resources, and the streams
            // among them erase their entries. That has to happen while the list still exists, and
            // under the lock like any other change to it.
            std::lock_guard lock(mutex_);
            wl_display_destroy_clients(display_);
        });
        ready_ = true;
    }
    // The order matters: the thread must have ended before the list is cleared without a lock, and
    // the entries must go before the display, because their destructors destroy globals that
    // belong to it. After a failed start there is no thread to join. The display was given a
    // descriptor and not a path, so the socket's file is removed by hand.
    ~FakeKwinCompositor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        entries_.clear();
        wl_display_destroy(display_);
        std::error_code ignored;
        std::filesystem::remove(socket_, ignored);
    }
    FakeKwinCompositor(const FakeKwinCompositor&) = delete;
    FakeKwinCompositor& operator=(const FakeKwinCompositor&) = delete;

    bool ready() const { return ready_; }
    // Returns copies, so a caller's list stays as it was when outputs move or leave later.
    std::vector<Output> outputs() {
        std::lock_guard lock(mutex_);
        std::vector<Output> list;
        for (const auto& entry : entries_) list.push_back(entry->output);
        return list;
    }
    // The producer of a virtual output's stream, to send its pictures.
    std::shared_ptr<PipeWireTestProducer> producer(const std::string& outputName) {
        std::lock_guard lock(mutex_);
        // The first match wins if two streams asked for the same name. The shared pointer keeps
        // the producer alive for the caller even after its output is removed; the result is null
        // for an unknown name and for "Fake-0".
        for (const auto& entry : entries_)
            if (entry->output.name == outputName) return entry->producer;
        return nullptr;
    }
    // How many streams were asked for, and with which pointer modes.
    std::vector<std::uint32_t> pointerModes() {
        std::lock_guard lock(mutex_);
        return pointerModes_;
    }

private:
    // One output as clients see it, through two globals. Both globals and the bound resources hold
    // this entry's address, so it lives on the heap and is never copied or moved.
    struct Entry {
        FakeKwinCompositor* owner = nullptr;
        Output output;
        wl_global* device = nullptr;
        wl_global* wlOutput = nullptr;
        // The bound device resources, kept so that a move can be announced to them. A resource
        // takes itself off the list when it is destroyed.
        std::vector<wl_resource*> devices;
        std::shared_ptr<PipeWireTestProducer> producer;
        // The key by which streamGone() finds the entry; null for an output that no stream made.
        wl_resource* stream = nullptr;
        ~Entry() {
            // Clients may hold the device after it went.
            for (wl_resource* resource : devices) wl_resource_set_user_data(resource, nullptr);
            // Withdrawing a global tells the clients' registries that the output has gone.
            if (device != nullptr) wl_global_destroy(device);
            if (wlOutput != nullptr) wl_global_destroy(wlOutput);
        }
    };

    // Valid only for a resource whose user data is the compositor, such as the screencast and
    // management ones. A device's resource holds an Entry and a configuration's holds a
    // Configuration.
    static FakeKwinCompositor& of(wl_resource* resource) {
        return *static_cast<FakeKwinCompositor*>(wl_resource_get_user_data(resource));
    }
    // Serves as the handler of destroy, release and close requests. Destroying the resource also
    // runs its destructor callback, which is how closing a stream leads to streamGone().
    static void destroyResource(wl_client*, wl_resource* resource) {
        wl_resource_destroy(resource);
    }
    static void ignoreResource(wl_client*, wl_resource*) {}

    // Call it with the mutex held, or before the thread runs. The reference stays good until the
    // entry is erased, even if the list grows, and the caller fills in producer and stream through
    // it.
    Entry& addOutput(Output output) {
        auto entry = std::make_unique<Entry>();
        entry->owner = this;
        entry->output = std::move(output);
        entry->device = wl_global_create(display_, &kde_output_device_v2_interface, 2, entry.get(),
                                         &bindDevice);
        entry->wlOutput =
            wl_global_create(display_, &wl_output_interface, 4, entry.get(), &bindWlOutput);
        entries_.push_back(std::move(entry));
        return *entries_.back();
    }

    // Describes the whole output to one newly bound client; `done` marks the end of the batch, so
    // it comes last.
    static void sendDevice(Entry& entry, wl_resource* resource) {
        const Output& output = entry.output;
        kde_output_device_v2_send_geometry(resource, output.x, output.y, 0, 0, 0, "", "", 0);
        // Id 0 lets the server choose the id of the mode object. The client learns of the object
        // from the mode event, so that event must precede the size, the refresh rate and the
        // choice of current mode.
        wl_resource* mode = wl_resource_create(wl_resource_get_client(resource),
                                               &kde_output_device_mode_v2_interface, 1, 0);
        kde_output_device_v2_send_mode(resource, mode);
        kde_output_device_mode_v2_send_size(mode, output.pixelWidth, output.pixelHeight);
        // In millihertz: 60000 is 60 Hz.
        kde_output_device_mode_v2_send_refresh(mode, 60000);
        kde_output_device_v2_send_current_mode(resource, mode);
        kde_output_device_v2_send_scale(resource, wl_fixed_from_double(output.scale));
        kde_output_device_v2_send_enabled(resource, 1);
        kde_output_device_v2_send_name(resource, output.name.c_str());
        kde_output_device_v2_send_done(resource);
    }

    static void bindDevice(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto& entry = *static_cast<Entry*>(data);
        wl_resource* resource =
            wl_resource_create(client, &kde_output_device_v2_interface, version, id);
        // The callback runs when the client's resource goes. Null user data means that the entry
        // went first and there is no list left to leave.
        wl_resource_set_implementation(resource, nullptr, &entry, [](wl_resource* gone) {
            if (auto* owner = static_cast<Entry*>(wl_resource_get_user_data(gone)))
                std::erase(owner->devices, gone);
        });
        entry.devices.push_back(resource);
        sendDevice(entry, resource);
    }

    static void bindWlOutput(wl_client* client, void* data, std::uint32_t version,
                             std::uint32_t id) {
        static const struct wl_output_interface implementation = {&destroyResource};
        auto& entry = *static_cast<Entry*>(data);
        wl_resource* resource = wl_resource_create(client, &wl_output_interface, version, id);
        // No list of these resources is kept, so a later move is announced on the output devices
        // and not here.
        wl_resource_set_implementation(resource, &implementation, &entry, nullptr);
        const Output& output = entry.output;
        wl_output_send_geometry(resource, output.x, output.y, 0, 0, 0, "", "", 0);
        wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, output.pixelWidth, output.pixelHeight,
                            60000);
        // This event carries whole numbers, so a scale of 1.5 is sent as 1; the output device
        // sends the fraction.
        wl_output_send_scale(resource, static_cast<std::int32_t>(output.scale));
        wl_output_send_name(resource, output.name.c_str());
        wl_output_send_description(resource, output.name.c_str());
        wl_output_send_done(resource);
    }

    static void bindIgnored(wl_client* client, void* data, std::uint32_t version,
                            std::uint32_t id) {
        // Requests of these interfaces are taken and dropped; a client that
        // sends any is not the stand-in's concern.
        wl_resource* resource =
            wl_resource_create(client, static_cast<const wl_interface*>(data), version, id);
        // A dispatcher receives the requests of whichever interface was bound, so one function
        // serves both globals without a table of handlers for either.
        wl_resource_set_dispatcher(
            resource,
            [](const void*, void*, std::uint32_t, const wl_message*, wl_argument*) { return 0; },
            nullptr, nullptr, nullptr);
    }

    // The stream's output leaves with the stream.
    static void streamGone(wl_resource* stream) {
        // Reached when the client closes the stream, when it disconnects and when the server shuts
        // down. A stream that failed matches no entry, so nothing is erased for it.
        auto& self = *static_cast<FakeKwinCompositor*>(wl_resource_get_user_data(stream));
        std::erase_if(self.entries_,
                      [&](const std::unique_ptr<Entry>& entry) { return entry->stream == stream; });
    }

    static void streamVirtualOutput(wl_client* client, wl_resource* resource, std::uint32_t id,
                                    const char* name, std::int32_t width, std::int32_t height,
                                    wl_fixed_t scale, std::uint32_t pointer) {
        static const struct zkde_screencast_stream_unstable_v1_interface implementation = {
            &destroyResource};
        FakeKwinCompositor& self = of(resource);
        // Noted before the producer is tried, so a request that fails is counted too.
        self.pointerModes_.push_back(pointer);
        wl_resource* stream =
            wl_resource_create(client, &zkde_screencast_stream_unstable_v1_interface,
                               wl_resource_get_version(resource), id);
        wl_resource_set_implementation(stream, &implementation, &self, &streamGone);
        // The request gives the size in layout units: 1280x720 at scale 1.5 makes a producer of
        // 1920x1080 pixels. Fractions of a pixel are cut off.
        const double factor = wl_fixed_to_double(scale);
        const auto pixelWidth = static_cast<std::int32_t>(width * factor);
        const auto pixelHeight = static_cast<std::int32_t>(height * factor);
        auto producer =
            std::make_shared<PipeWireTestProducer>(self.producerExecutable_, self.pipewireSocket_,
                                                   self.directory_, pixelWidth, pixelHeight);
        // Without a node there is nothing to show: the client is told, no output is added, and the
        // stream resource stays until the client lets go of it.
        if (!producer->nodeID()) {
            zkde_screencast_stream_unstable_v1_send_failed(stream, "no producer");
            return;
        }
        // The new output goes to the right of the furthest edge, in layout units. With "Fake-0"
        // alone that is 1280; an output of 1920 pixels at scale 1.5 placed there ends at 1280 +
        // 1280, so the next one starts at 2560.
        std::int32_t right = 0;
        for (const auto& entry : self.entries_)
            right = std::max(right,
                             entry->output.x + static_cast<std::int32_t>(entry->output.pixelWidth /
                                                                         entry->output.scale));
        Entry& entry = self.addOutput(
            {std::string("Virtual-") + name, right, 0, pixelWidth, pixelHeight, factor});
        entry.producer = std::move(producer);
        entry.stream = stream;
        // Sent after the output's globals were made, so a client that watches the registry hears
        // of the output before it gets the node.
        zkde_screencast_stream_unstable_v1_send_created(stream, *entry.producer->nodeID());
    }

    static void bindScreencast(wl_client* client, void* data, std::uint32_t version,
                               std::uint32_t id) {
        // The handlers must stand in the order of the protocol header's requests. Two with the
        // same signature could be swapped and still compile, and would then answer each other's
        // requests.
        static const struct zkde_screencast_unstable_v1_interface implementation = {
            // An output of its own is not streamed: the stream fails, as
            // KWin's does where it cannot stream.
            [](wl_client* client, wl_resource* resource, std::uint32_t id, wl_resource*,
               std::uint32_t) {
                static const struct zkde_screencast_stream_unstable_v1_interface closing = {
                    &destroyResource};
                wl_resource* stream =
                    wl_resource_create(client, &zkde_screencast_stream_unstable_v1_interface,
                                       wl_resource_get_version(resource), id);
                // No compositor and no destructor callback are attached, because no entry belongs
                // to this stream.
                wl_resource_set_implementation(stream, &closing, nullptr, nullptr);
                zkde_screencast_stream_unstable_v1_send_failed(stream, "not offered");
            },
            [](wl_client*, wl_resource* resource, std::uint32_t, const char*, std::uint32_t) {
                // A protocol error is fatal to the client's connection, unlike a failed stream,
                // after which the client can go on.
                wl_resource_post_error(resource, 0, "not offered by the stand-in");
            },
            &destroyResource, &streamVirtualOutput,
            [](wl_client*, wl_resource* resource, std::uint32_t, std::int32_t, std::int32_t,
               std::uint32_t, std::uint32_t, wl_fixed_t, std::uint32_t) {
                wl_resource_post_error(resource, 0, "not offered by the stand-in");
            }};
        wl_resource* resource =
            wl_resource_create(client, &zkde_screencast_unstable_v1_interface, version, id);
        wl_resource_set_implementation(resource, &implementation, data, nullptr);
    }

    // The moves gathered by one configuration object. Nothing reaches the outputs until the client
    // applies it.
    struct Configuration {
        FakeKwinCompositor* owner = nullptr;
        std::map<Entry*, std::pair<std::int32_t, std::int32_t>> positions;
    };

    static void bindManagement(wl_client* client, void* data, std::uint32_t version,
                               std::uint32_t id) {
        static const struct kde_output_configuration_v2_interface configuration = {
            [](wl_client*, wl_resource*, wl_resource*, std::int32_t) {},
            [](wl_client*, wl_resource*, wl_resource*, wl_resource*) {},
            [](wl_client*, wl_resource*, wl_resource*, std::int32_t) {},
            [](wl_client*, wl_resource* resource, wl_resource* device, std::int32_t x,
               std::int32_t y) {
                auto& self = *static_cast<Configuration*>(wl_resource_get_user_data(resource));
                // The device's user data is null once its output has gone, and the request is then
                // dropped. A second position for the same device replaces the first.
                if (auto* entry = static_cast<Entry*>(wl_resource_get_user_data(device)))
                    self.positions[entry] = {x, y};
            },
            [](wl_client*, wl_resource*, wl_resource*, wl_fixed_t) {},
            [](wl_client*, wl_resource* resource) {
                auto& self = *static_cast<Configuration*>(wl_resource_get_user_data(resource));
                for (auto& [entry, place] : self.positions) {
                    // An output may leave between being positioned and the apply, so the stored
                    // pointer is only compared with the living entries until one matches.
                    const bool alive =
                        std::any_of(self.owner->entries_.begin(), self.owner->entries_.end(),
                                    [&](const auto& known) { return known.get() == entry; });
                    if (!alive) continue;
                    entry->output.x = place.first;
                    entry->output.y = place.second;
                    // Goes to all clients that bound the device, not just the one that asked for
                    // the move.
                    for (wl_resource* device : entry->devices) {
                        kde_output_device_v2_send_geometry(device, place.first, place.second, 0, 0,
                                                           0, "", "", 0);
                        kde_output_device_v2_send_done(device);
                    }
                }
                // Also sent when no position was set or when outputs were skipped; this handler
                // has no failing answer.
                kde_output_configuration_v2_send_applied(resource);
            },
            &destroyResource,
            [](wl_client*, wl_resource*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource*, wl_resource*) {},
            [](wl_client*, wl_resource*, wl_resource*, std::uint32_t) {}};
        static const struct kde_output_management_v2_interface management = {
            [](wl_client* client, wl_resource* resource, std::uint32_t id) {
                wl_resource* made =
                    wl_resource_create(client, &kde_output_configuration_v2_interface,
                                       wl_resource_get_version(resource), id);
                // The resource owns this state. Its destructor callback deletes it, whether the
                // client destroys the configuration or disconnects.
                auto* state = new Configuration{&of(resource), {}};
                wl_resource_set_implementation(made, &configuration, state, [](wl_resource* gone) {
                    delete static_cast<Configuration*>(wl_resource_get_user_data(gone));
                });
            }};
        wl_resource* resource =
            wl_resource_create(client, &kde_output_management_v2_interface, version, id);
        wl_resource_set_implementation(resource, &management, data, nullptr);
    }

    std::filesystem::path socket_;
    std::string producerExecutable_;
    std::string pipewireSocket_;
    std::filesystem::path directory_;
    wl_display* display_ = nullptr;
    // Taken by the server's thread while it dispatches, and by readers.
    std::mutex mutex_;
    // In order of creation and guarded by `mutex_`. The pointers keep the entries' addresses fixed
    // while the vector grows.
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::uint32_t> pointerModes_;
    // Atomic because the destructor sets it without taking the mutex.
    std::atomic<bool> stop_{false};
    bool ready_ = false;
    std::thread thread_;
};

}  // namespace quorvel::test
