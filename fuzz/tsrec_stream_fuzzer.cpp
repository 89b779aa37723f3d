// tsrec's reading of the device's stream, which is outside input: the stream
// checker and the segmenter (its PAT and PMT reading, keyframe search and
// cuts). The first two bytes choose the piece size the stream arrives in and
// the segment length; the rest is the stream. Whatever it holds:
//  - the checker counts the same whatever the pieces, and never more whole
//    packets than the bytes hold;
//  - the segmenter gives back every byte once, in order: the files end to
//    end, less the copies of tables it put in front, are the stream;
//  - those copies are whole packets, and no file is empty;
//  - the UDP pacer's schedule, with arrival times the input's own bytes
//    choose (gaps, stalls, bursts), sends every byte once and in order, in
//    whole datagrams; holds no more than its bound; and sends each datagram
//    within a bounded time of its arrival, whatever the PCRs do (backwards,
//    hours ahead, repeated, on several PIDs, stopped, out of sync).
#include "output/segmenter.h"
#include "output/udp_pacer.h"
#include "pacer_replay.h"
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

// The schedule over the stream in pieces of `piece` bytes, arriving at times
// the first byte of each piece sets: 0 to 15 ms apart, or a stall of up to
// 2.5 s.
void checkPacer(const std::uint8_t *stream, std::size_t length, std::size_t piece, std::uint8_t shape) {
    using Time = tsrec::UdpPacer::Time;
    constexpr Time kMs = 1'000'000;
    tsrec::UdpPacer::Settings settings;
    settings.datagramBytes = ts::kPacketSize * (1 + shape % 7);
    settings.delay = (shape / 7 % 4) * 20 * kMs;
    settings.maxHeldBytes = 64 * 1024;
    std::vector<tsrec::test::Piece> pieces;
    Time at = 0;
    for (std::size_t i = 0; i < length; i += piece) {
        const std::size_t n = std::min(piece, length - i);
        const std::uint8_t b = stream[i];
        at += b < 240 ? (b % 16) * kMs : (b - 239) * 150 * kMs;
        pieces.push_back({std::vector<std::uint8_t>(stream + i, stream + i + n), at});
    }
    tsrec::UdpPacer pacer(settings);
    std::vector<std::uint8_t> out;
    const std::vector<tsrec::test::Sent> sent = tsrec::test::replay(pacer, pieces, &out);
    if (out.size() != length || !std::equal(out.begin(), out.end(), stream)) fail("the pacer lost or reordered bytes");
    if (pacer.heldBytes() != 0 || pacer.nextDue()) fail("the pacer holds bytes after the end");
    if (pacer.counts().peakHeldBytes > settings.maxHeldBytes + piece + settings.datagramBytes)
        fail("the pacer held more than its bound");
    // Each datagram went within a bounded time of its last byte's arrival:
    // waiting for its PCR holds it at most about a second plus the delay,
    // and the PCR that times it may come that much later again.
    std::size_t p = 0;
    std::uint64_t pieceEnd = pieces.empty() ? 0 : pieces[0].bytes.size();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const tsrec::test::Sent &s = sent[i];
        if (s.size != settings.datagramBytes && i + 1 != sent.size()) fail("a datagram short of its size mid-stream");
        while (pieceEnd < s.position + s.size) pieceEnd += pieces[++p].bytes.size();
        if (s.at - pieces[p].arrived > 2 * settings.delay + 5000 * kMs) fail("the pacer held a datagram too long");
    }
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
    checkPacer(stream, length, piece, data[1]);
    return 0;
}
