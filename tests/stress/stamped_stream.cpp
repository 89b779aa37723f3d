/*
 * Builds packets whose size and content follow entirely from a thread number and a sequence
 * number, and checks received batches by computing the same values again. Sender and checker share
 * no record of what was sent: both go through mix, stampedSize and patternByte, so a change to one
 * of these changes both sides together. The checker walks a batch header by header and keeps one
 * expected sequence number per thread. That number moves on only when a packet's header fits,
 * which is how gaps, repeats and reordering show up.
 */
#include "stamped_stream.h"

#include <cstring>
#include <sstream>

namespace tsrstress {

namespace {

// Thread and sequence occupy separate halves of the input and each step is reversible, so
// different pairs give different hashes. Unsigned arithmetic wraps by design.
std::uint64_t mix(int thread, std::uint32_t seq) {
    std::uint64_t x = (static_cast<std::uint64_t>(thread) << 32 | seq) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The multiplier is odd, so neighbouring bytes differ and the pattern repeats only after 256
// bytes. With a hash part of 10, index 9 gives 10 + 1179 = 1189, stored as 165, and index 10 gives
// 40.
std::uint8_t patternByte(std::uint64_t hash, std::size_t index) {
    return static_cast<std::uint8_t>((hash >> 32) + index * 131u);
}

// Assembled byte by byte because the fields sit at odd offsets in a batch; the casts come before
// the shifts so that a high top byte cannot overflow a signed int.
std::uint32_t readLe32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void writeLe32(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Half the packets are 188 bytes, 20% are 1316 (seven TS packets), 25% are 9 to 1508, 4.95% are
// 1500 to 16383 and 0.05% are 131072 to 201071. No result may be below kHeaderSize, since
// stampedPayload writes the header without checking.
std::int32_t stampedSize(int thread, std::uint32_t seq) {
    const std::uint64_t h = mix(thread, seq);
    const std::uint64_t pick = h % 10000;
    const std::uint64_t spread = h >> 16;
    if (pick < 5000) return 188;
    if (pick < 7000) return 1316;
    if (pick < 9500) return static_cast<std::int32_t>(kHeaderSize + spread % 1500);
    if (pick < 9995) return static_cast<std::int32_t>(1500 + spread % 14884);
    return static_cast<std::int32_t>(131072 + spread % 70000);  // delivered as a batch of its own
}

std::vector<std::uint8_t> stampedPayload(int thread, std::uint32_t seq) {
    const std::uint64_t h = mix(thread, seq);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stampedSize(thread, seq)));
    // Thread 2, sequence 258 and size 188 give the header bytes 2, 2 1 0 0, 188 0 0 0.
    bytes[0] = static_cast<std::uint8_t>(thread);
    writeLe32(&bytes[1], seq);
    writeLe32(&bytes[5], static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t i = kHeaderSize; i < bytes.size(); ++i) bytes[i] = patternByte(h, i);
    return bytes;
}

sim::Packet stampedPacket(int thread, std::uint32_t seq) {
    sim::Packet packet;
    packet.bytes = stampedPayload(thread, seq);
    return packet;
}

void StreamChecker::batch(const unsigned char *data, std::int32_t size) {
    // Counted before taking the lock: once inside it, calls are serialized and an overlap could no
    // longer be seen.
    if (inside_.fetch_add(1) != 0) overlapped_.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.fetch_add(1, std::memory_order_relaxed);
        if (data == nullptr || size <= 0) {
            error("empty batch: " + std::to_string(size));
        }
        std::size_t at = 0;
        const std::size_t total = size > 0 ? static_cast<std::size_t>(size) : 0;
        while (data != nullptr && at < total) {
            const std::size_t left = total - at;
            const unsigned char *p = data + at;
            if (left < kHeaderSize) {
                error("a batch ends inside a packet header");
                break;
            }
            const int thread = p[0];
            const std::uint32_t seq = readLe32(p + 1);
            const std::uint32_t length = readLe32(p + 5);
            // Must come before the lookup in next_, which is not bounds-checked.
            if (thread >= kMaxThreads) {
                error("bad thread stamp " + std::to_string(thread) + " at batch offset " + std::to_string(at));
                break;
            }
            auto &expected = next_[static_cast<std::size_t>(thread)];
            // After a header error the rest of the batch is dropped, as the next packet's position
            // can't be relied on. The expected number stays put, so later packets of this thread
            // are reported too.
            if (seq != expected.load()) {
                std::ostringstream text;
                text << "thread " << thread << ": packet " << seq << " where " << expected.load() << " was due";
                error(text.str());
                break;
            }
            // Matching the computed size also rules out a zero length, so `at` moves forward on
            // every pass.
            if (length != static_cast<std::uint32_t>(stampedSize(thread, seq))) {
                error("thread " + std::to_string(thread) + " packet " + std::to_string(seq) + ": size field broken");
                break;
            }
            if (length > left) {
                error("thread " + std::to_string(thread) + " packet " + std::to_string(seq) + " split across batches");
                break;
            }
            const std::uint64_t h = mix(thread, seq);
            for (std::size_t i = kHeaderSize; i < length; ++i) {
                // Leaves only the byte loop: the header was good, so the packet still counts and
                // the walk goes on.
                if (p[i] != patternByte(h, i)) {
                    error("thread " + std::to_string(thread) + " packet " + std::to_string(seq) +
                          ": payload corrupted at byte " + std::to_string(i));
                    break;
                }
            }
            expected.fetch_add(1);
            packets_.fetch_add(1, std::memory_order_relaxed);
            at += length;
        }
        bytes_.fetch_add(total, std::memory_order_relaxed);
    }
    inside_.fetch_sub(1);
}

std::vector<std::string> StreamChecker::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> all = errors_;
    if (overlapped_.load()) all.insert(all.begin(), "two batches overlapped in time");
    return all;
}

// inside_ is left alone because a batch call still running will lower it itself.
void StreamChecker::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &n : next_) n.store(0);
    packets_.store(0);
    bytes_.store(0);
    batches_.store(0);
    errors_.clear();
    overlapped_.store(false);
}

void StreamChecker::error(std::string text) {
    // Called with mutex_ held.
    if (errors_.size() < 20) errors_.push_back(std::move(text));
}

}  // namespace tsrstress
