// A capturing device's own stream: the thread that takes packets from the
// device's PacketSource and hands them on, paced by their due times, and the
// drain of the source's tail when a capture stops.
#pragma once

#include "simulator.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace sim::detail {

class DeviceStream {
public:
    // `deliver` hands one packet to the device's input sink; it runs on the
    // stream thread with none of this object's locks held.
    explicit DeviceStream(std::function<void(Packet)> deliver);
    ~DeviceStream();
    DeviceStream(const DeviceStream &) = delete;
    DeviceStream &operator=(const DeviceStream &) = delete;

    // A capture begins: the source moves to where a recording can start, and
    // pacing starts again from its first packet.
    void start();
    // The capture ends; with finishUnits the source's tail is delivered
    // first. Returns once no stream packet is being delivered (unless called
    // from the stream thread itself, from inside a delivery).
    void stop(bool finishUnits);
    bool capturing() const;

    // Replaces the source (null: no stream); the first one starts the thread.
    void setSource(std::shared_ptr<PacketSource> source, bool realTime);
    std::pair<std::shared_ptr<PacketSource>, bool> source() const;

    // Nothing is delivered for `length`, captured or not (a stop's tail
    // excepted); then the stream goes on, paced from its next packet. With
    // endedByStop a stop ends it.
    void stall(std::chrono::steady_clock::duration length, bool endedByStop);
    // Ends the stream thread for good.
    void shutdown();

private:
    void run();

    const std::function<void(Packet)> deliver_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // capture started or ended, source changed, shutdown
    std::condition_variable idle_;  // a delivery finished
    bool capturing_ = false;
    std::uint64_t captureEpoch_ = 0;  // counts starts, so pacing restarts with each capture
    std::shared_ptr<PacketSource> source_;
    std::uint64_t sourceGeneration_ = 0;  // a held packet of an earlier source is dropped
    bool realTime_ = true;
    bool quit_ = false;
    bool delivering_ = false;
    bool draining_ = false;  // a stop waits for the source's tail
    std::chrono::steady_clock::time_point stalledUntil_{};
    bool stallEndedByStop_ = false;
    std::thread thread_;
};

}  // namespace sim::detail
