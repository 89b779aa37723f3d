/*
 * Plays a capture device for tests, with made-up packets and settings checked against ModelConfig.
 * deliver() runs on its own thread: addPacketLocked() fills pending_, and sendBatchLocked()
 * records the bytes in sent_ and hands them to the listener. stopCapture() ends that thread and
 * then uses the same two helpers for the last batch. mutex_ guards the stream, the listener and
 * the settings; console text has its own mutex. The expected order is start(), startCapture(),
 * stopCapture(), shutdown().
 */
#include "model_encoder.h"

#include "ts/packet.h"
#include "ts_stream.h"

#include <chrono>
#include <utility>

namespace tsrec::test {

// Only the first line varies. The others pair an HRESULT's name with its value as a signed
// decimal: E_NOINTERFACE, 0x80004002, reads -2147467262.
std::vector<std::string> discoveryCreationFailedLines(const std::string &result) {
    return {result,
            "S_OK0",
            "REGDB_E_CLASSNOTREG-2147221164",
            "CLASS_E_NOAGGREGATION-2147221232",
            "E_NOINTERFACE-2147467262",
            "E_POINTER-2147467261",
            "Error initializing StreamingDrivers"};
}

namespace {

// As a signed 32-bit value this is -2147023729, so callers that test for a negative result see a
// failure.
constexpr std::int32_t kNotConnected = static_cast<std::int32_t>(0x8007048F);
constexpr std::uint16_t kPids[2] = {0x100, 0x101};

}  // namespace

ModelEncoder::ModelEncoder(ModelConfig config) : config_(std::move(config)), settings_(config_.settings) {}

ModelEncoder::~ModelEncoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = false;
    }
    // Both threads lock mutex_, so they are joined only after it is released. Destroying a
    // std::thread that is still joinable would end the program. No final batch is sent on this
    // path.
    if (delivery_.joinable()) delivery_.join();
    if (notifier_.joinable()) notifier_.join();
}

bool ModelEncoder::start(EncoderListener &listener) {
    if (!config_.sdkAvailable) {
        for (const std::string &line : discoveryCreationFailedLines("-2147221164")) print(line);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener_ = &listener;
        started_ = true;
    }
    if (config_.device) {
        notifier_ = std::thread([this] {
            // The listener is called with mutex_ held, here and for batches and removals, so it
            // must not call back into a method that locks mutex_, such as current() or
            // sentPackets().
            std::lock_guard<std::mutex> lock(mutex_);
            if (listener_ != nullptr) listener_->deviceFound(*config_.device);
        });
    }
    return true;
}

// The same lines, and the same record from its initial values, as the
// library's getEncodingSetting() and setEncodingSetting().
EncodingSetting ModelEncoder::readSettings() {
    print("Setting size: 40bytes");
    if (!config_.encodingMode) return EncodingSetting{};
    // A copy: the failed reads below change what the caller gets, not settings_.
    EncodingSetting record = current();
    if (config_.integerReadsFail) {
        print("Unable to retrieve fps: -2147467259");
        record.framerateCode = 0;
        print("fps: 0");
        print("Unable to retrieve cabac settings: -2147467259");
        record.cabac = 1;
        print("-2147467259");
        print("-2147024809");
        print("Unable to retrieve bitrate: -2147467259");
        record.videoBitrate = 0;
        record.audioBitrate = 0;  // a failed read the library does not report
    } else {
        print("fps: " + std::to_string(record.framerateCode));
    }
    return record;
}

// The checks run in a fixed order and the first to fail decides the message: with the default
// limits, a video bitrate of 99999 is refused as such even if the frame rate is unsupported too.
// settings_ is assigned only after the last check, so a refused write changes nothing, though
// writes_ counts it.
bool ModelEncoder::writeSettings(const EncodingSetting &setting) {
    ++writes_;
    if (!config_.encodingMode) {
        print("Unable to create mutable version of encoding settings");
        return false;
    }
    if (setting.videoBitrate < config_.minBitrate || setting.videoBitrate > config_.maxBitrate) {
        print("Unable to set bitrate");
        return false;
    }
    if (config_.frameRates.count(setting.framerateCode) == 0) {
        print("Unable to set framerate: " + std::to_string(setting.framerateCode));
        return false;
    }
    if (config_.audioBitrates.count(setting.audioBitrate) == 0) {
        print("Unable to set audio bitrate to: " + std::to_string(setting.audioBitrate));
        return false;
    }
    if (config_.applyFails) {
        print("Unable to set new encoding mode!");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settings_ = setting;
    }
    print("New setting applied");
    return true;
}

bool ModelEncoder::printReport() {
    ++reports_;
    std::lock_guard<std::mutex> lock(linesMutex_);
    if (!config_.stdoutWritable) return false;
    stdout_.insert(stdout_.end(), {"DisplayMode: 1080p25", "Current encoding mode: Model Mode"});
    return true;
}

