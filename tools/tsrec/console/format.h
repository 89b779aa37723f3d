// How tsrec writes figures and names in its messages, the same wherever
// they appear.
#pragma once

#include <cstdint>
#include <string>

namespace tsrec {

// "1:05", "1:02:03".
std::string formatElapsed(double seconds);
// "812 B", "4.41 MB", "1.20 GB" (powers of 1000, like the bit rates).
std::string formatBytes(std::uint64_t bytes);
// "5 s", "0.5 s", "2.25 s": to the millisecond, as a figure given or measured.
std::string formatSeconds(double seconds);
// An estimate, rounded as people say one: "1 s" (1.02983), "3.5 s",
// "12 s" (12.4); a tenth below 10 s, whole seconds from there.
std::string formatAboutSeconds(double seconds);
// "0x80040154": an HRESULT as messages show it.
std::string hresultText(std::int32_t hr);
// How a device name is shown: "(no name)" for an empty one; the device
// chose it, so its control characters show escaped (escapeControls).
std::string shownName(const std::string &name);

}  // namespace tsrec
