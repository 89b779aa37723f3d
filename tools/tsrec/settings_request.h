// The settings a run asks the device for: only those given on the command
// line; the rest stay as the device has them.
#pragma once

#include <cstdint>
#include <optional>

namespace tsrec {

struct SettingsRequest {
    std::optional<std::int64_t> videoBitrate;
    std::optional<int> fps;
    std::optional<bool> bFrames;
    std::optional<bool> cabac;
    std::optional<std::int64_t> audioBitrate;

    bool empty() const { return !videoBitrate && !fps && !bFrames && !cabac && !audioBitrate; }
};

}  // namespace tsrec