std::int32_t ModelEncoder::startCapture() {
    ++startCalls_;
    // Only a negative startResult matters; a positive one still ends in 0.
    if (config_.startResult < 0) return config_.startResult;
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing resets removed_, so once the device is gone every later start fails here.
    if (removed_) return kNotConnected;
    capturing_ = true;
    delivery_ = std::thread([this] { deliver(); });
    return 0;
}

std::int32_t ModelEncoder::stopCapture() {
    ++stopCalls_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = false;
    }
    // Joined without mutex_, which deliver() needs to see capturing_ cleared and finish. After the
    // join no other batch can come between the final one and those before it.
    if (delivery_.joinable()) delivery_.join();
    // The device's last packet, and what it still holds, arrive on this
    // thread, as the library hands them over: the final batch is never empty.
    std::lock_guard<std::mutex> lock(mutex_);
    // A removed device adds no packet, but what was pending at its removal is still handed over.
    if (!removed_) addPacketLocked();
    sendBatchLocked();
    return removed_ ? kNotConnected : 0;
}

void ModelEncoder::shutdown() {
    // Joined before locking, since the notifier takes mutex_ itself. It also lets deviceFound()
    // finish while the listener is still set.
    if (notifier_.joinable()) notifier_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = nullptr;
    started_ = false;
}

void ModelEncoder::deliver() {
    std::unique_lock<std::mutex> lock(mutex_);
    int sinceRest = 0;
    while (capturing_ && !removed_) {
        addPacketLocked();
        // The limit is in bytes: 40 packets of 188 bytes make 7520. It is a minimum because
        // config_.damage may change a packet's length.
        if (pending_.size() >= config_.packetsPerBatch * ts::kPacketSize) sendBatchLocked();
        // Checked after a packet is added, so 0 acts like 1. Removal does not flush: with batches
        // of 40 and removal after 50 packets, 40 are delivered here and 10 wait for stopCapture().
        if (config_.removeAfterPackets >= 0 && packets_ >= static_cast<std::uint64_t>(config_.removeAfterPackets)) {
            removed_ = true;
            if (listener_ != nullptr && config_.device) listener_->deviceRemoved(*config_.device);
        }
        if (config_.otherRemovedAfterPackets >= 0 &&
            packets_ == static_cast<std::uint64_t>(config_.otherRemovedAfterPackets) && listener_ != nullptr)
            listener_->deviceRemoved(config_.otherName);
        progress_.notify_all();
        if (++sinceRest >= config_.packetsPerPause) {
            // A device sends at its bitrate; this one just lets others run.
            sinceRest = 0;
            // The loop holds mutex_ the rest of the time, so this pause is when stopCapture(),
            // waitForPackets() and the getters get their turn.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
    }
}

void ModelEncoder::addPacketLocked() {
    const int stream = static_cast<int>(packets_ % 2);
    PacketSpec spec;
    spec.pid = kPids[stream];
    spec.counter = counters_[stream];
    // Each PID has its own 4-bit continuity counter, which goes from 15 back to 0. Packets 0, 2
    // and 4 are PID 0x100 with counters 0, 1 and 2.
    counters_[stream] = static_cast<std::uint8_t>((counters_[stream] + 1) & 0x0F);
    std::vector<std::uint8_t> packet = makePacket(spec);
    // Runs before packets_ is incremented, so the index starts at 0, and before the packet is
    // queued, so sent_ holds the damaged bytes.
    if (config_.damage) config_.damage(packets_, packet);
    pending_.insert(pending_.end(), packet.begin(), packet.end());
    ++packets_;
}

void ModelEncoder::sendBatchLocked() {
    if (pending_.empty()) return;
    sent_.insert(sent_.end(), pending_.begin(), pending_.end());
    // The pointer is good only during the call, as pending_ is cleared right after; a listener
    // that needs the bytes later must copy them.
    if (listener_ != nullptr) listener_->batch(pending_.data(), pending_.size());
    pending_.clear();
}

void ModelEncoder::print(const std::string &line) {
    std::lock_guard<std::mutex> lock(linesMutex_);
    lines_.push_back(line);
}

std::vector<std::string> ModelEncoder::takeLines() {
    std::lock_guard<std::mutex> lock(linesMutex_);
    return std::exchange(lines_, {});
}

std::vector<std::string> ModelEncoder::stdoutLines() const {
    std::lock_guard<std::mutex> lock(linesMutex_);
    return stdout_;
}

std::vector<std::uint8_t> ModelEncoder::sentBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::uint64_t ModelEncoder::sentPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Includes packets still in pending_, so it can be ahead of sentBytes().
    return packets_;
}

bool ModelEncoder::waitForPackets(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // False means the 30 seconds ran out, for example because the device was removed first. The
    // count runs from construction, not from the latest startCapture().
    return progress_.wait_for(lock, std::chrono::seconds(30), [&] { return packets_ >= count; });
}

EncodingSetting ModelEncoder::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

bool ModelEncoder::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

}  // namespace tsrec::test
