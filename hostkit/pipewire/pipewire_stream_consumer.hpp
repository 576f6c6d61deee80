#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/support/bytes.hpp"
#include "hostkit/pipewire/pipewire_buffer_check.hpp"
#include "hostkit/pipewire/pipewire_cursor_update.hpp"

struct pw_buffer;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_thread_loop;
struct spa_pod;

namespace spdlog {
class logger;
}

namespace quorvel {

struct PipeWireStreamHooks;

// What a consumer asks of a node: BGRx at the given pixel size, frames as
// they come (framerate 0/1) but at most `refreshRate` a second, with the
// buffer header and pointer metadata.
struct PipeWireStreamRequest {
    std::uint32_t nodeID = 0;
    int width = 0;
    int height = 0;
    int refreshRate = 60;
    // The daemon's socket (a name in $XDG_RUNTIME_DIR or an absolute path);
    // empty for the default one. Ignored when `remoteFd` is given.
    std::string remote;
    // A connected socket to the daemon (a portal's or a compositor's own);
    // the consumer owns it from the call on, also when it fails.
    std::optional<int> remoteFd;
    // The stream's name as the daemon shows it.
    std::string name = "quorvel-capture";
};

// The picture a grab copied: BGRA rows of width × 4 bytes, opaque.
struct PipeWireFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::uint64_t sequence = 0;  // 1 for the stream's first complete picture
};

// Where a consumer's stream stands.
enum class PipeWireStreamPhase {
    connecting,  // not linked yet, or no format agreed
    paused,      // linked, but the producer sends nothing now
    streaming,
    closed,  // the producer, the daemon or the link is gone: for good
};

// Thrown by a grab once the stream closed, and by connect() when the daemon
// cannot be reached or refuses the stream.
class PipeWireStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Consumes one video node of the PipeWire daemon and keeps its latest
// complete picture, for a capture run to copy and for the pointer's position
// to be read from. It runs its own thread loop, and PipeWire is driven only
// there or under that loop's lock. It holds one buffer (the latest complete picture) and gives the
// one before back to the producer, so a grab copies from the producer's memory once, and pictures
// that nobody grabs cost nothing. Buffers without a picture (only the pointer moved), marked
// corrupted, in memory it cannot read or whose rows do not fit the asked size are no frame: each
// kind is counted, and logged the first time. A stream in error or unconnected, a link to the node
// that failed (no format both sides take), a node that went away or never was, or a lost daemon end
// the consumer; a paused stream only waits. The pointer metadata goes to the cursor listener
// without the picture being touched.
//
// Thread safety: every method may be called from any thread. The listeners
// run on the consumer's loop thread and must not block; they must not set a
// listener nor drop the last reference to the consumer.
class PipeWireStreamConsumer {
public:
    using CursorListener = std::function<void(const PipeWireCursorUpdate&)>;
    using ClosedListener = std::function<void(const std::string& reason)>;
    using FrameListener = std::function<void()>;

    // Connects and asks the node for its stream; linking and the format
    // follow on the loop thread (waitUntilStreaming()). Throws
    // PipeWireStreamError when the daemon cannot be reached or the request
    // is not a picture (size or rate below 1, a side past 16384); `log` may
    // be null.
    static std::shared_ptr<PipeWireStreamConsumer> connect(
        PipeWireStreamRequest request, std::shared_ptr<spdlog::logger> log = nullptr);
    ~PipeWireStreamConsumer();
    PipeWireStreamConsumer(const PipeWireStreamConsumer&) = delete;
    PipeWireStreamConsumer& operator=(const PipeWireStreamConsumer&) = delete;

    const PipeWireStreamRequest& request() const { return request_; }
    PipeWireStreamPhase phase() const;
    // Why the stream closed; empty while it has not.
    std::string closeReason() const;

    // True once the stream streams; false when `bound` passed first or the
    // stream closed.
    bool waitUntilStreaming(std::chrono::milliseconds bound);
    // True once the stream holds a picture newer than `sequence`; false when
    // `bound` passed first or the stream closed.
    bool waitForFrame(std::uint64_t sequence, std::chrono::milliseconds bound);
    // True once the stream closed within `bound`.
    bool waitUntilClosed(std::chrono::milliseconds bound);
    // True once the stream delivered more than `count` buffers (pictures or
    // not, see buffersReceived()); false when `bound` passed first or the
    // stream closed.
    bool waitForBuffers(std::uint64_t count, std::chrono::milliseconds bound);

