// Which interface uses which device: the flat exports' attached input, or
// one handle. A device is used by one of them at a time, since a device
// takes one capture sink. Devices are compared by their COM identity.
//
// The flat exports' path pays for this only with an uncontended lock while
// no handle is open: the identity of their device is asked for only when a
// handle needs it.
#pragma once

#include "sdk/streaming_sdk.h"

namespace tsr::claims {

// The object's COM identity: its IUnknown pointer, or where it does not
// answer, the pointer itself. Valid for comparison while the caller holds
// the object.
const void *identityOf(IUnknown *object);

// Claims the device for a handle. False when a handle has it or the flat
// exports have it attached (or are letting go of it).
bool claimForHandle(const void *identity);
void releaseHandle(const void *identity);
// Whether the flat exports have the device attached.
bool attachedByFlat(const void *identity);

// The flat exports' attach: makes `input` the attached input when none is
// and no handle has the device open. The caller keeps its reference to
// `input` either way.
bool attachFlat(sdk::IStreamingDevice *device, sdk::IStreamingDeviceInput *input);
// Takes the attached input back (null when there is none). It stays
// claimed until flatReleased(), so no handle installs its sink on the device
// while the flat exports still remove theirs.
sdk::IStreamingDeviceInput *detachFlat();
// Takes `input` back only when it is the attached one.
bool detachFlatIf(sdk::IStreamingDeviceInput *input);
void flatReleased();

}  // namespace tsr::claims
