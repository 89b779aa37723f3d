/*
 * Checks the recording's status text, the rate meter and the way the line is drawn. Time, byte
 * totals and console width are passed in as plain numbers, so no test waits on a clock or needs a
 * terminal. The drawing tests build what they expect from formatProgress, so a change of wording
 * shows up only in the two tests that spell the text out.
 */
#include "console/progress.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

TEST(Progress, LineShowsEveryFigure) {
    EXPECT_EQ(formatProgress({7.2, 4410000, 5.031, 23456, 0}),
              "recording 0:07  4.41 MB  5.03 Mbit/s  23456 TS packets  0 stream errors");
    // Units are decimal and start at 1000, so 999 stays in bytes, and a count of one takes the
    // singular "error".
    EXPECT_EQ(formatProgress({61, 999, 0, 5, 1}), "recording 1:01  999 B  0.00 Mbit/s  5 TS packets  1 stream error");
}

TEST(Progress, LineFitsTheWidthGivenLeavingOutTheLeastTellingFirst) {
    const Snapshot snapshot{65, 917300, 1.56, 4879, 2};
    struct Case {
        std::size_t width;
        const char *text;
    };
    // Width 0 means no limit. The full text is 71 characters, so 69 forces the short wording (61);
    // 49 then drops "recording" and the packets, 30 the rate and 20 the errors. At 2 even the time
    // is cut off.
    for (const Case &c : {Case{0, "recording 1:05  917.3 kB  1.56 Mbit/s  4879 TS packets  2 stream errors"},
                          Case{80, "recording 1:05  917.3 kB  1.56 Mbit/s  4879 TS packets  2 stream errors"},
                          Case{69, "recording 1:05  917.3 kB  1.56 Mbit/s  4879 packets  2 errors"},
                          Case{49, "1:05  917.3 kB  1.56 Mbit/s  2 errors"}, Case{30, "1:05  917.3 kB  2 errors"},
                          Case{20, "1:05  917.3 kB"}, Case{10, "1:05"}, Case{2, "1:"}}) {
        const std::string text = formatProgress(snapshot, c.width);
        EXPECT_EQ(text, c.text) << c.width;
        if (c.width > 0) {
            EXPECT_LE(text.size(), c.width);
        }
    }
}

TEST(Progress, ANarrowConsoleNeverGetsALineAsWideAsItself) {
    ProgressLine line(true);
    // Drawn wide first, then the console is made narrower: the padding
    // shrinks with it, or the line would wrap and scroll at every redraw.
    const std::string wide = line.update({1, 123456789, 5, 100000, 0}, 120);
    EXPECT_EQ(wide, "\r" + formatProgress({1, 123456789, 5, 100000, 0}));
    for (double t = 2; t < 5; ++t) {
        // The 1 is the carriage return, which takes no column; 49 leaves the last of the 50
        // columns free.
        const std::string narrow = line.update({t, 123456789, 5, 100000, 0}, 50);
        EXPECT_LE(narrow.size(), 1u + 49u) << narrow;
        EXPECT_EQ(narrow.find('\n'), std::string::npos);
    }
    EXPECT_EQ(line.clear(), "\r" + std::string(49, ' ') + "\r");
}

TEST(Progress, RateFollowsTheRecentWindowOnly) {
    RateMeter meter(2.0);
    EXPECT_EQ(meter.mbitPerSecond(), 0.0);
    meter.add(0, 0);
    meter.add(1, 1000000);  // 8 Mbit/s
    EXPECT_DOUBLE_EQ(meter.mbitPerSecond(), 8.0);
    meter.add(2, 2000000);
    meter.add(3, 2250000);  // slowed to 2 Mbit/s
    meter.add(4, 2500000);
    // Only the last two seconds count: 500000 bytes in 2 s is 2 Mbit/s, where the whole run would
    // average 5.
    EXPECT_DOUBLE_EQ(meter.mbitPerSecond(), 2.0);
}

TEST(Progress, RedrawsInPlaceOnAConsole) {
    ProgressLine line(true);
    const std::string first = line.update({1, 123456789, 5, 100000, 0});
    EXPECT_EQ(first, "\r" + formatProgress({1, 123456789, 5, 100000, 0}));
    // A shorter line blanks out what the longer one left.
    const std::string shorter = formatProgress({2, 5, 5, 1, 0});
    const std::string second = line.update({2, 5, 5, 1, 0});
    EXPECT_EQ(second, "\r" + shorter + std::string(first.size() - 1 - shorter.size(), ' '));
    // The blanks are still there on the third draw, although the line before it was already short.
    EXPECT_EQ(line.update({3, 5, 5, 2, 0}),
              "\r" + formatProgress({3, 5, 5, 2, 0}) + std::string(first.size() - 1 - shorter.size(), ' '));
    EXPECT_EQ(line.clear(), "\r" + std::string(first.size() - 1, ' ') + "\r");
    // Once cleared, nothing is left to blank out.
    EXPECT_EQ(line.clear(), "");
}

TEST(Progress, PrintsPlainLinesEveryFewSecondsWhenNotAConsole) {
    ProgressLine line(false, 5.0);
    std::string printed;
    // Steps of 0.25 are exact in binary, so t hits 5, 10 and 15 exactly; the updates between them
    // return nothing.
    for (double t = 0.25; t <= 16; t += 0.25) printed += line.update({t, 0, 0, 0, 0});
    EXPECT_EQ(printed, formatProgress({5, 0, 0, 0, 0}) + "\n" + formatProgress({10, 0, 0, 0, 0}) + "\n" +
                           formatProgress({15, 0, 0, 0, 0}) + "\n");
    EXPECT_EQ(line.clear(), "");
}

}  // namespace
}  // namespace tsrec
