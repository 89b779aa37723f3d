// Contexts: each runs a discovery of its own with a notification sink that
// gives every arrival an id, matches removals and mode changes by the
// device's COM identity, and tells the host through its event callback.
#include "callback_scope.h"
#include "device_claims.h"
#include "device_registry.h"
#include "devices.h"
#include "lifecycle.h"
#include "sliced_wait.h"
#include "streaming_discovery_callback.h"
#include "utf8_name.h"

#include <atomic>
#include <map>
#include <new>

namespace tsr::devices {

namespace {

constexpr DWORD kCoInitFlags = COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE;
constexpr ULONG kMediaFoundationVersion = 0x20070;

// Maps the tokens given to the host to live objects. A token is only a key and is not
// dereferenced, so a stale or foreign one is simply not found. The mutex guards the tables, the
// token counter and the lists of retired sinks.
struct Registry {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<Context>> contexts;
    std::map<std::uintptr_t, std::shared_ptr<Handle>> handles;
    std::uintptr_t last = 0;
    // Sinks the SDK may still call, kept until the process ends.
    std::vector<ContextSink *> retiredContextSinks;
    std::vector<HandleSink *> retiredHandleSinks;
};

// Never destroyed: the SDK may call a retired sink while the process ends,
// and the sinks stay reachable for as long as it runs.
Registry &registry() {
    static auto *const instance = new Registry;
    return *instance;
}

// Shared by all contexts, so two contexts give the same device different ids. The first id is 1,
// which leaves 0 to mean an entry that is not listed.
std::atomic<TsrDeviceId> lastDeviceId{0};

std::string displayName(sdk::IStreamingDevice *device) {
    Bstr name;
    device->GetDisplayName(name.put());
    return utf8Name(name.get());
}

}  // namespace

// The sink a context installs on its discovery object. It passes
// notifications to its context until silenced, and silencing waits for
// those under way, so the context may go once it returns.
class ContextSink final
    : public Sink<sdk::IStreamingDeviceNotificationCallback, sdk::IID_IStreamingDeviceNotificationCallback> {
public:
    explicit ContextSink(Context *context) : context_(context) {}

    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(sdk::IStreamingDevice *device) override {
        if (device == nullptr) return S_OK;
        if (Context *context = enter()) {
            arrived(*context, device);
            leave();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(sdk::IStreamingDevice *device) override {
        if (device == nullptr) return S_OK;
        if (Context *context = enter()) {
            removed(*context, device);
            leave();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(sdk::IStreamingDevice *device, sdk::FourCC mode) override {
        if (device == nullptr) return S_OK;
        if (Context *context = enter()) {
            modeChanged(*context, device, deviceModeNumber(mode));
            leave();
        }
        return S_OK;
    }

    // No notification reaches the context from now on, nor is one under way
    // when this returns.
    void silence() {
        // The pointer is cleared before the wait, so no new notification is counted and the number
        // can only fall. Must not be called from inside a notification of this sink, because the
        // wait would include its own caller.
        std::unique_lock<std::mutex> lock(mutex_);
        context_ = nullptr;
        waitSliced(idle_, lock, [this] { return underWay_ == 0; });
    }

private:
    Context *enter() {
        // The pointer is read and the count raised under one lock: a notification either gets in
        // before silence() and is waited for, or gets null. A null result counts nothing, so
        // leave() may follow only a non-null one.
        std::lock_guard<std::mutex> lock(mutex_);
        if (context_ != nullptr) ++underWay_;
        return context_;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--underWay_ == 0) idle_.notify_all();
    }

    static void arrived(Context &context, sdk::IStreamingDevice *device);
    static void removed(Context &context, sdk::IStreamingDevice *device);
    static void modeChanged(Context &context, sdk::IStreamingDevice *device, std::int32_t mode);
    static void tell(Context &context, std::int32_t kind, TsrDeviceId id, std::int32_t mode, const std::string &name);

    std::mutex mutex_;
    std::condition_variable idle_;
    Context *context_;
    int underWay_ = 0;
};

namespace {

// Under the context's lock: the present entry of this device. The pointer the
// SDK passes serves where the identity does not match (an object that does
// not answer IUnknown).
std::shared_ptr<DeviceEntry> presentEntry(Context &context, const void *identity, sdk::IStreamingDevice *device) {
    // The whole list is searched by identity before the pointer is tried. Gone entries are
    // skipped, so a device that comes back while its old entry is still open counts as a new
    // arrival with a new id.
    for (const auto &entry : context.entries) {
        if (!entry->gone && entry->identity == identity) return entry;
    }
    for (const auto &entry : context.entries) {
        if (!entry->gone && entry->device == device) return entry;
    }
    return nullptr;
}

// Under the context's lock: the entry listed or still open under this id.
std::shared_ptr<DeviceEntry> entryById(Context &context, TsrDeviceId id) {
    // Every entry without a streaming input has id 0, so a search for 0 would return one the host
    // was never told about.
    if (id == 0) return nullptr;
    for (const auto &entry : context.entries) {
        if (entry->id == id) return entry;
    }
    return nullptr;
}

// Under the context's lock: the entry's place among the listed devices of
// its name, and their number.
void nameOrdinal(const Context &context, const DeviceEntry &of, std::int32_t &ordinal, std::int32_t &count) {
    // With listed devices named A, B, A, the last one gets ordinal 2 and count 2, and B gets 1 and
    // 1. The ordinal stays 0 when `of` itself is unlisted or gone.
    ordinal = 0;
    count = 0;
    for (const auto &entry : context.entries) {
        if (entry->id == 0 || entry->gone || entry->name != of.name) continue;
        ++count;
        if (entry.get() == &of) ordinal = count;
    }
}

// Callers take the pointers out under the context's lock and call this after dropping it, so no
// Release() made here runs with that lock held. Either pointer may be null.
void releaseReferences(sdk::IStreamingDevice *device, sdk::IStreamingDeviceInput *input) {
    if (input != nullptr) input->Release();
    if (device != nullptr) device->Release();
}

}  // namespace

void ContextSink::tell(Context &context, std::int32_t kind, TsrDeviceId id, std::int32_t mode,
                       const std::string &name) {
    // Called without the context's mutex, so a host callback that reaches a function taking that
    // mutex does not deadlock on it. The event and its name pointer are valid only until the
    // callback returns, so a host that needs the name later must copy it.
    if (context.callback == nullptr) return;
    const TsrEvent event{sizeof(TsrEvent), kind, id, mode, name.c_str()};
    const CallbackScope scope(&context, CallbackKind::Event);
    context.callback(&event, context.user);
}

void ContextSink::arrived(Context &context, sdk::IStreamingDevice *device) {
    // The SDK is asked for the name and the input with the context's lock free, which is why
    // presence is checked both before and after those calls.
    const void *identity = claims::identityOf(device);
    {
        // The SDK may announce an object twice: it is one arrival.
        std::lock_guard<std::mutex> lock(context.mutex);
        if (presentEntry(context, identity, device)) return;
    }
    auto entry = std::make_shared<DeviceEntry>();
    entry->name = displayName(device);
    entry->identity = identity;
    sdk::IStreamingDeviceInput *input = nullptr;
    if (FAILED(device->QueryInterface(sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(&input)))) {
        input = nullptr;
    }
    // The entry owns two references: this one on the device and the one QueryInterface() returned
    // with the input.
    device->AddRef();
    entry->device = device;
    entry->input = input;
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        // Another thread may have added the device while the lock was free. The new entry is then
        // emptied, and its null device pointer makes the code below release both references and
        // send no event.
        if (presentEntry(context, identity, device)) {
            entry->device = nullptr;
            entry->input = nullptr;
        } else {
            // A device without a streaming input is kept with id 0, so that its later removal and
            // mode changes are recognised and stay silent.
            if (input != nullptr) entry->id = ++lastDeviceId;
            context.entries.push_back(entry);
        }
    }
    if (entry->device == nullptr) {
        releaseReferences(device, input);
        return;
    }
    // The entry is in the list before the event goes out, so the host can look the id up at once
    // unless a removal has come in between.
    if (entry->id != 0) tell(context, TSR_EVENT_ARRIVED, entry->id, TSR_MODE_UNKNOWN, entry->name);
}

void ContextSink::removed(Context &context, sdk::IStreamingDevice *device) {
    const void *identity = claims::identityOf(device);
    sdk::IStreamingDevice *heldDevice = nullptr;
    sdk::IStreamingDeviceInput *heldInput = nullptr;
    TsrDeviceId id = 0;
    std::int32_t mode = TSR_MODE_UNKNOWN;
    std::string name;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        if (const auto entry = presentEntry(context, identity, device)) {
            found = true;
            id = entry->id;
            mode = entry->mode;
            name = entry->name;
            // Must come before `gone` is set, since nameOrdinal() skips gone entries. deviceInfo()
            // reports these saved numbers for as long as the entry is kept.
            nameOrdinal(context, *entry, entry->goneOrdinal, entry->goneCount);
            entry->gone = true;
            heldDevice = entry->device;
            heldInput = entry->input;
            entry->device = nullptr;
            entry->input = nullptr;
            // An open entry stays in the list so that its id can still be looked up; any other
            // leaves now. The local `entry` is a shared pointer of its own, so erasing the list's
            // copy does not invalidate it.
            if (!entry->open) {
                for (auto it = context.entries.begin(); it != context.entries.end(); ++it) {
                    if (*it == entry) {
                        context.entries.erase(it);
                        break;
                    }
                }
            }
        }
    }
    releaseReferences(heldDevice, heldInput);
    // A device that was never listed leaves in silence.
    if (found && id == 0) return;
    // The removal of a device this context has no entry for is still reported, with id 0, an
    // unknown mode and the name the SDK gives now.
    if (!found) name = displayName(device);
    tell(context, TSR_EVENT_REMOVED, id, mode, name);
}

void ContextSink::modeChanged(Context &context, sdk::IStreamingDevice *device, std::int32_t mode) {
    const void *identity = claims::identityOf(device);
    TsrDeviceId id = 0;
    std::string name;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        if (const auto entry = presentEntry(context, identity, device)) {
            found = true;
            // Stored before the event goes out, so deviceInfo() already gives the new mode when
            // the host hears of it. It is stored for unlisted entries as well, although they send
            // no event.
            entry->mode = mode;
            id = entry->id;
            name = entry->name;
        }
    }
    if (found && id == 0) return;
    if (!found) name = displayName(device);
    tell(context, TSR_EVENT_MODE_CHANGED, id, mode, name);
}

// ---- The registry ----

std::uintptr_t newToken() {
    // The first token is 0x10 and the next 0x20. Contexts and handles draw on the same counter and
    // a used token is not handed out again, so a closed object's token finds nothing.
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Spaced like pointers to aligned objects, and never 0.
    r.last += 0x10;
    return r.last;
}

void addContext(const std::shared_ptr<Context> &context) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.contexts[context->token] = context;
}

