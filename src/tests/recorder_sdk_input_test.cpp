// A payload whose reported size is INT32_MAX: handed to the host as it is,
// after what is buffered, without being copied and without the fill count
// overflowing, so the packets after it are batched as usual.
#include "recorder_fixture.h"

#include <climits>

namespace tsrtest {
namespace {

struct Seen {
    const unsigned char *data;
    std::int32_t size;
    std::vector<std::uint8_t> bytes;  // copied only when small enough to be real
};
std::vector<Seen> seen;

void recordWithoutReading(const unsigned char *data, std::int32_t size) {
    Seen s{data, size, {}};
    if (size <= 1 << 20) s.bytes.assign(data, data + size);
    seen.push_back(std::move(s));
}

class SdkInputTest : public RecorderTest {};

TEST_F(SdkInputTest, AMaximalReportedSizeIsPassedThroughWholeAndUncopied) {
    attach();
    ASSERT_EQ(startCapture(), S_OK);
    seen.clear();
    setMPEG2TSPacketCallback(recordWithoutReading);
    std::vector<sim::Packet> packets;
    packets.push_back({pattern(1000, 1), {}, false});
    packets.push_back({pattern(64, 2), INT32_MAX, false});  // only its pointer and size may be used
    packets.push_back({pattern(10, 3), {}, false});
    deliver(std::move(packets));
    ASSERT_EQ(stopCapture(), S_OK);
    registerRecordingCallbacks();

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].bytes, pattern(1000, 1)) << "the buffered bytes go first";
    EXPECT_EQ(seen[1].size, INT32_MAX);
    EXPECT_NE(seen[1].data, nullptr);
    EXPECT_EQ(seen[2].bytes, pattern(10, 3)) << "the fill count survived";
}

}  // namespace
}  // namespace tsrtest
