// What tsrec needs of the library's several-device interface: a context
// that discovers devices and lists them, and a device opened from it as
// a Library of its own, so that one Session records each device.
// library_devices.cpp has it over tsrecorder.dll; tests drive that one over
// the host build of the library with the simulator inside.
#pragma once

#include "devices/device_entry.h"
#include "devices/selector.h"
#include "library/library.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsrec {

// Called on the library's threads; must return quickly.
class DeviceEvents {
public:
    virtual void arrived(std::int32_t id) = 0;
    virtual void removed(std::int32_t id) = 0;
    virtual void modeChanged(std::int32_t id) = 0;

protected:
    ~DeviceEvents() = default;
};

struct OpenedDevice {
    // The device as a Library: its start() tells the listener of this
    // device at once (the device is there already) and always succeeds;
    // the device's removal reaches the listener as deviceRemoved(), with
    // certainty (by its id, not its name); shutdown() closes it. A start()
    // after that (a reconnect) tells the listener of the device the
    // selector given to open() fits then, once one does and is free: the
    // same device, back under a new id.
    std::unique_ptr<Library> encoder;
    enum class Failure { None, Gone, Busy, Other } failure = Failure::None;
    std::int32_t result = 0;  // the library's HRESULT, when it failed
};

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    // Creates the context and starts discovery: the library's HRESULT,
    // negative when the SDK could not be started.
    virtual std::int32_t start(DeviceEvents &events) = 0;
    // The devices attached now, in arrival order.
    virtual DeviceList list() = 0;
    // `again`: what a reconnect looks for (see OpenedDevice::encoder).
    // `takesLines`: the device's takeLines() hands over the context's
    // console lines too (for a device recorded alone).
    virtual OpenedDevice open(const DeviceEntry &device, const DeviceSelector &again, bool takesLines) = 0;
    // Ends discovery; every opened device must be shut down before.
    virtual void shutdown() = 0;
    // The library's console lines not taken yet that no opened device's
    // call printed (the SDK's threads', the context's own), as UTF-8.
    virtual std::vector<std::string> takeLines() = 0;
    // Where the SDK's class comes from, asked when start() failed.
    virtual ServerRegistration serverRegistration() { return {}; }
};

}  // namespace tsrec