    // Copies the latest complete picture into `out` (resized to fit) when it
    // is newer than `sequence` (0: any picture); nothing when there is none.
    // Throws PipeWireStreamError once the stream closed.
    std::optional<PipeWireFrame> copyLatestFrame(std::uint64_t sequence, Bytes& out);

    // The listener gets every change of the pointer's position or picture;
    // the first update after it was set carries the latest picture. Once
    // this returns, the listener it replaced is no longer running.
    void setCursorListener(CursorListener listener);
    // The latest pointer state with the latest picture, if any came.
    std::optional<PipeWireCursorUpdate> latestCursor() const;
    // Called once, when the stream closes.
    void setClosedListener(ClosedListener listener);
    // The listener is told of every new complete picture, once it can be
    // copied, and of the stream's close; the number returned removes it. Once removeFrameListener
    // returns, that listener is no longer running. Several capture runs may
    // listen to one stream while one replaces another.
    std::uint64_t addFrameListener(FrameListener listener);
    void removeFrameListener(std::uint64_t id);

    // How many buffers the stream delivered, and how many of them gave no
    // frame for this reason.
    std::uint64_t buffersReceived() const;
    std::uint64_t bufferCount(PipeWireBufferProblem problem) const;
    // How many pointer metadata blocks were malformed.
    std::uint64_t malformedCursorCount() const;

private:
    struct BufferMemory;
    struct Held {
        pw_buffer* buffer = nullptr;
        const std::uint8_t* pixels = nullptr;  // the picture's first row
        int stride = 0;
        int dmabufFd = -1;  // synchronised around each read
    };

    PipeWireStreamConsumer(PipeWireStreamRequest request, std::shared_ptr<spdlog::logger> log);
    void start();

    // On the loop thread.
    friend struct PipeWireStreamHooks;
    void stateChanged(int state, const char* error);
    void addBuffer(pw_buffer* buffer);
    void removeBuffer(pw_buffer* buffer);
    void formatChanged(const spa_pod* format);
    void process();
    // The buffer's picture when it is a complete frame; counts it otherwise.
    std::optional<Held> completeFrame(pw_buffer* buffer);
    void readCursor(pw_buffer* buffer);
    void close(std::string reason);
    void count(PipeWireBufferProblem problem);

    const PipeWireStreamRequest request_;
    const std::shared_ptr<spdlog::logger> log_;

    // PipeWire objects, used on the loop thread (or under its lock).
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<PipeWireStreamHooks> hooks_;
    PipeWirePictureSize agreed_;  // loop thread
    bool dmabufAgreed_ = false;   // loop thread: a LINEAR DmaBuf format
    bool ending_ = false;         // loop thread: the destructor runs

    // Guards the fields below; never held across a PipeWire call or a
    // listener, only across the copy of a picture.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PipeWireStreamPhase phase_ = PipeWireStreamPhase::connecting;
    std::string closeReason_;
    Held held_;
    std::uint64_t sequence_ = 0;
    std::uint64_t received_ = 0;
    std::array<std::uint64_t, 7> counts_{};
    std::uint64_t malformedCursors_ = 0;
    std::optional<PipeWireCursorUpdate> cursor_;  // without its picture
    std::optional<PipeWireCursorBitmap> cursorBitmap_;
    bool cursorHidden_ = false;  // until a producer says so, its pointer shows
    ClosedListener closedListener_;

    // Held while a cursor listener runs, so that replacing it waits for it.
    std::mutex cursorListenerMutex_;
    CursorListener cursorListener_;
    bool cursorListenerNew_ = false;

    // Held while the frame listeners run, so that removing one waits for it.
    std::mutex frameListenerMutex_;
    std::vector<std::pair<std::uint64_t, FrameListener>> frameListeners_;
    std::uint64_t lastFrameListener_ = 0;
};

}  // namespace quorvel
