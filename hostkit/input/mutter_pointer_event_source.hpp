#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hostkit/input/input_activity_source.hpp"
#include "hostkit/input/pointer_event_source.hpp"

namespace quorvel {

class InjectedPointerMotionMarks;
class MutterVirtualDisplayBridge;
class PipeWireStreamConsumer;
struct PipeWireCursorUpdate;

// The pointer under GNOME's Mutter, which lets no client watch input: each
// stream Mutter records for the host (the receivers' virtual monitors and the
// main display's monitor) carries the pointer's position as metadata while
// the pointer is on that monitor. The source listens to that metadata only
// (the pictures are never touched), turns a stream's pixel into a global
// point through the display's area, and tells the receivers' motion from the
// person's by the marks the host's poster left. Only motion can be seen:
// the person's clicks and keys never reach the host. A position the stream
// says is hidden, or the latest one again, gives nothing; one off its stream
// is dropped and counted.
// Displays come and go: the stream list is looked at again every
// `pollInterval` on the source's own thread, which also notices a Mutter
// that is gone (`onFailure`, `onEnded`). Motion is delivered on the thread of
// the stream's consumer, one delivery at a time; the controls may be called
// from any thread. A consumer has one pointer listener: one source listens to
// a bridge's streams.
class MutterPointerEventSource final : public PointerEventSource, public InputActivitySource {
public:
    // A stream to listen to and where its display lies, in global points.
    struct Stream {
        std::uint32_t displayID = 0;
        double x = 0, y = 0, width = 0, height = 0;
        std::shared_ptr<PipeWireStreamConsumer> consumer;
    };
    // The streams there are now; nothing once Mutter is gone.
    using StreamLister = std::function<std::optional<std::vector<Stream>>()>;

    struct Options {
        StreamLister streams;
        // The poster's marks; without them every motion is the person's.
        std::shared_ptr<InjectedPointerMotionMarks> marks;
        std::chrono::milliseconds pollInterval{500};
    };

    // The streams of the bridge's displays and of the main display's monitor,
    // which it records for the purpose. The bridge outlives the lister.
    static StreamLister bridgeStreams(MutterVirtualDisplayBridge& bridge);

    explicit MutterPointerEventSource(Options options);
    ~MutterPointerEventSource() override;
    MutterPointerEventSource(const MutterPointerEventSource&) = delete;
    MutterPointerEventSource& operator=(const MutterPointerEventSource&) = delete;

    // False when Mutter is not there to listen to.
    bool start(std::function<void(const PointerMotion&)> onMotion,
               std::function<void()> onFailure) override;
    void stop() override;
    // The latest position a stream showed, as the person's.
    std::optional<PointerMotion> currentPosition() override;

    // Motion only, its position in whole points.
    std::optional<ObserverToken> addObserver(std::function<void(const InputActivity&)> onActivity,
                                             std::function<void()> onEnded) override;
    void removeObserver(ObserverToken token) override;

    // Looks at the stream list now instead of at the next tick; false once
    // Mutter is gone.
    bool refreshStreams();
    // Positions dropped because they lay off their stream.
    std::uint64_t offStreamCount() const;
    // The displays whose streams are listened to.
    std::vector<std::uint32_t> listenedDisplays() const;

private:
    struct Observer {
        std::function<void(const PointerMotion&)> onMotion;
        std::function<void()> onEnded;
    };

    std::optional<ObserverToken> add(Observer observer);
    // Sets and drops the consumers' listeners to match the list; never under
    // mutex_ or deliverMutex_, as a consumer waits for its running listener.
    void follow(const std::vector<Stream>& streams);
    void detachAll();
    void ended();
    void cursorMoved(std::uint32_t displayID, const PipeWireStreamConsumer* consumer,
                     const PipeWireCursorUpdate& update);
    void poll();

    const Options options_;

    // Held by one delivery at a time and by the controls that must know no
    // delivery runs once they return; observers may call the controls.
    std::recursive_mutex deliverMutex_;
    // Serialises follow().
    std::mutex followMutex_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
    std::optional<ObserverToken> pointerToken_;
    std::map<std::uint32_t, Stream> watched_;
    std::optional<PointerMotion> latest_;
    std::uint64_t offStream_ = 0;
    bool gone_ = false;
    bool stopping_ = false;
    std::thread poller_;
};

}  // namespace quorvel
