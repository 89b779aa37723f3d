// LoopedStream on any bytes, as the simulator's file= key hands it a user's
// file: it either refuses them with std::invalid_argument or plays them. A
// stream it plays comes out as whole packets, its first pass byte for byte
// the source, with times that never go back, across the splice too. Reading
// the format of any whole packets (the device's mode) ends with a format or
// a reason.
#include "looped_stream.h"
#include "stream_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// The reader takes any whole packets, looped or not.
void readFormat(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size % sim::LoopedStream::kPacketSize != 0) return;
    std::string why;
    const auto format = sim::readStreamFormat(data, size, 1.0, why);
    if (!format && why.empty()) std::abort();
    if (format && (format->width <= 0 || format->height <= 0 || format->framesPerSecond <= 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    readFormat(data, size);
    std::optional<sim::LoopedStream> stream;
    try {
        stream.emplace(data, size);
    } catch (const std::invalid_argument &) {
        return 0;
    }
    constexpr std::size_t kSize = sim::LoopedStream::kPacketSize;
    const std::size_t perPass = stream->packetsPerLoop();
    if (perPass * kSize != size) std::abort();
    // Two splices, or as far as a few thousand packets go.
    const std::size_t total = std::min<std::size_t>(2 * perPass + 3, 5000);
    sim::StreamTime last{0};
    std::uint8_t packet[kSize];
    for (std::size_t i = 0; i < total; ++i) {
        const sim::StreamTime due = stream->nextTime();
        if (due < last || due != stream->timeOf(i)) std::abort();
        last = due;
        if (stream->take(packet, 1) != kSize || packet[0] != 0x47) std::abort();
        if (i < perPass && std::memcmp(packet, data + i * kSize, kSize) != 0) std::abort();
    }
    if (stream->loopDuration() <= sim::StreamTime{0}) std::abort();
    return 0;
}
