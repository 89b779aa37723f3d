// The one table of frame rates the library, the simulator and tsrec use,
// against the codes as tsrecorder.h documents them.
#include "frame_rates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

TEST(FrameRates, CodesAndFramesPerSecond) {
    struct Case {
        int fps;
        std::int32_t code;
    };
    for (const Case &c : {Case{24, 0x65323470}, Case{25, 0x65323570}, Case{30, 0x65333070}, Case{50, 0x65353070},
                          Case{60, 0x65363070}}) {
        EXPECT_EQ(tsr::frameRateCode(c.fps), c.code) << c.fps;
        EXPECT_EQ(tsr::framesPerSecond(c.code), c.fps) << c.fps;
    }
    EXPECT_EQ(tsr::frameRateCode(29), std::nullopt);
    EXPECT_EQ(tsr::framesPerSecond(0), std::nullopt);
    EXPECT_EQ(tsr::framesPerSecond(std::int64_t{TSRECORDER_FRAMERATE_25P} + (std::int64_t{1} << 32)), std::nullopt);
}

}  // namespace
