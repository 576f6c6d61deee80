#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/protocol/control_message.hpp"
#include "transport/pairing/paired_peer.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {

// Control messages from the receiver, waited for in order by the sound leg.
// push() from any thread.
class ControlInbox {
public:
    void push(ControlMessage message);
    // The first waiting message that `matches`, taken out; nothing after `timeout`.
    std::optional<ControlMessage> take(const std::function<bool(const ControlMessage&)>& matches,
                                       std::chrono::milliseconds timeout);

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<ControlMessage> messages_;
};

// The demo's sound leg, wired by hand as a tool (not the host model): waits
// for the receiver's programAudioReady, starts its channel, synchronizes its
// clock with probe rounds, then sends a tone or the isolated system sound: fanout,
// broadcaster and a datagram sender with redundant copies to the announced
// port. Prints what it did; false when a step failed.
struct ProgramAudioDemoOptions {
    std::string receiverAddress = "127.0.0.1";
    double toneSeconds = 3;
    double toneHertz = 440;
    // Send the computer's own sound (isolated from its speakers) instead of
    // the tone, for `toneSeconds`.
    bool systemSound = false;
};

bool runProgramAudioDemo(IoRuntime& runtime, const PairedPeer& peer, ControlInbox& inbox,
                         const std::function<void(ControlMessage)>& send,
                         const ProgramAudioDemoOptions& options);

}  // namespace quorvel
