#include "batch_clock.h"

#include "platform.h"

#if defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#define TSR_HAS_TSC 1
#elif defined(__x86_64__)
#include <x86intrin.h>
#define TSR_HAS_TSC 1
#endif

namespace tsr {

namespace {

std::int64_t performanceCounter() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

std::int64_t performanceFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

#ifdef TSR_HAS_TSC
std::int64_t timeStampCounter() { return static_cast<std::int64_t>(__rdtsc()); }
#else
constexpr std::int64_t (*timeStampCounter)() = nullptr;
#endif

// A precise reading is paired with the fast clock read just before and just
// after it; a pair further apart than this (a thread switched out between
// the reads) does not calibrate. About 50 to 250 microseconds at the 1 to
// 5 GHz time-stamp counters have, so over the 100 ms span the rate is
// measured on it is good to a quarter of a percent.
constexpr std::int64_t kTightPair = std::int64_t{1} << 18;

}  // namespace

const ClockSource systemClock = {performanceCounter, performanceFrequency, timeStampCounter};

void BatchClock::use(const ClockSource *source) {
    *this = BatchClock();
    if (source != nullptr) source_ = source;
}

void BatchClock::startBatch() {
    if (frequency_ == 0) frequency_ = source_->preciseFrequency();
    if (source_->fast == nullptr) {
        startPrecise_ = source_->precise();
        return;
    }
    const std::int64_t before = source_->fast();
    startPrecise_ = source_->precise();
    const std::int64_t after = source_->fast();
    startFast_ = before + (after - before) / 2;
    if (after - before < 0 || after - before > kTightPair) return;
    if (!anchored_) {
        anchored_ = true;
        anchorPrecise_ = startPrecise_;
        anchorFast_ = startFast_;
        return;
    }
    const std::int64_t span = startPrecise_ - anchorPrecise_;
    if (span < frequency_ / 10) return;
    // A fast clock that stood still or ran back is no clock: leave it to the
    // precise one.
    const double rate = static_cast<double>(startFast_ - anchorFast_) / static_cast<double>(span);
    fastPerPrecise_ = rate > 0 ? rate : 0;
    boundFast_ = static_cast<std::int64_t>(static_cast<double>(boundPrecise_) * fastPerPrecise_);
}

void BatchClock::setBound(std::int32_t milliseconds) {
    boundMilliseconds_ = milliseconds;
    boundPrecise_ = static_cast<std::int64_t>(milliseconds) * frequency_ / 1000;
    boundFast_ = static_cast<std::int64_t>(static_cast<double>(boundPrecise_) * fastPerPrecise_);
}

}  // namespace tsr
