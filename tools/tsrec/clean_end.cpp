#include "clean_end.h"

#include "ts_checker.h"

namespace tsrec {

CleanEnd::CleanEnd(std::size_t maxHeldBytes) : maxHeld_(maxHeldBytes) {}

void CleanEnd::push(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &release) {
    if (passThrough_) {
        release.insert(release.end(), data, data + size);
        return;
    }
    held_.insert(held_.end(), data, data + size);
    while (held_.size() - scanned_ >= kTsPacketSize) {
        const std::uint8_t *p = held_.data() + scanned_;
        if (p[0] != kTsSyncByte) {
            // Without packet boundaries there is nothing to reason about.
            passThrough_ = true;
            releaseUpTo(held_.size(), release);
            return;
        }
        if (cleanBefore(p)) releaseUpTo(scanned_, release);
        scanned_ += kTsPacketSize;
    }
    if (held_.size() > maxHeld_) releaseUpTo(scanned_, release);
}

std::size_t CleanEnd::finish(std::vector<std::uint8_t> &release) {
    std::size_t left = 0;
    if (!passThrough_ && openBounded_ == 0 && unboundedPids_ == 0) {
        // Nothing unfinished: the stream may end here, bar a partial packet.
        releaseUpTo(scanned_, release);
    }
    if (passThrough_) {
        releaseUpTo(held_.size(), release);
    } else {
        left = held_.size();
        held_.clear();
        scanned_ = 0;
    }
    return left;
}

void CleanEnd::releaseUpTo(std::size_t offset, std::vector<std::uint8_t> &release) {
    if (offset == 0) return;
    release.insert(release.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    scanned_ -= offset;
}

void CleanEnd::setKind(Pid &pid, Kind kind) {
    if (pid.kind == Kind::Unbounded) --unboundedPids_;
    if (kind == Kind::Unbounded) ++unboundedPids_;
    pid.kind = kind;
}

bool CleanEnd::cleanBefore(const std::uint8_t *p) {
    const unsigned number = ((p[1] & 0x1Fu) << 8) | p[2];
    const unsigned control = (p[3] >> 4) & 0x3u;
    std::size_t offset = 4;
    if ((control & 0x2u) != 0) offset += 1u + p[4];
    const bool hasPayload = (control & 0x1u) != 0 && offset < kTsPacketSize && number != 0x1FFF;
    const bool unitStart = hasPayload && (p[1] & 0x40) != 0;
    Pid &pid = pids_[number];

    // A new unit on a PID ends the one before it there, whatever it was.
    if (unitStart && pid.kind == Kind::Bounded && pid.remaining > 0) {
        pid.remaining = 0;
        --openBounded_;
    }
    // The stream may end before this packet when no PES with a length is
    // unfinished and no PES without one is under way, except the one this
    // packet ends. Of several streams without lengths, only the one ending
    // here is known to be whole; the others are taken to be.
    const bool clean = openBounded_ == 0 && (unboundedPids_ == 0 || (unitStart && pid.kind == Kind::Unbounded));
    if (!hasPayload) return clean;

    const auto payload = static_cast<std::int64_t>(kTsPacketSize - offset);
    if (!unitStart) {
        if (pid.kind == Kind::Bounded && pid.remaining > 0) {
            pid.remaining -= payload;
            if (pid.remaining <= 0) --openBounded_;
        }
        return clean;
    }
    const std::uint8_t *unit = p + offset;
    if (payload >= 6 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) {
        const std::int64_t length = (unit[4] << 8) | unit[5];
        if (length == 0) {
            setKind(pid, Kind::Unbounded);
        } else {
            setKind(pid, Kind::Bounded);
            pid.remaining = 6 + length - payload;
            if (pid.remaining > 0) ++openBounded_;
        }
    } else {
        setKind(pid, Kind::Other);  // tables and anything else that isn't PES
    }
    return clean;
}

}  // namespace tsrec
