/*
 * Connects to a PipeWire node as a video consumer, keeps the newest usable buffer for callers to
 * copy, and reports the pointer apart from the picture. PipeWire's callbacks arrive on a thread
 * loop, pass through the static functions of the hooks struct and land in the consumer's own
 * methods. A format is agreed first, then buffers are added and their memory recorded, and from
 * then on process() drains the queue and swaps the held buffer. Callers on other threads meet that
 * loop through one mutex and a condition variable, with a separate mutex for the cursor listener
 * and another for the frame listeners. Closing is final: the first reason is kept, waiters wake,
 * and later copies throw.
 */
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spdlog/logger.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// A line of the stream's log, put together here and logged as it stands:
// spdlog's formatting would compile the whole of fmt's formatter into this
// file for a few numbers.
std::string nodeLine(std::uint32_t node, std::string_view rest) {
    std::string line = "PipeWire stream of node " + std::to_string(node);
    line += rest;
    return line;
}

// DRM_FORMAT_MOD_LINEAR: rows one after the other, as in memory.
constexpr std::uint64_t kLinearModifier = 0;
// Sides, in pixels, of the square pointer pictures that cursorMeta() asks room for: the smallest
// it accepts, the one it prefers and the largest.
constexpr std::uint32_t kSmallestCursor = 1;
constexpr std::uint32_t kUsualCursor = 64;
constexpr std::uint32_t kLargestCursor = 384;

// Room for both headers and a square picture of 4 bytes a pixel. A side of 64 needs 64 × 64 × 4 =
// 16384 bytes after the headers; the largest, 384, needs 589824, far inside an int.
constexpr int cursorMetaSize(std::uint32_t side) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * 4);
}

// Shared by all consumers of the process, so that the first one to start initialises the library
// and the others wait for it or pass by.
std::once_flag pipewireStarted;

