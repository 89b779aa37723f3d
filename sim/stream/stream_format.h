// How a transport stream is encoded, read from the stream itself: what the
// simulated device reports as its encoding mode while it plays a file.
#pragma once

#include "sample.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// The format of the first program's H.264 video and AAC (ADTS) audio:
// picture size from the sequence parameter set, entropy coding from the
// picture parameter set, the frame rate (rounded to whole frames per
// second) from the video's presentation times, B-frames from decode times
// that differ from them, the audio's rate and channels from its ADTS header,
// and each bitrate from its elementary stream's bytes over `seconds` (the
// stream's length). None, with `why` saying what is missing, when one of
// these cannot be read. `data` is whole 188-byte packets, as LoopedStream
// takes them.
std::optional<SampleFormat> readStreamFormat(const std::uint8_t *data, std::size_t size, double seconds,
                                             std::string &why);

}  // namespace sim
