// What an editable encoding mode accepts, as a real encoder does.
#pragma once

#include "simulator.h"

namespace sim::detail {

// S_OK, or E_INVALIDARG for a value the encoder refuses or a property that
// can't be set (unknown, or read-only like the audio sample rate and
// channel count). `mode` tells which properties exist.
HRESULT checkInt(const ModeConfig &mode, FourCC id, std::int64_t value);
HRESULT checkFlag(const ModeConfig &mode, FourCC id, std::int32_t value);

}  // namespace sim::detail
