// The system's own words for an error code, in UTF-8 and without the
// trailing full stop and line end, for messages like "cannot write x: …".
#pragma once

#include <string>

namespace tsrec {

// On Windows `code` is a GetLastError() or WSAGetLastError() value,
// elsewhere an errno value.
std::string systemMessage(unsigned long code);

}  // namespace tsrec
