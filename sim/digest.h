// A digest of what the simulator sent, written to a file at the end of
// every capture, so a test host can prove it received every byte in order.
//
// File format, one line: "bytes=<count> fnv1a64=<16 lower-case hex digits>"
// over every payload byte delivered since the simulator started, in
// delivery order: of all devices and captures together, or of one device's
// captures (a replugged unit's new object counts as the same device).
#pragma once

#include "simulator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// 64-bit FNV-1a, chainable: pass the previous result as `hash`.
constexpr std::uint64_t kFnv1a64Offset = 0xcbf29ce484222325ull;
std::uint64_t fnv1a64(const std::uint8_t *bytes, std::size_t size, std::uint64_t hash = kFnv1a64Offset);

std::string digestLine(std::uint64_t bytes, std::uint64_t hash);

constexpr int kAllDevices = -1;

class DigestWriter final : public DeliveryObserver {
public:
    // Of `device`'s packets only, or of every device's with kAllDevices.
    explicit DigestWriter(std::string path, int device = kAllDevices);
    void delivered(int device, const Packet &packet) override;
    // Writes the file when the capture was one it counts.
    void captureEnded(int device) override;
    // Writes the file now.
    void write();

private:
    bool counts(int device) const { return device_ == kAllDevices || device == device_; }

    const std::string path_;
    const int device_;
    std::mutex mutex_;
    std::uint64_t bytes_ = 0;
    std::uint64_t hash_ = kFnv1a64Offset;
};

// Several digests at once (the scenario's digest= and digest@N= files);
// each is written once at the start, so a host that never captures still
// finds "bytes=0".
class DigestSet final : public DeliveryObserver {
public:
    void add(std::shared_ptr<DigestWriter> writer);
    bool empty() const { return writers_.empty(); }
    void delivered(int device, const Packet &packet) override;
    void captureEnded(int device) override;

private:
    std::vector<std::shared_ptr<DigestWriter>> writers_;  // complete before the set is installed
};

}  // namespace sim
