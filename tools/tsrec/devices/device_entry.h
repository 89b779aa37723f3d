// One attached device as tsrec knows it from the library's list: what the
// selection, the listing and the output names are made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsrec {

struct DeviceEntry {
    // The library's id: one per arrival, never reused within the process;
    // a device that leaves and comes back gets a new one.
    std::int32_t id = 0;
    std::string name;  // UTF-8, as the device reports it; empty when it has none
    int ordinal = 1;   // among the devices of this name, in arrival order (#1, #2, ...)
    int sameName = 1;  // how many attached devices have this name
    std::string mode;  // the device's mode, as the listing shows it
};

// The attached devices in arrival order: a device's index is its place here.
using DeviceList = std::vector<DeviceEntry>;

// Where `entry` is in `list` (by its id); list.size() when it is not there.
inline std::size_t indexIn(const DeviceEntry &entry, const DeviceList &list) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == entry.id) return i;
    return list.size();
}

}  // namespace tsrec
