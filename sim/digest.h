// A digest of what the simulator sent, written to a file at the end of
// every capture, so a test host can prove it received every byte in order.
//
// File format, one line: "bytes=<count> fnv1a64=<16 lower-case hex digits>"
// over every payload byte delivered since the simulator started, all
// devices and captures together, in delivery order.
#pragma once

#include "simulator.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

// 64-bit FNV-1a, chainable: pass the previous result as `hash`.
constexpr std::uint64_t kFnv1a64Offset = 0xcbf29ce484222325ull;
std::uint64_t fnv1a64(const std::uint8_t *bytes, std::size_t size, std::uint64_t hash = kFnv1a64Offset);

std::string digestLine(std::uint64_t bytes, std::uint64_t hash);

class DigestWriter final : public DeliveryObserver {
public:
    explicit DigestWriter(std::string path);
    void delivered(int device, const Packet &packet) override;
    void captureEnded(int device) override;
    // Writes the file now (also done at each capture's end).
    void write();

private:
    const std::string path_;
    std::mutex mutex_;
    std::uint64_t bytes_ = 0;
    std::uint64_t hash_ = kFnv1a64Offset;
};

}  // namespace sim
