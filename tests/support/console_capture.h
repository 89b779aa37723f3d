// Captures what the library writes to standard output, line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace tsrtest {

class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    std::string text() const;
    std::vector<std::string> lines() const;
    void clear();

private:
    std::stringbuf buffer_;
    std::streambuf *previous_;
};

}  // namespace tsrtest
