#include "output/segmenter.h"

#include "looped_sample.h"
#include "timestamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsrec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::loopedSample;
using ts::pid;

constexpr std::uint16_t kVideoPid = 0x100;  // the sample's, from its PMT

// The files a segmenter made, in memory.
class Files final : public SegmentTarget {
public:
    bool write(const std::uint8_t *data, std::size_t size) override {
        if (files.empty()) files.emplace_back();
        files.back().insert(files.back().end(), data, data + size);
        return true;
    }
    bool cut(const std::vector<std::uint8_t> &tables) override {
        files.emplace_back(tables);
        inserted.push_back(tables.size());
        return true;
    }
    // All files end to end, without the copies of tables put in front.
    Bytes stream() const {
        Bytes all;
        for (std::size_t i = 0; i < files.size(); ++i)
            all.insert(all.end(), files[i].begin() + static_cast<std::ptrdiff_t>(i == 0 ? 0 : inserted[i - 1]),
                       files[i].end());
        return all;
    }
    std::vector<Bytes> files;
    std::vector<std::size_t> inserted;  // per cut
};

bool randomAccess(const std::uint8_t *p) { return (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x40) != 0; }

Files segment(const Bytes &stream, double seconds, std::size_t piece) {
    Segmenter segmenter(seconds);
    Files files;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        EXPECT_TRUE(segmenter.feed(stream.data() + at, std::min(piece, stream.size() - at), files));
    EXPECT_TRUE(segmenter.finish(files));
    return files;
}

// The PTS of a file's first picture (for the first file) or of its
// keyframe (for the others).
std::uint64_t firstPts(const Bytes &file) {
    for (std::size_t at = 0; at + 188 <= file.size(); at += 188)
        if (pid(file.data() + at) == kVideoPid)
            if (const auto pts = ts::presentationTime(file.data() + at)) return *pts;
    ADD_FAILURE() << "a file without a picture";
    return 0;
}

// Every file after the first starts PAT, PMT, then a keyframe, right after
// any copies of the tables.
void expectCleanStarts(const Files &files) {
    for (std::size_t i = 1; i < files.files.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes &file = files.files[i];
        ASSERT_EQ(file.size() % 188, 0u);
        ASSERT_GE(file.size(), 3u * 188);
        EXPECT_EQ(pid(file.data()), 0);
        std::size_t at = 188;
        while (at < file.size() && pid(file.data() + at) == 0) at += 188;
        ASSERT_LT(at, file.size());
        EXPECT_EQ(pid(file.data() + at), 0x1000);  // the sample's PMT
        while (at < file.size() && pid(file.data() + at) == 0x1000) at += 188;
        ASSERT_LT(at, file.size());
        EXPECT_EQ(pid(file.data() + at), kVideoPid);
        EXPECT_TRUE(randomAccess(file.data() + at));
    }
}

// Cut k is the first keyframe at or after k times the length, counted from
// the first picture; keyframes come every 0.8-0.9 s, so no later than that.
// The files end to end are the stream, whatever pieces it arrives in.
TEST(Segmenter, CutsAtTheFirstKeyframeAfterEachMultipleOfTheLength) {
    const Bytes stream = loopedSample(20.5);
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{187}, std::size_t{188}, std::size_t{1316}, std::size_t{100000}, stream.size()}) {
        SCOPED_TRACE(piece);
        const Files files = segment(stream, 2, piece);
        EXPECT_EQ(files.stream(), stream);
        ASSERT_GE(files.files.size(), 10u);
        ASSERT_LE(files.files.size(), 11u);
        const std::uint64_t start = firstPts(files.files[0]);
        for (std::size_t k = 1; k < files.files.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(files.inserted[k - 1], 0u);  // the encoder's own PAT is in front of the keyframe
            const double at = static_cast<double>(firstPts(files.files[k]) - start) / ts::kTicksPerSecond;
            EXPECT_GE(at, 2.0 * static_cast<double>(k));
            EXPECT_LT(at, 2.0 * static_cast<double>(k) + 0.9);
        }
        expectCleanStarts(files);
    }
}

