#include "mode_rules.h"

#include "frame_rates.h"

#include <algorithm>
#include <array>

namespace sim::detail {

namespace {

constexpr std::array<std::int64_t, 7> kAudioBitrates = {64000, 96000, 128000, 160000, 192000, 256000, 320000};
constexpr std::int64_t kMinVideoBitrate = 100000;
constexpr std::int64_t kMaxVideoBitrate = 40000000;

template <typename List>
bool oneOf(const List &list, std::int64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

HRESULT checkInt(const ModeConfig &mode, FourCC id, std::int64_t value) {
    bool ok = false;
    switch (id) {
        case sdk::kPropFrameRate: ok = tsr::framesPerSecond(value).has_value(); break;
        case sdk::kPropVideoBitrate: ok = value >= kMinVideoBitrate && value <= kMaxVideoBitrate; break;
        case sdk::kPropAudioBitrate: ok = oneOf(kAudioBitrates, value); break;
        case sdk::kPropEntropy: ok = value == sdk::kEntropyCabac || value == sdk::kEntropyCavlc; break;
        case sdk::kPropAudioSampleRate:
        case sdk::kPropAudioChannels: ok = false; break;  // fixed by the audio input
        default: ok = mode.ints.count(id) != 0; break;    // a property of the test's own: any value
    }
    return ok ? S_OK : E_INVALIDARG;
}

HRESULT checkFlag(const ModeConfig &mode, FourCC id, std::int32_t /*value*/) {
    // Any BOOL is a valid boolean; only the property must exist.
    return mode.flags.count(id) != 0 ? S_OK : E_INVALIDARG;
}

}  // namespace sim::detail