// Holds the thread loop's lock for a scope.
class LoopLock {
public:
    // PipeWire objects may be touched from outside the loop thread only while this lock is held;
    // the loop holds it itself while it runs callbacks. The scope must not outlive the loop, whose
    // pointer is merely borrowed.
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

// BGRx at the asked size, frames as they come but at most refreshRate a
// second; with `linear`, in a DmaBuf of the LINEAR layout.
const spa_pod* videoFormat(spa_pod_builder* builder, const PipeWireStreamRequest& request,
                           bool linear) {
    // The finished pod lies in the builder's storage, so the pointer returned is good only as long
    // as that storage is.
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_rectangle size{static_cast<std::uint32_t>(request.width),
                       static_cast<std::uint32_t>(request.height)};
    // A frame rate of 0/1 is PipeWire's way of saying variable. The limit goes into the maximum
    // instead: a refreshRate of 60 becomes 60/1.
    spa_fraction variable{0, 1};
    spa_fraction refresh{static_cast<std::uint32_t>(request.refreshRate), 1};
    spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_Fraction(&refresh), 0);
    // The presence of a modifier is what marks this format as DmaBuf. Being mandatory, it keeps a
    // producer that names no modifier from matching here, which leaves the format without one for
    // shared memory.
    if (linear) {
        spa_pod_builder_prop(builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(builder, static_cast<std::int64_t>(kLinearModifier));
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// The size must have been bounded beforehand, as formatChanged() does: at 16384 × 16384 the byte
// count is 1073741824, which still fits an int. For 1920 × 1080 the stride is 7680 and the size
// 8294400. Both are minimums, so a producer may pad its rows.
const spa_pod* buffersParam(spa_pod_builder* builder, PipeWirePictureSize size, bool dmabuf) {
    const int stride = size.width * 4;
    const int bytes = stride * size.height;
    // A mask with one bit per memory type. The two kinds are never mixed, because the agreed
    // format has already decided between DmaBuf and shared memory.
    const int types =
        dmabuf ? 1 << SPA_DATA_DmaBuf : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    // One buffer stays with the host, so the producer is given a few more.
    spa_pod_builder_add(builder, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                        SPA_POD_CHOICE_RANGE_Int(bytes, bytes, INT32_MAX), SPA_PARAM_BUFFERS_stride,
                        SPA_POD_CHOICE_RANGE_Int(stride, stride, INT32_MAX),
                        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(types), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// Asks for the header so that completeFrame() can see the corrupted flag a producer sets there,
// beside the one in the chunk.
const spa_pod* headerMeta(spa_pod_builder* builder) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_add(builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header))),
                        0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// The size is a range since the producer decides how large a pointer it draws; without this
// parameter the buffers would carry no pointer for readCursor() to find.
const spa_pod* cursorMeta(spa_pod_builder* builder) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_add(
        builder, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(kUsualCursor), cursorMetaSize(kSmallestCursor),
                                 cursorMetaSize(kLargestCursor)),
        0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// The enum's value is used directly as the position in counts_, so that array must have a place
// for whichever problem is counted.
std::size_t problemIndex(PipeWireBufferProblem problem) {
    return static_cast<std::size_t>(problem);
}

}  // namespace

// What the host knows of one buffer's memory, from when the stream added it.
struct PipeWireStreamConsumer::BufferMemory {
    // Stays null when the memory cannot be read; completeFrame() then refuses the buffer as
    // unsupportedMemory.
    const std::uint8_t* base = nullptr;  // the data's first byte, mapped for reading
    std::uint32_t maxsize = 0;
    bool dmabuf = false;
    // Borrowed from the buffer and not closed here. It is kept to bracket reads of a DmaBuf with
    // sync calls.
    int fd = -1;
    // Start of the whole mapping, which munmap needs; `base` can lie further in by the buffer's
    // map offset. Null when PipeWire did the mapping, which is then not the host's to undo.
    void* ownMapping = nullptr;  // a DmaBuf the host mapped itself
    std::size_t ownMappingLength = 0;
};

// The listeners PipeWire calls, on the loop thread.
struct PipeWireStreamHooks {
    // A link from the node to the stream, watched for a format neither side
    // could agree on: the session manager leaves such a link in error.
    struct LinkWatch {
        // PipeWire hands this struct's address back to linkInfo(), so it must not move while the
        // listener is attached. That is why the vector holds it by unique_ptr.
        PipeWireStreamConsumer* consumer = nullptr;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    // PipeWire links these hooks into its own lists, so they must stay at one address until they
    // are removed or their object is destroyed.
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_hook registryListener{};
    pw_registry* registry = nullptr;
    // Number of the sync request start() sends last; coreDone() compares the daemon's answers with
    // it.
    int nodeCheckSequence = -1;
    bool nodeSeen = false;
    std::vector<std::unique_ptr<LinkWatch>> links;

    // Takes the listener off before destroying the proxy it hangs on, and frees the watch last. An
    // id that belongs to no watched link changes nothing, so globalRemove() can pass whatever id
    // it is given.
    void dropLink(std::uint32_t id) {
        for (auto it = links.begin(); it != links.end(); ++it) {
            if ((*it)->id != id) continue;
            spa_hook_remove(&(*it)->listener);
            pw_proxy_destroy((*it)->proxy);
            links.erase(it);
            return;
        }
    }
    void dropLinks() {
        while (!links.empty()) dropLink(links.front()->id);
    }

    // From here on, `data` is the consumer given when the listener was added, and each function
    // only passes the call on to it.
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
        static_cast<PipeWireStreamConsumer*>(data)->stateChanged(static_cast<int>(state), error);
    }
    // Other parameters are announced through the same event; only the format changes what the
    // consumer does.
    static void paramChanged(void* data, std::uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format)
            static_cast<PipeWireStreamConsumer*>(data)->formatChanged(param);
    }
    static void addBuffer(void* data, pw_buffer* buffer) {
        static_cast<PipeWireStreamConsumer*>(data)->addBuffer(buffer);
    }
    static void removeBuffer(void* data, pw_buffer* buffer) {
        static_cast<PipeWireStreamConsumer*>(data)->removeBuffer(buffer);
    }
    static void process(void* data) { static_cast<PipeWireStreamConsumer*>(data)->process(); }

    static void coreDone(void* data, std::uint32_t id, int sequence) {
        auto* consumer = static_cast<PipeWireStreamConsumer*>(data);
        PipeWireStreamHooks& hooks = *consumer->hooks_;
        // Every global the daemon had when the stream connected has been
        // announced by now: a node that was not among them does not exist.
        if (id == PW_ID_CORE && sequence == hooks.nodeCheckSequence && !hooks.nodeSeen)
            consumer->close("the node does not exist");
    }
    // `result` is a negative errno value, hence the sign change before strerror. An error of the
    // daemon connection itself ends the consumer.
    static void coreError(void* data, std::uint32_t id, int, int result, const char* message) {
        if (id != PW_ID_CORE) return;  // the stream reports its own errors
        auto* consumer = static_cast<PipeWireStreamConsumer*>(data);
        consumer->close(std::string("the PipeWire daemon: ") +
                        (message != nullptr ? message : std::strerror(-result)));
    }

    // Accepts a whole decimal number and nothing after it: "42" gives 42, while "42x", an empty
    // text, a missing key or a value above 32 bits gives no id.
    static std::optional<std::uint32_t> idProperty(const spa_dict* properties, const char* key) {
        const char* text = properties != nullptr ? spa_dict_lookup(properties, key) : nullptr;
        if (text == nullptr || *text == '\0') return std::nullopt;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (*end != '\0' || value > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }

    // Here `data` is the LinkWatch, not the consumer. Info that reports another state than error
    // is passed over.
    static void linkInfo(void* data, const pw_link_info* info) {
        auto* watch = static_cast<LinkWatch*>(data);
        if (info != nullptr && info->state == PW_LINK_STATE_ERROR)
            watch->consumer->close(std::string("the link failed: ") +
                                   (info->error != nullptr ? info->error : "no reason"));
    }
    // Static because PipeWire keeps the pointer to the table for as long as the listener is
    // attached.
    static const pw_link_events& linkEvents() {
        static const pw_link_events events{PW_VERSION_LINK_EVENTS, linkInfo};
        return events;
    }

    // Called for objects that existed before the registry was bound as well as for later ones. It
    // marks the producer's node as seen and starts watching links that lead from it to this
    // stream.
    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* properties) {
        auto* consumer = static_cast<PipeWireStreamConsumer*>(data);
        PipeWireStreamHooks& hooks = *consumer->hooks_;
        if (type == nullptr) return;
        if (id == consumer->request_.nodeID && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            hooks.nodeSeen = true;
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
        const std::uint32_t own = pw_stream_get_node_id(consumer->stream_);
        // A missing property compares unequal to any number, so a link without an output node is
        // skipped. Until the stream has a node id of its own, the input side is not compared.
        if (idProperty(properties, PW_KEY_LINK_OUTPUT_NODE) != consumer->request_.nodeID ||
            (own != SPA_ID_INVALID && idProperty(properties, PW_KEY_LINK_INPUT_NODE) != own))
            return;
        auto watch = std::make_unique<LinkWatch>();
        watch->consumer = consumer;
        watch->id = id;
        watch->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(hooks.registry, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
        // Nothing was attached yet, so leaving here simply frees the watch.
        if (watch->proxy == nullptr) return;
        // The watch's address is given out before it moves into the vector; moving the unique_ptr
        // leaves the struct itself where it is.
        pw_link_add_listener(reinterpret_cast<pw_link*>(watch->proxy), &watch->listener,
                             &linkEvents(), watch.get());
        hooks.links.push_back(std::move(watch));
    }
    static void globalRemove(void* data, std::uint32_t id) {
        auto* consumer = static_cast<PipeWireStreamConsumer*>(data);
        consumer->hooks_->dropLink(id);
        // The producer ended: whatever the session manager does with the
        // link, no picture comes any more.
        if (id == consumer->request_.nodeID && consumer->hooks_->nodeSeen)
            consumer->close("the producer went away");
    }

    // Zeroed first, so that events not set below stay null and PipeWire skips them.
    static pw_stream_events streamEvents() {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = stateChanged;
        events.param_changed = paramChanged;
        events.add_buffer = addBuffer;
        events.remove_buffer = removeBuffer;
        events.process = process;
        return events;
    }
    static pw_core_events coreEvents() {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = coreDone;
        events.error = coreError;
        return events;
    }
    static pw_registry_events registryEvents() {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = global;
        events.global_remove = globalRemove;
        return events;
    }
};

namespace {
// The listeners keep pointers to these tables, so they live as long as the program, not as long as
// one consumer.
const pw_stream_events kStreamEvents = PipeWireStreamHooks::streamEvents();
const pw_core_events kCoreEvents = PipeWireStreamHooks::coreEvents();
const pw_registry_events kRegistryEvents = PipeWireStreamHooks::registryEvents();
}  // namespace

// Takes over the request's remoteFd whether it succeeds or throws, so the caller must not close it
// afterwards.
std::shared_ptr<PipeWireStreamConsumer> PipeWireStreamConsumer::connect(
    PipeWireStreamRequest request, std::shared_ptr<spdlog::logger> log) {
    // The upper bound keeps width × 4 × height within an int: 16384 × 4 × 16384 is 2^30.
    if (request.width < 1 || request.height < 1 || request.refreshRate < 1 ||
        request.width > 16384 || request.height > 16384) {
        if (request.remoteFd) ::close(*request.remoteFd);
        throw PipeWireStreamError("a PipeWire stream needs a picture size and rate of at least 1");
    }
    // Construction and start are separate steps. Once the object exists, a throw from start() runs
    // its destructor, which cleans up however much had been set up.
    std::shared_ptr<PipeWireStreamConsumer> consumer(
        new PipeWireStreamConsumer(std::move(request), std::move(log)));
    consumer->start();
    return consumer;
}

PipeWireStreamConsumer::PipeWireStreamConsumer(PipeWireStreamRequest request,
                                               std::shared_ptr<spdlog::logger> log)
    : request_(std::move(request)),
      log_(std::move(log)),
      hooks_(std::make_unique<PipeWireStreamHooks>()) {}

void PipeWireStreamConsumer::start() {
    std::call_once(pipewireStarted, [] { pw_init(nullptr, nullptr); });
    std::optional<int> fd = request_.remoteFd;
    // A failed loop leaves context_ null as well, so the one test of context_ below covers both.
    // Until the connect call takes the socket, this function has to close it on failure.
    loop_ = pw_thread_loop_new("quorvel-pipewire", nullptr);
    if (loop_ != nullptr) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) != 0) {
        if (fd) ::close(*fd);
        throw PipeWireStreamError("PipeWire cannot start");
    }
    // The loop is already running, so its thread could deliver events while the rest is being set
    // up. If a throw leaves this function, the lock is released before the destructor takes it
    // again.
    LoopLock lock(loop_);
    if (fd) {
        core_ = pw_context_connect_fd(context_, *fd, nullptr, 0);  // it owns the socket now
    } else {
        // Null properties mean the default daemon. The connect call takes ownership of them, so
        // they are not freed here.
        pw_properties* properties = nullptr;
        if (!request_.remote.empty())
            properties = pw_properties_new(PW_KEY_REMOTE_NAME, request_.remote.c_str(), nullptr);
        core_ = pw_context_connect(context_, properties, 0);
    }
    if (core_ == nullptr) throw PipeWireStreamError("the PipeWire daemon cannot be reached");
    // Attached before anything else is asked for, so that an early error from the daemon reaches
    // coreError().
    pw_core_add_listener(core_, &hooks_->coreListener, &kCoreEvents, this);
    hooks_->registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (hooks_->registry != nullptr)
        pw_registry_add_listener(hooks_->registry, &hooks_->registryListener, &kRegistryEvents,
                                 this);

    stream_ = pw_stream_new(core_, request_.name.c_str(),
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (stream_ == nullptr) throw PipeWireStreamError("PipeWire refused the stream");
    pw_stream_add_listener(stream_, &hooks_->streamListener, &kStreamEvents, this);

    // Backs both format pods and must last until pw_stream_connect() has returned.
    std::uint8_t storage[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, storage, sizeof storage);
    // Shared memory first: a DmaBuf is read through an uncached mapping, so
    // it is taken only from a producer that offers nothing else.
    const spa_pod* formats[2] = {videoFormat(&builder, request_, false),
                                 videoFormat(&builder, request_, true)};
    // MAP_BUFFERS has PipeWire map the memory where it can; addBuffer() deals with a DmaBuf left
    // unmapped. DONT_RECONNECT keeps the stream from being moved to another node when its producer
    // ends. Real-time processing is not asked for, so process() runs on the loop thread like the
    // other callbacks.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, request_.nodeID, flags, formats, 2) < 0)
        throw PipeWireStreamError("PipeWire refused the stream");
    // The answer comes after the daemon has handled the earlier requests, the registry's among
    // them. The number is stored under the loop's lock, so coreDone() cannot run before it is
    // there.
    hooks_->nodeCheckSequence = pw_core_sync(core_, PW_ID_CORE, 0);
}

// Tears down in the reverse order of start(). It must run outside the loop thread, since stopping
// the loop waits for that thread to finish.
PipeWireStreamConsumer::~PipeWireStreamConsumer() {
    {
        std::lock_guard lock(mutex_);
        closedListener_ = nullptr;
    }
    {
        // The mutex is held during a cursor call, so this waits for one in progress; after it no
        // further call is made.
        std::lock_guard lock(cursorListenerMutex_);
        cursorListener_ = nullptr;
    }
    if (loop_ != nullptr) {
        {
            // mutex_ is not held here, because destroying the stream removes its buffers, and
            // removeBuffer() takes that mutex.
            LoopLock lock(loop_);
            // Set before the stream is destroyed: the state changes this causes would otherwise
            // reach close() and be told as a real end.
            ending_ = true;
            if (stream_ != nullptr) pw_stream_destroy(stream_);
            // Links and registry are proxies of the core connection, so they go before it is
            // disconnected.
            hooks_->dropLinks();
            if (hooks_->registry != nullptr) {
                spa_hook_remove(&hooks_->registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(hooks_->registry));
            }
            if (core_ != nullptr) {
                spa_hook_remove(&hooks_->coreListener);
                pw_core_disconnect(core_);
            }
        }
        // Outside the lock's scope on purpose: the loop thread needs the lock to leave its
        // iteration, and stopping while holding it would deadlock.
        pw_thread_loop_stop(loop_);
    }
    // The context was built on the loop and goes first; the loop is destroyed last.
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

PipeWireStreamPhase PipeWireStreamConsumer::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

std::string PipeWireStreamConsumer::closeReason() const {
    std::lock_guard lock(mutex_);
    return closeReason_;
}

// Closing ends the wait too, since streaming can no longer come. False therefore means either that
// the time ran out or that the stream closed; phase() tells which.
bool PipeWireStreamConsumer::waitUntilStreaming(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] {
        return phase_ == PipeWireStreamPhase::streaming || phase_ == PipeWireStreamPhase::closed;
    });
    return phase_ == PipeWireStreamPhase::streaming;
}

// Pass the sequence of the last frame taken. With sequence_ at 5, asking for 4 returns true at
// once, and asking for 5 waits for the sixth. A closed stream gives false even if a newer frame
// had arrived.
bool PipeWireStreamConsumer::waitForFrame(std::uint64_t sequence, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(
        lock, bound, [&] { return sequence_ > sequence || phase_ == PipeWireStreamPhase::closed; });
    return sequence_ > sequence && phase_ != PipeWireStreamPhase::closed;
}

bool PipeWireStreamConsumer::waitUntilClosed(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return phase_ == PipeWireStreamPhase::closed; });
}

