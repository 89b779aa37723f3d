// The frame rates a device takes, as the codes of tsrecorder.h and as
// frames per second: the one table of them, for the library, the simulator
// and tsrec. The bindings keep their own copies, checked against the
// header by their tests.
#pragma once

#include "tsrecorder.h"

#include <cstdint>
#include <optional>

namespace tsr {

struct FrameRate {
    int framesPerSecond;
    std::int32_t code;
};

inline constexpr FrameRate kFrameRates[] = {
    {24, TSRECORDER_FRAMERATE_24P}, {25, TSRECORDER_FRAMERATE_25P}, {30, TSRECORDER_FRAMERATE_30P},
    {50, TSRECORDER_FRAMERATE_50P}, {60, TSRECORDER_FRAMERATE_60P},
};

// The code for `framesPerSecond`, or none for a rate not in the table.
constexpr std::optional<std::int32_t> frameRateCode(int framesPerSecond) {
    for (const FrameRate &rate : kFrameRates) {
        if (rate.framesPerSecond == framesPerSecond) return rate.code;
    }
    return std::nullopt;
}

// The frames per second of `code`, or none for a code not in the table.
constexpr std::optional<int> framesPerSecond(std::int64_t code) {
    for (const FrameRate &rate : kFrameRates) {
        if (rate.code == code) return rate.framesPerSecond;
    }
    return std::nullopt;
}

}  // namespace tsr