namespace {

// The entry of `token` in one of the registry's tables; taken out of it
// when `take`.
template <typename Entry>
std::shared_ptr<Entry> lookUp(std::map<std::uintptr_t, std::shared_ptr<Entry>> &table, const void *token, bool take) {
    // The caller gets shared ownership, so the object stays alive even if another thread takes it
    // out of the table right afterwards.
    const auto it = table.find(reinterpret_cast<std::uintptr_t>(token));
    if (it == table.end()) return nullptr;
    std::shared_ptr<Entry> entry = it->second;
    if (take) table.erase(it);
    return entry;
}

}  // namespace

std::shared_ptr<Context> findContext(TsrContext *token) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return lookUp(r.contexts, token, false);
}

std::shared_ptr<Context> takeContext(TsrContext *token) {
    // When several threads take the same token, one gets the context and the others get null, so
    // the teardown runs once.
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return lookUp(r.contexts, token, true);
}

void addHandle(const std::shared_ptr<Handle> &handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.handles[handle->token] = handle;
}

std::shared_ptr<Handle> findHandle(TsrDevice *token) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return lookUp(r.handles, token, false);
}

std::shared_ptr<Handle> takeHandle(TsrDevice *token) {
    // Whoever gets the handle is the one to close it. destroyContext() relies on this to tell the
    // handles it must close from those being closed elsewhere.
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return lookUp(r.handles, token, true);
}

