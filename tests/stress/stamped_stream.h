// Packets that carry their origin: each payload starts with the sending
// thread, its sequence number and its size, and the rest is a pattern drawn
// from those, so the host side can tell a lost, doubled, reordered, torn or
// corrupted packet from a good one by looking at the bytes alone.
#pragma once

#include "simulator.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tsrstress {

// Counts are divided by this under the sanitizers, so each test still ends
// in seconds there; the plain host build runs the full counts.
#ifndef TSR_STRESS_DIVISOR
#define TSR_STRESS_DIVISOR 1
#endif
constexpr int kDivisor = TSR_STRESS_DIVISOR;
constexpr int scaled(int count) { return count / kDivisor > 0 ? count / kDivisor : 1; }

constexpr std::size_t kHeaderSize = 9;  // thread (1), sequence (4), size (4)
constexpr int kMaxThreads = 8;

// The size of packet `seq` of `thread`: mostly the usual TS payloads, some
// odd sizes, a few large ones, and now and then one of 131072 bytes or more.
std::int32_t stampedSize(int thread, std::uint32_t seq);
std::vector<std::uint8_t> stampedPayload(int thread, std::uint32_t seq);
sim::Packet stampedPacket(int thread, std::uint32_t seq);

// A capturing device's own stream: stamped packets of thread 0, in order,
// back to back.
class StampedSource final : public sim::PacketSource {
public:
    sim::Packet next(double &dueSeconds) override {
        dueSeconds = 0;
        return stampedPacket(0, seq_++);
    }

private:
    std::uint32_t seq_ = 0;
};

// Checks batches as the host receives them. Every check failure is kept; the
// test reads them at the end. Thread-safe; also notices batches that overlap.
class StreamChecker {
public:
    // Feeds one batch: it must hold whole packets, each the next of its thread.
    void batch(const unsigned char *data, std::int32_t size);

    // The next sequence number expected from `thread`, i.e. how many of its
    // packets have arrived.
    std::uint32_t next(int thread) const { return next_[static_cast<std::size_t>(thread)].load(); }
    std::uint64_t packets() const { return packets_.load(); }
    std::uint64_t bytes() const { return bytes_.load(); }
    std::uint64_t batches() const { return batches_.load(); }
    std::vector<std::string> errors() const;
    void reset();

private:
    void error(std::string text);

    mutable std::mutex mutex_;
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
    std::array<std::atomic<std::uint32_t>, kMaxThreads> next_{};
    std::atomic<std::uint64_t> packets_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> batches_{0};
    std::vector<std::string> errors_;
};

}  // namespace tsrstress
