/*
 * Turns a device list, or one change to it, into text for people or JSON for programs; everything
 * is returned as a string and nothing is printed here. The table and the plain event line pass
 * modes through escapeControls, while the JSON forms quote their strings with jsonString. Both
 * JSON forms share one field builder, so a listed device and an event carry the same keys.
 */
#include "console/device_list.h"

#include "console/escape.h"
#include "console/format.h"
#include "console/json_text.h"
#include "devices/device_file_name.h"
#include "devices/selector.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tsrec {

namespace {

// Characters, not bytes, so that columns after a name in other scripts
// still line up (as far as each character takes one column).
std::size_t width(const std::string &text) {
    // UTF-8 continuation bytes have the top bits 10 and are skipped: "é" is C3 A9, A9 & C0 is 80,
    // so it counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The comparison comes first because the subtraction is unsigned and would wrap; text already
// wider than the column is returned whole, not cut.
std::string padded(const std::string &text, std::size_t columns) {
    return text + std::string(columns > width(text) ? columns - width(text) : 0, ' ');
}

// Leaves out the braces so that an event can put its own key in front.
std::string jsonFields(const DeviceEntry &entry, const DeviceList &list) {
    return "\"index\": " + std::to_string(indexIn(entry, list)) + ", \"id\": " + std::to_string(entry.id) +
           ", \"name\": " + jsonString(entry.name) + ", \"ordinal\": " + std::to_string(entry.ordinal) +
           ", \"same_name\": " + std::to_string(entry.sameName) +
           ", \"selector\": " + jsonString(selectorFor(entry, list)) +
           ", \"file_name\": " + jsonString(deviceFileName(entry)) + ", \"mode\": " + jsonString(entry.mode);
}

}  // namespace

std::string formatDeviceTable(const DeviceList &list) {
    if (list.empty()) return {};
    struct Row {
        std::string index, id, name, mode;
    };
    // The titles are a row too, so no column gets narrower than its heading.
    std::vector<Row> rows{{"INDEX", "ID", "NAME", "MODE"}};
    for (const DeviceEntry &entry : list)
        rows.push_back({std::to_string(indexIn(entry, list)), std::to_string(entry.id), shownDevice(entry),
                        escapeControls(entry.mode)});
    std::size_t index = 0, id = 0, name = 0;
    for (const Row &row : rows) {
        index = std::max(index, width(row.index));
        id = std::max(id, width(row.id));
        name = std::max(name, width(row.name));
    }
    std::string text;
    // The mode comes last and unpadded, so its width is not measured.
    for (const Row &row : rows)
        text += padded(row.index, index) + "  " + padded(row.id, id) + "  " + padded(row.name, name) + "  " + row.mode +
                "\n";
    return text;
}

std::string formatDeviceJson(const DeviceList &list) {
    if (list.empty()) return "[]\n";
    std::string text = "[\n";
    for (std::size_t i = 0; i < list.size(); ++i)
        text += "  {" + jsonFields(list[i], list) + "}" + (i + 1 < list.size() ? ",\n" : "\n");
    return text + "]\n";
}

std::string formatDeviceEvent(DeviceEvent event, const DeviceEntry &entry, const DeviceList &list, bool json) {
    // Anything but an arrival or removal is reported as "mode".
    const char *name = event == DeviceEvent::Arrived ? "arrived" : event == DeviceEvent::Removed ? "removed" : "mode";
    if (json) return std::string(R"({"event": ")") + name + "\", " + jsonFields(entry, list) + "}\n";
    // Eight columns fit "arrived" (7), so the device text starts at the same place for each event.
    return padded(name, 8) + " " + shownDevice(entry) + " (id " + std::to_string(entry.id) + ", index " +
           std::to_string(indexIn(entry, list)) + ", --device '" + shownName(selectorFor(entry, list)) +
           "'): " + escapeControls(entry.mode) + "\n";
}

}  // namespace tsrec
