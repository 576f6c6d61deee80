#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace quorvel::test {

// Another client holding an X server grabbed (XGrabServer): until it lets go
// the server reads no request of anyone else, and whatever they send lies
// unread in their sockets. A client that keeps sending fills its socket in
// some 70 writes; the next one blocks until the grab ends.
class HeldXServer {
public:
    // Holds the server once the constructor returns.
    explicit HeldXServer(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        xcb_grab_server(connection_);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        held_ = true;
    }
    ~HeldXServer() {
        release();
        xcb_disconnect(connection_);
    }
    HeldXServer(const HeldXServer&) = delete;
    HeldXServer& operator=(const HeldXServer&) = delete;

    bool held() const { return held_; }

    void release() {
        if (!held_) return;
        xcb_ungrab_server(connection_);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        held_ = false;
    }

    // Runs `work` on a thread of its own: true when it returned while the
    // server was still held, within `bound`. Work still running then is let
    // go of by releasing the server, and waited for.
    bool returnsWhileHeld(const std::function<void()>& work,
                          std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        const bool returned = done.wait_for(bound) == std::future_status::ready;
        release();
        runner.join();
        done.get();
        return returned;
    }

private:
    xcb_connection_t* connection_;
    bool held_ = false;
};

}  // namespace quorvel::test
