// `{device}` in an output name: each device recorded in one run writes to
// a name of its own, made from its name and its #N.
#pragma once

#include "devices/device_entry.h"

#include <string>

namespace tsrec {

// What `{device}` becomes for `entry`: its name and ordinal as one part of
// a file name that is safe anywhere in a path, a segment pattern or an HLS
// playlist: "Simulated_Encoder-2". Path separators, the characters Windows
// refuses in names (< > : " | ? *), control characters, white space, '%'
// (a segment counter's sign) and '#' (a fragment in a playlist's URIs)
// become '_'; a name that would be one of Windows' reserved device names
// (CON, NUL, COM1, ...) gets a '_' before it; long names are cut to 64
// characters; a device without a name is "device". Other characters, other
// scripts included, stay as they are (UTF-8).
std::string deviceFileName(const DeviceEntry &entry);

constexpr const char *kDevicePlaceholder = "{device}";

bool hasDevicePlaceholder(const std::string &pattern);
// `pattern` with every `{device}` (or other `placeholder`) replaced by
// `fileName`.
std::string withDevice(const std::string &pattern, const std::string &fileName,
                       const std::string &placeholder = kDevicePlaceholder);

}  // namespace tsrec