// Counts buffers taken from the queue, including those refused or carrying only pointer data, so
// it can succeed where waitForFrame() would go on waiting.
bool PipeWireStreamConsumer::waitForBuffers(std::uint64_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound,
                      [&] { return received_ > count || phase_ == PipeWireStreamPhase::closed; });
    return received_ > count && phase_ != PipeWireStreamPhase::closed;
}

// Gives nothing, and leaves `out` alone, when no buffer is held or the held one is not newer than
// `sequence`. The mutex stays locked for the whole copy: process() can hand the buffer back to the
// producer, and removeBuffer() unmap it, only after taking it out of held_ under the same mutex.
std::optional<PipeWireFrame> PipeWireStreamConsumer::copyLatestFrame(std::uint64_t sequence,
                                                                     Bytes& out) {
    std::lock_guard lock(mutex_);
    if (phase_ == PipeWireStreamPhase::closed)
        throw PipeWireStreamError("the PipeWire stream closed: " + closeReason_);
    if (held_.buffer == nullptr || sequence_ <= sequence) return std::nullopt;
    const int width = request_.width;
    const int height = request_.height;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    out.resize(rowBytes * static_cast<std::size_t>(height));
    // A DmaBuf may need its caches made coherent for the processor, so the reads are bracketed by
    // a start and an end call. Shared memory has the fd at -1 and skips both.
    if (held_.dmabufFd >= 0) {
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ::ioctl(held_.dmabufFd, DMA_BUF_IOCTL_SYNC, &sync);
    }
    // Row by row: each row is made opaque while it is still in the cache, so
    // the picture is read from the producer's memory once.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out.data() + rowBytes * static_cast<std::size_t>(y);
        // Source rows are `stride` apart, copied rows `rowBytes`, so padding is dropped. At width
        // 1920 with a stride of 7936, row 2 is read at byte 15872 and written at byte 15360.
        std::memcpy(row, held_.pixels + static_cast<std::size_t>(held_.stride) * y, rowBytes);
        // The fourth byte of BGRx has no defined value; 0xFF makes the result valid as opaque
        // BGRA.
        for (std::size_t i = 3; i < rowBytes; i += 4) row[i] = 0xFF;
    }
    if (held_.dmabufFd >= 0) {
        dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
        ::ioctl(held_.dmabufFd, DMA_BUF_IOCTL_SYNC, &sync);
    }
    return PipeWireFrame{width, height, static_cast<int>(rowBytes), sequence_};
}

