#include "packet_lock.h"

#include "platform.h"

namespace tsr {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t), "the wait compares the word itself");

namespace {

#ifdef _WIN32
// WaitOnAddress and WakeByAddressSingle exist from Windows 8 on, in
// KernelBase. Found at run time, so the library imports nothing beyond what
// it did and still loads on older systems, where a waiter sleeps its slice
// with Sleep and no wake is needed.
struct AddressWaits {
    BOOL(WINAPI *wait)(volatile VOID *, PVOID, SIZE_T, DWORD) = nullptr;
    VOID(WINAPI *wake)(PVOID) = nullptr;
};

const AddressWaits &addressWaits() {
    static const AddressWaits waits = [] {
        AddressWaits found;
        if (HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll")) {
            found.wait = reinterpret_cast<decltype(found.wait)>(
                reinterpret_cast<void *>(GetProcAddress(kernelBase, "WaitOnAddress")));
            found.wake = reinterpret_cast<decltype(found.wake)>(
                reinterpret_cast<void *>(GetProcAddress(kernelBase, "WakeByAddressSingle")));
        }
        if (found.wait == nullptr || found.wake == nullptr) found = AddressWaits{};
        return found;
    }();
    return waits;
}

void sleepWhile(std::atomic<std::int32_t> *word, std::int32_t value, DWORD milliseconds) {
    if (const auto wait = addressWaits().wait) {
        wait(word, &value, sizeof value, milliseconds);
    } else {
        Sleep(milliseconds);
    }
}

void wakeOneOf(std::atomic<std::int32_t> *word) {
    if (const auto wake = addressWaits().wake) wake(word);
}
#else
void sleepWhile(std::atomic<std::int32_t> *word, std::int32_t value, DWORD milliseconds) {
    WaitOnAddress(word, &value, sizeof value, milliseconds);
}

void wakeOneOf(std::atomic<std::int32_t> *word) { WakeByAddressSingle(word); }
#endif

}  // namespace

void PacketLock::lockContended() {
    sleepers_.fetch_add(1);
    // Returns at once when the word no longer says taken.
    while (held_.exchange(1, std::memory_order_acquire) != 0) sleepWhile(&held_, 1, kSliceMilliseconds);
    sleepers_.fetch_sub(1);
}

void PacketLock::wakeOne() { wakeOneOf(&held_); }

}  // namespace tsr
