/*
 * Checks escapeControls, which turns text from outside into something fit to print: control and
 * direction-changing characters become visible escapes, and other valid UTF-8 stays as it is. A
 * table pairs inputs with exact results, including the characters just outside the escaped ranges.
 * A second test runs the function on its own output and expects no further change.
 */
#include "console/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace tsrec {
namespace {

// Control characters in outside text are shown, not obeyed; everything
// else, other scripts included, is shown as it is.
TEST(EscapeControls, ShowsControlCharactersAndKeepsTheRest) {
    struct Case {
        const char *what;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain ASCII", "Simulated Encoder 2", "Simulated Encoder 2"},
        {"empty", "", ""},
        {"ESC of a colour sequence", "Evil\x1b[31mRED", "Evil\\x1b[31mRED"},
        {"LF", "Evil\nline2", "Evil\\nline2"},
        {"CR", "a\rb", "a\\rb"},
        {"TAB", "a\tb", "a\\tb"},
        {"NUL, BEL and US", std::string("a\0b\x07\x1f", 5), R"(a\x00b\x07\x1f)"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 controls as characters", "\xc2\x80 \xc2\x85 \xc2\x9b[2J \xc2\x9f", R"(\u0080 \u0085 \u009b[2J \u009f)"},
        {"around the C1 range", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // NBSP, ©
        {"right-to-left override", "abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},
        {"the other embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         R"(\u202a\u202b\u202c\u202d)"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"(\u2066\u2067\u2068\u2069)"},
        {"bidirectional marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", R"(\u200e\u200f\u061c)"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"neighbours of the escaped ranges", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"plain non-ASCII text",
         "Kamera \xc3\x9c"
         "bung \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5 \xe2\x82\xac",
         "Kamera \xc3\x9c"
         "bung \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5 \xe2\x82\xac"},
        {"a backslash stays", "C:\\x1b", "C:\\x1b"},
        {"a lone C1 byte is no UTF-8",
         "a\x9b"
         "31m",
         "a\\x9b31m"},
        {"a stray continuation byte", "\x80", "\\x80"},
        {"Latin-1 text",
         "\xdc"
         "bung",
         "\\xdcbung"},
        {"a sequence cut short", "\xe6\x97", "\\xe6\\x97"},
        {"a sequence cut short by ASCII", "\xe6\x97x", "\\xe6\\x97x"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
        {"a surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
        {"the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"bytes that start nothing", "\xf5\xff", "\\xf5\\xff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escapeControls(c.text), c.shown);
    }
}

// What it makes is itself plain: shown again, it stays as it is.
TEST(EscapeControls, WhatItShowsHasNothingLeftToEscape) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    // The run of rising bytes holds no valid multi-byte sequence, so two whole characters, U+202E
    // and U+0085, are added to cover that path too.
    const std::string shown = escapeControls(everyByte + "\xe2\x80\xae\xc2\x85");
    // This holds only because a backslash is not escaped; doubling it would change the text on
    // each pass.
    EXPECT_EQ(escapeControls(shown), shown);
    // Plain ASCII can be demanded here because the input has no non-ASCII character that would be
    // kept. A byte from 0x80 up fails whether char is signed or not.
    for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
}

}  // namespace
}  // namespace tsrec