void PipeWireStreamConsumer::setCursorListener(CursorListener listener) {
    // Waits for a call to the old listener to finish, so once this returns the old one is not
    // called again. For the same reason a listener must not call this from within its own call.
    std::lock_guard lock(cursorListenerMutex_);
    cursorListener_ = std::move(listener);
    // Makes the next update carry the current picture even if it did not change, as the new
    // listener has not seen it.
    cursorListenerNew_ = true;
}

std::optional<PipeWireCursorUpdate> PipeWireStreamConsumer::latestCursor() const {
    std::lock_guard lock(mutex_);
    std::optional<PipeWireCursorUpdate> latest = cursor_;
    // cursor_ is stored without its picture, which is kept separately so that a mere move need not
    // copy it; the two are joined here.
    if (latest) latest->bitmap = cursorBitmap_;
    return latest;
}

void PipeWireStreamConsumer::setClosedListener(ClosedListener listener) {
    std::unique_lock lock(mutex_);
    if (phase_ != PipeWireStreamPhase::closed) {
        closedListener_ = std::move(listener);
        return;
    }
    // Closed already: told at once, as it would have been.
    const std::string reason = closeReason_;
    // Released before the call, so the listener may query this consumer. In this case it runs on
    // the caller's thread, not on the loop's.
    lock.unlock();
    if (listener) listener(reason);
}

