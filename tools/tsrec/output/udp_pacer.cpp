#include "output/udp_pacer.h"

#include "packet.h"
#include "timestamps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tsrec {

namespace {

constexpr std::size_t kPacket = ts::kPacketSize;
constexpr std::uint64_t kPcrWrap = ts::kPcrWrap;  // 27 MHz ticks
constexpr std::uint64_t kTicksPerSecond = 27'000'000;
constexpr UdpPacer::Time kSecond = 1'000'000'000;
// A PCR further ahead of the last than this is a discontinuity.
constexpr std::uint64_t kLongestInterval = kTicksPerSecond;
// An epoch's clock is started again before its nanoseconds could overflow.
constexpr std::uint64_t kLongestEpoch = kTicksPerSecond * 3600 * 24 * 365;
// The PCR of another PID is followed once the paced one was quiet this long.
constexpr UdpPacer::Time kPidQuiet = kSecond;
// Before any interval has closed: how long bytes after the first PCR wait
// for the second.
constexpr UdpPacer::Time kFirstWait = kSecond;
// Closing PCRs late for this long mean the stream now runs later.
constexpr UdpPacer::Time kStaysBehind = kSecond;
// Holding more than the delay by this much means the stream's clock runs
// ahead of ours faster than the slow pull-back follows: caught up at once.
constexpr UdpPacer::Time kMostExtraHold = kSecond;
// The slow pull-back: once a window's least slack is above the delay by
// more than the tolerance, the clock comes back by at most a step.
constexpr UdpPacer::Time kSlackWindow = kSecond;
constexpr UdpPacer::Time kSlackTolerance = 5'000'000;
constexpr UdpPacer::Time kSlackStep = 1'000'000;
constexpr std::size_t kSpareBuffers = 8;

UdpPacer::Time ticksToTime(std::uint64_t ticks) {
    // Seconds and the rest, so large counts don't overflow.
    return static_cast<UdpPacer::Time>(ticks / kTicksPerSecond) * kSecond +
           static_cast<UdpPacer::Time>((ticks % kTicksPerSecond) * 1000 / 27);
}

}  // namespace

UdpPacer::UdpPacer(Settings settings) : settings_(settings) {
    if (settings_.datagramBytes == 0) settings_.datagramBytes = 7 * kPacket;
    if (settings_.delay < 0) settings_.delay = 0;
    settings_.maxHeldBytes = std::max(settings_.maxHeldBytes, settings_.datagramBytes);
    filling_.bytes.reserve(settings_.datagramBytes);
}

void UdpPacer::add(const std::uint8_t *data, std::size_t size, Time arrived) {
    lastArrived_ = arrived;
    std::size_t at = 0;
    while (at < size) {
        if (filling_.bytes.empty()) {
            filling_.start = filling_.timing = position_;
            filling_.timingArrived = arrived;
            filling_.hasPcr = false;
            filling_.release.reset();
        }
        const std::size_t n = std::min(size - at, settings_.datagramBytes - filling_.bytes.size());
        filling_.bytes.insert(filling_.bytes.end(), data + at, data + at + n);
        heldBytes_ += n;
        read(data + at, n, arrived);
        position_ += n;
        at += n;
        if (filling_.bytes.size() == settings_.datagramBytes) complete(arrived);
    }
    bound(arrived);
    counts_.peakHeldBytes = std::max(counts_.peakHeldBytes, heldBytes_);
}

void UdpPacer::finish() {
    if (!filling_.bytes.empty()) complete(lastArrived_);
}

void UdpPacer::complete(Time arrived) {
    filling_.arrived = arrived;
    ready_.push_back(std::move(filling_));
    filling_ = Datagram{};
    if (!spare_.empty()) {
        filling_.bytes = std::move(spare_.back());
        spare_.pop_back();
        filling_.bytes.clear();
    }
    filling_.bytes.reserve(settings_.datagramBytes);
}

