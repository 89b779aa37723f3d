// --log FILE: everything tsrec says (and with -v the library's lines),
// appended with the local date and time of each line, so the events of a
// night can be read in the morning. Each line is flushed as it is written:
// a run that is killed keeps what it said.
#pragma once

#include <fstream>
#include <memory>
#include <string>

namespace tsrec {

class LogFile {
public:
    // Opens for appending (created when missing); none with `error`.
    static std::unique_ptr<LogFile> open(const std::string &path, std::string &error);

    // `text` may hold several lines; each gets the time. A failed write is
    // said once, through `failed`.
    void write(const std::string &text);
    // The message for the user when a write failed, once; empty otherwise.
    std::string takeFailure();
    const std::string &path() const { return path_; }

private:
    LogFile(std::string path, std::ofstream out) : path_(std::move(path)), out_(std::move(out)) {}
    std::string path_;
    std::ofstream out_;
    bool failed_ = false, told_ = false;
};

// "2027-01-04 14:45:02.123", local time.
std::string localStamp();

}  // namespace tsrec