// Listeners run on the loop thread with frameListenerMutex_ held, so they must not add or remove
// listeners themselves. Ids count upwards and are not reused after a removal.
std::uint64_t PipeWireStreamConsumer::addFrameListener(FrameListener listener) {
    std::lock_guard lock(frameListenerMutex_);
    frameListeners_.emplace_back(++lastFrameListener_, std::move(listener));
    return lastFrameListener_;
}

void PipeWireStreamConsumer::removeFrameListener(std::uint64_t id) {
    // Since process() holds this mutex through its calls, the listener is no longer running or
    // called once this returns. An unknown id removes nothing.
    std::lock_guard lock(frameListenerMutex_);
    std::erase_if(frameListeners_, [id](const auto& entry) { return entry.first == id; });
}

std::uint64_t PipeWireStreamConsumer::buffersReceived() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::uint64_t PipeWireStreamConsumer::bufferCount(PipeWireBufferProblem problem) const {
    std::lock_guard lock(mutex_);
    return counts_[problemIndex(problem)];
}

std::uint64_t PipeWireStreamConsumer::malformedCursorCount() const {
    std::lock_guard lock(mutex_);
    return malformedCursors_;
}

void PipeWireStreamConsumer::stateChanged(int state, const char* error) {
    switch (static_cast<pw_stream_state>(state)) {
        case PW_STREAM_STATE_ERROR:
            close(std::string("the stream failed: ") + (error != nullptr ? error : "no reason"));
            return;
        case PW_STREAM_STATE_UNCONNECTED:
            close("the stream was disconnected");
            return;
        case PW_STREAM_STATE_CONNECTING:
        case PW_STREAM_STATE_PAUSED:
        case PW_STREAM_STATE_STREAMING: {
            const auto phase = state == PW_STREAM_STATE_STREAMING ? PipeWireStreamPhase::streaming
                               : state == PW_STREAM_STATE_PAUSED  ? PipeWireStreamPhase::paused
                                                                  : PipeWireStreamPhase::connecting;
            {
                std::lock_guard lock(mutex_);
                // Closed is final: a state reported later must not bring the stream back to life
                // for waiters.
                if (phase_ == PipeWireStreamPhase::closed) return;
                phase_ = phase;
            }
            changed_.notify_all();
            return;
        }
    }
}

