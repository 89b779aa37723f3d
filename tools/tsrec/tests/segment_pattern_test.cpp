/*
 * Checks how a file name pattern with a counter is parsed and turned into names. Parsing gives
 * either a pattern, whose name() fills in the index, or nothing and a message for the user. Both
 * tests run a table of cases, so a new rule usually needs just a new row.
 */
#include "output/segment_pattern.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

TEST(SegmentPattern, NamesFilesAsPrintfWould) {
    struct Case {
        const char *pattern;
        unsigned long long index;
        const char *name;
    };
    // The width is a minimum: 1234 under %03d keeps its four digits. A sign counts towards it, so
    // %+03d turns 7 into +07, and %% comes out as a single percent sign.
    const Case cases[] = {
        {"rec-%03d.ts", 0, "rec-000.ts"},
        {"rec-%03d.ts", 12, "rec-012.ts"},
        {"rec-%03d.ts", 1234, "rec-1234.ts"},
        {"%d.ts", 7, "7.ts"},
        {"a%%b-%d.ts", 7, "a%b-7.ts"},
        {"x%-4d|", 7, "x7   |"},
        {"x%4d|", 7, "x   7|"},
        {"x%+03d", 7, "x+07"},
        {"x% d", 7, "x 7"},
        {"night/%05d.ts", 99999, "night/99999.ts"},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(c.pattern, error);
        // Has to stop the test here, since the lines below dereference the pattern.
        ASSERT_TRUE(pattern) << c.pattern << ": " << error;
        EXPECT_EQ(pattern->name(c.index), c.name) << c.pattern;
        // The patterns say %d, which reads an int from the argument list, hence the cast of the
        // index below; the indexes in the table all fit.
        char expected[64];
        // The same as printf, where printf can be trusted with the pattern.
        std::snprintf(expected, sizeof expected, c.pattern, static_cast<int>(c.index));
        EXPECT_EQ(pattern->name(c.index), expected) << c.pattern;
    }
}

// Anything but one integer conversion is refused: the pattern is the user's
// and must never reach printf as a format.
TEST(SegmentPattern, RefusesEveryOtherDirective) {
    struct Case {
        const char *pattern;
        const char *error;
    };
    // An escaped percent sign is no counter, and a directive cut short by the end of the pattern
    // is quoted as far as it goes. In %d-%s.ts the message names %s rather than complaining of a
    // second counter.
    const Case cases[] = {
        {"rec.ts", "rec.ts has no counter: --segment needs one such as %03d in the file name (rec-%03d.ts)"},
        {"100%%.ts", "100%%.ts has no counter"},
        {"rec-%s.ts", "rec-%s.ts has %s: only one counter such as %d or %03d is allowed (%% for a percent sign)"},
        {"rec-%n.ts", "has %n: only one counter"},
        {"rec-%x.ts", "has %x: only one counter"},
        {"rec-%ld.ts", "has %ld: only one counter"},
        {"rec-%.3d.ts", "has %.3d: only one counter"},
        {"rec-%1$d.ts", "has %1$d: only one counter"},
        {"rec-%*d.ts", "has %*d: only one counter"},
        {"rec-%", "rec-% has %: only one counter"},
        {"rec-%03", "rec-%03 has %03: only one counter"},
        {"%d-%d.ts", "%d-%d.ts has more than one counter"},
        {"%d-%s.ts", "has %s: only one counter"},
        {"%99d.ts", "the counter in %99d.ts is wider than 20"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(SegmentPattern::parse(c.pattern, error)) << c.pattern;
        // Looks for the text anywhere in the message, so a row may give just the part that
        // matters.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.pattern << ": " << error;
    }
}

}  // namespace
}  // namespace tsrec
