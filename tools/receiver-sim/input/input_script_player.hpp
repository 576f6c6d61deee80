#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/input/input_script.hpp"
#include "tools/receiver-sim/input/receiver_input_session.hpp"

namespace quorvel {

// Plays an input script through the receiver's input session, each step at
// its time on the session's queue, and says each line as it plays it. A step
// that finds no grant says so and sends nothing.
//
// On the session's queue only; stopping cancels every step not yet played.
class InputScriptPlayer : public std::enable_shared_from_this<InputScriptPlayer> {
public:
    static std::shared_ptr<InputScriptPlayer> create(std::shared_ptr<TaskRunner> queue,
                                                     std::weak_ptr<ReceiverInputSession> session,
                                                     InputScript script, DeviceID display);
    ~InputScriptPlayer();

    std::function<void(const std::string&)> onLine;
    // A close-cursor line: the receiver closes its cursor channel.
    std::function<void()> onCloseCursor;
    // A cursor-ready line: the receiver announces its cursor channel wrongly.
    std::function<void(InputScriptStep::CursorReady::Fault)> onCursorReady;

    void start();
    void stop();
    bool finished() const { return finished_; }

private:
    InputScriptPlayer(std::shared_ptr<TaskRunner> queue,
                      std::weak_ptr<ReceiverInputSession> session, InputScript script,
                      DeviceID display);
    // Runs `task` that many seconds from now.
    void at(double seconds, std::function<void(ReceiverInputSession&)> task);
    void play(const InputScriptStep& step);
    void say(const std::string& line) const;

    const std::shared_ptr<TaskRunner> queue_;
    const std::weak_ptr<ReceiverInputSession> session_;
    const InputScript script_;
    const DeviceID display_;
    std::vector<TaskHandle> pending_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace quorvel
