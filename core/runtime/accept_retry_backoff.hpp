#pragma once

#include <chrono>

namespace quorvel {

// The waits of a listener whose accept failed for want of resources: out of
// descriptors (EMFILE, ENFILE) or of kernel memory (ENOBUFS, ENOMEM) the
// waiting peer stays queued in the backlog, and only a later accept, once
// something was closed, can take it. Accepting again at once would fail again
// at full speed, and closing the listener would lose its name for good; the
// listener waits instead, 50 ms after the first failure and twice as long
// after each further one, up to 1 s, and accepts without delay again from the
// first success on. A value of its listener, touched on the listener's own
// sequence only.
class AcceptRetryBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{50};
    static constexpr std::chrono::milliseconds kLongestDelay{1000};

    // What an accept that failed with `error` (an errno value) calls for.
    static bool isResourceShortage(int error);

    struct Wait {
        std::chrono::milliseconds delay;
        // True for the first failure of a shortage: the one to log.
        bool beginsShortage = false;
    };
    // The wait before the next accept, after one more failure.
    Wait failed();
    void succeeded() { delay_ = std::chrono::milliseconds(0); }
    bool inShortage() const { return delay_.count() != 0; }

private:
    std::chrono::milliseconds delay_{0};
};

}  // namespace quorvel
