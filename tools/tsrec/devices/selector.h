// Which device `--device SELECTOR` means. A selector is kept as a value
// and matched against the list each time it is needed, so a caller that
// waits for "the same device" (one arriving later, or coming back) asks the
// same question of the newer list.
//
//   INDEX    its place in the list of `tsrec devices`, from 0 (digits only)
//   NAME     the device of that name; several of that name: refused
//   NAME#N   the Nth device of that name, in arrival order, from #1 ("#2"
//            alone: the second device without a name)
//   all      every attached device
#pragma once

#include "devices/device_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

class DeviceSelector {
public:
    enum class Kind { Index, Name, All };

    // The selector `text` is, or why it is none (for a usage error).
    struct Parsed;
    static Parsed parse(const std::string &text);

    Kind kind() const { return kind_; }
    const std::string &text() const { return text_; }  // as given

    // The devices of `list` it selects, in list order: one when it names a
    // device; several when a name fits more than one device (refused,
    // except for `all`); none when nothing fits (yet).
    std::vector<DeviceEntry> matches(const DeviceList &list) const;

    // How messages name it: "--device 'Studio B#2'".
    std::string shown() const;

private:
    DeviceSelector() = default;

    Kind kind_ = Kind::All;
    std::string text_;
    std::size_t index_ = 0;
    // NAME#N: the name before '#' and N; the whole text may be a name too.
    std::optional<std::string> base_;
    int ordinal_ = 0;
};

struct DeviceSelector::Parsed {
    std::optional<DeviceSelector> selector;
    std::string problem;  // when there is none
};

// The shortest selector that picks `entry` out of `list`: its name when no
// other device has it, else NAME#N, else its index.
std::string selectorFor(const DeviceEntry &entry, const DeviceList &list);

// The device's name with its #N when others share it, for messages and
// the listing: "Studio B", "Simulated Encoder #2", "(no name) #1".
std::string shownDevice(const DeviceEntry &entry);

// The list, one device a line: "  0  Simulated Encoder #1 (--device 'Simulated Encoder#1')".
std::string candidateLines(const std::vector<DeviceEntry> &devices, const DeviceList &list);

}  // namespace tsrec
