/*
 * Fills Summary records by hand and compares the text formatSummary() makes of them, as a whole
 * and, for the note on tsrec's own gaps, by the one line that changes.
 */
#include "console/summary.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

TEST(Summary, SummaryOfACleanRecording) {
    Summary s;
    s.destination = "capture.ts";
    s.seconds = 10.02;
    // 6288200 * 8 / 10.02 gives 5.02 Mbit/s; dividing by the rounded 10.0 s that is printed would
    // give 5.03. Megabytes are decimal, hence 6.29.
    s.writtenBytes = 6288200;
    s.packets = 33448;
    EXPECT_EQ(formatSummary(s),
              "recorded 10.0 s to capture.ts\n"
              "  written:        6288200 bytes (6.29 MB), 5.02 Mbit/s on average\n"
              "  TS packets:     33448\n"
              "  stream errors:  0\n");
}

TEST(Summary, SummaryNamesEachKindOfErrorAndLoss) {
    Summary s;
    s.destination = "c.ts";
    s.seconds = 2;
    s.writtenBytes = 1000000;
    s.packets = 5319;
    // The three kinds add up to the printed total, 1 + 12 + 3 = 16; dropped and unwritten bytes
    // have lines of their own and stay out of it.
    s.syncLosses = 1;
    s.continuityErrors = 12;
    s.transportErrors = 3;
    s.droppedBytes = 131072;
    s.droppedBatches = 1;
    s.unwrittenBytes = 4096;
    EXPECT_EQ(formatSummary(s),
              "recorded 2.0 s to c.ts\n"
              "  written:        1000000 bytes (1.00 MB), 4.00 Mbit/s on average\n"
              "  TS packets:     5319\n"
              "  stream errors:  16 (sync losses 1, continuity errors 12, transport error flags 3)\n"
              "  dropped:        131072 bytes in 1 batch, the disk did not keep up\n"
              "  not written:    4096 bytes after the write error\n");
    // Gaps of tsrec's own drops are said beside them, not as stream errors.
    s.ownGaps = 2;
    EXPECT_NE(formatSummary(s).find("  dropped:        131072 bytes in 1 batch, the disk did not keep up; the 2 "
                                    "continuity gaps that left are not among the stream errors\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tsrec