void retireSink(ContextSink *sink) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.retiredContextSinks.push_back(sink);
}

void retireSink(HandleSink *sink) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.retiredHandleSinks.push_back(sink);
}

// ---- Contexts ----

namespace {

HRESULT startComAndMediaFoundation() {
    // A thread already in the multithreaded apartment gets S_FALSE, which passes the check. One in
    // a single-threaded apartment gets RPC_E_CHANGED_MODE, and the context is not created.
    const HRESULT hr = CoInitializeEx(nullptr, kCoInitFlags);
    if (FAILED(hr)) return hr;
    return MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL);
}

// Lets go of the references the context's devices hold.
void releaseEntries(Context &context) {
    // The list is emptied under the lock and the references are released after it. The pointers
    // are then cleared, since a handle may still share an entry.
    std::vector<std::shared_ptr<DeviceEntry>> entries;
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        entries.swap(context.entries);
    }
    for (const auto &entry : entries) {
        releaseReferences(entry->device, entry->input);
        entry->device = nullptr;
        entry->input = nullptr;
    }
}

}  // namespace

HRESULT createContext(TsrEventCallback callback, void *user, TsrContext **out) {
    *out = nullptr;
    pinModule();
    HRESULT hr = startComAndMediaFoundation();
    if (FAILED(hr)) return hr;
    ComRef<sdk::IStreamingDiscovery> discovery;
    hr = CoCreateInstance(sdk::CLSID_StreamingDiscovery, nullptr, CLSCTX_ALL, sdk::IID_IStreamingDiscovery,
                          discovery.putVoid());
    if (FAILED(hr)) {
        discovery.forget();
        return hr;
    }
    if (!discovery) return E_NOINTERFACE;
    auto context = std::make_shared<Context>();
    context->token = newToken();
    context->callback = callback;
    context->user = user;
    context->sink = new (std::nothrow) ContextSink(context.get());
    // Nothing needs undoing here: the context is not in the registry yet, `*out` is still null,
    // and ComRef releases the discovery object.
    if (context->sink == nullptr) return E_OUTOFMEMORY;
    addContext(context);
    // Before the install: the first event may come before the install returns.
    *out = reinterpret_cast<TsrContext *>(context->token);
    hr = discovery->InstallDeviceNotifications(context->sink);
    if (FAILED(hr)) {
        *out = nullptr;
        // The token goes first, so no further call finds the context, and then silence() waits for
        // the notifications under way.
        takeContext(reinterpret_cast<TsrContext *>(context->token));
        context->sink->silence();
        // It may have kept the sink all the same.
        retireSink(context->sink);
        // Devices may have been announced before the install failed, and their entries hold
        // references.
        releaseEntries(*context);
        return hr;
    }
    // Up to here ComRef releases the discovery object on an early return; from now on
    // destroyContext() does.
    context->discovery = discovery.detach();
    return S_OK;
}

