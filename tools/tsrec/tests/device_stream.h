// The simulator's own stream, looped as the device plays it: real PAT, PMT,
// H.264 keyframes and AAC, for the tests of what reads the stream's tables.
#pragma once

#include "sim/stream/looped_stream.h"
#include "sim/stream/sample.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace tsrec::test {

// The packets that play in the first `seconds`.
inline std::vector<std::uint8_t> deviceStream(double seconds) {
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

}  // namespace tsrec::test
