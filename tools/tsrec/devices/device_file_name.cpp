#include "devices/device_file_name.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace tsrec {

namespace {

// Enough to tell devices apart, short enough to leave room for the rest of
// a path under Windows' limit of 260.
constexpr std::size_t kMaxNameCharacters = 64;

bool unsafe(unsigned char c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
        case '%':
        case '#':
        case ' ':
        case 0x7F: return true;
        default: return c < 0x20;
    }
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with the superscript digits
// ¹²³), whatever their case, with or without an extension: Windows opens
// the device instead of a file of that name.
bool reservedName(const std::string &name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == '_') stem.pop_back();  // white space, made '_'
    std::string upper;
    for (char c : stem) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = upper.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// The first `count` characters of UTF-8 `text` (a stray byte counts as one).
std::string firstCharacters(const std::string &text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

}  // namespace

std::string deviceFileName(const DeviceEntry &entry) {
    std::string name;
    for (char c : firstCharacters(entry.name, kMaxNameCharacters))
        name.push_back(unsafe(static_cast<unsigned char>(c)) ? '_' : c);
    if (name.empty()) name = "device";
    if (reservedName(name)) name.insert(0, "_");
    return name + "-" + std::to_string(entry.ordinal);
}

bool hasDevicePlaceholder(const std::string &pattern) { return pattern.find(kDevicePlaceholder) != std::string::npos; }

std::string withDevice(const std::string &pattern, const std::string &fileName, const std::string &placeholder) {
    std::string result;
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find(placeholder, from)) != std::string::npos; from = at + placeholder.size())
        result += pattern.substr(from, at - from) + fileName;
    return result + pattern.substr(from);
}

}  // namespace tsrec
