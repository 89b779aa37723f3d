// How long the oldest byte of a batch has waited, for the bound that
// setBatchLatency() sets.
//
// The check runs on every packet, where the whole packet path costs about
// 10 ns, so the clock must be cheap as well as fine enough for a bound of a
// few milliseconds. The performance counter is precise, but under Wine one
// read costs about 120 ns; the tick count costs 2 ns but moves in 16 ms
// steps, coarser than the bound. So each packet reads the time-stamp
// counter (about 12 ns, finer than a microsecond), and the performance
// counter decides only where it matters: when a batch starts (a reading
// that also calibrates the time-stamp counter's rate against it) and once
// the time-stamp counter says the bound has passed. A rate estimate that is
// off can therefore make a batch late, never early. Until the rate is known
// (the first 100 ms of batches) and where there is no time-stamp counter,
// the performance counter decides on every packet.
#pragma once

#include <cstdint>

namespace tsr {

// The clocks the bound reads. Tests pass their own.
struct ClockSource {
    std::int64_t (*precise)();           // a monotonic count at a known rate
    std::int64_t (*preciseFrequency)();  // its ticks per second
    std::int64_t (*fast)();              // a cheap count at an unknown steady rate; null where none
};
// The performance counter and the processor's time-stamp counter.
extern const ClockSource systemClock;

class BatchClock {
public:
    constexpr BatchClock() = default;

    // Test hook: reads `source` from now on (null: the system's) and forgets
    // the calibration; not while a packet is in the buffer's hands.
    void use(const ClockSource *source);

    // The batch starts now.
    void startBatch();
    // Whether `milliseconds` (> 0) have passed since startBatch().
    bool passed(std::int32_t milliseconds) {
        if (milliseconds != boundMilliseconds_) setBound(milliseconds);
        if (fastPerPrecise_ > 0 && source_->fast() - startFast_ < boundFast_) return false;
        return source_->precise() - startPrecise_ >= boundPrecise_;
    }

private:
    void setBound(std::int32_t milliseconds);

    const ClockSource *source_ = &systemClock;
    std::int64_t frequency_ = 0;  // precise ticks per second; 0 until the first reading

    // The first tight reading, which later ones measure the fast clock's
    // rate against, and that rate (0 until known).
    bool anchored_ = false;
    std::int64_t anchorPrecise_ = 0;
    std::int64_t anchorFast_ = 0;
    double fastPerPrecise_ = 0;

    std::int64_t startPrecise_ = 0;
    std::int64_t startFast_ = 0;

    std::int32_t boundMilliseconds_ = 0;
    std::int64_t boundPrecise_ = 0;
    std::int64_t boundFast_ = 0;
};

}  // namespace tsr
