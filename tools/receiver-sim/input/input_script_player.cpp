/*
 * Turns a parsed script into delayed tasks on one queue and carries out each step against the
 * receiver's input session. start() posts the whole script at once, play() runs a step when its
 * time comes, and a flood step posts further tasks of its own through the same at() helper. A
 * waiting task holds the player only weakly, and the player holds the session weakly, so neither
 * is kept alive by a script still running.
 */
#include "tools/receiver-sim/input/input_script_player.hpp"

#include <chrono>
#include <cmath>

namespace quorvel {

namespace {

// Rounds to the nearest nanosecond, so a product that lands just under a whole number is not cut
// short: 0.2 s becomes 200000000 ns.
std::chrono::nanoseconds secondsToDelay(double seconds) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace

// The player has to be owned by a shared_ptr: at() takes weak_from_this(), which would be empty
// otherwise, and every task would return without playing anything.
std::shared_ptr<InputScriptPlayer> InputScriptPlayer::create(
    std::shared_ptr<TaskRunner> queue, std::weak_ptr<ReceiverInputSession> session,
    InputScript script, DeviceID display) {
    return std::shared_ptr<InputScriptPlayer>(
        new InputScriptPlayer(std::move(queue), std::move(session), std::move(script), display));
}

InputScriptPlayer::InputScriptPlayer(std::shared_ptr<TaskRunner> queue,
                                     std::weak_ptr<ReceiverInputSession> session,
                                     InputScript script, DeviceID display)
    : queue_(std::move(queue)),
      session_(std::move(session)),
      script_(std::move(script)),
      display_(display) {}

InputScriptPlayer::~InputScriptPlayer() {
    stop();
}

void InputScriptPlayer::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void InputScriptPlayer::start() {
    // A second call must not post the timeline again, so starting works once per player, even
    // after stop().
    if (started_) return;
    started_ = true;
    say("input script: " + std::to_string(script_.steps.size()) + " steps over " +
        std::to_string(static_cast<int>(std::ceil(script_.duration()))) + " s");
    for (const auto& step : script_.steps) {
        // The task keeps a reference into script_, which is const and lives as long as the player;
        // at() holds the player while the task runs.
        at(step.at, [this, &step](ReceiverInputSession&) { play(step); });
    }
    // Like any step, this needs the session: if it is gone by then, finished_ stays false.
    at(script_.duration(), [this](ReceiverInputSession&) {
        finished_ = true;
        say("input script finished");
    });
}

void InputScriptPlayer::stop() {
    for (auto& handle : pending_) handle.cancel();
    pending_.clear();
}

void InputScriptPlayer::at(double seconds, std::function<void(ReceiverInputSession&)> task) {
    pending_.push_back(queue_->postDelayed(secondsToDelay(seconds),
                                           [weak = weak_from_this(), task = std::move(task)] {
                                               // The tasks capture a bare `this`, so the player is
                                               // locked first and held until the task returns.
                                               auto self = weak.lock();
                                               if (!self) return;
                                               if (auto session = self->session_.lock())
                                                   task(*session);
                                           }));
}

void InputScriptPlayer::play(const InputScriptStep& step) {
    auto session = session_.lock();
    if (!session) return;
    using Step = InputScriptStep;
    say("input script line " + std::to_string(step.line) + ": " + step.written);
    if (const auto* send = std::get_if<Step::Send>(&step.action)) {
        for (const auto& event : send->events) {
            const RemoteInputEvent shown = onDisplay(event, display_);
            // The first event that finds no grant ends the step, and the rest of its events are
            // dropped.
            if (!(send->inJsonForm ? session->sendInJsonForm(shown) : session->send(shown))) {
                say("input script: no grant, nothing sent");
                return;
            }
        }
    } else if (const auto* flood = std::get_if<Step::Flood>(&step.action)) {
        const std::uint16_t code = flood->keyCode;
        for (std::uint32_t i = 0; i < flood->count; ++i) {
            // Offsets count from now, not from the script's start. With 4 downs over 2 s they fall
            // at 0, 0.5, 1 and 1.5 s, and the single up follows at 2 s. A count of 0 skips the
            // division and leaves just the up.
            const double offset = flood->seconds * static_cast<double>(i) / flood->count;
            at(offset, [code](ReceiverInputSession& s) {
                s.send(RemoteInputEvent{RemoteInputEvent::Key{code, true, {}}});
            });
        }
        at(flood->seconds, [code](ReceiverInputSession& s) {
            s.send(RemoteInputEvent{RemoteInputEvent::Key{code, false, {}}});
        });
    } else if (const auto* replay = std::get_if<Step::Replay>(&step.action)) {
        for (std::uint32_t i = 0; i < replay->count; ++i) {
            if (!session->replayLast()) {
                say("input script: nothing to replay");
                return;
            }
        }
    } else if (const auto* window = std::get_if<Step::Window>(&step.action)) {
        session->requestWindowTransfer(window->destination);
    } else if (std::holds_alternative<Step::CloseCursor>(step.action)) {
        if (onCloseCursor) onCloseCursor();
    } else if (const auto* ready = std::get_if<Step::CursorReady>(&step.action)) {
        if (onCursorReady) onCursorReady(ready->fault);
    } else if (std::holds_alternative<Step::ReleaseAll>(step.action)) {
        if (!session->releaseAll()) say("input script: no grant, nothing sent");
    } else if (const auto* fault = std::get_if<Step::Fault>(&step.action)) {
        // None of these calls checks for a grant, so a fault step sends whether or not one is
        // held.
        switch (*fault) {
            case Step::Fault::foreignGrant:
                session->sendUnderForeignGrant(
                    RemoteInputEvent{RemoteInputEvent::RelativePointerMove{1, 1}});
                break;
            case Step::Fault::unissuedAcknowledgement:
                session->acknowledgeUnissuedGrant();
                break;
            case Step::Fault::ungrantedAcknowledgement:
                session->acknowledgeWithoutGrant();
                break;
            case Step::Fault::otherDisplay:
                session->requestForAnotherDisplay();
                break;
            case Step::Fault::beyondDescriptor:
                session->requestBeyondDescriptor();
                break;
        }
    }
}

}  // namespace quorvel
