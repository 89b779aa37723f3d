/*
 * Pins the exact text the console formatters give for durations, byte counts, result codes and
 * names, mostly at the values where rounding or the choice of unit changes it.
 */
#include "console/format.h"

#include <gtest/gtest.h>

#include <utility>

namespace tsrec {
namespace {

TEST(Format, TimesAndSizes) {
    struct Elapsed {
        double seconds;
        const char *text;
    };
    // Part seconds are cut, not rounded (9.99 stays 0:09), hours appear only when there are some,
    // and a negative time shows as zero.
    for (const Elapsed &c : {Elapsed{0, "0:00"}, Elapsed{9.99, "0:09"}, Elapsed{65, "1:05"}, Elapsed{3599, "59:59"},
                             Elapsed{3723, "1:02:03"}, Elapsed{-1, "0:00"}})
        EXPECT_EQ(formatElapsed(c.seconds), c.text) << c.seconds;

    struct Bytes {
        std::uint64_t bytes;
        const char *text;
    };
    // Units step by 1000, and rounding comes before the choice of unit: 999950 would read 1000.0
    // kB, so it becomes 1.00 MB.
    for (const Bytes &c : {Bytes{0, "0 B"}, Bytes{999, "999 B"}, Bytes{1000, "1.0 kB"}, Bytes{65536, "65.5 kB"},
                           Bytes{999949, "999.9 kB"}, Bytes{999950, "1.00 MB"}, Bytes{1000000, "1.00 MB"},
                           Bytes{4410000, "4.41 MB"}, Bytes{999994999, "999.99 MB"}, Bytes{999995000, "1.00 GB"},
                           Bytes{1200000000, "1.20 GB"}, Bytes{2500000000000, "2.50 TB"}})
        EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;

    // Three decimals at most, without trailing zeros, yet 0.0001 must not collapse to 0 s.
    for (const auto &[seconds, text] :
         {std::pair{5.0, "5 s"}, std::pair{0.5, "0.5 s"}, std::pair{2.25, "2.25 s"}, std::pair{3.24198, "3.242 s"},
          std::pair{13.41149, "13.411 s"}, std::pair{1234567.0, "1234567 s"}, std::pair{0.0001, "0.0001 s"},
          std::pair{0.0, "0 s"}, std::pair{10.0, "10 s"}, std::pair{-0.0001, "-0.0001 s"}})
        EXPECT_EQ(formatSeconds(seconds), text) << seconds;
    // One decimal below ten, none from there on; 9.96 rounds up across that limit.
    for (const auto &[seconds, text] :
         {std::pair{1.02983, "1 s"}, std::pair{3.5, "3.5 s"}, std::pair{0.04, "0 s"}, std::pair{9.96, "10 s"},
          std::pair{12.4, "12 s"}, std::pair{86399.7, "86400 s"}, std::pair{1234567.0, "1234567 s"}})
        EXPECT_EQ(formatAboutSeconds(seconds), text) << seconds;
}

TEST(Format, ResultsAndNames) {
    // The negative value prints as its 32-bit two's complement pattern.
    EXPECT_EQ(hresultText(-2147221164), "0x80040154");
    EXPECT_EQ(hresultText(0), "0x00000000");
    EXPECT_EQ(hresultText(1), "0x00000001");
    EXPECT_EQ(shownName(""), "(no name)");
    EXPECT_EQ(shownName("Encoder 2"), "Encoder 2");
    // Control characters come out as visible escapes, so a name can't recolour the terminal or
    // break the line.
    EXPECT_EQ(shownName("Evil\x1b[31mRED\nline2"), R"(Evil\x1b[31mRED\nline2)");
}

}  // namespace
}  // namespace tsrec
