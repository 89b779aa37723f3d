/*
 * Turns a pattern such as rec-%03d.ts into file names, and file names back into numbers. Parsing
 * splits the pattern into pieces of text, clock fields and one counter, whose flags and width are
 * stored beside the pieces. Naming joins the pieces for a number and a time. The way back reads a
 * name piece by piece, then builds the name again and compares, so a change in how a piece is
 * written needs a matching change in how it is read.
 */
#include "output/segment_pattern.h"

#include "local_time.h"

#include <cstdio>
#include <cstring>

namespace tsrec {

namespace {

constexpr unsigned kMaxWidth = 20;  // wide enough for any counter

// The date and time a name may carry, and how many digits each has; none of
// them writes a character a file name can't hold.
struct ClockField {
    char letter;
    unsigned digits;  // 0: %F, written as %Y-%m-%d
};
// parse() looks here before it reads flags and the counter, so a 'd' in this table would take %d
// away from the counter. A new letter also needs a case in clockText(), one in indexOf() and a
// place in kClockList.
constexpr ClockField kClockFields[] = {{'Y', 4}, {'y', 2}, {'m', 2}, {'j', 3}, {'H', 2}, {'M', 2}, {'S', 2}, {'F', 0}};
constexpr char kClockList[] = "%Y %y %m %j %H %M %S and %F";

const ClockField *clockField(char letter) {
    for (const ClockField &field : kClockFields)
        if (field.letter == letter) return &field;
    return nullptr;
}

std::string digits(long value, unsigned width) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*ld", static_cast<int>(width), value);
    return text;
}

std::string clockText(char letter, const std::tm &when) {
    switch (letter) {
        case 'Y': return digits(when.tm_year + 1900L, 4);
        case 'y': return digits((when.tm_year + 1900L) % 100, 2);
        case 'm': return digits(when.tm_mon + 1L, 2);
        case 'j': return digits(when.tm_yday + 1L, 3);
        case 'H': return digits(when.tm_hour, 2);
        case 'M': return digits(when.tm_min, 2);
        case 'S': return digits(when.tm_sec, 2);
        case 'F': return clockText('Y', when) + '-' + clockText('m', when) + '-' + digits(when.tm_mday, 2);
        default: return {};
    }
}

std::size_t baseStart(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::optional<SegmentPattern> SegmentPattern::parse(const std::string &pattern, std::string &error) {
    SegmentPattern result;
    result.text_ = pattern;
    bool counter = false;
    // Adjacent characters share one text piece, an escaped percent sign included, so folder()
    // finds the whole text before the first directive in pieces_[0].
    const auto literal = [&result](char c) {
        if (result.pieces_.empty() || result.pieces_.back().kind != Piece::Kind::Text) result.pieces_.push_back({});
        result.pieces_.back().text += c;
    };
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '%') {
            literal(pattern[at]);
            continue;
        }
        const std::size_t start = at++;
        if (at < pattern.size() && pattern[at] == '%') {
            literal('%');
            continue;
        }
        // A clock letter counts only right after the percent sign: %5H falls through to the
        // counter's rules and is refused.
        if (at < pattern.size() && clockField(pattern[at]) != nullptr) {
            result.pieces_.push_back({Piece::Kind::Clock, std::string(1, pattern[at])});
            result.clock_ = true;
            continue;
        }
        // Flags come in any order and may repeat. A leading 0 is taken here, so %03d is the flag 0
        // and the width 3.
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
            // Tested after each digit, so `width` is at most 209 here and a long run of digits
            // can't overflow it.
            if (width > kMaxWidth) {
                error = "the counter in " + pattern + " is wider than " + std::to_string(kMaxWidth);
                return std::nullopt;
            }
        }
        if (at >= pattern.size() || pattern[at] != 'd') {
            // The whole directive as printf would read it (%ld, %.3d, %5s),
            // up to and with its conversion letter.
            std::size_t end = at;
            while (end < pattern.size() && std::strchr("0123456789.*$#'-+ hljztLq", pattern[end]) != nullptr) ++end;
            if (end < pattern.size()) ++end;
            const std::string directive = pattern.substr(start, end - start);
            error = pattern;
            error += " has " + directive +
                     ": only one counter such as %d or %03d is allowed (%% for a percent sign), and the local date "
                     "and time as " +
                     kClockList + " (%F for the day: %d is the counter)";
            return std::nullopt;
        }
        // The flags and width belong to the pattern, not to a piece, so they can describe just one
        // counter.
        if (counter) {
            error = pattern + " has more than one counter: only one such as %d or %03d is allowed";
            return std::nullopt;
        }
        counter = true;
        result.pieces_.push_back({Piece::Kind::Counter, {}});
        result.width_ = width;
    }
    if (!counter) {
        error = pattern + " has no counter: --segment needs one such as %03d in the file name (rec-%03d.ts)";
        return std::nullopt;
    }
    // Without a date or time, a counter in the folder passes here; indexOf() then gives no number
    // for such a pattern.
    if (result.clock_ && !result.namedInFile()) {
        error = pattern + " has the date or time in its folder: put them in the file's name, after the last /";
        return std::nullopt;
    }
    return result;
}

