// A transport-stream file for the device to play in place of the built-in
// sample (the scenario key file=).
#pragma once

#include "looped_stream.h"

#include <cstddef>
#include <string>

namespace sim {

// The simulator holds the file in memory, once per device.
constexpr std::size_t kMaxStreamFileBytes = std::size_t{512} << 20;

// Reads the file at `path` (UTF-8) whole and readies it to be looped.
// Throws std::runtime_error saying why it cannot be played: it cannot be
// read, is empty or larger than kMaxStreamFileBytes, is not made of 188-byte
// transport-stream packets (or its last one is cut short), or LoopedStream
// refuses it (no PCR, say).
LoopedStream loadStreamFile(const std::string &path);

}  // namespace sim
