/*
 * On Windows each conversion asks the system twice, first without a buffer to learn the length,
 * then to fill a string of that length. ansiToUtf8 goes by way of UTF-16 and leaves the second
 * half to wideToUtf8; elsewhere it copies its text unchanged and turns null into an empty string.
 */
#include "text_encoding.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>

namespace tsrec {

std::string ansiToUtf8(const char *text) {
    if (text == nullptr || *text == '\0') return {};
    // The length leaves out the terminating zero, so none ends up inside the converted string.
    const int size = static_cast<int>(std::strlen(text));
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
    if (wideLength <= 0) return text;  // keep the bytes rather than nothing
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, size, wide.data(), wideLength);
    std::string utf8 = wideToUtf8(wide.data(), wideLength);
    if (utf8.empty()) return text;
    return utf8;
}

std::string wideToUtf8(const wchar_t *text, int length) {
    if (length <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::wstring utf8ToWide(const std::string &utf8) {
    if (utf8.empty()) return {};
    // On failure the length is 0, so wide stays empty and the second call has no room to write.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

}  // namespace tsrec

#else

namespace tsrec {

// The host build of the library prints names as UTF-8 already.
std::string ansiToUtf8(const char *text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace tsrec

#endif
