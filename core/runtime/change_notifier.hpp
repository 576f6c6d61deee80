#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// Tells whoever watches a changing thing (a software display's picture) that
// it changed, on the thread that changed it. A watch lasts until its handle
// is destroyed, and once that returns no call into it runs or will run: the
// calls are made under the notifier's lock, so a watcher must be quick and
// must neither watch nor end a watch from inside its call (posting a task is
// what it is for). Any thread.
class ChangeNotifier {
    struct State;

public:
    class Watch {
    public:
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        friend class ChangeNotifier;
        Watch(std::weak_ptr<State> state, std::uint64_t id);
        const std::weak_ptr<State> state_;
        const std::uint64_t id_;
    };

    ChangeNotifier();
    ~ChangeNotifier();
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    [[nodiscard]] std::unique_ptr<Watch> watch(std::function<void()> changed) const;
    void notify() const;

private:
    const std::shared_ptr<State> state_;
};

}  // namespace quorvel
