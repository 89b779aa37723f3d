// tsrec's reading of the device's stream, which is outside input: the stream
// checker and the segmenter (its PAT and PMT reading, keyframe search and
// cuts). The first two bytes choose the piece size the stream arrives in and
// the segment length; the rest is the stream. Whatever it holds:
//  - the checker counts the same whatever the pieces, and never more whole
//    packets than the bytes hold;
//  - the segmenter gives back every byte once, in order: the files end to
//    end, less the copies of tables it put in front, are the stream;
//  - those copies are whole packets, and no file is empty.
#include "output/segmenter.h"
#include "ts/packet.h"
#include "ts_checker.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "tsrec_stream_fuzzer: %s\n", what);
    std::abort();
}

class Files final : public tsrec::SegmentTarget {
public:
    bool write(const std::uint8_t *data, std::size_t size) override {
        if (size == 0) fail("an empty write");
        stream.insert(stream.end(), data, data + size);
        fileBytes += size;
        return true;
    }
    bool cut(const std::vector<std::uint8_t> &tables) override {
        if (fileBytes == 0) fail("a cut left an empty file");
        if (tables.size() % ts::kPacketSize != 0) fail("copies of tables that are not whole packets");
        for (std::size_t at = 0; at < tables.size(); at += ts::kPacketSize)
            if (tables[at] != ts::kSyncByte) fail("a copied table packet without its sync byte");
        fileBytes = tables.size();
        ++cuts;
        return true;
    }
    std::vector<std::uint8_t> stream;
    std::size_t fileBytes = 0;
    std::size_t cuts = 0;
};

bool sameCounts(const tsrec::StreamCounts &a, const tsrec::StreamCounts &b) {
    return a.packets == b.packets && a.syncLosses == b.syncLosses && a.skippedBytes == b.skippedBytes &&
           a.continuityErrors == b.continuityErrors && a.transportErrors == b.transportErrors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + std::size_t{data[0]} * 7;  // 1 to 1786 bytes
    const double seconds = 0.05 * (1 + data[1] % 64);        // 0.05 to 3.2 s
    const std::uint8_t *stream = data + 2;
    const std::size_t length = size - 2;

    tsrec::TsChecker whole;
    whole.feed(stream, length);
    whole.finish();
    tsrec::TsChecker pieces;
    tsrec::Segmenter segmenter(seconds);
    Files files;
    for (std::size_t at = 0; at < length; at += piece) {
        const std::size_t n = length - at < piece ? length - at : piece;
        pieces.feed(stream + at, n);
        if (!segmenter.feed(stream + at, n, files)) fail("the segmenter refused input");
    }
    pieces.finish();
    if (!segmenter.finish(files)) fail("the segmenter refused the end");

    if (!sameCounts(whole.counts(), pieces.counts())) fail("the checker's counts depend on the pieces");
    if (whole.counts().packets * ts::kPacketSize > length) fail("more packets counted than the bytes hold");
    if (files.stream.size() != length || !std::equal(files.stream.begin(), files.stream.end(), stream))
        fail("the segments are not the stream");
    if (files.cuts != segmenter.cuts()) fail("cuts miscounted");
    if (files.cuts > 0 && files.fileBytes == 0) fail("the last file is empty");
    return 0;
}
