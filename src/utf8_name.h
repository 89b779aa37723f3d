// A BSTR from the SDK as UTF-8: no code page, so no character is replaced
// by a look-alike or a question mark.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>

namespace tsr {

// A null BSTR is the empty string; an unpaired surrogate becomes U+FFFD.
std::string utf8Name(BSTR text);

// Copies `text` into `out` (capacity bytes, NUL included), cut at a
// character boundary when it does not fit.
void copyUtf8(const std::string &text, char *out, std::size_t capacity);

}  // namespace tsr
