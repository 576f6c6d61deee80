#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quorvel {

// The one active connection of a receiver, under its own lock so that a
// cancel from another thread can take it while the receiver's queue works.
// A stale failure or close of a connection that was already replaced must not
// clear its successor: clear(ifCurrent:) compares the very object. Any thread.
template <class Connection>
class ActiveVideoConnectionSlot {
public:
    std::shared_ptr<Connection> current() const {
        std::lock_guard guard(lock_);
        return connection_;
    }
    // Stores `connection` and returns the one it replaces.
    std::shared_ptr<Connection> replace(std::shared_ptr<Connection> connection) {
        std::lock_guard guard(lock_);
        std::swap(connection_, connection);
        return connection;
    }
    std::shared_ptr<Connection> take() { return replace(nullptr); }
    // Empties the slot and returns the connection only when the slot holds
    // that very connection; otherwise changes nothing and returns nothing.
    std::shared_ptr<Connection> clear(const std::shared_ptr<Connection>& ifCurrent) {
        std::lock_guard guard(lock_);
        if (!connection_ || connection_ != ifCurrent) return nullptr;
        return std::exchange(connection_, nullptr);
    }
    bool holds(const std::shared_ptr<Connection>& connection) const {
        std::lock_guard guard(lock_);
        return connection_ && connection_ == connection;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace quorvel
