// The library's console lines, taken in through its console-line callback
// so that none reaches standard output unasked, and kept until tsrec takes
// them. The callback is the process's own: one KeptLines at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tsrec {

class KeptLines {
public:
    // Where forwarded lines go, each without its line end; false when one
    // could not be written.
    using Writer = std::function<bool(const char *line)>;

    // Registers the callback: lines are kept from here on.
    KeptLines();
    // Gives the lines back to standard output.
    ~KeptLines();
    KeptLines(const KeptLines &) = delete;
    KeptLines &operator=(const KeptLines &) = delete;

    // The lines not taken yet, as UTF-8 (the library prints device and mode
    // names in the ANSI code page), every line printed before the call
    // included.
    std::vector<std::string> take();

    // Runs `print`; the lines printed meanwhile go to `writer` as printed,
    // not kept. False when one could not be written.
    bool forwardDuring(const Writer &writer, const std::function<void()> &print);

    // At most this many lines are kept between two takes; older ones go.
    static constexpr std::size_t kMaxLines = 2000;
};

// A line on standard output as the library prints its own: in text mode
// (CRLF on Windows). The report's writer unless tsrec is given another.
bool standardOutputLine(const char *line);

}  // namespace tsrec
