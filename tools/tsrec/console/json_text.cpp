/*
 * Builds a JSON string literal from bytes that may not be valid UTF-8. jsonString walks the text
 * and asks sequenceLength at each position for a code point and its length; these decide whether
 * the sequence is escaped, copied whole or, at length 0, replaced one byte at a time.
 */
#include "console/json_text.h"

#include <cstdint>
#include <cstdio>

namespace tsrec {

namespace {

// The length of the valid UTF-8 sequence at `at`, 0 when there is none
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t sequenceLength(std::string_view text, std::size_t at, char32_t &code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The smallest code point that needs this length; anything below it is an overlong form: E0 80
    // 80 decodes to 0, under 0x800.
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Keeps the loop below inside the text when a sequence is cut short at its end.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const std::size_t length = sequenceLength(text, at, code);
        if (length == 0) {
            // Only one byte is skipped, so a good character right after a bad byte survives: C3
            // followed by "A" gives U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code < 0x20 || code == 0x7F || code == 0x2028 || code == 0x2029) {
            char escaped[8];
            // The code is at most 0x2029 here, so six characters and the terminator fit.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
            out += escaped;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out + "\"";
}

}  // namespace tsrec
