// Which of the library's host callbacks the calling thread is inside. A
// call that would wait for a callback to finish, made from inside one, may
// be waiting for itself (or for a thread that waits for it): such calls ask
// here first and refuse instead of deadlocking.
#pragma once

namespace tsr {

enum class CallbackKind { Packet, Event, Line };

// Marks the calling thread as inside a host callback for its lifetime.
// `owner` names what made the call (a batch buffer, a context), so a call
// can tell its own callback from another's. Scopes nest.
class CallbackScope {
public:
    CallbackScope(const void *owner, CallbackKind kind);
    ~CallbackScope();
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

    // Inside any host callback of this library.
    static bool active();
    // Inside a packet callback (of any buffer).
    static bool insidePacket();
    // Inside a callback that `owner` made.
    static bool inside(const void *owner);

private:
    const void *owner_;
    CallbackKind kind_;
    const CallbackScope *outer_;
};

}  // namespace tsr
