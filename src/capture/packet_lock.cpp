#include "capture/packet_lock.h"

#include "platform/platform.h"

namespace tsr {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "the wait compares the word itself");

void PacketLock::lockContended() {
    // Marking the word before sleeping makes the holder's unlock wake us. A
    // thread woken here marks it again, as other sleepers may remain.
    while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
        std::int32_t sleeping = kHeldWithSleepers;
        // Returns at once when the word no longer holds kHeldWithSleepers.
        WaitOnAddress(&state_, &sleeping, sizeof sleeping, INFINITE);
    }
}

void PacketLock::wakeOne() { WakeByAddressSingle(&state_); }

}  // namespace tsr
