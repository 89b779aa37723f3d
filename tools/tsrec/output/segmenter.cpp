#include "output/segmenter.h"

#include "packet.h"
#include "timestamps.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tsrec {

Segmenter::Segmenter(double seconds)
    : ticks_(std::max<std::int64_t>(1, std::llround(std::max(seconds, 0.0) * ts::kTicksPerSecond))) {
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
            // They are no table, so a cut after them gets copies.
            const std::uint8_t *next = std::find(data + at, data + size, ts::kSyncByte);
            const auto count = static_cast<std::size_t>(next - (data + at));
            if (!release(target) || !emit(data + at, count, target)) return false;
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
    if (!release(target)) return false;
    if (!carry_.empty() && !emit(carry_.data(), carry_.size(), target)) return false;
    carry_.clear();
    return release(target);
}

bool Segmenter::packet(const std::uint8_t *p, SegmentTarget &target) {
    tables_.packet(p);
    const std::uint16_t pid = ts::pid(p);
    if (tables_.isPat(p)) {
        // The latest PAT is where a cut may go: hold back from here on.
        if (!release(target)) return false;
        holding_ = true;
    } else if (pid == tables_.pmtPid()) {
        heldPmt_ = heldPmt_ || (holding_ && ts::payloadUnitStart(p));
    } else if (pid != ts::kPatPid) {
        const std::optional<std::uint64_t> pts =
            tables_.videoPid() && pid == *tables_.videoPid() ? ts::presentationTime(p) : std::nullopt;
        const std::optional<std::int64_t> time = pts ? std::optional<std::int64_t>(unwrap(*pts)) : std::nullopt;
        if (time && !restart_ && isJump(*time)) {
            // The stream's time starts afresh here: no file spans the jump,
            // and no keyframe interval is measured across it.
            lastKey_.reset();
            if (!cutAnywhere_) {
                restart_ = true;
                jumpCut_ = true;
            } else if (fileBytes_ > 0 || !held_.empty()) {
                if (!forceCut(*time, true, ts::randomAccess(p), target)) return false;
                if (due_) due_ = firstDue(*time);
            } else {
                fileStart_ = time;
                fileEnd_ = 0;
            }
        }
        if (time && ts::randomAccess(p)) {
            if (!keyframe(*time, target)) return false;
            if (overLimit(*time) && !forceCut(*fileStart_ + fileEnd_, false, true, target)) return false;
        } else if (time && overLimit(*time)) {
            if (!forceCut(*fileStart_ + fileEnd_, false, false, target)) return false;
        } else if (!release(target)) {
            // Anything but the tables after the latest PAT: a cut from
            // here on goes before the keyframe, with copies.
            return false;
        }
        if (time) picture(*time, *pts);
    }
    return emit(p, ts::kPacketSize, target);
}

std::int64_t Segmenter::unwrap(std::uint64_t pts) const {
    return lastTime_ ? *lastTime_ + ts::wrapDiff(pts, lastPts_, ts::kTimestampWrap) : static_cast<std::int64_t>(pts);
}

void Segmenter::restart() {
    restart_ = true;
    lastTime_.reset();
}

void Segmenter::setClockPhase(double seconds) {
    const auto ticks = static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0) * ts::kTicksPerSecond));
    phase_ = ticks % ticks_;
}

std::int64_t Segmenter::firstDue(std::int64_t time) const { return time + ticks_ - phase_.value_or(0); }

void Segmenter::limit(double seconds) {
    limit_ = std::max<std::int64_t>(1, std::llround(std::max(seconds, 0.0) * ts::kTicksPerSecond));
}

double Segmenter::longestFileSeconds() const {
    const std::int64_t gap = longestKeyGap_ > 0 ? longestKeyGap_ : fileEnd_;
    const std::int64_t bound = ticks_ + gap - frameTicks_;
    return static_cast<double>(std::max({bound, longestFile_, fileEnd_})) / ts::kTicksPerSecond;
}

bool Segmenter::isJump(std::int64_t time) const {
    // Two pictures give no frame rate yet to judge a step by.
    if (!lastTime_ || frameTicks_ == 0) return false;
    const std::int64_t step = time > *lastTime_ ? time - *lastTime_ : *lastTime_ - time;
    return step > std::max<std::int64_t>(ts::kTicksPerSecond, 5 * frameTicks_);
}

