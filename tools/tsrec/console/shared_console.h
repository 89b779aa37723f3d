// Standard error shared by the sessions of several devices recording at
// once, each on a thread of its own: every message arrives whole (a
// session writes one at each flush), and the one progress line of them all
// is cleared before a message and drawn again at the next tick.
#pragma once

#include "console/progress.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace tsrec {

class SharedConsole {
public:
    // `console`: `err` is an interactive console, where the progress line
    // is redrawn in place.
    SharedConsole(std::ostream &err, bool console) : err_(err), line_(console) {}

    // A stream for one writer: what it writes between two flushes goes out
    // in one piece.
    std::unique_ptr<std::ostream> writer();

    void write(const std::string &text);
    // The progress line, redrawn: on a console only (elsewhere the caller
    // writes plain lines of its own).
    void drawProgress(const Snapshot &snapshot, std::size_t columns);

private:
    std::mutex mutex_;
    std::ostream &err_;
    ProgressLine line_;
};

}  // namespace tsrec
