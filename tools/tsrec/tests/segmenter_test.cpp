#include "output/segmenter.h"

#include "device_stream.h"
#include "ts/timestamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tsrec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ts::pid;
using test::deviceStream;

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

// Every file after the first starts with PAT, then a PMT before the first
// video packet, which is a random-access point; the files end to end are
// the stream. The same whatever pieces the stream arrives in.
TEST(Segmenter, CutsBeforeThePatInFrontOfAKeyframeAndKeepsEveryByte) {
    const Bytes stream = deviceStream(10.5);
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{187}, std::size_t{188}, std::size_t{1316}, std::size_t{100000}, stream.size()}) {
        SCOPED_TRACE(piece);
        const Files files = segment(stream, 2, piece);
        EXPECT_EQ(files.stream(), stream);
        // Keyframes come every 0.8-0.9 s: cuts at 2.4-2.7 s.
        EXPECT_GE(files.files.size(), 4u);
        EXPECT_LE(files.files.size(), 5u);
        for (std::size_t i = 0; i < files.files.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes &file = files.files[i];
            ASSERT_EQ(file.size() % 188, 0u);
            ASSERT_FALSE(file.empty());
            if (i > 0) {
                EXPECT_EQ(files.inserted[i - 1], 0u);  // the encoder's own PAT is there
                EXPECT_EQ(pid(file.data()), 0);
            }
            const std::uint8_t *video = nullptr;
            for (std::size_t at = 0; at < file.size() && video == nullptr; at += 188)
                if (pid(file.data() + at) == kVideoPid) video = file.data() + at;
            ASSERT_NE(video, nullptr);
            if (i > 0) {
                EXPECT_TRUE(randomAccess(video));
            }
        }
    }
}

// An encoder that sends its tables only at the start: each new file gets
// copies of the latest PAT and PMT, and those copies are all that differs
// from the stream.
TEST(Segmenter, PutsCopiesOfTheTablesWhereTheEncoderSentNone) {
    const Bytes looped = deviceStream(7);
    Bytes stream;
    bool firstPat = true;
    for (std::size_t at = 0; at < looped.size(); at += 188) {
        if (pid(looped.data() + at) == 0 && !firstPat) continue;
        if (pid(looped.data() + at) == 0) firstPat = false;
        stream.insert(stream.end(), looped.begin() + static_cast<std::ptrdiff_t>(at),
                      looped.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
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
    const Bytes good = deviceStream(5);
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
    const Bytes stream = deviceStream(1);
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
