#include "console/status_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tsrec {
namespace {

// The device chooses its name: quotes, backslashes and controls in it are
// escaped, so the document stays JSON a monitor can parse; figures not
// known yet are null.
TEST(StatusFile, RendersJsonWithTheDevicesNameEscaped) {
    Status status;
    status.state = "recording";
    status.device = "Evil\"\\\x1b[31m\nline2";
    status.since = "2027-01-04T13:00:00Z";
    status.started = "2027-01-04T12:00:00Z";
    status.bytes = 123456;
    status.bitrate = 1612345.6;
    status.continuityErrors = 2;
    status.output = "C:\\rec\\live-00003.ts";
    const std::string json = renderStatus(status, "2027-01-04T13:00:05Z");
    EXPECT_EQ(json,
              "{\"state\":\"recording\",\"device\":\"Evil\\\"\\\\\\u001b[31m\\u000aline2\",\"since\":"
              "\"2027-01-04T13:00:00Z\",\"started\":\"2027-01-04T12:00:00Z\",\"updated\":\"2027-01-04T13:00:05Z\","
              "\"bytes\":123456,\"bitrate\":1612346,\"last_byte_age\":null,\"stream_errors\":{\"sync_losses\":0,"
              "\"continuity_errors\":2,\"transport_errors\":0},\"dropped_bytes\":0,\"reconnects\":0,\"last_reason\":"
              "null,\"output\":\"C:\\\\rec\\\\live-00003.ts\",\"free_bytes\":null,\"exit_code\":null}\n");
}

}  // namespace
}  // namespace tsrec
