// Console lines: on standard output, or to the host's console-line callback
// when one is registered. Each line is formatted whole first and written
// with its newline and flush in one step under a lock, so lines from SDK
// threads and host threads never interleave mid-line; the callback gets
// the line whole.
#pragma once

#include "tsrecorder.h"

#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

namespace tsr::console {

void writeLine(const std::string &line);

// Streams the parts with the stream's default formatting, no separators.
template <typename... Parts>
void line(const Parts &...parts) {
    std::ostringstream text;
    (text << ... << parts);
    writeLine(text.str());
}

// Where the lines go from now on: `callback`, or standard output when it is
// null. Waits for the callbacks under way (but from inside one), so the
// earlier callback is done when it returns.
void setCallback(ConsoleLineCallback callback);

// While one lives, the lines the calling thread writes go to `callback`
// with `user` instead (dropped when it is null): one call's lines for one
// host, whatever the console does meanwhile.
class Redirect {
public:
    Redirect(TsrLineCallback callback, void *user);
    ~Redirect();
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

    TsrLineCallback callback;
    void *user;

private:
    const Redirect *outer_;
};

// Replaces standard output's buffer between whole lines; returns the old one.
std::streambuf *swapBuffer(std::streambuf *buffer);

// Runs `read` while no line is being written.
template <typename Read>
auto whileQuiet(Read read) -> decltype(read());

std::mutex &consoleMutex();

template <typename Read>
auto whileQuiet(Read read) -> decltype(read()) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    return read();
}

}  // namespace tsr::console
