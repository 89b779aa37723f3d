// How text that tsrec did not write itself (device names, the library's
// console lines with the mode names in them) is shown: a device may report
// any name, and a control character in it must neither steer the terminal
// nor start a forged line, on a console or in a log alike.
#pragma once

#include <string>
#include <string_view>

namespace tsrec {

// `text`, UTF-8, with its control characters made visible: "\n", "\r" and
// "\t" for those three, "\xNN" for the other C0 controls and DEL; "\uNNNN"
// for the C1 controls (U+0080 to U+009F), the line and paragraph separators
// (U+2028, U+2029) and the bidirectional marks, embeddings, overrides and
// isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
// A byte that is not part of valid UTF-8 shows as "\xNN". Everything else,
// other non-ASCII text and the backslash included, stays as it is.
std::string escapeControls(std::string_view text);

}  // namespace tsrec
