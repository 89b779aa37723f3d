// tsrec's reading of the device's stream, which is outside input: the stream
// checker and the segmenter (its PAT and PMT reading, keyframe search and
// cuts). The first two bytes choose the piece size the stream arrives in and
// the segment length; the rest is the stream. Whatever it holds:
//  - the checker counts the same whatever the pieces, and never more whole
//    packets than the bytes hold;
//  - the segmenter gives back every byte once, in order: the files end to
//    end, less the copies of tables it put in front, are the stream;
//  - those copies are whole packets, and no file is empty;
//  - a stream that starts "TSRG" is a script instead: each byte after that
//    is a packet (PAT, PMT, a keyframe, another picture, audio, a null
//    packet) of a stream made here, so the segmenter meets real tables on
//    every rhythm: on a period, missing, mid-GOP, in front of keyframes or
//    not; then every file after the first starts PAT, PMT, keyframe, and
//    each cut is at or after a multiple of the length;
//  - the UDP pacer's schedule, with arrival times the input's own bytes
//    choose (gaps, stalls, bursts), sends every byte once and in order, in
//    whole datagrams; holds no more than its bound; and sends each datagram
//    within a bounded time of its arrival, whatever the PCRs do (backwards,
//    hours ahead, repeated, on several PIDs, stopped, out of sync).
#include "output/segmenter.h"
#include "output/udp_pacer.h"
#include "pacer_replay.h"
#include "packet.h"
#include "sections.h"
#include "timestamps.h"
#include "ts_checker.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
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

// The scripted stream: one program, PMT on 0x1000, H.264 on 0x100, audio
// on 0x101. Byte b of the script: b % 8 chooses the packet, b / 8 the
// steps of 40 ms a picture moves the clock on (0 to 31).
constexpr std::uint16_t kPmtPid = 0x1000, kVideoPid = 0x100, kAudioPid = 0x101;
constexpr std::uint8_t kScriptMagic[4] = {'T', 'S', 'R', 'G'};

