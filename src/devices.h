// The device interface behind the tsr... exports: contexts (discovery, the
// list of devices, events) and handles (one per opened device, with a
// capture sink and batch buffer of its own). The exports (tsrecorder.cpp)
// check their arguments and the calling thread, then call these.
//
// Who holds what:
//   the registry   every live context and handle by its token; a token is
//                  a number never handed out twice, so a stale or made-up
//                  one is found missing, never dereferenced
//   a context      its devices in arrival order (listed ones, those that
//                  offer no streaming input and are not listed, and those
//                  that left but are still open), each holding a reference
//                  to the SDK's device and input while present; its handles
//   a handle       its own reference to the device's input and its sink,
//                  which is never freed (the SDK may call it late) but
//                  drops whatever comes after the close
//
// Locks, in the order they may be taken: a handle's call lock, a context's
// lock, the claims' lock (device_claims.h), the registry's lock. None is held
// while a host callback runs, except a handle's call lock around the
// callbacks of that handle's own stop, close and report.
#pragma once

#include "sdk/streaming_sdk.h"
#include "tsrecorder.h"

#include <cstdint>

namespace tsr::devices {

HRESULT createContext(TsrEventCallback callback, void *user, TsrContext **context);
HRESULT destroyContext(TsrContext *context);
HRESULT listDevices(TsrContext *context, TsrDeviceId *ids, std::int32_t capacity, std::int32_t *count);
HRESULT deviceInfo(TsrContext *context, TsrDeviceId id, TsrDeviceInfo *info);

HRESULT openDevice(TsrContext *context, TsrDeviceId id, TsrDevice **device);
HRESULT closeDevice(TsrDevice *device);
HRESULT setPacketCallback(TsrDevice *device, TsrPacketCallback callback, void *user);
HRESULT setBatchLatency(TsrDevice *device, std::int32_t milliseconds);
HRESULT startCapture(TsrDevice *device);
HRESULT stopCapture(TsrDevice *device);
HRESULT getEncodingSetting(TsrDevice *device, EncodingSetting *setting);
HRESULT setEncodingSetting(TsrDevice *device, const EncodingSetting *setting);
HRESULT printInfo(TsrDevice *device, TsrLineCallback callback, void *user);

}  // namespace tsr::devices

namespace tsr::test_hooks {
// Test hook: the capture sink a handle installed on its device, for benchmarks that
// drive the packet path as the SDK does; null for an invalid handle.
sdk::IStreamingH264InputCallback *handleCaptureSink(TsrDevice *device);
}  // namespace tsr::test_hooks
