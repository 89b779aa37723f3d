// What tsrec shows while it records: the progress line, from the counts of
// the queue and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tsrec {

struct Snapshot {
    double elapsedSeconds = 0;
    std::uint64_t bytes = 0;   // written to the file
    double mbitPerSecond = 0;  // current rate
    std::uint64_t packets = 0;
    std::uint64_t streamErrors = 0;
};

// The current rate over a sliding window of recent samples.
class RateMeter {
public:
    explicit RateMeter(double windowSeconds = 2.0) : window_(windowSeconds) {}
    void add(double seconds, std::uint64_t bytes);
    double mbitPerSecond() const;

private:
    struct Sample {
        double seconds;
        std::uint64_t bytes;
    };
    double window_;
    std::deque<Sample> samples_;
};

// One line, without a line end.
std::string formatProgress(const Snapshot &snapshot);
// The same in at most `width` characters (0: no limit): figures are
// shortened, then left out, the least telling first.
std::string formatProgress(const Snapshot &snapshot, std::size_t width);

// Draws the progress line: redrawn in place on a console, or a plain line
// at most every `plainInterval` seconds when standard error is a pipe or
// a file.
class ProgressLine {
public:
    ProgressLine(bool console, double plainIntervalSeconds = 5.0)
        : console_(console), plainInterval_(plainIntervalSeconds) {}
    // The text to write for this update (may be empty). `columns`: the
    // console's width now (0: unknown). A line as wide as the console
    // wraps, so it stays one shorter.
    std::string update(const Snapshot &snapshot, std::size_t columns = 0);
    // The text that ends the line on a console before other output.
    std::string clear();

private:
    bool console_;
    double plainInterval_;
    double lastPlain_ = 0;
    std::size_t drawnLength_ = 0;
    std::size_t columns_ = 0;
};

}  // namespace tsrec
