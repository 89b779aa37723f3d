/*
 * Redirects the library's console output into a string buffer for the object's lifetime; reads and
 * clears go through whileQuiet.
 */
#include "console_capture.h"

#include "console.h"

namespace tsrtest {

// buffer_ is declared before previous_, so it is already constructed when its address is handed
// over.
ConsoleCapture::ConsoleCapture() : previous_(tsr::console::swapBuffer(&buffer_)) {}

ConsoleCapture::~ConsoleCapture() { tsr::console::swapBuffer(previous_); }

std::string ConsoleCapture::text() const {
    return tsr::console::whileQuiet([this] { return buffer_.str(); });
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::vector<std::string> result;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

void ConsoleCapture::clear() {
    tsr::console::whileQuiet([this] { buffer_.str({}); });
}

}  // namespace tsrtest
