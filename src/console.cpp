#include "console.h"

#include <iostream>
#include <mutex>

namespace tsr::console {

namespace {

// Written and read under consoleMutex() only.
ConsoleLineCallback lineCallback = nullptr;

}  // namespace

std::mutex &consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

void writeLine(const std::string &line) {
    std::string whole = line;
    whole += '\n';
    std::lock_guard<std::mutex> lock(consoleMutex());
    if (lineCallback != nullptr) {
        lineCallback(line.c_str());
        return;
    }
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cout.flush();
}

void setCallback(ConsoleLineCallback callback) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    lineCallback = callback;
}

std::streambuf *swapBuffer(std::streambuf *buffer) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    return std::cout.rdbuf(buffer);
}

}  // namespace tsr::console
