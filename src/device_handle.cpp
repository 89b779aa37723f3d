// Handles: one opened device each, with its own capture sink and batch
// buffer, so the packet path per handle is the flat exports' path.
#include "callback_scope.h"
#include "console.h"
#include "device_claims.h"
#include "device_registry.h"
#include "device_report.h"
#include "devices.h"
#include "encoding_mode.h"

#include <optional>

namespace tsr::devices {

namespace {

// One call on a handle: found in the registry, its turn taken, still open.
// Inside a callback the turn is only tried: waiting for it may be waiting
// for the very call whose callback this is.
class HandleCall {
public:
    explicit HandleCall(TsrDevice *token) : handle_(findHandle(token)) {
        if (!handle_) {
            status_ = TSRECORDER_E_INVALID_HANDLE;
            return;
        }
        lock_ = std::unique_lock<std::mutex>(handle_->call, std::defer_lock);
        if (CallbackScope::active()) {
            if (!lock_.try_lock()) {
                status_ = TSRECORDER_E_IN_CALLBACK;
                return;
            }
        } else {
            lock_.lock();
        }
        if (handle_->closed) status_ = TSRECORDER_E_INVALID_HANDLE;
    }

    HRESULT status() const { return status_; }
    Handle &operator*() const { return *handle_; }
    Handle *operator->() const { return handle_.get(); }

private:
    std::shared_ptr<Handle> handle_;
    std::unique_lock<std::mutex> lock_;
    HRESULT status_ = S_OK;
};

// The device's stop, then the last batch on the calling thread.
HRESULT endCaptureLocked(Handle &handle) {
    const HRESULT hr = handle.input->StopCapture();
    handle.capturing = false;
    handle.sink->batches.flush();
    // A device that left ended the capture itself; its answer says nothing.
    return deviceGone(handle) ? S_OK : hr;
}

// The device's current encoding mode, or why there is none.
HRESULT currentMode(sdk::IStreamingDeviceInput *input, ComRef<sdk::IStreamingEncodingMode> &mode) {
    const HRESULT hr = input->GetCurrentEncodingMode(mode.put());
    if (SUCCEEDED(hr) && mode) return S_OK;
    mode.forget();
    return FAILED(hr) ? hr : E_POINTER;
}

}  // namespace

bool deviceGone(const Handle &handle) {
    std::lock_guard<std::mutex> lock(handle.context->mutex);
    return handle.entry->gone;
}

HRESULT closeHandle(const std::shared_ptr<Handle> &handle) {
    std::lock_guard<std::mutex> turn(handle->call);
    if (handle->closed) return TSRECORDER_E_INVALID_HANDLE;
    handle->closed = true;
    HRESULT result = S_OK;
    if (handle->capturing) result = endCaptureLocked(*handle);
    handle->input->SetCallback(nullptr);
    // What came in until the sink was removed is handed over; what the SDK
    // still delivers to it afterwards is dropped, and the host's pair is
    // never called again.
    handle->sink->batches.release();
    handle->sink->batches.setHandleHost(nullptr, nullptr);
    retireSink(handle->sink);
    claims::releaseHandle(handle->entry->identity);
    handle->input->Release();
    handle->input = nullptr;
    Context &context = *handle->context;
    std::lock_guard<std::mutex> lock(context.mutex);
    handle->entry->open = false;
    for (auto it = context.entries.begin(); handle->entry->gone && it != context.entries.end(); ++it) {
        if (*it == handle->entry) {
            context.entries.erase(it);
            break;
        }
    }
    for (auto it = context.handles.begin(); it != context.handles.end(); ++it) {
        if (*it == handle) {
            context.handles.erase(it);
            break;
        }
    }
    return SUCCEEDED(result) ? S_OK : result;
}

HRESULT closeDevice(TsrDevice *token) {
    const std::shared_ptr<Handle> handle = takeHandle(token);
    if (!handle) return TSRECORDER_E_INVALID_HANDLE;
    return closeHandle(handle);
}

HRESULT setPacketCallback(TsrDevice *token, TsrPacketCallback callback, void *user) {
    const std::shared_ptr<Handle> handle = findHandle(token);
    if (!handle) return TSRECORDER_E_INVALID_HANDLE;
    // From inside another callback the swap could wait for a batch that
    // waits for this thread.
    if (CallbackScope::active() && !CallbackScope::inside(&handle->sink->batches)) return TSRECORDER_E_IN_CALLBACK;
    handle->sink->batches.setHandleHost(callback, user);
    return S_OK;
}

HRESULT setBatchLatency(TsrDevice *token, std::int32_t milliseconds) {
    const std::shared_ptr<Handle> handle = findHandle(token);
    if (!handle) return TSRECORDER_E_INVALID_HANDLE;
    return handle->sink->batches.setLatency(milliseconds) ? S_OK : E_INVALIDARG;
}

HRESULT startCapture(TsrDevice *token) {
    const HandleCall handle(token);
    if (FAILED(handle.status())) return handle.status();
    if (handle->capturing) return S_FALSE;
    if (deviceGone(*handle)) return TSRECORDER_E_DEVICE_GONE;
    const HRESULT hr = handle->input->StartCapture();
    if (SUCCEEDED(hr)) handle->capturing = true;
    return hr;
}

HRESULT stopCapture(TsrDevice *token) {
    const HandleCall handle(token);
    if (FAILED(handle.status())) return handle.status();
    if (!handle->capturing) return S_FALSE;
    return endCaptureLocked(*handle);
}

HRESULT getEncodingSetting(TsrDevice *token, EncodingSetting *setting) {
    const HandleCall handle(token);
    if (FAILED(handle.status())) return handle.status();
    if (deviceGone(*handle)) return TSRECORDER_E_DEVICE_GONE;
    *setting = EncodingSetting{};
    // The flat export's lines are its own; a handle reports by its result.
    const console::Redirect quiet(nullptr, nullptr);
    ComRef<sdk::IStreamingEncodingMode> mode;
    const HRESULT hr = currentMode(handle->input, mode);
    if (FAILED(hr)) return hr;
    EncodingSetting record{};
    HRESULT failure = S_OK;
    readEncodingSetting(mode.get(), record, &failure);
    *setting = record;
    return failure;
}

HRESULT setEncodingSetting(TsrDevice *token, const EncodingSetting *setting) {
    const HandleCall handle(token);
    if (FAILED(handle.status())) return handle.status();
    if (deviceGone(*handle)) return TSRECORDER_E_DEVICE_GONE;
    const EncodingSetting record = *setting;
    const console::Redirect quiet(nullptr, nullptr);
    ComRef<sdk::IStreamingEncodingMode> mode;
    HRESULT hr = currentMode(handle->input, mode);
    if (FAILED(hr)) return hr;
    ComRef<sdk::IStreamingMutableEncodingMode> copy;
    hr = mode->CreateMutableClone(copy.put());
    if (FAILED(hr) || !copy) {
        copy.forget();
        return FAILED(hr) ? hr : E_POINTER;
    }
    hr = writeEncodingSetting(copy.get(), record);
    if (FAILED(hr)) return hr;
    hr = handle->input->SetEncodingMode(copy.get());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT printInfo(TsrDevice *token, TsrLineCallback callback, void *user) {
    const HandleCall handle(token);
    if (FAILED(handle.status())) return handle.status();
    if (deviceGone(*handle)) return TSRECORDER_E_DEVICE_GONE;
    // With no callback the lines go where the console's go.
    std::optional<console::Redirect> to;
    if (callback != nullptr) to.emplace(callback, user);
    printVideoInputMode(handle->input);
    ComRef<sdk::IStreamingEncodingMode> mode;
    const HRESULT hr = currentMode(handle->input, mode);
    if (FAILED(hr)) return hr;
    printEncodingMode(mode.get());
    return S_OK;
}

}  // namespace tsr::devices

namespace tsr::test_hooks {

sdk::IStreamingH264InputCallback *handleCaptureSink(TsrDevice *device) {
    const std::shared_ptr<devices::Handle> handle = devices::findHandle(device);
    return handle ? &handle->sink->capture : nullptr;
}

}  // namespace tsr::test_hooks