// Resets the agreement first, so that the early returns leave a size of 0 × 0. These two fields
// are used without the mutex because only callbacks on the loop thread touch them.
void PipeWireStreamConsumer::formatChanged(const spa_pod* format) {
    agreed_ = {};
    dmabufAgreed_ = false;
    if (format == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) return;
    // Without a modifier the format means shared memory. With one it is taken only if linear,
    // since copyLatestFrame() reads plain rows.
    const bool modifier = (info.flags & SPA_VIDEO_FLAG_MODIFIER) != 0;
    dmabufAgreed_ = modifier && info.modifier == kLinearModifier;
    const PipeWirePictureSize agreed{static_cast<int>(info.size.width),
                                     static_cast<int>(info.size.height)};
    if (info.format != SPA_VIDEO_FORMAT_BGRx || (modifier && !dmabufAgreed_)) {
        // Its buffers will be refused as of an unasked size.
        if (log_)
            log_->warn(spdlog::string_view_t(
                nodeLine(request_.nodeID, ": a format other than BGRx in linear memory")));
        return;
    }
    agreed_ = agreed;
    // A different size is logged but still answered with buffer parameters; completeFrame() then
    // passes both sizes to the check of each buffer.
    if (!(agreed_ == PipeWirePictureSize{request_.width, request_.height}) && log_)
        log_->warn(spdlog::string_view_t(
            nodeLine(request_.nodeID, ": " + std::to_string(agreed_.width) + "x" +
                                          std::to_string(agreed_.height) + " agreed instead of " +
                                          std::to_string(request_.width) + "x" +
                                          std::to_string(request_.height))));
    // Keeps the byte count in buffersParam() from overflowing an int.
    if (agreed_.width <= 0 || agreed_.height <= 0 || agreed_.width > 16384 ||
        agreed_.height > 16384)
        return;

    std::uint8_t storage[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, storage, sizeof storage);
    // Built for the agreed size rather than the requested one. The pods share `storage`, which
    // must last until the update call returns.
    const spa_pod* params[3] = {buffersParam(&builder, agreed_, dmabufAgreed_),
                                headerMeta(&builder), cursorMeta(&builder)};
    pw_stream_update_params(stream_, params, 3);
}

// Runs once per buffer, before it can be dequeued, and works out where its bytes can be read.
// Memory it cannot use still gets a record, with a null base, so the buffer is refused when it
// arrives and not here.
void PipeWireStreamConsumer::addBuffer(pw_buffer* buffer) {
    auto memory = std::make_unique<BufferMemory>();
    spa_buffer* spa = buffer->buffer;
    if (spa != nullptr && spa->n_datas >= 1) {
        const spa_data& data = spa->datas[0];
        memory->maxsize = data.maxsize;
        switch (data.type) {
            case SPA_DATA_MemPtr:
                memory->base = static_cast<const std::uint8_t*>(data.data);
                break;
            case SPA_DATA_MemFd: {
                // Memory past the end of the file would fault when read.
                struct stat file {};
                // With a map offset of 4096 and a maxsize of 8192, the file must hold at least
                // 12288 bytes. The sum is made in 64 bits so that it cannot wrap.
                if (data.data != nullptr && ::fstat(static_cast<int>(data.fd), &file) == 0 &&
                    static_cast<std::uint64_t>(file.st_size) >=
                        std::uint64_t{data.mapoffset} + data.maxsize)
                    memory->base = static_cast<const std::uint8_t*>(data.data);
                break;
            }
            case SPA_DATA_DmaBuf: {
                // Without an agreed linear layout the rows could be tiled, so the base stays null.
                if (!dmabufAgreed_) break;
                memory->dmabuf = true;
                memory->fd = static_cast<int>(data.fd);
                if (data.data != nullptr) {
                    memory->base = static_cast<const std::uint8_t*>(data.data);
                    break;
                }
                // mmap wants a page-aligned offset, which mapoffset need not be. Mapping from the
                // start of the buffer and adding the offset to the pointer avoids that.
                const std::size_t length = std::size_t{data.mapoffset} + data.maxsize;
                void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, memory->fd, 0);
                if (mapped == MAP_FAILED) break;
                memory->ownMapping = mapped;
                memory->ownMappingLength = length;
                memory->base = static_cast<const std::uint8_t*>(mapped) + data.mapoffset;
                break;
            }
            default:
                break;
        }
    }
    // The buffer carries the record from here on; removeBuffer() takes it back and deletes it.
    buffer->user_data = memory.release();
}

