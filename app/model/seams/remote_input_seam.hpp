#pragma once

namespace quorvel {

// What the model core asks of the remote-input orchestration, which owns the
// receivers' input grants, the touch lease and the injection queue that holds
// buttons and keys down on their behalf. Main actor only.
class RemoteInputSeam {
public:
    virtual ~RemoteInputSeam() = default;

    // Releases, before returning, every button, key and touch held for a
    // receiver: the first step of every stop.
    virtual void releaseAllHeldInputsNow() = 0;
    // Ends the touch lease so that a lease timer of an earlier generation does
    // nothing, and releases every held input without waiting.
    virtual void releaseTouchLease() = 0;
    // Keeps, re-sends or replaces the grant of every receiver that asked for
    // input, for the current input switches and Accessibility trust.
    virtual void refreshInputGrants() = 0;
};

// Until the input orchestration exists no receiver can ask for input, so no
// grant, lease or held input exists to act on: every call does nothing.
class NullRemoteInputSeam final : public RemoteInputSeam {
public:
    void releaseAllHeldInputsNow() override {}
    void releaseTouchLease() override {}
    void refreshInputGrants() override {}
};

}  // namespace quorvel
