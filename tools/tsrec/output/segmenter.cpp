#include "output/segmenter.h"

#include "ts/packet.h"
#include "ts/timestamps.h"

#include <algorithm>
#include <cmath>

namespace tsrec {

Segmenter::Segmenter(double seconds)
    : ticks_(static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * ts::kTicksPerSecond))) {
    carry_.reserve(ts::kPacketSize);
}

bool Segmenter::feed(const std::uint8_t *data, std::size_t size, SegmentTarget &target) {
    if (failed_) return false;
    std::size_t at = 0;
    if (!carry_.empty()) {
        const std::size_t taken = std::min(size, ts::kPacketSize - carry_.size());
        carry_.insert(carry_.end(), data, data + taken);
        at = taken;
        if (carry_.size() < ts::kPacketSize) return true;
        const bool ok = packet(carry_.data(), target);
        carry_.clear();
        if (!ok) return false;
    }
    while (at < size) {
        if (data[at] != ts::kSyncByte) {
            // Out of sync: passed on as they are up to the next sync byte.
            const std::uint8_t *next = std::find(data + at, data + size, ts::kSyncByte);
            const auto count = static_cast<std::size_t>(next - (data + at));
            if (!emit(data + at, count, target)) return false;
            at += count;
            continue;
        }
        if (size - at < ts::kPacketSize) {
            carry_.assign(data + at, data + size);
            break;
        }
        if (!packet(data + at, target)) return false;
        at += ts::kPacketSize;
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
    } else if (tables_.videoPid() && ts::pid(p) == *tables_.videoPid()) {
        const std::optional<std::uint64_t> pts = ts::presentationTime(p);
        if (pts && !segmentStart_) segmentStart_ = pts;  // the first file counts from its first picture
        if (pts && ts::randomAccess(p) && !keyframe(*pts, target)) return false;
    }
    return emit(p, ts::kPacketSize, target);
}

bool Segmenter::keyframe(std::uint64_t pts, SegmentTarget &target) {
    const std::int64_t forward = ts::wrapDiff(pts, *segmentStart_, ts::kTimestampWrap);
    if (forward < 0) {
        // Time went back: the file counts from here.
        segmentStart_ = pts;
        return release(target);
    }
    // A file gets at least its keyframe, however short the segments.
    if (static_cast<std::uint64_t>(forward) < ticks_ || (fileBytes_ == 0 && held_.empty())) return release(target);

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
