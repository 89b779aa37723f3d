// The recorder state: everything the library keeps, process-wide, in one
// object. Two kinds of thread touch it: host threads through the exports,
// and the SDK's threads through the two sinks. Who writes what:
//
//   callbacks        the setters, any thread, any time; the sinks load one
//                    once per call, so a swap takes effect at the next one
//   discovery, discoveryCallback, retiredDiscoveryCallbacks
//                    initRecorders and shutdownRecorders only, which the
//                    host never overlaps with other calls but the setters;
//                    the sinks read only their own flag
//   attachedInput    the first arrival (SDK thread) sets it; detachInput
//                    (initRecorders, host thread) clears it; the exports read it
//   capturing        startCapture and stopCapture (host threads), and
//                    detachInput when it ends a capture
//   batches          the packet path (SDK delivery thread, through
//                    captureCallback), and the host threads of init, stop and
//                    shutdown: through its own lock
#pragma once

#include "batch_buffer.h"
#include "streaming_capture_callback.h"
#include "streaming_sdk.h"
#include "tsrecorder.h"

#include <atomic>

namespace tsr {

class StreamingDiscoveryCallback;

struct RecorderState {
    std::atomic<DeviceDiscoverCallback> deviceDiscoverCallback{nullptr};
    std::atomic<DeviceRemovedCallback> deviceRemovedCallback{nullptr};
    std::atomic<ModeChangeCallback> modeChangeCallback{nullptr};
    std::atomic<TsPacketCallback> tsPacketCallback{nullptr};

    // The SDK's discovery object while discovery runs, else null.
    sdk::IStreamingDiscovery *discovery = nullptr;
    // The notification sink the running discovery uses, or the next one
    // will; null until the first init and after one was retired.
    StreamingDiscoveryCallback *discoveryCallback = nullptr;
    // Sinks the SDK kept when their install or removal failed, the latest
    // first. Never freed, as the SDK may call them.
    StreamingDiscoveryCallback *retiredDiscoveryCallbacks = nullptr;

    // The attached device's streaming input; holds one reference.
    std::atomic<sdk::IStreamingDeviceInput *> attachedInput{nullptr};
    // Whether a capture this library started on attachedInput is running.
    std::atomic<bool> capturing{false};

    BatchBuffer batches{tsPacketCallback};
    // Installed on every device attached; it knows the buffer, nothing else.
    StreamingCaptureCallback captureCallback{batches};
};

extern RecorderState recorder;

}  // namespace tsr