class Script {
public:
    std::vector<std::uint8_t> make(const std::uint8_t *script, std::size_t size) {
        // The first byte puts the clock near the 33-bit wrap or not.
        if (size > 0)
            pts_ = script[0] < 128 ? 900000 : ts::kTimestampWrap - 90000 * static_cast<std::uint64_t>(script[0] % 16);
        for (std::size_t i = 1; i < size; ++i) {
            const std::uint8_t b = script[i];
            switch (b % 8) {
                case 0: table(ts::kPatPid, patSection()); break;
                case 1: table(kPmtPid, pmtSection()); break;
                case 2:
                    table(ts::kPatPid, patSection());
                    table(kPmtPid, pmtSection());
                    break;
                case 3: picture(true, b / 8); break;
                case 4: picture(false, b / 8); break;
                case 5: packet(kVideoPid, false, {}); break;
                case 6: packet(kAudioPid, false, {}); break;
                default: packet(ts::kNullPid, false, {}); break;
            }
        }
        return std::move(out_);
    }

private:
    static std::vector<std::uint8_t> section(std::vector<std::uint8_t> body) {
        const std::uint32_t crc = ts::crc32(body.data(), body.size());
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(crc >> shift));
        return body;
    }
    static std::vector<std::uint8_t> patSection() {
        return section(
            {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0 | (kPmtPid >> 8), kPmtPid & 0xFF});
    }
    static std::vector<std::uint8_t> pmtSection() {
        return section({0x02,
                        0xB0,
                        23,
                        0x00,
                        0x01,
                        0xC1,
                        0x00,
                        0x00,
                        0xE0 | (kVideoPid >> 8),
                        kVideoPid & 0xFF,
                        0xF0,
                        0x00,
                        0x1B,
                        0xE0 | (kVideoPid >> 8),
                        kVideoPid & 0xFF,
                        0xF0,
                        0x00,
                        0x0F,
                        0xE0 | (kAudioPid >> 8),
                        kAudioPid & 0xFF,
                        0xF0,
                        0x00});
    }
    void table(std::uint16_t pid, const std::vector<std::uint8_t> &sectionBytes) {
        std::vector<std::uint8_t> payload{0x00};  // pointer field
        payload.insert(payload.end(), sectionBytes.begin(), sectionBytes.end());
        packet(pid, false, payload, true);
    }
    void picture(bool key, unsigned steps) {
        pts_ = (pts_ + 3600 * std::uint64_t{steps}) % ts::kTimestampWrap;
        std::vector<std::uint8_t> pes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05};
        pes.resize(pes.size() + 5);
        std::uint8_t *field = pes.data() + 9;
        field[0] = 0x21;
        field[2] = field[4] = 0x01;
        ts::writeTimestamp(field, pts_);
        packet(kVideoPid, key, pes, true);
    }
    // One packet; the rest of the payload is stuffing in the adaptation field.
    void packet(std::uint16_t pid, bool randomAccess, const std::vector<std::uint8_t> &payload, bool start = false) {
        std::uint8_t p[ts::kPacketSize];
        std::memset(p, 0xFF, sizeof p);
        p[0] = ts::kSyncByte;
        p[1] = static_cast<std::uint8_t>((start ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<std::uint8_t>(pid);
        p[3] = static_cast<std::uint8_t>(0x30 | (counters_[pid % 16]++ & 0x0F));
        const std::size_t room = ts::kPacketSize - 4 - payload.size();  // at least 2: no payload is that long
        p[4] = static_cast<std::uint8_t>(room - 1);
        p[5] = randomAccess ? 0x40 : 0x00;
        if (!payload.empty()) std::memcpy(p + 4 + room, payload.data(), payload.size());
        out_.insert(out_.end(), p, p + ts::kPacketSize);
    }

    std::uint64_t pts_ = 0;
    std::uint8_t counters_[16] = {};
    std::vector<std::uint8_t> out_;
};

// The first video packet of a file after the tables at its start: must be
// the keyframe, after a PAT and a PMT.
void checkStart(const std::uint8_t *file, std::size_t size) {
    bool pat = false, pmt = false;
    for (std::size_t at = 0; at + ts::kPacketSize <= size; at += ts::kPacketSize) {
        const std::uint16_t pid = ts::pid(file + at);
        if (pid == ts::kPatPid) {
            pat = true;
        } else if (pid == kPmtPid) {
            if (!pat) fail("a file starts with a PMT before its PAT");
            pmt = true;
        } else {
            if (!pat || !pmt) fail("a file does not start with PAT and PMT");
            if (pid != kVideoPid || !ts::randomAccess(file + at))
                fail("a file's tables are not followed by its keyframe");
            return;
        }
    }
    fail("a file without a keyframe");
}

// Segments a scripted stream and checks what each file starts with, that
// the files less their copies of tables are the stream, and that cut k is
// k lengths or more after the first picture.
void checkScript(const std::uint8_t *script, std::size_t size, std::size_t piece, double seconds) {
    const std::vector<std::uint8_t> stream = Script().make(script, size);
    class Kept final : public tsrec::SegmentTarget {
    public:
        bool write(const std::uint8_t *data, std::size_t n) override {
            files.back().insert(files.back().end(), data, data + n);
            return true;
        }
        bool cut(const std::vector<std::uint8_t> &tables) override {
            files.push_back(tables);
            copies.push_back(tables.size());
            return true;
        }
        std::vector<std::vector<std::uint8_t>> files{1};
        std::vector<std::size_t> copies{0};
    } kept;
    tsrec::Segmenter segmenter(seconds);
    for (std::size_t at = 0; at < stream.size(); at += piece)
        if (!segmenter.feed(stream.data() + at, std::min(piece, stream.size() - at), kept))
            fail("the segmenter refused a scripted stream");
    if (!segmenter.finish(kept)) fail("the segmenter refused a scripted stream's end");

    // A jump of more than a second between two pictures (or back) may start
    // the stream's time afresh: whether it does depends on the frame rate
    // the segmenter has seen (its unit tests pin that rule). Past the first
    // such step the cuts keep no rhythm this model can check.
    std::optional<std::uint64_t> start, lastPicture;
    bool jumped = false;
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < kept.files.size(); ++i) {
        const std::vector<std::uint8_t> &file = kept.files[i];
        joined.insert(joined.end(), file.begin() + static_cast<std::ptrdiff_t>(kept.copies[i]), file.end());
        std::vector<std::uint64_t> pictures;
        for (std::size_t at = kept.copies[i]; at + ts::kPacketSize <= file.size(); at += ts::kPacketSize)
            if (ts::pid(file.data() + at) == kVideoPid)
                if (const auto pts = ts::presentationTime(file.data() + at)) pictures.push_back(*pts);
        const auto follow = [&](std::uint64_t pts) {
            if (lastPicture) {
                const std::int64_t step = ts::wrapDiff(pts, *lastPicture, ts::kTimestampWrap);
                jumped = jumped || step < 0 || step > static_cast<std::int64_t>(ts::kTicksPerSecond);
            }
            if (!start) start = pts;
            lastPicture = pts;
        };
        // The keyframe a file starts with may be the jump itself.
        if (!pictures.empty()) follow(pictures.front());
        if (i > 0) {
            checkStart(file.data(), file.size());
            if (!start || pictures.empty()) fail("a cut before any picture");
            const double after =
                static_cast<double>(ts::wrapDiff(pictures.front(), *start, ts::kTimestampWrap)) / ts::kTicksPerSecond;
            if (!jumped && after + 1e-9 < seconds * static_cast<double>(i))
                fail("a cut before its multiple of the length");
        }
        for (std::size_t k = 1; k < pictures.size(); ++k) follow(pictures[k]);
    }
    if (joined != stream) fail("the segments of a scripted stream are not the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + std::size_t{data[0]} * 7;  // 1 to 1786 bytes
    const double seconds = 0.05 * (1 + data[1] % 64);        // 0.05 to 3.2 s
    const std::uint8_t *stream = data + 2;
    const std::size_t length = size - 2;
    if (length >= sizeof kScriptMagic && std::memcmp(stream, kScriptMagic, sizeof kScriptMagic) == 0) {
        checkScript(stream + sizeof kScriptMagic, length - sizeof kScriptMagic, piece, seconds);
        return 0;
    }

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