void PipeWireStreamConsumer::removeBuffer(pw_buffer* buffer) {
    {
        std::lock_guard lock(mutex_);
        // Done before unmapping, and under the mutex, so a copy in progress finishes first and
        // later ones find nothing held. The buffer is not queued again, as the stream is taking it
        // away.
        if (held_.buffer == buffer) held_ = {};
    }
    auto* memory = static_cast<BufferMemory*>(buffer->user_data);
    buffer->user_data = nullptr;
    if (memory == nullptr) return;
    // Only the host's own mapping is undone; what PipeWire mapped is left to PipeWire.
    if (memory->ownMapping != nullptr) ::munmap(memory->ownMapping, memory->ownMappingLength);
    delete memory;
}

// Drains the queue and keeps just the newest complete frame. If A and C are complete and B,
// between them, is not, then B goes back at once, A goes back when C is found, received_ grows by
// 3 and sequence_ by 1.
void PipeWireStreamConsumer::process() {
    pw_buffer* newest = nullptr;
    Held newestHeld;
    std::uint64_t received = 0;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
        ++received;
        // Read before the picture is judged, and from skipped buffers too: a changed pointer
        // picture is sent only once, and a buffer without a frame can still carry it.
        readCursor(buffer);
        if (const std::optional<Held> frame = completeFrame(buffer)) {
            if (newest != nullptr) pw_stream_queue_buffer(stream_, newest);
            newest = buffer;
            newestHeld = *frame;
        } else {
            pw_stream_queue_buffer(stream_, buffer);
        }
    }
    if (received == 0) return;
    Held before;
    {
        std::lock_guard lock(mutex_);
        received_ += received;
        if (newest != nullptr) {
            // The old buffer is swapped out under the mutex and queued only afterwards. A copy
            // still reading it would otherwise race with the producer drawing into it again.
            before = held_;
            held_ = newestHeld;
            ++sequence_;
        }
    }
    changed_.notify_all();
    if (before.buffer != nullptr) pw_stream_queue_buffer(stream_, before.buffer);
    if (newest == nullptr) return;
    // mutex_ is free by now, so a listener may call copyLatestFrame() directly. Buffers that
    // brought no new frame do not get this far.
    std::lock_guard lock(frameListenerMutex_);
    for (const auto& [id, listener] : frameListeners_) listener();
}

// Decides whether a buffer holds a whole picture and, if so, where it starts. A refusal is counted
// here, so the caller only has to queue the buffer again.
std::optional<PipeWireStreamConsumer::Held> PipeWireStreamConsumer::completeFrame(
    pw_buffer* buffer) {
    spa_buffer* spa = buffer->buffer;
    const auto* memory = static_cast<const BufferMemory*>(buffer->user_data);
    if (spa == nullptr || spa->n_datas < 1 || spa->datas[0].chunk == nullptr || memory == nullptr) {
        count(PipeWireBufferProblem::unsupportedMemory);
        return std::nullopt;
    }
    // The producer shares the chunk and the header: each is read once.
    const spa_chunk chunk = *spa->datas[0].chunk;
    // The limit is the maxsize noted when the buffer was added, the same one the mapping was
    // measured by.
    PipeWireChunk reading{chunk.offset, chunk.size, chunk.stride, memory->maxsize,
                          (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) != 0};
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
        const std::uint32_t flags = header->flags;
        if ((flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) reading.corrupted = true;
    }
    PipeWireBufferProblem problem =
        checkPipeWireChunk(reading, {request_.width, request_.height}, agreed_);
    // Tested after the chunk, so that a problem already found there keeps its own name in the
    // counts.
    if (problem == PipeWireBufferProblem::none && memory->base == nullptr)
        problem = PipeWireBufferProblem::unsupportedMemory;
    if (problem != PipeWireBufferProblem::none) {
        count(problem);
        return std::nullopt;
    }
    // The fd is passed on only for a DmaBuf; -1 tells copyLatestFrame() to leave out the sync
    // calls.
    return Held{buffer, memory->base + reading.offset, reading.stride,
                memory->dmabuf ? memory->fd : -1};
}

