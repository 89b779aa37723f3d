// The simulator's own stream, looped as the device plays it: real PAT, PMT,
// H.264 keyframes and AAC, for the tests of what reads the stream's tables.
#pragma once

#include "looped_stream.h"
#include "packet.h"
#include "sample.h"
#include "timestamps.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tsrec::test {

// The packets that play in the first `seconds`.
inline std::vector<std::uint8_t> loopedSample(double seconds) {
    const sim::ByteView sample = sim::sampleStream();
    sim::LoopedStream looped(sample.data, sample.size);
    std::vector<std::uint8_t> bytes;
    while (std::chrono::duration<double>(looped.nextTime()).count() < seconds) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 188);
        looped.take(bytes.data() + at, 1);
    }
    return bytes;
}

// `stream` as an encoder sends it that sends its PAT only once, at the start.
inline std::vector<std::uint8_t> withTheFirstPatOnly(const std::vector<std::uint8_t> &stream) {
    std::vector<std::uint8_t> bytes;
    bool first = true;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const std::uint8_t *p = stream.data() + at;
        if (ts::pid(p) == 0 && !std::exchange(first, false)) continue;
        bytes.insert(bytes.end(), p, p + 188);
    }
    return bytes;
}

// `stream` with every timestamp (PTS, DTS, PCR) moved `jump` seconds on
// from its first video picture `seconds` or more after the first one
// (`atKeyframe`: its first keyframe from there), as a splice without a
// discontinuity indicator leaves it. `at`: that picture's packet index.
inline std::vector<std::uint8_t> withTimeJump(std::vector<std::uint8_t> stream, double seconds, double jump,
                                              bool atKeyframe, std::size_t *at = nullptr) {
    constexpr std::uint16_t kVideoPid = 0x100;  // the sample's
    const auto shift = static_cast<std::int64_t>(jump * ts::kTicksPerSecond);
    std::optional<std::uint64_t> first;
    bool moving = false;
    for (std::size_t i = 0; i * 188 < stream.size(); ++i) {
        std::uint8_t *p = stream.data() + i * 188;
        ts::PacketError error = ts::PacketError::None;
        const ts::FieldOffsets fields = ts::locateFields(p, &error);
        if (!moving && ts::pid(p) == kVideoPid && fields.pts != 0) {
            const std::uint64_t pts = ts::readTimestamp(p + fields.pts);
            if (!first) first = pts;
            moving = ts::wrapDiff(pts, *first, ts::kTimestampWrap) >= std::llround(seconds * ts::kTicksPerSecond) &&
                     (!atKeyframe || ts::randomAccess(p));
            if (moving && at) *at = i;
        }
        if (!moving) continue;
        for (const std::uint8_t field : {fields.pts, fields.dts})
            if (field != 0)
                ts::writeTimestamp(p + field, ts::wrapAdd(ts::readTimestamp(p + field), shift, ts::kTimestampWrap));
        if (fields.pcr != 0)
            ts::writePcr(p + fields.pcr, ts::wrapAdd(ts::readPcr(p + fields.pcr), shift * 300, ts::kPcrWrap));
    }
    return stream;
}

}  // namespace tsrec::test
