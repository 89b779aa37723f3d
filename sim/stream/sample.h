// The simulator's stream: sample.ts (made by scripts/make-sample), built
// into the binary. 3.2 s of H.264 1280x720 at 25 fps and AAC stereo at
// 48 kHz in a transport stream, cut to loop cleanly with LoopedStream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct ByteView {
    const std::uint8_t *data;
    std::size_t size;
};

// The bytes of sample.ts; static, valid for the life of the process.
ByteView sampleStream();

}  // namespace sim
