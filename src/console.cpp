#include "console.h"

#include <iostream>
#include <mutex>

namespace tsr::console {
std::mutex &consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

void writeLine(const std::string &line) {
    std::string whole = line;
    whole += '\n';
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cout.flush();
}

std::streambuf *swapBuffer(std::streambuf *buffer) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    return std::cout.rdbuf(buffer);
}

}  // namespace tsr::console
