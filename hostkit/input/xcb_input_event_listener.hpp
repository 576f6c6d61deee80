#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostkit/input/injected_input_sources.hpp"
#include "hostkit/input/input_activity_source.hpp"
#include "hostkit/input/pointer_event_source.hpp"

namespace quorvel {

// The X server's input, as XInput2 raw events of every master device on the
// root window: motion, buttons and keys, each told injected or not by the
// slave device it came from (XI2 sourceid) against the injected sources. Raw
// events alone are classified: core motion names no source, and after a warp
// the server names the XTEST pointer whoever moved it. A device hierarchy
// change re-reads the devices. After each batch of motion the pointer is read
// once with QueryPointer. Key events carry no key code, and nothing here logs
// one.
//
// One connection and one thread of its own, waiting on the connection and a
// wake pipe, while any observer is registered; the last one leaving stops it
// and joins the thread. Observers run on that thread; any thread may add and
// remove them.
class XcbInputEventListener final : public InputActivitySource {
public:
    // `displayName` as in $DISPLAY; empty: $DISPLAY.
    static std::shared_ptr<XcbInputEventListener> create(
        std::string displayName, std::shared_ptr<InjectedInputSources> injectedSources);
    ~XcbInputEventListener() override;
    XcbInputEventListener(const XcbInputEventListener&) = delete;
    XcbInputEventListener& operator=(const XcbInputEventListener&) = delete;

    std::optional<ObserverToken> addObserver(std::function<void(const InputActivity&)> onActivity,
                                             std::function<void()> onEnded) override;
    void removeObserver(ObserverToken token) override;

    // The pointer in root pixels, over the listening connection or a
    // connection of its own; nothing without a server.
    std::optional<std::pair<std::int32_t, std::int32_t>> currentPosition();
    bool isListening() const;
    // The source devices counted as injected now, for tests.
    std::set<std::uint16_t> injectedDeviceIDs() const;

private:
    struct Connection;
    struct Observer {
        std::function<void(const InputActivity&)> onActivity;
        std::function<void()> onEnded;
    };

    XcbInputEventListener(std::string displayName,
                          std::shared_ptr<InjectedInputSources> injectedSources);
    bool startListening();  // under observersMutex_
    void stopListening(std::unique_lock<std::mutex>& lock);
    void run();
    void resolveInjectedDevices();
    std::vector<std::pair<ObserverToken, std::shared_ptr<const Observer>>> observersNow() const;
    bool stillObserving(ObserverToken token) const;
    void deliver(const InputActivity& activity);
    void deliverEnded();

    const std::string displayName_;
    const std::shared_ptr<InjectedInputSources> injectedSources_;

    mutable std::mutex observersMutex_;  // observers, start and stop
    std::map<ObserverToken, std::shared_ptr<const Observer>> observers_;
    ObserverToken nextToken_ = 0;
    // Held while observers run, so a removal can wait for a running one.
    std::mutex deliveryMutex_;
    std::atomic<std::thread::id> deliveringThread_;
    std::unique_ptr<Connection> connection_;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    // Thread-only, but read by injectedDeviceIDs().
    mutable std::mutex devicesMutex_;
    std::set<std::uint16_t> injectedDevices_;
    std::uint64_t resolvedGeneration_ = 0;
};

// The cursor pipeline's pointer over the listener: each motion with its
// position, marked injected when the host's own poster moved it.
class XcbPointerEventSource final : public PointerEventSource {
public:
    explicit XcbPointerEventSource(std::shared_ptr<XcbInputEventListener> listener);
    ~XcbPointerEventSource() override;

    bool start(std::function<void(const PointerMotion&)> onMotion,
               std::function<void()> onFailure) override;
    void stop() override;
    std::optional<PointerMotion> currentPosition() override;
    bool isRunning() const;

private:
    const std::shared_ptr<XcbInputEventListener> listener_;
    mutable std::mutex mutex_;
    std::optional<InputActivitySource::ObserverToken> token_;
};

}  // namespace quorvel
