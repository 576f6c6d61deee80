#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

enum class InputActivityKind { motion, buttonPress, buttonRelease, keyPress, keyRelease };

// One piece of input the server saw: whether the host injected it, and for
// motion where the pointer is now (root pixels; under GNOME, global points).
// Buttons name their X button; keys name nothing, so no observer can learn
// what was typed.
struct InputActivity {
    InputActivityKind kind = InputActivityKind::motion;
    bool isInjected = false;
    std::optional<std::int32_t> rootX;
    std::optional<std::int32_t> rootY;
    std::uint32_t button = 0;
};

// Every pointer, button and key event of the input server, for the cursor
// pipeline and the model's monitors. Observers run on the source's own thread.
class InputActivitySource {
public:
    using ObserverToken = std::uint64_t;
    virtual ~InputActivitySource() = default;

    // Starts listening with the first observer; nothing when the server
    // cannot be reached. `onEnded` runs once if the server goes away.
    virtual std::optional<ObserverToken> addObserver(
        std::function<void(const InputActivity&)> onActivity, std::function<void()> onEnded) = 0;
    // When it returns the observer runs no more (called from an observer, it
    // takes effect after that call). The last one stops listening.
    virtual void removeObserver(ObserverToken token) = 0;
};

}  // namespace quorvel