// Joins one buffer's reading with what earlier buffers said, then tells the listener. Of the two
// mutexes, the listener's is taken first and mutex_ inside it; code that needs both must keep this
// order.
void PipeWireStreamConsumer::readCursor(pw_buffer* buffer) {
    spa_meta* meta =
        buffer->buffer != nullptr ? spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor) : nullptr;
    if (meta == nullptr) return;
    PipeWireCursorReading reading = readPipeWireCursor(meta->data, meta->size);
    if (reading.kind == PipeWireCursorReading::Kind::unchanged) return;

    // Held across the listener's call, so that replacing it waits for it.
    std::lock_guard listenerLock(cursorListenerMutex_);
    PipeWireCursorUpdate update;
    {
        std::lock_guard lock(mutex_);
        // The last good state stays as it was. Only the first such reading is logged, the rest are
        // just counted.
        if (reading.kind == PipeWireCursorReading::Kind::malformed) {
            if (malformedCursors_++ == 0 && log_)
                log_->warn(spdlog::string_view_t(
                    nodeLine(request_.nodeID, ": malformed pointer metadata ignored")));
            return;
        }
        // Starting from the last state keeps the hot spot through updates that only move the
        // pointer.
        PipeWireCursorUpdate state = cursor_.value_or(PipeWireCursorUpdate{});
        state.x = reading.x;
        state.y = reading.y;
        bool pictureChanged = false;
        switch (reading.picture) {
            case PipeWireCursorReading::Picture::same:
                break;
            case PipeWireCursorReading::Picture::hidden:
                cursorHidden_ = true;
                // The picture is forgotten, so the pointer stays invisible until a new one is
                // shown, wherever it moves.
                cursorBitmap_.reset();
                pictureChanged = true;
                break;
            case PipeWireCursorReading::Picture::shown:
                cursorHidden_ = false;
                state.hotspotX = reading.hotspotX;
                state.hotspotY = reading.hotspotY;
                cursorBitmap_ = std::move(reading.bitmap);
                pictureChanged = true;
                break;
        }
        // The far edges are outside: at width 1920, x = 1919 counts as inside and 1920 does not.
        // Leaving the stream keeps the picture, so a pointer that moves back in is visible again
        // without a new one.
        const bool inside =
            state.x >= 0 && state.y >= 0 && state.x < request_.width && state.y < request_.height;
        state.visible = !cursorHidden_ && inside;
        cursor_ = state;
        update = state;
        // The picture travels only when it changed, or to a listener that
        // has not seen it yet.
        if (cursorListener_ && (pictureChanged || cursorListenerNew_))
            update.bitmap = cursorBitmap_;
    }
    // With no listener the new flag stays set, so nothing is lost for one that comes later. The
    // call is made without mutex_, so the listener may use latestCursor().
    if (!cursorListener_) return;
    cursorListenerNew_ = false;
    cursorListener_(update);
}

// May be reached by several routes for one failure, such as a link error followed by a disconnect.
// The first reason wins and the others return without effect.
void PipeWireStreamConsumer::close(std::string reason) {
    if (ending_) return;  // the consumer's own end is nobody's news
    ClosedListener listener;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == PipeWireStreamPhase::closed) return;
        phase_ = PipeWireStreamPhase::closed;
        closeReason_ = std::move(reason);
        // Forgets the held buffer without queueing it; the stream still owns it, and
        // removeBuffer() frees its record.
        held_ = {};
        // Moved out under the mutex and called after it is released, so it runs once and may call
        // back into the consumer.
        listener = std::move(closedListener_);
        closedListener_ = nullptr;
        // The text was moved into the member above, so it is copied back for the log and the
        // listener, which run without the mutex.
        reason = closeReason_;
    }
    changed_.notify_all();
    if (log_) log_->info(spdlog::string_view_t(nodeLine(request_.nodeID, " closed: " + reason)));
    if (listener) listener(reason);
    // A capture grabbing now learns the stream is over.
    std::lock_guard lock(frameListenerMutex_);
    // No new frame stands behind these calls; a listener that tries to copy one gets the exception
    // with the reason.
    for (const auto& [id, frameListener] : frameListeners_) frameListener();
}

void PipeWireStreamConsumer::count(PipeWireBufferProblem problem) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // The old value is compared, so exactly one call per kind of problem sees 0 and may log
        // it.
        first = counts_[problemIndex(problem)]++ == 0;
    }
    // Empty and corrupted buffers are counted without a warning, since they say nothing against
    // the memory or the format agreed.
    const bool refused =
        problem != PipeWireBufferProblem::empty && problem != PipeWireBufferProblem::corrupted;
    if (first && refused && log_)
        log_->warn(spdlog::string_view_t(nodeLine(
            request_.nodeID, ": refused " + std::string(describe(problem)) + " (said once)")));
}

}  // namespace quorvel
