#include "console/system_message.h"

#include "library/text_encoding.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#endif

namespace tsrec {

std::string systemMessage(unsigned long code) {
    std::string message;
#ifdef _WIN32
    wchar_t *text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length > 0 && text != nullptr) message = wideToUtf8(text, static_cast<int>(length));
    if (text != nullptr) LocalFree(text);
#else
    message = std::strerror(static_cast<int>(code));
#endif
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

}  // namespace tsrec