// Whole packets from the bytes at stream position position_; a packet split
// over two adds is read when its end comes. Out of sync, the next 0x47
// starts a packet.
void UdpPacer::read(const std::uint8_t *data, std::size_t size, Time arrived) {
    std::size_t at = 0;
    while (at < size) {
        if (packetFill_ == 0) {
            const void *sync = std::memchr(data + at, ts::kSyncByte, size - at);
            if (sync == nullptr) return;
            at = static_cast<std::size_t>(static_cast<const std::uint8_t *>(sync) - data);
            packetStart_ = position_ + at;
        }
        const std::size_t n = std::min(kPacket - packetFill_, size - at);
        std::memcpy(packet_ + packetFill_, data + at, n);
        packetFill_ += n;
        at += n;
        if (packetFill_ == kPacket) {
            packetFill_ = 0;
            packet(packet_, packetStart_, arrived);
        }
    }
}

void UdpPacer::packet(const std::uint8_t *p, std::uint64_t position, Time arrived) {
    if (ts::transportError(p)) return;  // its fields can't be trusted
    const std::optional<ts::ProgramClock> clock = ts::programClock(p);
    if (!clock) return;
    pcr(ts::pid(p), clock->ticks27M % kPcrWrap, clock->discontinuity, position, arrived);
}

void UdpPacer::pcr(std::uint16_t pid, std::uint64_t ticks, bool discontinuity, std::uint64_t position, Time arrived) {
    Epoch *current = epochs_.empty() ? nullptr : &epochs_.back();
    if (current != nullptr && pid != current->pid && arrived - current->lastArrived <= kPidQuiet)
        return;  // another program's clock
    if (current != nullptr && pid == current->pid && !discontinuity) {
        const std::uint64_t step = (ticks + kPcrWrap - current->lastPcr) % kPcrWrap;
        if (step == 0) return;  // repeated
        if (step <= kLongestInterval && current->ticks + step <= kLongestEpoch) {
            current->ticks += step;
            current->lastPcr = ticks;
            current->lastArrived = arrived;
            current->anchors.push_back({position, ticksToTime(current->ticks)});
            markPcr(position, arrived);
            closeInterval(*current, arrived);
            return;
        }
    }
    // The clock starts here: the first PCR, a discontinuity, or a new PID.
    Epoch epoch;
    epoch.pid = pid;
    epoch.start = position;
    epoch.anchors.push_back({position, 0});
    epoch.firstArrived = epoch.lastArrived = arrived;
    epoch.lastPcr = ticks;
    if (current != nullptr) epoch.hold = current->hold;
    epochs_.push_back(std::move(epoch));
    ++counts_.epochs;
    counts_.pcrPid = pid;
    markPcr(position, arrived);
}

// The PCR just anchored closes the interval since the one before: its bytes
// now have their times. Sets or corrects the epoch's offset by how early the
// closing PCR came (the slack: how long before its first byte is due).
void UdpPacer::closeInterval(Epoch &epoch, Time arrived) {
    const Time delay = settings_.delay;
    const Time start = epoch.anchors[epoch.anchors.size() - 2].time;
    if (!epoch.offset) {
        epoch.offset = arrived - start + delay;
        epoch.windowStart = arrived;
        epoch.windowSlack = std::numeric_limits<Time>::max();
    } else {
        Time slack = start + *epoch.offset - arrived;
        if (slack < 0) {
            // Behind: what is due goes at once. Behind for long, the stream
            // now runs that much later, and the schedule follows it.
            if (!epoch.lateSince) {
                epoch.lateSince = arrived;
                epoch.leastLate = -slack;
                ++counts_.lateRuns;
            }
            epoch.leastLate = std::min(epoch.leastLate, -slack);
            if (arrived - *epoch.lateSince >= kStaysBehind) {
                *epoch.offset += epoch.leastLate + delay;
                epoch.lateSince.reset();
            }
            slack = 0;
        } else {
            epoch.lateSince.reset();
            if (slack > delay + kMostExtraHold) {
                *epoch.offset -= slack - delay;
                slack = delay;
            }
        }
        epoch.windowSlack = std::min(epoch.windowSlack, slack);
        if (arrived - epoch.windowStart >= kSlackWindow) {
            if (epoch.windowSlack > delay + kSlackTolerance)
                *epoch.offset -= std::min(epoch.windowSlack - delay, kSlackStep);
            epoch.windowStart = arrived;
            epoch.windowSlack = std::numeric_limits<Time>::max();
        }
    }
    epoch.hold = epoch.anchors.back().time + *epoch.offset - arrived;
}