bool Segmenter::overLimit(std::int64_t time) const {
    if (!limit_ || !fileStart_ || restart_ || (fileBytes_ == 0 && held_.empty())) return false;
    return std::max(fileEnd_, time - *fileStart_ + frameTicks_) > *limit_;
}

bool Segmenter::cutBefore(SegmentTarget &target) {
    if (holding_ && heldPmt_ && fileBytes_ > 0) {
        // Only PAT and PMT since the latest PAT: the new file starts with them.
        holding_ = false;
        return target.cut({}) || refused();
    }
    if (!release(target)) return false;
    const std::vector<std::uint8_t> copies = tables_.tablePackets();
    if (!copies.empty()) ++insertedTables_;
    return target.cut(copies) || refused();
}

bool Segmenter::forceCut(std::int64_t start, bool jump, bool keyframe, SegmentTarget &target) {
    ++cuts_;
    ++forcedCuts_;
    longestFile_ = std::max(longestFile_, fileEnd_);
    cutIsJump_ = jump;
    cutAtKeyframe_ = keyframe;
    const bool cut = cutBefore(target);
    cutIsJump_ = false;
    cutAtKeyframe_ = true;
    if (!cut) return false;
    fileBytes_ = 0;
    fileStart_ = start;
    fileEnd_ = 0;
    return release(target);
}

bool Segmenter::keyframe(std::int64_t time, SegmentTarget &target) {
    const bool restarted = std::exchange(restart_, false);
    if (restarted) {
        // The stream came back: this keyframe begins a file, and the old
        // file's length stays what its own pictures gave it.
        due_ = time;
        if (fileBytes_ == 0 && held_.empty()) fileStart_ = time;
    } else if (!due_) {
        // The first keyframe: the cuts count from the recording's first
        // picture, or from the wall clock's last multiple.
        due_ = firstDue(fileStart_.value_or(time));
    } else if (!lastKey_ || time < *lastKey_) {
        // Time went back, or jumped: the cuts count from here.
        due_ = firstDue(time);
    } else {
        longestKeyGap_ = std::max(longestKeyGap_, time - *lastKey_);
    }
    lastKey_ = time;
    const std::int64_t past = time - *due_;
    // A file gets at least its keyframe, however short the segments.
    if (past < 0 || (fileBytes_ == 0 && held_.empty())) {
        if (restarted) {
            due_ = firstDue(time);
            jumpCut_ = false;
        }
        return release(target);
    }

    // The next cut is due at the first multiple of the length after this
    // keyframe; those it passed (a long GOP) have no keyframe of their own.
    if (restarted)
        due_ = firstDue(time);
    else
        *due_ += (past / ticks_ + 1) * ticks_;
    ++cuts_;
    if (fileStart_ && !restarted) fileEnd_ = std::max<std::int64_t>(time - *fileStart_, 0);
    longestFile_ = std::max(longestFile_, fileEnd_);
    cutIsJump_ = restarted && std::exchange(jumpCut_, false);
    const bool cut = cutBefore(target);
    cutIsJump_ = false;
    if (!cut) return false;
    fileBytes_ = 0;
    fileStart_ = time;
    fileEnd_ = 0;
    return release(target);
}

void Segmenter::picture(std::int64_t time, std::uint64_t pts) {
    if (restart_) {
        // Before the first keyframe after a restart: not the old file's.
        lastTime_ = time;
        lastPts_ = pts;
        return;
    }
    if (lastTime_) {
        const std::int64_t step = time > *lastTime_ ? time - *lastTime_ : *lastTime_ - time;
        if (step > 0 && (frameTicks_ == 0 || step < frameTicks_)) frameTicks_ = step;
    }
    lastTime_ = time;
    lastPts_ = pts;
    if (!fileStart_) fileStart_ = time;  // the first file counts from its first picture
    const std::int64_t reach = time - *fileStart_;
    if (reach >= 0) fileEnd_ = std::max(fileEnd_, reach + frameTicks_);
}

double Segmenter::fileSeconds() const { return static_cast<double>(fileEnd_) / ts::kTicksPerSecond; }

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
    heldPmt_ = false;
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
