// Takes in everything the process writes to standard output: the C
// runtime's fd 1 (which the library's std::cout reaches through the shared
// C runtime) and, on Windows, the standard output handle are pointed at a
// pipe that a thread of tsrec's reads line by line. The real standard
// output stays reachable only through this object, so the recorded stream
// (`-o -`) or the device report can go there and nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tsrec {

class StdoutCapture {
public:
    // What standard output is once the capture ends.
    enum class AtEnd {
        Discard,  // the null device: nothing but what tsrec wrote itself ever reaches the real one
        Restore,  // the real one again
    };
    // Redirects standard output; null (and `error` says why) when it could
    // not, standard output then being as it was.
    static std::unique_ptr<StdoutCapture> start(std::string &error, AtEnd atEnd = AtEnd::Discard);
    // Points standard output as `atEnd` says and ends the reading thread.
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Waits (bounded) until everything written to standard output before
    // this call has been read, then returns the lines not taken yet.
    std::vector<std::string> take();

    // The real standard output, for raw bytes: a HANDLE on Windows, a file
    // descriptor elsewhere; INVALID_HANDLE_VALUE or -1 when the process had
    // none. Owned by this object.
    std::intptr_t original() const { return original_; }
    // Writes text lines to the real standard output as the C runtime would
    // have (text mode on Windows). False when they could not be written.
    bool writeLines(const std::vector<std::string> &lines);

    // At most this many lines are kept between two takes; older ones go.
    static constexpr std::size_t kMaxLines = 2000;

    struct Inbox;  // what the reading thread shares with the takers

private:
    StdoutCapture() = default;
    void end();

    std::intptr_t original_ = -1;  // a duplicate, for raw writes
    int originalFd_ = -1;          // a C runtime duplicate of fd 1, for text
    AtEnd atEnd_ = AtEnd::Discard;
    std::shared_ptr<Inbox> inbox_;
    std::thread reader_;
};

}  // namespace tsrec