// The datagram holding the packet at `position` is timed by it, unless an
// earlier PCR of its own times it already.
void UdpPacer::markPcr(std::uint64_t position, Time arrived) {
    Datagram *d = nullptr;
    if (!filling_.bytes.empty() && position >= filling_.start) {
        d = &filling_;
    } else {
        for (auto it = ready_.rbegin(); it != ready_.rend(); ++it) {
            if (position >= it->start) {
                if (position < it->start + it->bytes.size()) d = &*it;
                break;
            }
        }
    }
    if (d == nullptr || d->hasPcr) return;
    d->hasPcr = true;
    d->timing = position;
    d->timingArrived = arrived;
}

// Beyond maxHeldBytes the oldest datagrams are due at once.
void UdpPacer::bound(Time arrived) {
    while (heldBytes_ - forcedBytes_ > settings_.maxHeldBytes && forced_ < ready_.size()) {
        Datagram &d = ready_[forced_];
        const Time at = due(d).at;
        if (at > arrived) ++counts_.overflowDatagrams;
        d.release = std::min(at, arrived);
        forcedBytes_ += d.bytes.size();
        ++forced_;
    }
}

const UdpPacer::Epoch *UdpPacer::epochAt(std::uint64_t position) const {
    for (auto it = epochs_.rbegin(); it != epochs_.rend(); ++it)
        if (it->start <= position) return &*it;
    return nullptr;
}

UdpPacer::Due UdpPacer::due(const Datagram &d) const {
    if (d.release) return {*d.release, false};
    const Epoch *epoch = epochAt(d.timing);
    if (epoch == nullptr) return {d.arrived, false};  // no PCR yet: as received
    const std::deque<Anchor> &anchors = epoch->anchors;
    if (epoch->offset && d.timing == anchors.back().position) return {anchors.back().time + *epoch->offset, true};
    if (epoch->offset && d.timing < anchors.back().position) {
        std::size_t i = 0;
        while (anchors[i + 1].position <= d.timing) ++i;
        const Anchor &a = anchors[i], &b = anchors[i + 1];
        const double share = static_cast<double>(d.timing - a.position) / static_cast<double>(b.position - a.position);
        const Time time = a.time + static_cast<Time>(share * static_cast<double>(b.time - a.time));
        return {time + *epoch->offset, true};
    }
    // Waiting for the PCR that closes its interval: as far behind its
    // arrival as the last PCR was.
    if (epoch->hold) return {std::max(d.arrived, d.timingArrived + *epoch->hold), false};
    return {std::max(d.arrived, epoch->firstArrived + kFirstWait), false};
}

std::optional<UdpPacer::Due> UdpPacer::nextDue() const {
    if (ready_.empty()) return std::nullopt;
    return due(ready_.front());
}

const std::vector<std::uint8_t> &UdpPacer::take() {
    Datagram &d = ready_.front();
    if (due(d).paced) {
        ++counts_.pacedDatagrams;
    } else {
        ++counts_.unpacedDatagrams;
    }
    heldBytes_ -= d.bytes.size();
    if (forced_ > 0) {
        --forced_;
        forcedBytes_ -= d.bytes.size();
    }
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(taken_));
    taken_ = std::move(d.bytes);
    ready_.pop_front();
    forget();
    return taken_;
}

// Drops the epochs and anchors no held datagram needs; the last anchor stays
// for the interval still open.
void UdpPacer::forget() {
    const std::uint64_t oldest = !ready_.empty()           ? ready_.front().timing
                                 : !filling_.bytes.empty() ? filling_.start
                                                           : position_;
    while (epochs_.size() > 1 && epochs_[1].start <= oldest) epochs_.pop_front();
    if (epochs_.empty()) return;
    std::deque<Anchor> &anchors = epochs_.front().anchors;
    while (anchors.size() > 1 && anchors[1].position <= oldest) anchors.pop_front();
}

}  // namespace tsrec
