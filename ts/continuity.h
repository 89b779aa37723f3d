// The continuity counter of one PID: whether a packet follows the one
// before it. A packet without payload keeps the counter; the first packet
// and one with the discontinuity indicator start afresh; one duplicate of
// a packet is allowed, a second one is not. The null PID's counters mean
// nothing: callers leave its packets out.
#pragma once

#include "packet.h"

#include <cstdint>

namespace ts {

struct ContinuityState {
    bool seen = false;
    bool repeated = false;  // the last packet was a duplicate of the one before
    std::uint8_t counter = 0;
};

// True when `packet` breaks the PID's count; the state moves on either way.
inline bool continuityBroken(ContinuityState &state, const std::uint8_t *packet) {
    if (!hasPayload(packet)) return false;
    const std::uint8_t counter = continuityCounter(packet);
    if (!state.seen || discontinuity(packet)) {
        state = ContinuityState{true, false, counter};
        return false;
    }
    if (counter == state.counter) {
        const bool second = state.repeated;
        state.repeated = true;
        return second;
    }
    const bool gap = counter != ((state.counter + 1) & 0x0F);
    state.counter = counter;
    state.repeated = false;
    return gap;
}

}  // namespace ts