HRESULT destroyContext(TsrContext *token) {
    // Taking the token out first makes a second destroy, and any later call with it, fail as an
    // invalid handle.
    const std::shared_ptr<Context> context = takeContext(token);
    if (!context) return TSRECORDER_E_INVALID_HANDLE;
    std::vector<std::shared_ptr<Handle>> handles;
    {
        std::unique_lock<std::mutex> lock(context->mutex);
        // openDevice() checks `closing` and raises `opening` under this same mutex. One that is
        // late sees the flag and fails; one already counted is waited for, and its handle is then
        // in the list copied below.
        context->closing = true;
        waitSliced(context->changed, lock, [&] { return context->opening == 0; });
        handles = context->handles;
    }
    // Silenced before the uninstall, so that whatever the SDK announces meanwhile no longer
    // changes the entries or reaches the host.
    context->sink->silence();
    context->discovery->UninstallDeviceNotifications(context->sink);
    context->discovery->Release();
    context->discovery = nullptr;
    // The SDK may call a sink after its removal; this one stays silent.
    retireSink(context->sink);
    for (const auto &handle : handles) {
        // A tsrCloseDevice() under way took it first and closes it.
        if (takeHandle(reinterpret_cast<TsrDevice *>(handle->token))) {
            closeHandle(handle);
        } else {
            // Locking and at once unlocking waits for the call that holds this mutex, so the
            // entries are not released below while it is under way.
            const std::lock_guard<std::mutex> wait(handle->call);
        }
    }
    releaseEntries(*context);
    return S_OK;
}

HRESULT listDevices(TsrContext *token, TsrDeviceId *ids, std::int32_t capacity, std::int32_t *count) {
    const std::shared_ptr<Context> context = findContext(token);
    if (!context) return TSRECORDER_E_INVALID_HANDLE;
    std::vector<TsrDeviceId> listed;
    {
        std::lock_guard<std::mutex> lock(context->mutex);
        for (const auto &entry : context->entries) {
            if (entry->id != 0 && !entry->gone) listed.push_back(entry->id);
        }
    }
    *count = static_cast<std::int32_t>(listed.size());
    // Null with capacity 0 only asks for the number. Otherwise the buffer must hold the whole
    // list: with three devices and a capacity of 2, the count is set to 3, no id is written and
    // the call fails.
    if (ids == nullptr && capacity == 0) return S_OK;
    if (capacity < *count) return TSRECORDER_E_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < listed.size(); ++i) ids[i] = listed[i];
    return S_OK;
}

