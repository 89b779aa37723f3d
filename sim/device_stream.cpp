#include "device_stream.h"
#include "sliced_wait.h"

#include <chrono>
#include <optional>
#include <utility>

namespace sim::detail {

DeviceStream::DeviceStream(std::function<void(Packet)> deliver) : deliver_(std::move(deliver)) {}

DeviceStream::~DeviceStream() { shutdown(); }

void DeviceStream::start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = true;
        ++captureEpoch_;
    }
    wake_.notify_all();
}

void DeviceStream::stop(bool finishUnits) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool wasCapturing = capturing_;
    capturing_ = false;
    if (stallEndedByStop_) stalledUntil_ = {};
    const bool onStreamThread = std::this_thread::get_id() == thread_.get_id();
    // A stop from inside a packet callback of the stream thread can't wait
    // for that thread: the stream then ends where it is.
    draining_ = wasCapturing && finishUnits && source_ && thread_.joinable() && !onStreamThread && !quit_;
    wake_.notify_all();
    // After stop returns no stream packet arrives, so the library's final
    // flush really is final.
    if (!onStreamThread) tsr::waitSliced(idle_, lock, [this] { return !delivering_ && !draining_; });
}

bool DeviceStream::capturing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturing_;
}

void DeviceStream::setSource(std::shared_ptr<PacketSource> source, bool realTime) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (quit_) return;
    source_ = std::move(source);
    ++sourceGeneration_;
    realTime_ = realTime;
    if (source_ && !thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
}

std::pair<std::shared_ptr<PacketSource>, bool> DeviceStream::source() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {source_, realTime_};
}

void DeviceStream::stall(std::chrono::steady_clock::duration length, bool endedByStop) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalledUntil_ = std::chrono::steady_clock::now() + length;
        stallEndedByStop_ = endedByStop;
    }
    wake_.notify_all();
}

void DeviceStream::shutdown() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

void DeviceStream::run() {
    using Clock = std::chrono::steady_clock;
    std::optional<Packet> held;  // taken from the source, not yet delivered
    double heldDue = 0;
    std::uint64_t heldFrom = 0;
    std::uint64_t startedEpoch = 0;  // the capture captureStarting() ran for
    std::uint64_t paceEpoch = 0;     // the capture the pacing base belongs to
    Clock::time_point baseTime;
    double baseDue = 0;

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        tsr::waitSliced(wake_, lock, [this] { return quit_ || draining_ || (capturing_ && source_); });
        if (quit_) {
            draining_ = false;
            idle_.notify_all();
            return;
        }
        const std::shared_ptr<PacketSource> source = source_;
        const std::uint64_t generation = sourceGeneration_;
        if (held && heldFrom != generation) held.reset();

        if (draining_) {
            // Stop: what is held, then what completes the stream's open units,
            // without pacing, before StopCapture returns.
            std::optional<Packet> first = std::exchange(held, std::nullopt);
            lock.unlock();
            if (first) deliver_(std::move(*first));
            Packet packet;
            while (source && source->tail(packet)) deliver_(std::exchange(packet, Packet{}));
            lock.lock();
            draining_ = false;
            idle_.notify_all();
            continue;
        }

        const std::uint64_t epoch = captureEpoch_;
        if (startedEpoch != epoch) {
            startedEpoch = epoch;
            held.reset();
            lock.unlock();
            source->captureStarting();
            lock.lock();
            continue;  // the state may have changed meanwhile
        }
        if (!held) {
            lock.unlock();
            double due = 0;
            Packet packet = source->next(due);
            lock.lock();
            held = std::move(packet);
            heldDue = due;
            heldFrom = generation;
        }
        const auto stalled = [&] { return Clock::now() < stalledUntil_; };
        const auto interrupted = [&] {
            return quit_ || draining_ || !capturing_ || captureEpoch_ != epoch || sourceGeneration_ != generation;
        };
        if (interrupted()) continue;
        if (stalled()) {
            const Clock::time_point until = stalledUntil_;
            tsr::waitSlicedUntil(wake_, lock, until, [&] { return interrupted() || stalledUntil_ != until; });
            paceEpoch = 0;  // pacing starts again from the held packet: no burst
            continue;
        }
        if (realTime_) {
            // Each capture paces from its own first packet, so a pause
            // between captures is not made up for with a burst.
            if (paceEpoch != epoch) {
                paceEpoch = epoch;
                baseTime = Clock::now();
                baseDue = heldDue;
            }
            const auto deadline = baseTime + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(heldDue - baseDue));
            if (tsr::waitSlicedUntil(wake_, lock, deadline, [&] { return interrupted() || stalled(); })) continue;
        }
        delivering_ = true;
        Packet packet = std::move(*held);
        held.reset();
        lock.unlock();
        deliver_(std::move(packet));
        lock.lock();
        delivering_ = false;
        idle_.notify_all();
    }
}

}  // namespace sim::detail