// Pads as printf does: the width is a minimum that includes the sign, + beats a space and - beats
// 0. Number 7 gives 007 for %03d, +007 for %+04d, and 7 with two spaces after it for %-3d; 1234
// stays whole under %03d.
std::string SegmentPattern::name(unsigned long long index, const std::tm &when) const {
    std::string digitsText = std::to_string(index);
    const std::string sign = plus_ ? "+" : space_ ? " " : "";
    std::string number;
    const std::size_t length = sign.size() + digitsText.size();
    if (width_ > length) {
        const std::size_t fill = width_ - length;
        if (leftAlign_) {
            number = sign + digitsText + std::string(fill, ' ');
        } else if (zeroPad_) {
            number = sign + std::string(fill, '0') + digitsText;
        } else {
            number = std::string(fill, ' ') + sign + digitsText;
        }
    } else {
        number = sign + digitsText;
    }
    std::string text;
    for (const Piece &piece : pieces_) {
        switch (piece.kind) {
            case Piece::Kind::Text: text += piece.text; break;
            case Piece::Kind::Counter: text += number; break;
            case Piece::Kind::Clock: text += clockText(piece.text[0], when); break;
        }
    }
    return text;
}

// With a date or time in the pattern, the clock is read on each call, so two calls for one number
// can give different names. Pass the time to the other overload to hold a name fixed.
std::string SegmentPattern::name(unsigned long long index) const {
    return name(index, clock_ ? localTime(std::time(nullptr)) : std::tm{});
}

std::string SegmentPattern::folder() const {
    // The literal text before the first directive holds the whole folder
    // when namedInFile().
    const std::string first = !pieces_.empty() && pieces_[0].kind == Piece::Kind::Text ? pieces_[0].text : "";
    // Keeps the slash: out/rec-%03d.ts gives out/, and rec-%03d.ts gives an empty folder.
    return first.substr(0, baseStart(first));
}

// Only a slash after a directive counts: out/rec-%03d.ts passes, %03d/rec.ts does not.
bool SegmentPattern::namedInFile() const {
    bool directive = false;
    for (const Piece &piece : pieces_) {
        if (piece.kind != Piece::Kind::Text)
            directive = true;
        else if (directive && piece.text.find_first_of("/\\") != std::string::npos)
            return false;
    }
    return true;
}

std::optional<unsigned long long> SegmentPattern::indexOf(const std::string &fileName) const {
    if (!namedInFile()) return std::nullopt;
    // The pieces include the folder, so the name needs it too before they are matched.
    const std::string name = folder() + fileName;
    // Read each piece off the name, then check that the pattern gives
    // back exactly that name: padding, signs and dates included.
    std::size_t at = 0;
    std::optional<unsigned long long> index;
    std::tm when{};
    when.tm_mday = 1;
    for (const Piece &piece : pieces_) {
        if (piece.kind == Piece::Kind::Text) {
            // `at` never passes the end, as each branch checks the length before moving it:
            // compare() can't throw, and the subtraction below can't wrap.
            if (name.compare(at, piece.text.size(), piece.text) != 0) return std::nullopt;
            at += piece.text.size();
        } else if (piece.kind == Piece::Kind::Clock) {
            const char letter = piece.text[0];
            const unsigned width = letter == 'F' ? 10 : clockField(letter)->digits;
            if (name.size() - at < width) return std::nullopt;
            const std::string field = name.substr(at, width);
            at += width;
            // Gives -1 when a character isn't a digit; a field of digits is never negative.
            const auto number = [&field](std::size_t from, std::size_t count) {
                long value = 0;
                for (std::size_t k = from; k < from + count; ++k) {
                    if (field[k] < '0' || field[k] > '9') return -1L;
                    value = value * 10 + (field[k] - '0');
                }
                return value;
            };
            if (letter == 'F') {
                if (field[4] != '-' || field[7] != '-') return std::nullopt;
                when.tm_year = static_cast<int>(number(0, 4)) - 1900;
                when.tm_mon = static_cast<int>(number(5, 2)) - 1;
                when.tm_mday = static_cast<int>(number(8, 2));
                if (number(0, 4) < 0 || number(5, 2) < 0 || number(8, 2) < 0) return std::nullopt;
                continue;
            }
            const long value = number(0, width);
            if (value < 0) return std::nullopt;
            switch (letter) {
                case 'Y': when.tm_year = static_cast<int>(value) - 1900; break;
                // Two digits are taken as 2000 to 2099: 24 gives 124, the year 2024. %Y and %F
                // write the same field and the last piece wins; a disagreement fails the final
                // comparison.
                case 'y': when.tm_year = static_cast<int>(value) + 100; break;
                case 'm': when.tm_mon = static_cast<int>(value) - 1; break;
                case 'j': when.tm_yday = static_cast<int>(value) - 1; break;
                case 'H': when.tm_hour = static_cast<int>(value); break;
                case 'M': when.tm_min = static_cast<int>(value); break;
                case 'S': when.tm_sec = static_cast<int>(value); break;
                default: break;
            }
        } else {
            // The counter: optional padding or sign, then digits; the
            // longest run of digits, as a following literal can't start
            // with one the pattern would have padded.
            std::size_t end = at;
            while (end < name.size() && (name[end] == ' ' || name[end] == '+')) ++end;
            // Spaces and plus signs are skipped loosely up to here; the final comparison decides
            // whether they fit the flags.
            const std::size_t first = end;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - first < 20) ++end;
            if (end == first) return std::nullopt;
            std::size_t trailing = end;
            while (leftAlign_ && trailing < name.size() && name[trailing] == ' ') ++trailing;
            // Twenty digits can exceed 64 bits and wrap: 18446744073709551616 becomes 0. The
            // rebuilt name then differs, so the file isn't counted as one of the series.
            unsigned long long value = 0;
            for (std::size_t k = first; k < end; ++k) value = value * 10 + static_cast<unsigned>(name[k] - '0');
            index = value;
            at = trailing;
        }
    }
    if (at != name.size() || !index) return std::nullopt;
    // For rec-%03d.ts, the name rec-7.ts reads as 7 but rebuilds as rec-007.ts, so it is refused;
    // rec-007.ts and rec-1234.ts match.
    if (this->name(*index, when) != name) return std::nullopt;
    return index;
}

}  // namespace tsrec
