/*
 * Converts in two passes, one to measure and one to write; any failure leaves text_ null, which
 * c_str() shows as an empty string.
 */
#include "narrow_name.h"

#include <cstdlib>

namespace tsr {

NarrowName::NarrowName(BSTR text) {
    if (text == nullptr) return;
    const int length = static_cast<int>(SysStringLen(text));
    if (length == 0) return;
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return;
    // Given an explicit length, the converter adds no terminator: "abc" needs 3, gets 4 bytes, and
    // buffer[3] becomes the NUL.
    auto *buffer = static_cast<char *>(std::malloc(static_cast<std::size_t>(needed) + 1));
    if (buffer == nullptr) return;
    const int written = WideCharToMultiByte(CP_ACP, 0, text, length, buffer, needed, nullptr, nullptr);
    if (written <= 0) {
        std::free(buffer);
        return;
    }
    buffer[written] = '\0';
    text_ = buffer;
}

NarrowName::~NarrowName() { std::free(text_); }

}  // namespace tsr
