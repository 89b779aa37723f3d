// What the device interface keeps: contexts, their devices, handles, and
// the registry that maps tokens to them (see devices.h for who holds what).
#pragma once

#include "batch_buffer.h"
#include "com.h"
#include "sdk/streaming_sdk.h"
#include "streaming_capture_callback.h"
#include "tsrecorder.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tsr::devices {

class ContextSink;
struct Handle;

// One arrival of a device in one context.
struct DeviceEntry {
    TsrDeviceId id = 0;  // 0: offers no streaming input, not listed
    std::string name;    // UTF-8
    // What arrival and removal are matched by (device_claims.h).
    const void *identity = nullptr;
    // References held while the device is present; both null once it left.
    sdk::IStreamingDevice *device = nullptr;
    sdk::IStreamingDeviceInput *input = nullptr;
    std::int32_t mode = TSR_MODE_UNKNOWN;
    bool gone = false;
    bool open = false;
    // The name's ordinal and count when the device left.
    std::int32_t goneOrdinal = 0;
    std::int32_t goneCount = 0;
};

struct Context {
    std::uintptr_t token = 0;
    TsrEventCallback callback = nullptr;
    void *user = nullptr;
    sdk::IStreamingDiscovery *discovery = nullptr;
    ContextSink *sink = nullptr;

    // Everything below under mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<DeviceEntry>> entries;  // in arrival order
    std::vector<std::shared_ptr<Handle>> handles;
    int opening = 0;  // opens between their check and their registration
    bool closing = false;
};

// A handle's capture sink and the buffer it fills. Never freed once the SDK
// was handed it.
struct HandleSink {
    BatchBuffer batches;
    StreamingCaptureCallback capture{batches};
};

struct Handle {
    std::uintptr_t token = 0;
    std::shared_ptr<Context> context;
    std::shared_ptr<DeviceEntry> entry;
    sdk::IStreamingDeviceInput *input = nullptr;  // one reference of the handle's own
    HandleSink *sink = nullptr;

    // Calls on the handle take turns; the flags below are under it.
    std::mutex call;
    bool closed = false;
    bool capturing = false;
};

// The registry of live contexts and handles.
std::uintptr_t newToken();
void addContext(const std::shared_ptr<Context> &context);
std::shared_ptr<Context> findContext(TsrContext *token);
std::shared_ptr<Context> takeContext(TsrContext *token);
void addHandle(const std::shared_ptr<Handle> &handle);
std::shared_ptr<Handle> findHandle(TsrDevice *token);
std::shared_ptr<Handle> takeHandle(TsrDevice *token);

// Keeps an object the SDK may still call until the process ends.
void retireSink(ContextSink *sink);
void retireSink(HandleSink *sink);

// Lets go of a handle taken from the registry: its capture ends, its last
// batch arrives, its device is free again. Not from inside a callback.
HRESULT closeHandle(const std::shared_ptr<Handle> &handle);

// Whether the handle's device left.
bool deviceGone(const Handle &handle);

}  // namespace tsr::devices
