#include "library/kept_lines.h"

#include "text_encoding.h"
#include "tsrecorder.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace tsrec {

namespace {

// As the library hands them over: on whatever thread printed them, one
// call at a time per thread. Kept in the ANSI code page as printed until
// they are taken; while forwarded they go to the writer instead.
struct Lines {
    std::mutex mutex;
    std::deque<std::string> kept;
    const KeptLines::Writer *forward = nullptr;
    bool forwardFailed = false;
};

Lines &lines() {
    static Lines all;
    return all;
}

void onConsoleLine(const char *line) {
    Lines &all = lines();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (all.forward != nullptr) {
        if (!(*all.forward)(line)) all.forwardFailed = true;
        return;
    }
    all.kept.emplace_back(line);
    if (all.kept.size() > KeptLines::kMaxLines) all.kept.pop_front();
}

}  // namespace

bool standardOutputLine(const char *line) { return std::fputs(line, stdout) >= 0 && std::fputc('\n', stdout) != EOF; }

KeptLines::KeptLines() { setConsoleLineCallback(onConsoleLine); }

KeptLines::~KeptLines() { setConsoleLineCallback(nullptr); }

std::vector<std::string> KeptLines::take() {
    std::deque<std::string> kept;
    {
        Lines &all = lines();
        std::lock_guard<std::mutex> lock(all.mutex);
        kept.swap(all.kept);
    }
    std::vector<std::string> converted;
    converted.reserve(kept.size());
    for (const std::string &line : kept) converted.push_back(ansiToUtf8(line.c_str()));
    return converted;
}

bool KeptLines::forwardDuring(const Writer &writer, const std::function<void()> &print) {
    Lines &all = lines();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        all.forward = &writer;
        all.forwardFailed = false;
    }
    print();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.forward = nullptr;
    return !all.forwardFailed;
}

}  // namespace tsrec
