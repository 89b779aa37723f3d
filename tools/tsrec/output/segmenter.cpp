#include "output/segmenter.h"

#include "ts_checker.h"

#include <algorithm>
#include <cmath>

namespace tsrec {

namespace {

constexpr std::uint64_t kTicksPerSecond = 90000;
constexpr std::uint64_t kTimestampWrap = std::uint64_t{1} << 33;

// The PTS of a packet that starts a PES packet, if it carries one.
std::optional<std::uint64_t> presentationTime(const std::uint8_t *p) {
    if ((p[1] & 0x40) == 0) return std::nullopt;
    const std::size_t at = tsPayloadOffset(p);
    if (at == 0 || at + 14 > kTsPacketSize) return std::nullopt;
    const std::uint8_t *pes = p + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[7] & 0x80) == 0) return std::nullopt;
    const std::uint8_t *t = pes + 9;
    return (std::uint64_t{t[0] & 0x0Eu} << 29) | (std::uint64_t{t[1]} << 22) | (std::uint64_t{t[2] & 0xFEu} << 14) |
           (std::uint64_t{t[3]} << 7) | (std::uint64_t{t[4]} >> 1);
}

bool randomAccess(const std::uint8_t *p) { return (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x40) != 0; }

}  // namespace

Segmenter::Segmenter(double seconds)
    : ticks_(static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * kTicksPerSecond))) {
    carry_.reserve(kTsPacketSize);
}

bool Segmenter::feed(const std::uint8_t *data, std::size_t size, SegmentTarget &target) {
    if (failed_) return false;
    std::size_t at = 0;
    if (!carry_.empty()) {
        const std::size_t taken = std::min(size, kTsPacketSize - carry_.size());
        carry_.insert(carry_.end(), data, data + taken);
        at = taken;
        if (carry_.size() < kTsPacketSize) return true;
        const bool ok = packet(carry_.data(), target);
        carry_.clear();
        if (!ok) return false;
    }
    while (at < size) {
        if (data[at] != kTsSyncByte) {
            // Out of sync: passed on as they are up to the next sync byte.
            const std::uint8_t *next = std::find(data + at, data + size, kTsSyncByte);
            const auto count = static_cast<std::size_t>(next - (data + at));
            if (!emit(data + at, count, target)) return false;
            at += count;
            continue;
        }
        if (size - at < kTsPacketSize) {
            carry_.assign(data + at, data + size);
            break;
        }
        if (!packet(data + at, target)) return false;
        at += kTsPacketSize;
    }
    return true;
}

bool Segmenter::finish(SegmentTarget &target) {
    if (failed_) return false;
    if (!carry_.empty() && !emit(carry_.data(), carry_.size(), target)) return false;
    carry_.clear();
    return release(target);
}

bool Segmenter::packet(const std::uint8_t *p, SegmentTarget &target) {
    tables_.packet(p);
    if (tables_.isPat(p)) {
        // The latest PAT is where a cut may go: hold back from here on.
        if (!release(target)) return false;
        holding_ = true;
    } else if (tables_.videoPid() && tsPid(p) == *tables_.videoPid()) {
        const std::optional<std::uint64_t> pts = presentationTime(p);
        if (pts && !segmentStart_) segmentStart_ = pts;  // the first file counts from its first picture
        if (pts && randomAccess(p) && !keyframe(*pts, target)) return false;
    }
    return emit(p, kTsPacketSize, target);
}

bool Segmenter::keyframe(std::uint64_t pts, SegmentTarget &target) {
    const std::uint64_t forward = (pts + kTimestampWrap - *segmentStart_) % kTimestampWrap;
    if (forward >= kTimestampWrap / 2) {
        // Time went back: the file counts from here.
        segmentStart_ = pts;
        return release(target);
    }
    // A file gets at least its keyframe, however short the segments.
    if (forward < ticks_ || (fileBytes_ == 0 && held_.empty())) return release(target);

    segmentStart_ = pts;
    ++cuts_;
    if (holding_ && fileBytes_ > 0) {
        // A PAT came since the previous cut: the new file starts with it.
        holding_ = false;
        if (!target.cut({})) return refused();
        fileBytes_ = 0;
        return release(target);
    }
    if (!release(target)) return false;
    const std::vector<std::uint8_t> copies = tables_.tablePackets();
    if (!copies.empty()) ++insertedTables_;
    if (!target.cut(copies)) return refused();
    fileBytes_ = 0;
    return true;
}

bool Segmenter::emit(const std::uint8_t *data, std::size_t size, SegmentTarget &target) {
    if (size == 0) return true;
    if (holding_) {
        held_.insert(held_.end(), data, data + size);
        if (held_.size() <= kHoldLimit) return true;
        return release(target);
    }
    if (!target.write(data, size)) return refused();
    fileBytes_ += size;
    return true;
}

bool Segmenter::release(SegmentTarget &target) {
    holding_ = false;
    if (held_.empty()) return true;
    const bool written = target.write(held_.data(), held_.size());
    fileBytes_ += held_.size();
    held_.clear();
    return written || refused();
}

bool Segmenter::refused() {
    failed_ = true;
    return false;
}

}  // namespace tsrec