// `stream` played `factor` times slower on the video clock: each picture's
// PTS that much further from the first one's, modulo 2^33 as sent.
Bytes slowedDown(Bytes stream, std::uint64_t factor) {
    std::optional<std::uint64_t> first;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        std::uint8_t *p = stream.data() + at;
        ts::PacketError error = ts::PacketError::None;
        const ts::FieldOffsets fields = ts::locateFields(p, &error);
        if (pid(p) != kVideoPid || fields.pts == 0) continue;
        const std::uint64_t pts = ts::readTimestamp(p + fields.pts);
        if (!first) first = pts;
        const auto since = static_cast<std::uint64_t>(ts::wrapDiff(pts, *first, ts::kTimestampWrap));
        ts::writeTimestamp(p + fields.pts, *first + since * factor);
    }
    return stream;
}

// Segments longer than half the 33-bit clock (47,721 s), up to the longest
// --segment takes: a 20 s stream slowed down 10000 times plays 55 hours,
// past the wrap twice, its pictures 400 s apart.
TEST(Segmenter, CutsSegmentsOfAnyLengthAcrossTheClocksWrap) {
    const Bytes fast = loopedSample(20.5);
    const Bytes slow = slowedDown(fast, 10000);
    struct Case {
        const char *name;
        std::uint64_t factor;
        double seconds;
        std::size_t files;
    };
    const Case cases[] = {
        {"a day of a 55-hour stream", 10000, 86400, 3},
        {"47,722 s, just past half the clock", 10000, 47722, 5},
        {"the longest, of a 20 s stream", 1, 10000000, 1},
        {"a day, of a 20 s stream", 1, 86400, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes &stream = c.factor == 1 ? fast : slow;
        const Files files = segment(stream, c.seconds, 1316);
        EXPECT_EQ(files.stream(), stream);
        ASSERT_EQ(files.files.size(), c.files);
        // Where a file starts in the stream, the unslowed one tells its time.
        const std::uint64_t start = firstPts(fast);
        std::size_t offset = 0;
        for (std::size_t k = 1; k < files.files.size(); ++k) {
            SCOPED_TRACE(k);
            offset += files.files[k - 1].size() - (k == 1 ? 0 : files.inserted[k - 2]);
            const Bytes rest(fast.begin() + static_cast<std::ptrdiff_t>(offset), fast.end());
            const double at =
                static_cast<double>((firstPts(rest) - start) * c.factor) / static_cast<double>(ts::kTicksPerSecond);
            EXPECT_GE(at, c.seconds * static_cast<double>(k));
            EXPECT_LT(at, c.seconds * static_cast<double>(k) + 9000);  // a GOP of the slowed stream
        }
        expectCleanStarts(files);
    }
}

// What a segmenter tells at each cut, beside the files.
class Timed final : public SegmentTarget {
public:
    explicit Timed(const Segmenter &segmenter) : segmenter_(segmenter) {}
    bool write(const std::uint8_t *data, std::size_t size) override { return files.write(data, size); }
    bool cut(const std::vector<std::uint8_t> &tables) override {
        seconds.push_back(segmenter_.fileSeconds());
        jumps.push_back(segmenter_.cutIsJump());
        keyframes.push_back(segmenter_.cutAtKeyframe());
        return files.cut(tables);
    }
    Files files;
    std::vector<double> seconds;  // of each file ended by a cut
    std::vector<bool> jumps;      // per cut
    std::vector<bool> keyframes;  // per cut: the new file starts with one

private:
    const Segmenter &segmenter_;
};

// How long each file plays: from keyframe to keyframe, and the last one to
// the end of its last picture.
TEST(Segmenter, TellsHowLongEachFilePlays) {
    const Bytes stream = loopedSample(9);
    Segmenter segmenter(2);
    Timed timed(segmenter);
    ASSERT_TRUE(segmenter.feed(stream.data(), stream.size(), timed));
    ASSERT_TRUE(segmenter.finish(timed));
    ASSERT_GE(timed.files.files.size(), 4u);
    double total = 0;
    for (std::size_t k = 0; k < timed.seconds.size(); ++k) {
        const double between =
            static_cast<double>(firstPts(timed.files.files[k + 1]) - firstPts(timed.files.files[k])) /
            ts::kTicksPerSecond;
        EXPECT_DOUBLE_EQ(timed.seconds[k], between);
        total += between;
    }
    // The last file: its pictures and one frame (25 fps), less what came
    // before the recording's first picture.
    total += segmenter.fileSeconds();
    EXPECT_GT(total, 8.5);
    EXPECT_LE(total, 9.1);
}

// Where each file after the first starts in the stream, copies left out.
std::vector<std::size_t> cutOffsets(const Files &files) {
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (std::size_t k = 1; k < files.files.size(); ++k) {
        offset += files.files[k - 1].size() - (k == 1 ? 0 : files.inserted[k - 2]);
        offsets.push_back(offset);
    }
    return offsets;
}

// A jump of the stream's time (+46.8 s) ends the file there, so none spans
// it and each file's length is that of its own pictures; the cut is told
// as a jump's. For HLS (cutAnywhere) the new file begins with the first
// picture after the jump, keyframe or not; for plain files with the next
// keyframe. A jump back is one as well.
TEST(Segmenter, ATimestampJumpEndsTheFileThere) {
    const Bytes sample = loopedSample(9);
    struct Case {
        const char *name;
        double jump;
        bool atKeyframe;
        bool anywhere;
    };
    const Case cases[] = {
        {"mid-GOP, HLS", 46.8, false, true},      {"at a keyframe, HLS", 46.8, true, true},
        {"mid-GOP, files", 46.8, false, false},   {"at a keyframe, files", 46.8, true, false},
        {"back, mid-GOP, HLS", -30, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t at = 0;
        const Bytes stream = test::withTimeJump(sample, 4.1, c.jump, c.atKeyframe, &at);
        Segmenter segmenter(2);
        if (c.anywhere) segmenter.cutAnywhere();
        Timed timed(segmenter);
        for (std::size_t offset = 0; offset < stream.size(); offset += 1316)
            ASSERT_TRUE(
                segmenter.feed(stream.data() + offset, std::min<std::size_t>(1316, stream.size() - offset), timed));
        ASSERT_TRUE(segmenter.finish(timed));
        EXPECT_EQ(timed.files.stream(), stream);
        ASSERT_EQ(std::count(timed.jumps.begin(), timed.jumps.end(), true), 1);
        const auto jumpCut =
            static_cast<std::size_t>(std::find(timed.jumps.begin(), timed.jumps.end(), true) - timed.jumps.begin());
        // Past the encoder's PAT and PMT, where it sent them in front.
        std::size_t starts = cutOffsets(timed.files)[jumpCut];
        while (starts < stream.size() && (pid(stream.data() + starts) == 0 || pid(stream.data() + starts) == 0x1000))
            starts += 188;
        if (c.anywhere || c.atKeyframe) {
            EXPECT_EQ(starts, at * 188);
        } else {
            EXPECT_GT(starts, at * 188);
            EXPECT_TRUE(randomAccess(stream.data() + starts));
        }
        // No file spans the jump: all of them together last the 9 s played.
        double total = segmenter.fileSeconds();
        for (const double seconds : timed.seconds) {
            EXPECT_LT(seconds, 4);
            total += seconds;
        }
        EXPECT_NEAR(total, 9, c.anywhere ? 0.1 : 0.9);  // plain files leave the pictures up to the keyframe out
        EXPECT_EQ(segmenter.forcedCuts(), c.anywhere ? 1u : 0u);
    }
}

// A limit (a playlist's target duration) cuts a file that would outgrow it
// at the picture that would carry it past, keyframe or not; the lengths
// tile the stream's time. Keyframes every 0.8 s against a limit of 0.6 s.
// Without a limit, the longest file the cuts can make is the length plus
// the longest keyframe interval seen, less a frame.
TEST(Segmenter, ALimitCutsAFileThatWouldOutgrowIt) {
    const Bytes stream = loopedSample(9);
    {
        Segmenter segmenter(2);
        Files files;
        ASSERT_TRUE(segmenter.feed(stream.data(), stream.size(), files));
        EXPECT_NEAR(segmenter.longestFileSeconds(), 2 + 0.8 - 0.04, 1e-9);
        EXPECT_EQ(segmenter.forcedCuts(), 0u);
    }
    Segmenter segmenter(0.5);
    segmenter.cutAnywhere();
    segmenter.limit(0.6);
    Timed timed(segmenter);
    ASSERT_TRUE(segmenter.feed(stream.data(), stream.size(), timed));
    ASSERT_TRUE(segmenter.finish(timed));
    EXPECT_EQ(timed.files.stream(), stream);
    EXPECT_GT(segmenter.forcedCuts(), 5u);
    double total = segmenter.fileSeconds();
    for (const double seconds : timed.seconds) {
        EXPECT_LE(seconds, 0.6 + 1e-9);
        EXPECT_GT(seconds, 0);
        total += seconds;
    }
    EXPECT_NEAR(total, 9, 0.1);
    EXPECT_EQ(std::count(timed.jumps.begin(), timed.jumps.end(), true), 0);
    // Each cut tells whether its file starts with a keyframe, as it does.
    const std::vector<std::size_t> offsets = cutOffsets(timed.files);
    ASSERT_EQ(offsets.size(), timed.keyframes.size());
    std::size_t away = 0;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        SCOPED_TRACE(k);
        std::size_t at = offsets[k];
        while (at < stream.size() && (pid(stream.data() + at) == 0 || pid(stream.data() + at) == 0x1000)) at += 188;
        while (at < stream.size() && pid(stream.data() + at) != kVideoPid) at += 188;  // audio before the picture
        ASSERT_LT(at, stream.size());
        EXPECT_EQ(randomAccess(stream.data() + at), static_cast<bool>(timed.keyframes[k]));
        away += timed.keyframes[k] ? 0 : 1;
    }
    EXPECT_GT(away, 0u);
}

// An encoder that sends its tables on a period of its own: PAT and PMT
// stand in front of one keyframe in three, and mid-GOP for the others.
// Every file still starts PAT, PMT, keyframe: where something else came
// after the latest PAT, the bytes up to the keyframe stay in the old file
// and the new one gets copies.
TEST(Segmenter, StartsEachFileWithTheTablesWhateverTheirRhythm) {
    const Bytes sample = loopedSample(20.5);
    Bytes stream;
    Bytes moved;  // the tables taken from in front of a keyframe
    std::size_t keyframes = 0, wait = 0;
    for (std::size_t at = 0; at < sample.size(); at += 188) {
        const std::uint8_t *p = sample.data() + at;
        const bool table = pid(p) == 0 || pid(p) == 0x1000;
        if (table && keyframes % 3 != 0) {
            moved.insert(moved.end(), p, p + 188);
            continue;
        }
        stream.insert(stream.end(), p, p + 188);
        if (pid(p) == kVideoPid && randomAccess(p)) {
            ++keyframes;
            wait = 5;
        } else if (wait > 0 && --wait == 0) {
            stream.insert(stream.end(), moved.begin(), moved.end());  // five packets after the keyframe
            moved.clear();
        }
    }
    for (std::size_t piece : {std::size_t{188}, std::size_t{1316}, stream.size()}) {
        SCOPED_TRACE(piece);
        Segmenter segmenter(2);
        Files files;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            ASSERT_TRUE(segmenter.feed(stream.data() + at, std::min(piece, stream.size() - at), files));
        ASSERT_TRUE(segmenter.finish(files));
        ASSERT_GE(files.files.size(), 10u);
        EXPECT_EQ(files.stream(), stream);
        expectCleanStarts(files);
        std::size_t copied = 0;
        for (const std::size_t n : files.inserted) copied += n > 0 ? 1 : 0;
        EXPECT_EQ(segmenter.insertedTables(), copied);
        EXPECT_GT(copied, 0u);
        EXPECT_LT(copied, files.inserted.size());  // the cuts where the encoder's tables stand in front keep them
    }
}

// An encoder that sends its tables only at the start: each new file gets
// copies of the latest PAT and PMT, and those copies are all that differs
// from the stream.
TEST(Segmenter, PutsCopiesOfTheTablesWhereTheEncoderSentNone) {
    const Bytes stream = test::withTheFirstPatOnly(loopedSample(7));
    Segmenter segmenter(2);
    Files files;
    ASSERT_TRUE(segmenter.feed(stream.data(), stream.size(), files));
    ASSERT_TRUE(segmenter.finish(files));
    ASSERT_GE(files.files.size(), 3u);
    EXPECT_EQ(segmenter.insertedTables(), files.files.size() - 1);
    EXPECT_EQ(files.stream(), stream);
    for (std::size_t i = 1; i < files.files.size(); ++i) {
        const Bytes &file = files.files[i];
        ASSERT_GE(files.inserted[i - 1], 2u * 188);
        EXPECT_EQ(pid(file.data()), 0);
        EXPECT_EQ(pid(file.data() + files.inserted[i - 1]), kVideoPid);  // the keyframe right after the copies
        EXPECT_TRUE(randomAccess(file.data() + files.inserted[i - 1]));
    }
}

// Streams it can't cut come out whole, byte for byte, in one file.
TEST(Segmenter, AStreamWithoutUsableTablesOrKeyframesIsOneFile) {
    const Bytes good = loopedSample(5);
    struct Case {
        const char *name;
        Bytes stream;
    };
    Bytes noPmt = good;  // PMT packets emptied to null packets
    for (std::size_t at = 0; at < noPmt.size(); at += 188) {
        if (pid(noPmt.data() + at) == 0x1000) {
            noPmt[at + 1] = 0x1F;
            noPmt[at + 2] = 0xFF;
        }
    }
    Bytes badCrc = good;  // every PAT's CRC wrong
    for (std::size_t at = 0; at < badCrc.size(); at += 188)
        if (pid(badCrc.data() + at) == 0) badCrc[at + 20] ^= 0xFF;
    Bytes noSync = good;  // every sync byte gone
    for (std::size_t at = 0; at < noSync.size(); at += 188) noSync[at] = 0x46;
    const Case cases[] = {{"no PMT", noPmt}, {"PAT CRC wrong", badCrc}, {"no sync", noSync}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Files files = segment(c.stream, 1, 1000);
        EXPECT_EQ(files.files.size(), 1u);
        EXPECT_EQ(files.stream(), c.stream);
    }
}

// When the target refuses, nothing more reaches it.
TEST(Segmenter, StopsAtTheFirstRefusal) {
    class Refusing final : public SegmentTarget {
    public:
        bool write(const std::uint8_t *, std::size_t) override { return ++writes < 3; }
        bool cut(const std::vector<std::uint8_t> &) override { return true; }
        int writes = 0;
    } target;
    const Bytes stream = loopedSample(1);
    Segmenter segmenter(1);
    bool fed = true;
    for (std::size_t at = 0; at < stream.size() && fed; at += 188)
        fed = segmenter.feed(stream.data() + at, 188, target);
    EXPECT_FALSE(fed);
    EXPECT_FALSE(segmenter.feed(stream.data(), 188, target));
    EXPECT_FALSE(segmenter.finish(target));
    EXPECT_EQ(target.writes, 3);
}

}  // namespace
}  // namespace tsrec
