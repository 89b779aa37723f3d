// Text arriving from Windows in UTF-16 or in the system's ANSI code page,
// turned into the UTF-8 that all of tsrec's text is kept in, and back to
// UTF-16 for the system's wide calls. The conversions are Windows only (the
// code page is the system's); on other systems, where only the library's
// tests run, its text is UTF-8 as it is.
#pragma once

#include <string>

namespace tsrec {

// `text` read in the ANSI code page (CP_ACP), as UTF-8. Characters the code
// page could not hold were lost before they got here (they read as '?').
std::string ansiToUtf8(const char *text);

#ifdef _WIN32
// `length` UTF-16 characters of `text` as UTF-8; empty when there are none
// or they could not be converted.
std::string wideToUtf8(const wchar_t *text, int length);

// UTF-8 as UTF-16; empty when it could not be converted.
std::wstring utf8ToWide(const std::string &utf8);
#endif

}  // namespace tsrec
