/*
 * Turns the text after --device into a value that can be matched against any later device list,
 * and goes the other way, from a device to a text that picks it. parse() sees no list, so an index
 * past the end or an unknown name shows up only as an empty result from matches(). selectorFor()
 * tries its candidates through parse() and matches(), so what it suggests reads back by the same
 * rules.
 */
#include "devices/selector.h"

#include "console/format.h"

#include <algorithm>

namespace tsrec {

namespace {

bool allDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number; none when there are too many to be an index or an
// ordinal of anything attached.
std::optional<std::size_t> smallNumber(const std::string &digits) {
    // For "000" the search gives npos, which min turns into the length, so the result is 0.
    // Leading zeros don't count towards the six digits; the largest result, 999999, fits the int
    // an ordinal is cast to.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    if (digits.size() - first > 6) return std::nullopt;
    std::size_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
    return value;
}

}  // namespace

DeviceSelector::Parsed DeviceSelector::parse(const std::string &text) {
    Parsed parsed;
    DeviceSelector selector;
    selector.text_ = text;
    if (text.empty()) {
        parsed.problem = "--device needs a device: an index from 'tsrec devices', a name, NAME#N or all";
        return parsed;
    }
    if (text == "all") {
        selector.kind_ = Kind::All;
    } else if (allDigits(text)) {
        const std::optional<std::size_t> index = smallNumber(text);
        if (!index) {
            parsed.problem = "--device " + text + " is not an index of 'tsrec devices'";
            return parsed;
        }
        selector.kind_ = Kind::Index;
        selector.index_ = *index;
    } else {
        selector.kind_ = Kind::Name;
        // The last '#' splits the text, so the name may hold others: "A#1#2" gives base "A#1" and
        // ordinal 2. For "A#x" no base is set and only the whole text can match.
        const std::size_t hash = text.rfind('#');
        if (hash != std::string::npos && allDigits(text.substr(hash + 1))) {
            const std::optional<std::size_t> ordinal = smallNumber(text.substr(hash + 1));
            // #0 counts nothing: the text can then only be a whole name.
            if (ordinal && *ordinal > 0) {
                selector.base_ = text.substr(0, hash);
                selector.ordinal_ = static_cast<int>(*ordinal);
            }
        }
    }
    parsed.selector = selector;
    return parsed;
}

std::vector<DeviceEntry> DeviceSelector::matches(const DeviceList &list) const {
    std::vector<DeviceEntry> found;
    switch (kind_) {
        case Kind::All: return list;
        case Kind::Index:
            // An index is a place, not an identity: against a newer list it may pick another
            // device.
            if (index_ < list.size()) found.push_back(list[index_]);
            return found;
        case Kind::Name:
            // A name that ends in #N is both; where the two readings pick
            // different devices, the selector is refused as ambiguous.
            for (const DeviceEntry &entry : list) {
                if (entry.name == text_ || (base_ && entry.name == *base_ && entry.ordinal == ordinal_))
                    found.push_back(entry);
            }
            return found;
    }
    return found;
}

std::string DeviceSelector::shown() const { return "--device '" + text_ + "'"; }

std::string selectorFor(const DeviceEntry &entry, const DeviceList &list) {
    const auto picks = [&](const std::string &text) {
        const DeviceSelector::Parsed parsed = DeviceSelector::parse(text);
        // A device named "7" or "all" parses as another kind, and an empty name not at all. Their
        // numbered forms, "7#1" or "#1", do parse as names.
        if (!parsed.selector || parsed.selector->kind() != DeviceSelector::Kind::Name) return false;
        const std::vector<DeviceEntry> found = parsed.selector->matches(list);
        return found.size() == 1 && found.front().id == entry.id;
    };
    if (picks(entry.name)) return entry.name;
    std::string numbered = entry.name + "#" + std::to_string(entry.ordinal);
    if (picks(numbered)) return numbered;
    // Reached, for example, when two devices are named "A" and a third "A#1": "A#1" then fits two
    // devices.
    return std::to_string(indexIn(entry, list));
}

std::string shownDevice(const DeviceEntry &entry) {
    std::string text = shownName(entry.name);
    if (entry.sameName > 1) text += " #" + std::to_string(entry.ordinal);
    return text;
}

std::string candidateLines(const std::vector<DeviceEntry> &devices, const DeviceList &list) {
    std::string lines;
    for (const DeviceEntry &entry : devices) {
        // The selector is the user's to type: shown escaped like the name.
        lines += "  " + std::to_string(indexIn(entry, list)) + "  " + shownDevice(entry) + " (--device '" +
                 shownName(selectorFor(entry, list)) + "')\n";
    }
    return lines;
}

}  // namespace tsrec
