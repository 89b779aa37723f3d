#include "capture/packet_lock.h"

#include "platform/platform.h"

namespace tsr {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "the wait compares the word itself");

void PacketLock::lockContended() {
    sleepers_.fetch_add(1);
    while (held_.exchange(1, std::memory_order_acquire) != 0) {
        std::int32_t taken = 1;
        // Returns at once when the word no longer holds `taken`.
        WaitOnAddress(&held_, &taken, sizeof taken, kSliceMilliseconds);
    }
    sleepers_.fetch_sub(1);
}

void PacketLock::wakeOne() { WakeByAddressSingle(&held_); }

}  // namespace tsr
