// A BSTR from the SDK as a NUL-terminated string in the ANSI code page,
// held in a C-heap buffer sized from the converter's own answer.
#pragma once

#include "platform.h"

namespace tsr {

class NarrowName {
public:
    // A null or unconvertible string becomes the empty string.
    explicit NarrowName(BSTR text);
    ~NarrowName();
    NarrowName(const NarrowName &) = delete;
    NarrowName &operator=(const NarrowName &) = delete;

    const char *c_str() const { return text_ != nullptr ? text_ : ""; }

private:
    char *text_ = nullptr;
};

}  // namespace tsr