HRESULT deviceInfo(TsrContext *token, TsrDeviceId id, TsrDeviceInfo *info) {
    const std::shared_ptr<Context> context = findContext(token);
    if (!context) return TSRECORDER_E_INVALID_HANDLE;
    // Filled in a local and copied out at the end, so a failed call leaves the host's structure as
    // it was.
    TsrDeviceInfo filled{};
    const void *identity = nullptr;
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(context->mutex);
        const auto entry = entryById(*context, id);
        if (!entry) return TSRECORDER_E_UNKNOWN_DEVICE;
        filled.size = sizeof(TsrDeviceInfo);
        filled.id = entry->id;
        copyUtf8(entry->name, filled.name, sizeof filled.name);
        if (entry->gone) {
            filled.nameOrdinal = entry->goneOrdinal;
            filled.nameCount = entry->goneCount;
        } else {
            nameOrdinal(*context, *entry, filled.nameOrdinal, filled.nameCount);
        }
        filled.mode = entry->mode;
        filled.flags = (entry->open ? TSR_DEVICE_OPEN : 0u) | (entry->gone ? TSR_DEVICE_GONE : 0u);
        identity = entry->identity;
        gone = entry->gone;
    }
    // Asked after the context's lock is dropped, so the claims mutex is not taken inside it. A
    // gone device is not compared, because its references are released and its address may by now
    // belong to another object.
    if (!gone && claims::attachedByFlat(identity)) filled.flags |= TSR_DEVICE_ATTACHED;
    *info = filled;
    return S_OK;
}

HRESULT openDevice(TsrContext *token, TsrDeviceId id, TsrDevice **out) {
    *out = nullptr;
    const std::shared_ptr<Context> context = findContext(token);
    if (!context) return TSRECORDER_E_INVALID_HANDLE;
    auto handle = std::make_shared<Handle>();
    {
        // The device is secured in three steps: the entry is reserved within this context, the
        // device is claimed against all other users, and the sink is installed. A failure undoes
        // the steps already done.
        std::lock_guard<std::mutex> lock(context->mutex);
        if (context->closing) return TSRECORDER_E_INVALID_HANDLE;
        handle->entry = entryById(*context, id);
        if (!handle->entry || handle->entry->gone) {
            // removed() leaves a gone entry in the list only while it is open, so its id answers
            // busy and not unknown.
            return handle->entry ? TSRECORDER_E_BUSY : TSRECORDER_E_UNKNOWN_DEVICE;
        }
        if (handle->entry->open) return TSRECORDER_E_BUSY;
        // Set under the lock, so a second open of this id is refused and a removal from here on
        // keeps the entry in the list.
        handle->entry->open = true;
        ++context->opening;
        // The input is not null here: arrived() gives an id only to an entry with an input,
        // entryById() refuses id 0, and gone entries were turned away above. The handle takes its
        // own reference because removed() may release the entry's at any time.
        handle->input = handle->entry->input;
        handle->input->AddRef();
    }
    // Takes back the reservation. If the device was removed meanwhile, removed() left the entry in
    // place because it was open, so it must be erased here. Lowering `opening` comes last and
    // wakes a destroyContext() that waits for it.
    const auto undo = [&] {
        handle->input->Release();
        std::lock_guard<std::mutex> lock(context->mutex);
        handle->entry->open = false;
        if (handle->entry->gone) {
            for (auto it = context->entries.begin(); it != context->entries.end(); ++it) {
                if (*it == handle->entry) {
                    context->entries.erase(it);
                    break;
                }
            }
        }
        --context->opening;
        context->changed.notify_all();
    };
    const void *identity = handle->entry->identity;
    // The `open` flag covers this context only; the same device may be in use through another
    // context or the flat exports.
    if (!claims::claimForHandle(identity)) {
        undo();
        return TSRECORDER_E_BUSY;
    }
    handle->sink = new (std::nothrow) HandleSink;
    if (handle->sink == nullptr || !handle->sink->batches.allocate()) {
        // The SDK has not seen this sink yet, so it can be deleted. After SetCallback() it may
        // only be retired.
        delete handle->sink;
        claims::releaseHandle(identity);
        undo();
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = handle->input->SetCallback(&handle->sink->capture);
    if (FAILED(hr)) {
        // The device may have kept the sink all the same.
        handle->input->SetCallback(nullptr);
        // Only the batch memory is given back, and the sink object stays. The claim is released
        // after the device was told to drop the sink, so no one else can install theirs before
        // that.
        handle->sink->batches.release();
        retireSink(handle->sink);
        claims::releaseHandle(identity);
        undo();
        return hr;
    }
    handle->context = context;
    handle->token = newToken();
    // Registered before `opening` falls. destroyContext() takes a handle missing from the table
    // for one that is being closed elsewhere, and would not close it.
    addHandle(handle);
    {
        std::lock_guard<std::mutex> lock(context->mutex);
        // The handle is added and `opening` lowered under one lock, so a waiting destroyContext()
        // finds the handle in the list when it wakes.
        context->handles.push_back(handle);
        --context->opening;
        context->changed.notify_all();
    }
    *out = reinterpret_cast<TsrDevice *>(handle->token);
    return S_OK;
}

}  // namespace tsr::devices
