// Text in JSON, for what tsrec writes for programs to read (`devices
// --json`): a string literal that is valid UTF-8 whatever the text holds.
#pragma once

#include <string>
#include <string_view>

namespace tsrec {

// `text` as a JSON string literal, quotes included: '"' and '\' escaped,
// control characters and DEL as \u00xx, and a byte that is not part of
// valid UTF-8 as U+FFFD (JSON text must be UTF-8). U+2028 and U+2029 are
// written \u2028 and \u2029, so the line is JavaScript too.
std::string jsonString(std::string_view text);

}  // namespace tsrec
