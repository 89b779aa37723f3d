/*
 * Appends messages to a file, with the local time in front of each line. open hands out a LogFile
 * only once the file is open; write stamps, flushes and checks the stream. The first failure sets
 * failed_, which silences later writes and which takeFailure turns into a single warning.
 */
#include "console/log_file.h"
#include "local_time.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace tsrec {

std::string localStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t whole = std::chrono::system_clock::to_time_t(now);
    const std::tm local = localTime(whole);
    char text[40];
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime has no milliseconds, so they are added where its text ends.
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

std::unique_ptr<LogFile> LogFile::open(const std::string &path, std::string &error) {
    // Cleared so that an older error isn't reported as the cause; if it is still 0 after the
    // failure, the message gives no cause.
    errno = 0;
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::app);
    if (!out) {
        const int code = errno;
        error = "cannot open the log file " + path + (code != 0 ? std::string(": ") + std::strerror(code) : "") +
                " (is its folder there, and writable?); nothing was recorded";
        return nullptr;
    }
    return std::unique_ptr<LogFile>(new LogFile(path, std::move(out)));
}

void LogFile::write(const std::string &text) {
    if (failed_) return;
    const std::string stamp = localStamp();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out_ << stamp << ' ' << text.substr(at, end - at) << '\n';
        // Steps over the '\n', so "a\nb\n" gives two lines and no empty third one.
        at = end + 1;
    }
    out_.flush();
    if (!out_) failed_ = true;
}

std::string LogFile::takeFailure() {
    if (!failed_ || told_) return {};
    told_ = true;
    return "warning: cannot write the log file " + path_ + " (is the disk full?); the recording goes on without it";
}

}  // namespace tsrec
