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

// How sample.ts was encoded (the settings scripts/make-sample gives its
// encoder), stated here once: the simulated device's current encoding mode
// reports these, and the sim_stream_format test checks them against the
// file itself.
struct SampleFormat {
    int width, height;
    int framesPerSecond;
    std::int64_t videoBitrate;  // constant bitrate, bit/s
    bool bFrames;
    bool cabac;  // false: CAVLC
    std::int64_t audioBitrate;
    int audioSampleRate, audioChannels;
};

inline constexpr SampleFormat kSampleFormat{1280, 720, 25, 1200000, true, true, 192000, 48000, 2};

}  // namespace sim
