#include "reconnect.h"

#include <gtest/gtest.h>

namespace tsrec {
namespace {

ReconnectOptions enabled() {
    ReconnectOptions options;
    options.enabled = true;
    return options;
}

// The spans add up to what the device delivered, and the time without
// data runs from each loss to the data that followed it.
TEST(ReconnectPolicy, CountsSpansAndTheTimeWithoutData) {
    ReconnectPolicy policy(enabled());
    EXPECT_EQ(policy.summaryLines(), "") << "no fault, nothing to say";
    policy.lost(ReconnectPolicy::Fault::Removed, 10.0, 1000);
    policy.lost(ReconnectPolicy::Fault::Stalled, 12.0, 1200) /* the same outage */;
    policy.back(13.5);
    policy.lost(ReconnectPolicy::Fault::Stalled, 20.0, 5000);
    policy.back(21.0);
    policy.end(30.0, 9000);
    EXPECT_EQ(policy.reconnects(), 2u);
    EXPECT_EQ(policy.summaryLines(),
              "  reconnects:     2 (the last: the device stalled), 4.5 s without data in all\n"
              "  spans:          3: 1000 bytes, 4000 bytes, 4000 bytes\n");
}

// Stopped while waiting: with no data since, the wait counts to the end
// and is no reconnect; with data that came meanwhile, it is one, and its
// bytes are a span.
TEST(ReconnectPolicy, AStopWhileWaitingEndsTheOutage) {
    for (const bool dataCame : {false, true}) {
        ReconnectPolicy policy(enabled());
        policy.lost(ReconnectPolicy::Fault::Removed, 2.0, 800);
        policy.end(5.0, dataCame ? 1300 : 800);
        EXPECT_EQ(policy.reconnects(), dataCame ? 1u : 0u);
        EXPECT_EQ(policy.summaryLines(),
                  std::string("  reconnects:     ") + (dataCame ? "1" : "0") +
                      " (the last: the device was removed), 3 s without data in all\n  spans:          " +
                      (dataCame ? "2: 800 bytes, 500 bytes\n" : "1: 800 bytes\n"));
    }
}

// --reconnect=2: two faults ridden through, the third refused; without
// --reconnect none is.
TEST(ReconnectPolicy, AllowsAtMostItsCount) {
    ReconnectOptions options = enabled();
    options.most = 2;
    ReconnectPolicy policy(options);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(policy.allowed());
        policy.lost(ReconnectPolicy::Fault::Removed, i * 10.0, std::uint64_t{100} * static_cast<std::uint64_t>(i + 1));
        policy.back(i * 10.0 + 1);
    }
    EXPECT_FALSE(policy.allowed());
    EXPECT_EQ(policy.refusal(ReconnectPolicy::Fault::Removed),
              "the encoder device was removed again after 2 reconnects, the most --reconnect 2 allows; recording "
              "stopped");
    EXPECT_FALSE(ReconnectPolicy(ReconnectOptions{}).allowed());
}

}  // namespace
}  // namespace tsrec
