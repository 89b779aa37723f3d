// The file-name pattern of a segmented recording: a name with one counter
// in it, written as in printf (`rec-%03d.ts`), `%%` for a percent sign, and
// optionally the local date and time of each file's start as strftime
// writes them (%Y %y %m %j %H %M %S, %F for %Y-%m-%d; %d is the counter).
// The pattern is the user's: it is read here and never handed to printf
// or strftime.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

class SegmentPattern {
public:
    // The pattern, or nullopt with `error` saying what is wrong with it.
    static std::optional<SegmentPattern> parse(const std::string &pattern, std::string &error);

    // The name of file `index`, started at local time `when` (looked at
    // only where the pattern has the date or time).
    std::string name(unsigned long long index, const std::tm &when) const;
    // The same at the time of the call.
    std::string name(unsigned long long index) const;
    const std::string &text() const { return text_; }
    // The pattern carries the date or the time.
    bool hasClock() const { return clock_; }

    // The folder the files go in ("" for the current one) and whether the
    // counter and any date or time stand in the file's own name, after it.
    std::string folder() const;
    bool namedInFile() const;
    // The counter of a file name of this pattern (its name within folder()),
    // or none when the name is not one the pattern makes.
    std::optional<unsigned long long> indexOf(const std::string &fileName) const;

private:
    struct Piece {
        enum class Kind { Text, Counter, Clock } kind = Kind::Text;
        std::string text;  // Text: literal, %% already made %; Clock: the directive's letter
    };

    std::string text_;
    std::vector<Piece> pieces_;
    bool clock_ = false;
    bool leftAlign_ = false, zeroPad_ = false, plus_ = false, space_ = false;
    unsigned width_ = 0;
};

}  // namespace tsrec
