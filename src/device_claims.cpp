/*
 * Keeps a device from being used from two sides at once. Handles put COM identities in a list, the
 * flat exports put one input in recorder.attachedInput, and one mutex makes each check and its
 * change a single step. Letting go of the flat input takes two steps: detachFlat() or
 * detachFlatIf() moves it to `releasing`, where it still blocks claimForHandle(), and
 * flatReleased() ends that.
 */
#include "device_claims.h"

#include "recorder_state.h"

#include <mutex>
#include <vector>

namespace tsr::claims {

namespace {

struct Claims {
    std::mutex mutex;
    // Identities claimed by handles, used only for comparison. claimForHandle() refuses one
    // already present, so releaseHandle() can stop at the first match.
    std::vector<const void *> handles;
    // Being let go of by the flat exports, after detachFlat().
    sdk::IStreamingDeviceInput *releasing = nullptr;
    // The identity of `identityFor`, asked for once per attached input.
    sdk::IStreamingDeviceInput *identityFor = nullptr;
    const void *identity = nullptr;
};

Claims &state() {
    static Claims claims;
    return claims;
}

bool handleHas(const Claims &c, const void *identity) {
    for (const void *held : c.handles) {
        if (held == identity) return true;
    }
    return false;
}

// The caller holds the mutex. Asking again about the same input costs no QueryInterface(); another
// input replaces the cached one.
const void *flatIdentityLocked(Claims &c, sdk::IStreamingDeviceInput *input) {
    if (input != c.identityFor) {
        c.identityFor = input;
        c.identity = identityOf(input);
    }
    return c.identity;
}

bool flatHasLocked(Claims &c, const void *identity) {
    for (sdk::IStreamingDeviceInput *input : {recorder.attachedInput.load(), c.releasing}) {
        if (input != nullptr && flatIdentityLocked(c, input) == identity) return true;
    }
    return false;
}

}  // namespace

// COM requires an object to return the same IUnknown pointer whichever of its interfaces is asked,
// so pointers to different interfaces of one object compare equal here.
const void *identityOf(IUnknown *object) {
    if (object == nullptr) return nullptr;
    IUnknown *identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity))) || identity == nullptr) {
        return object;
    }
    // The pointer is all that is kept; the caller's reference keeps it valid.
    identity->Release();
    return identity;
}

bool claimForHandle(const void *identity) {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (handleHas(c, identity) || flatHasLocked(c, identity)) return false;
    c.handles.push_back(identity);
    return true;
}

void releaseHandle(const void *identity) {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (auto it = c.handles.begin(); it != c.handles.end(); ++it) {
        if (*it == identity) {
            c.handles.erase(it);
            return;
        }
    }
}

bool attachedByFlat(const void *identity) {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.load();
    return input != nullptr && flatIdentityLocked(c, input) == identity;
}

bool attachFlat(sdk::IStreamingDevice *device, sdk::IStreamingDeviceInput *input) {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.handles.empty() && handleHas(c, identityOf(device))) return false;
    // Two arrivals may race here on different SDK threads: only one wins.
    sdk::IStreamingDeviceInput *expected = nullptr;
    return recorder.attachedInput.compare_exchange_strong(expected, input);
}

sdk::IStreamingDeviceInput *detachFlat() {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    sdk::IStreamingDeviceInput *input = recorder.attachedInput.exchange(nullptr);
    // With nothing attached, `releasing` keeps its value, so an input still being let go stays
    // blocked.
    if (input != nullptr) c.releasing = input;
    return input;
}

bool detachFlatIf(sdk::IStreamingDeviceInput *input) {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    sdk::IStreamingDeviceInput *expected = input;
    if (!recorder.attachedInput.compare_exchange_strong(expected, nullptr)) return false;
    c.releasing = input;
    return true;
}

void flatReleased() {
    Claims &c = state();
    std::lock_guard<std::mutex> lock(c.mutex);
    // The cached identity goes too: a later input may get the same address and would otherwise be
    // taken for the old one.
    c.releasing = nullptr;
    c.identityFor = nullptr;
    c.identity = nullptr;
}

}  // namespace tsr::claims
