// The file-name pattern of a segmented recording: a name with one counter
// in it, written as in printf (`rec-%03d.ts`), `%%` for a percent sign.
// The pattern is the user's: it is read here and never handed to printf.
#pragma once

#include <optional>
#include <string>

namespace tsrec {

class SegmentPattern {
public:
    // The pattern, or nullopt with `error` saying what is wrong with it.
    static std::optional<SegmentPattern> parse(const std::string &pattern, std::string &error);

    // The name of file `index` (0 for the first).
    std::string name(unsigned long long index) const;
    const std::string &text() const { return text_; }

private:
    std::string text_;
    std::string before_, after_;  // literal text, %% already made %
    bool leftAlign_ = false, zeroPad_ = false, plus_ = false, space_ = false;
    unsigned width_ = 0;
};

}  // namespace tsrec
