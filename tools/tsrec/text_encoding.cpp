/*
 * Converts by way of UTF-16; each of the two steps calls the API once for the length and again to
 * fill a string of that size.
 */
#include "text_encoding.h"

#include <windows.h>

#include <cstring>

namespace tsrec {

std::string ansiToUtf8(const char *text) {
    if (text == nullptr || *text == '\0') return {};
    const int size = static_cast<int>(std::strlen(text));
    // Passing the size without the terminator keeps a NUL out of the result.
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    if (wideLength <= 0) return text;  // keep the bytes rather than nothing
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, size, wide.data(), wideLength);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return text;
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

}  // namespace tsrec
