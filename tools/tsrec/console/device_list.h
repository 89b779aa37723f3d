// What `tsrec devices` prints on standard output: the attached devices as
// a table for people or as JSON for programs, and with --watch one line
// per arrival, removal or mode change.
#pragma once

#include "devices/device_entry.h"

#include <string>

namespace tsrec {

// A header and one line per device, columns aligned:
//   INDEX  ID  NAME                  MODE
//   0      1   Simulated Encoder #1  idle
// Nothing for an empty list.
std::string formatDeviceTable(const DeviceList &list);

// A JSON array, one object per device: index, id, name, ordinal,
// same_name, selector (what --device takes to pick it), file_name (what
// {device} becomes) and mode.
std::string formatDeviceJson(const DeviceList &list);

enum class DeviceEvent { Arrived, Removed, ModeChanged };

// One line for --watch: "arrived  Studio B (id 4, index 2, --device 'Studio B'): idle",
// or with `json` one object with "event" first and the fields above. For a
// removal `list` is the one before it; the index is where it was.
std::string formatDeviceEvent(DeviceEvent event, const DeviceEntry &entry, const DeviceList &list, bool json);

}  // namespace tsrec
