// The simulator's own stream, looped as the device plays it: real PAT, PMT,
// H.264 keyframes and AAC, for the tests of what reads the stream's tables.
#pragma once

#include "looped_stream.h"
#include "packet.h"
#include "sample.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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

}  // namespace tsrec::test
