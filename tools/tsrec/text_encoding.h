// Text arriving in the system's ANSI code page, turned into the UTF-8 that
// all of tsrec's text is kept in. Windows only: the code page is the
// system's.
#pragma once

#include <string>

namespace tsrec {

// `text` read in the ANSI code page (CP_ACP), as UTF-8. Characters the code
// page could not hold were lost before they got here (they read as '?').
std::string ansiToUtf8(const char *text);

}  // namespace tsrec
