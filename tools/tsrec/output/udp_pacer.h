// When each UDP datagram of a live stream is due: at the time the stream's
// own clock (its PCR) gives it, a fixed delay behind the stream, as a
// PCR-synchronous regulator sends. The bytes between two PCRs are spread
// evenly over the time between them; a datagram that carries the PCR goes at
// that PCR's time.
//
// The schedule is a pure function of the bytes and the times they arrived:
// the pacer reads no clock. The sender asks when the next datagram is due,
// waits until then (or until more bytes come) and takes it.
//
// - Bytes are timed once the PCR after them has arrived, so a viewer waits
//   about one PCR interval plus the delay. Until that PCR comes they are held
//   as long as the last PCR was; if it never comes (PCRs stopped), they go
//   that long after they arrived, paced as they came.
// - A PCR with the discontinuity indicator, one that goes back, or one more
//   than a second ahead of the last starts the clock anew (a new epoch);
//   a repeated PCR is passed over.
// - A stream without PCR goes out as received.
// - Bytes that come later than their time are due at once (never dropped):
//   a stall is caught up and the schedule stays. A stream that stays behind
//   for a second is followed: the clock moves back by as much as it stayed
//   behind, plus the delay. The pacer counts how often the stream came
//   late. A clock that runs ahead of ours is pulled back slowly, so holding
//   stays near the delay.
// - It never holds more than `maxHeldBytes`: beyond that the oldest
//   datagrams are due at once. Order is never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tsrec {

class UdpPacer {
public:
    // Nanoseconds on the sender's steady clock.
    using Time = std::int64_t;

    struct Settings {
        std::size_t datagramBytes = std::size_t{7} * 188;
        Time delay = 20'000'000;  // behind the stream's clock
        std::size_t maxHeldBytes = std::size_t{8} << 20;
    };

    struct Counts {
        std::uint64_t pacedDatagrams = 0;     // at their PCR time
        std::uint64_t unpacedDatagrams = 0;   // as received: no PCR to time them by
        std::uint64_t lateRuns = 0;           // times the stream came behind its clock: what was due went at once
        std::uint64_t epochs = 0;             // times the clock was set: the first PCR, then each discontinuity
        std::uint64_t overflowDatagrams = 0;  // due at once to keep within maxHeldBytes
        std::size_t peakHeldBytes = 0;
        std::optional<std::uint16_t> pcrPid;  // the PID whose PCR paces, once one is seen
    };

    explicit UdpPacer(Settings settings);

    // Bytes in stream order; `arrived` never goes back.
    void add(const std::uint8_t *data, std::size_t size, Time arrived);
    // No more bytes: the last part of a datagram is due as well.
    void finish();

    struct Due {
        Time at;
        bool paced;  // by the PCR; else as received (or, past the bound, at once)
    };
    // When the next datagram is due; none while no whole datagram is held.
    std::optional<Due> nextDue() const;
    // Removes the next datagram; its bytes stay valid until the next call.
    // Only when nextDue() has a value.
    const std::vector<std::uint8_t> &take();

    std::size_t heldBytes() const { return heldBytes_; }
    const Counts &counts() const { return counts_; }
    const Settings &settings() const { return settings_; }
    // Before the first add().
    void setDelay(Time delay) { settings_.delay = delay < 0 ? 0 : delay; }

private:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        std::uint64_t start = 0;   // stream position of its first byte
        std::uint64_t timing = 0;  // position its time is read at: its PCR packet, else its first byte
        bool hasPcr = false;
        Time timingArrived = 0;  // when the byte it is timed by came
        Time arrived = 0;        // when its last byte came
        std::optional<Time> release;
    };
    struct Anchor {
        std::uint64_t position;  // of the PCR packet
        Time time;               // the PCR, in nanoseconds from the epoch's first
    };
    struct Epoch {
        std::uint16_t pid = 0;
        std::uint64_t start = 0;     // stream position of its first PCR packet
        std::uint64_t ticks = 0;     // 27 MHz ticks since its first PCR
        std::deque<Anchor> anchors;  // the oldest still needed first
        Time firstArrived = 0;
        Time lastArrived = 0;
        std::uint64_t lastPcr = 0;   // 27 MHz ticks as read
        std::optional<Time> offset;  // sender time = stream time + offset, once an interval closed
        std::optional<Time> hold;    // how long the last PCR was held
        Time windowStart = 0;
        Time windowSlack = 0;           // least slack in the window
        std::optional<Time> lateSince;  // the closing PCRs have come late since
        Time leastLate = 0;             // by this much at least
    };
    void read(const std::uint8_t *data, std::size_t size, Time arrived);
    void packet(const std::uint8_t *p, std::uint64_t position, Time arrived);
    void pcr(std::uint16_t pid, std::uint64_t ticks, bool discontinuity, std::uint64_t position, Time arrived);
    void closeInterval(Epoch &epoch, Time arrived);
    void markPcr(std::uint64_t position, Time arrived);
    void complete(Time arrived);
    void bound(Time arrived);
    Due due(const Datagram &d) const;
    const Epoch *epochAt(std::uint64_t position) const;
    void forget();

    Settings settings_;
    Counts counts_;

    // The packet being read, for its header and adaptation field.
    std::uint8_t packet_[188] = {};
    std::size_t packetFill_ = 0;
    std::uint64_t packetStart_ = 0;

    std::uint64_t position_ = 0;  // bytes added so far
    Datagram filling_;
    std::deque<Datagram> ready_;
    std::size_t forced_ = 0;  // ready_'s first datagrams with a release time
    std::size_t forcedBytes_ = 0;
    Time lastArrived_ = 0;
    std::vector<std::uint8_t> taken_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t heldBytes_ = 0;

    std::deque<Epoch> epochs_;  // the current one last
};

}  // namespace tsrec
