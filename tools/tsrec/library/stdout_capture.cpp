#include "library/stdout_capture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tsrec {

namespace {

// Written after a flush, with a number and a line end: when the reader
// meets a mark this object sent, everything written before it has been
// read. The library's text (a device name) may hold the byte too, so only
// the number of a mark that was sent makes it one.
constexpr char kMark = '\x1e';
// How long take() waits for its mark, and the end for the reader. The
// reader takes whatever reaches the pipe, so a wait runs out only when fd 1
// no longer leads there or a copy of the pipe's write end is held elsewhere.
constexpr auto kMarkWait = std::chrono::seconds(5);

#ifdef _WIN32
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const int chunk = static_cast<int>(size < (1u << 30) ? size : (1u << 30));
        const int written = _write(fd, data, static_cast<unsigned>(chunk));
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Points fd 1 and the standard output handle at `fd`'s file.
bool pointStdoutAt(int fd) {
    if (_dup2(fd, 1) != 0) return false;
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    return true;
}
#else
bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool pointStdoutAt(int fd) { return ::dup2(fd, 1) == 1; }
#endif

}  // namespace

struct StdoutCapture::Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
    std::size_t droppedLines = 0;
    std::string partial;
    std::uint64_t marksSeen = 0;
    bool ended = false;
    bool unsynced = false;

    std::mutex takeMutex;  // one mark at a time
    std::atomic<std::uint64_t> marksSent{0};

    // The digits from `at` to the end of `line`, or 0 when it is not that.
    static std::uint64_t markNumber(const std::string &line, std::size_t at) {
        if (at >= line.size() || line.size() - at > 19) return 0;
        std::uint64_t number = 0;
        for (std::size_t i = at; i < line.size(); ++i) {
            if (line[i] < '0' || line[i] > '9') return 0;
            number = number * 10 + static_cast<std::uint64_t>(line[i] - '0');
        }
        return number;
    }

    void addLine(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (lines.size() > kMaxLines) {
            lines.pop_front();
            ++droppedLines;
        }
    }

    // Whole lines go to `lines`; a mark ends the text before it, complete or not.
    void addText(const char *data, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex);
        partial.append(data, size);
        std::size_t begin = 0;
        for (;;) {
            const std::size_t end = partial.find('\n', begin);
            if (end == std::string::npos) break;
            std::string line = partial.substr(begin, end - begin);
            begin = end + 1;
            // Only a mark that was sent counts: the library's text (a
            // device name) might hold the byte too.
            const std::size_t mark = line.rfind(kMark);
            const std::uint64_t number = mark == std::string::npos ? 0 : markNumber(line, mark + 1);
            if (number == 0 || number <= marksSeen || number > marksSent.load()) {
                addLine(std::move(line));
                continue;
            }
            if (mark > 0) addLine(line.substr(0, mark));
            marksSeen = number;
        }
        partial.erase(0, begin);
        arrived.notify_all();
    }

    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!partial.empty()) addLine(std::exchange(partial, {}));
        ended = true;
        arrived.notify_all();
    }

    std::vector<std::string> takeLocked() {
        std::vector<std::string> taken;
        if (droppedLines > 0) {
            taken.push_back("[" + std::to_string(droppedLines) + " earlier lines left out]");
            droppedLines = 0;
        }
        taken.insert(taken.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        lines.clear();
        return taken;
    }
};

namespace {

#ifdef _WIN32
void readPipe(const std::shared_ptr<StdoutCapture::Inbox> &inbox, HANDLE pipe) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) inbox->addText(buffer, got);
    CloseHandle(pipe);
    inbox->end();
}
#else
void readPipe(const std::shared_ptr<StdoutCapture::Inbox> &inbox, int pipe) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got > 0) {
            inbox->addText(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe);
    inbox->end();
}
#endif

}  // namespace

std::unique_ptr<StdoutCapture> StdoutCapture::start(std::string &error, AtEnd atEnd) {
    std::fflush(stdout);
    std::unique_ptr<StdoutCapture> capture(new StdoutCapture);
    capture->atEnd_ = atEnd;
    capture->inbox_ = std::make_shared<Inbox>();
#ifdef _WIN32
    const HANDLE process = GetCurrentProcess();
    const HANDLE current = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    if (current != nullptr && current != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(process, current, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
        duplicate = INVALID_HANDLE_VALUE;
    capture->original_ = reinterpret_cast<std::intptr_t>(duplicate);
    capture->originalFd_ = _dup(1);

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16)) {
        error = "could not create a pipe (system error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    if (fd < 0 || !pointStdoutAt(fd)) {
        error = "could not redirect standard output";
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(writeEnd);
        }
        CloseHandle(readEnd);
        return nullptr;
    }
    _close(fd);  // fd 1 holds a handle of its own
    _setmode(1, _O_BINARY);
    capture->reader_ = std::thread(readPipe, capture->inbox_, readEnd);
#else
    capture->original_ = ::dup(1);
    capture->originalFd_ = ::dup(1);  // text and bytes are the same here
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = "could not create a pipe";
        return nullptr;
    }
    if (!pointStdoutAt(ends[1])) {
        error = "could not redirect standard output";
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    ::close(ends[1]);
    capture->reader_ = std::thread(readPipe, capture->inbox_, ends[0]);
#endif
    return capture;
}

StdoutCapture::~StdoutCapture() {
    if (reader_.joinable()) end();
#ifdef _WIN32
    if (originalFd_ >= 0) _close(originalFd_);
    if (original_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(original_));
#else
    if (originalFd_ >= 0) ::close(originalFd_);
    if (original_ >= 0) ::close(static_cast<int>(original_));
#endif
}

void StdoutCapture::end() {
    std::fflush(stdout);
    // Closing fd 1's end of the pipe ends the reader.
#ifdef _WIN32
    const int target = atEnd_ == AtEnd::Restore && originalFd_ >= 0 ? _dup(originalFd_) : _open("NUL", _O_WRONLY);
#else
    const int target =
        atEnd_ == AtEnd::Restore && originalFd_ >= 0 ? ::dup(originalFd_) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
#endif
    if (target >= 0) {
        pointStdoutAt(target);
#ifdef _WIN32
        if (atEnd_ == AtEnd::Restore) _setmode(1, _O_TEXT);
        _close(target);
#else
        ::close(target);
#endif
    }
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(inbox_->mutex);
        ended = inbox_->arrived.wait_for(lock, kMarkWait, [this] { return inbox_->ended; });
    }
    // A copy of the pipe's write end held elsewhere would keep the reader
    // waiting; it shares the inbox, so it may outlive this object.
    if (ended) {
        reader_.join();
    } else {
        reader_.detach();
    }
}

std::vector<std::string> StdoutCapture::take() {
    std::lock_guard<std::mutex> serial(inbox_->takeMutex);
    std::fflush(stdout);
    const std::uint64_t mark = ++inbox_->marksSent;
    const std::string text = std::string(1, kMark) + std::to_string(mark) + "\n";
    const bool sent = writeAll(1, text.data(), text.size());
    std::unique_lock<std::mutex> lock(inbox_->mutex);
    // A mark that never came means fd 1 no longer leads to the pipe; later
    // takes then give what has arrived rather than wait again.
    if (sent && !inbox_->unsynced &&
        !inbox_->arrived.wait_for(lock, kMarkWait, [&] { return inbox_->ended || inbox_->marksSeen >= mark; }))
        inbox_->unsynced = true;
    return inbox_->takeLocked();
}

bool StdoutCapture::writeLines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + '\n';
    return originalFd_ >= 0 && writeAll(originalFd_, text.data(), text.size());
}

}  // namespace tsrec
