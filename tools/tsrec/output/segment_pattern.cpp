/*
 * Takes a file name with a printf-style counter apart and builds numbered names from the pieces.
 * parse() walks the text once, collecting what stands before and after the counter along with its
 * flags and width, and accepts exactly one %d. name() only reads those pieces and pads the number
 * as printf would, so an index gives the same name each time.
 */
#include "output/segment_pattern.h"

#include <cstring>

namespace tsrec {

namespace {

constexpr unsigned kMaxWidth = 20;  // wide enough for any counter

}  // namespace

std::optional<SegmentPattern> SegmentPattern::parse(const std::string &pattern, std::string &error) {
    SegmentPattern result;
    result.text_ = pattern;
    bool counter = false;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        // Chosen anew for each character, as text goes to the other side once the counter has been
        // read.
        std::string &literal = counter ? result.after_ : result.before_;
        if (pattern[at] != '%') {
            literal += pattern[at];
            continue;
        }
        // `start` stays on the % so that an error can quote the whole directive.
        const std::size_t start = at++;
        if (at < pattern.size() && pattern[at] == '%') {
            literal += '%';
            continue;
        }
        // Flags may come in any order and repeat. A leading 0 is used up here, so %03d gives zero
        // padding and a width of 3.
        for (; at < pattern.size(); ++at) {
            const char flag = pattern[at];
            if (flag == '-') {
                result.leftAlign_ = true;
            } else if (flag == '0') {
                result.zeroPad_ = true;
            } else if (flag == '+') {
                result.plus_ = true;
            } else if (flag == ' ') {
                result.space_ = true;
            } else {
                break;
            }
        }
        unsigned width = 0;
        for (; at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9'; ++at) {
            width = width * 10 + static_cast<unsigned>(pattern[at] - '0');
            // Checked after each digit, which also keeps the width from overflowing however many
            // digits follow.
            if (width > kMaxWidth) {
                error = "the counter in " + pattern + " is wider than " + std::to_string(kMaxWidth);
                return std::nullopt;
            }
        }
        // A name that ends inside a directive lands here too: "rec-%" is reported with "%".
        if (at >= pattern.size() || pattern[at] != 'd') {
            // The whole directive as printf would read it (%ld, %.3d, %5s),
            // up to and with its conversion letter.
            std::size_t end = at;
            while (end < pattern.size() && std::strchr("0123456789.*$#'-+ hljztLq", pattern[end]) != nullptr) ++end;
            if (end < pattern.size()) ++end;
            const std::string directive = pattern.substr(start, end - start);
            error = pattern;
            error += " has " + directive + ": only one counter such as %d or %03d is allowed (%% for a percent sign)";
            return std::nullopt;
        }
        if (counter) {
            error = pattern + " has more than one counter: only one such as %d or %03d is allowed";
            return std::nullopt;
        }
        // `at` is on the d, and the loop's own step moves past it.
        counter = true;
        result.width_ = width;
    }
    if (!counter) {
        error = pattern + " has no counter: --segment needs one such as %03d in the file name (rec-%03d.ts)";
        return std::nullopt;
    }
    return result;
}

std::string SegmentPattern::name(unsigned long long index) const {
    std::string digits = std::to_string(index);
    // A plus wins over a space when both flags are given, as in printf.
    const std::string sign = plus_ ? "+" : space_ ? " " : "";
    std::string number;
    const std::size_t length = sign.size() + digits.size();
    // The width is a minimum and cuts nothing off: with %03d, index 7 gives 007 and index 1000
    // gives 1000.
    if (width_ > length) {
        const std::size_t fill = width_ - length;
        // Left alignment wins over zeros, and zeros go between sign and digits. For index 7 with a
        // plus and width 5, the fill is 3: "+7   ", "+0007" or "   +7".
        if (leftAlign_) {
            number = sign + digits + std::string(fill, ' ');
        } else if (zeroPad_) {
            number = sign + std::string(fill, '0') + digits;
        } else {
            number = std::string(fill, ' ') + sign + digits;
        }
    } else {
        number = sign + digits;
    }
    return before_ + number + after_;
}

}  // namespace tsrec
