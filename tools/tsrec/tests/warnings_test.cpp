#include "console/warnings.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

QueueCounts counts(std::uint64_t received, std::uint64_t dropped) {
    QueueCounts c;
    c.receivedBytes = received;
    c.droppedBytes = dropped;
    return c;
}

// Drops are said at once, then at most every 5 s while they go on; a quiet
// encoder is said once per silence.
TEST(RecordingWarnings, SaysALastingProblemOnceInAWhile) {
    RecordingWarnings warnings(5, "the network");
    std::vector<std::string> said;
    const auto at = [&](double t, std::uint64_t received, std::uint64_t dropped) {
        for (const std::string &w : warnings.check(t, counts(received, dropped))) said.push_back(w);
    };
    at(0.25, 100, 0);
    at(0.5, 200, 10);
    at(1.0, 300, 20);  // within 5 s of the last: not repeated
    at(5.5, 400, 30);
    at(6.0, 400, 30);
    at(10.9, 400, 30);  // 4.9 s without data
    at(11.0, 400, 30);  // 5 s
    at(20.0, 400, 30);  // still the same silence
    at(21.0, 500, 30);
    at(26.0, 500, 30);  // a new silence
    EXPECT_EQ(said, (std::vector<std::string>{
                        "the network is not keeping up: 10 bytes dropped so far",
                        "the network is not keeping up: 30 bytes dropped so far",
                        "no data from the encoder for 5 s",
                        "no data from the encoder for 5 s",
                    }));
}

// An output that falls more than a few seconds of the stream behind is
// said once, long before the queue is full, and again only after it caught up.
TEST(RecordingWarnings, SaysWhenTheOutputFallsBehind) {
    RecordingWarnings warnings(5, "the disk");
    std::vector<std::string> said;
    const auto at = [&](double t, std::uint64_t received, std::size_t queued) {
        QueueCounts c;
        c.receivedBytes = received;
        c.queuedBytes = queued;
        for (const std::string &w : warnings.check(t, c)) said.push_back(w);
    };
    // 1 MB/s arriving.
    at(2, 2000000, 1500000);    // 1.5 s behind
    at(10, 10000000, 2900000);  // 2.9 s
    at(11, 11000000, 4000000);  // 4 s: said
    at(12, 12000000, 6000000);  // still behind: not again
    at(13, 13000000, 500000);   // caught up
    at(20, 20000000, 3500000);  // behind again
    const std::string said1 =
        "warning: the disk is falling behind: 4.00 MB, about 4 s of the stream, wait to be "
        "written; nothing is lost until the queue is full";
    const std::string said2 =
        "warning: the disk is falling behind: 3.50 MB, about 3.5 s of the stream, wait to be "
        "written; nothing is lost until the queue is full";
    EXPECT_EQ(said, (std::vector<std::string>{said1, said2}));
}

TEST(DrainWarnings, SpeaksWhenTheOutputStallsOrCtrlCComesWhileDraining) {
    struct Case {
        const char *name;
        std::vector<std::tuple<double, std::uint64_t, std::uint64_t, bool>> checks;  // t, written, queued, Ctrl+C
        std::vector<std::string> said;
    };
    const std::string tail = " bytes) waiting; Ctrl+C again aborts, keeping what was written";
    const Case cases[] = {
        {"moving", {{1, 100, 5000, false}, {4, 200, 4000, false}, {8, 300, 3000, false}}, {}},
        {"stalled",
         {{1, 100, 5000, false}, {5.9, 100, 5000, false}, {6, 100, 5000, false}, {20, 100, 5000, false}},
         {"the output has taken nothing for 5 s: 5.0 kB (5000" + tail}},
        {"Ctrl+C",
         {{1, 100, 2000000, false}, {2, 200, 1500000, true}, {3, 300, 1000000, true}},
         {"still writing what is queued: 1.50 MB (1500000" + tail}},
        {"nothing left", {{10, 100, 0, false}, {11, 100, 0, true}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DrainWarnings warnings(5);
        std::vector<std::string> said;
        for (const auto &[t, written, queued, stop] : c.checks)
            if (auto w = warnings.check(t, written, queued, stop)) said.push_back(*w);
        EXPECT_EQ(said, c.said);
    }
    // After -t, with no Ctrl+C given yet, the first one is what aborts.
    DrainWarnings timed(5);
    EXPECT_FALSE(timed.check(1, 100, 5000, false, false));
    EXPECT_EQ(
        timed.check(6, 100, 5000, false, false),
        "the output has taken nothing for 5 s: 5.0 kB (5000 bytes) waiting; Ctrl+C twice aborts, keeping what was "
        "written");
}

}  // namespace
}  // namespace tsrec
