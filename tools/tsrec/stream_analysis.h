// Reads a recorded transport stream (any TS file, in pieces of any size)
// and reports what is wrong with it, by the first two priorities of the
// usual broadcast measurement guideline, and what a recorder's user wants
// to know: duration, bitrate, keyframe rhythm, and whether the file starts
// as a player needs it (PAT, PMT, keyframe).
//
// Times are stream times: seconds from the first PCR, carried on across a
// PCR jump or discontinuity at the rate measured so far, and between PCRs
// interpolated by byte position. Before the first PCR there is none.
#pragma once

#include "continuity.h"
#include "packet.h"
#include "sections.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

// In the order of the guideline: six of priority 1, then five of priority 2.
enum class Finding {
    SyncLoss,          // sync lost (two missing sync bytes in a row) or a packet cut short
    SyncByte,          // a sync byte other than 0x47 where one was due
    Pat,               // PAT missing for over 0.5 s, another table on PID 0, or scrambled
    Continuity,        // a continuity-counter gap, or a packet repeated twice
    Pmt,               // a PMT missing for over 0.5 s, another table on its PID, or scrambled
    MissingPid,        // a PID the PMT lists that does not occur (for over 5 s)
    TransportError,    // the transport error flag
    Crc,               // a PAT or PMT section with a wrong CRC
    PcrRepetition,     // PCRs more than 100 ms apart
    PcrDiscontinuity,  // a PCR jump without the discontinuity indicator
    PtsRepetition,     // PTS of one PID more than 700 ms apart
};
constexpr std::size_t kFindingCount = 11;

// 1 or 2.
int findingPriority(Finding finding);
// The guideline's name of it, e.g. "Continuity_count_error".
const char *findingName(Finding finding);

struct Occurrence {
    std::uint64_t offset = 0;       // of the packet in the file
    std::optional<double> seconds;  // stream time
    std::string detail;             // e.g. "PID 0x0100: counter 7 after 5"
};

struct FindingTally {
    std::uint64_t count = 0;
    std::vector<Occurrence> first;  // the first few, in file order
};

struct StreamReport {
    enum class Format { Unknown, Ts, M2ts };
    Format format = Format::Unknown;  // Unknown: not a transport stream
    std::uint64_t bytes = 0;
    std::uint64_t packets = 0;
    std::optional<double> seconds;  // duration, by the PCR
    std::optional<double> bitrate;  // bit/s
    std::optional<std::uint16_t> videoPid;
    std::uint64_t keyframes = 0;
    std::optional<double> keyframeInterval;  // mean, seconds; two keyframes at least
    std::optional<double> longestKeyframeInterval;
    // A PAT, and a PMT, come before the program's first packet (service
    // information may precede them); the video's first packet starts a
    // keyframe.
    bool startsWithPat = false, startsWithPmt = false, startsWithKeyframe = false;
    std::array<FindingTally, kFindingCount> findings{};

    const FindingTally &operator[](Finding finding) const { return findings[static_cast<std::size_t>(finding)]; }
    // Findings of priority 1 up to `priority` (1 or 2).
    std::uint64_t errors(int priority) const;
};

class StreamAnalyzer {
public:
    static constexpr std::size_t kOccurrencesKept = 5;

    StreamAnalyzer();
    void feed(const std::uint8_t *data, std::size_t size);
    // No more bytes: what is held is checked, and the report is final.
    StreamReport finish();

private:
    struct PidState {
        ts::ContinuityState counter;
        bool listed = false;             // an elementary stream of the PMT
        std::optional<double> lastSeen;  // stream time
        std::optional<double> lastPts;   // stream time of its last PTS
        std::uint8_t streamType = 0;
    };
    enum class Sync { Detecting, Locked, Hunting };

    void scan(bool final);
    bool detect(bool final);
    void packet(const std::uint8_t *p, std::uint64_t offset);
    void clock(const std::uint8_t *p, std::uint64_t offset);
    void tables(const std::uint8_t *p, std::uint64_t offset, std::uint16_t pid);
    void pat(const std::vector<std::uint8_t> &section);
    void pmt(const std::vector<std::uint8_t> &section);
    void video(const std::uint8_t *p, std::uint64_t offset);
    std::optional<double> timeAt(std::uint64_t offset) const;
    void note(Finding finding, std::uint64_t offset, std::string detail);
    void noteAt(Finding finding, std::uint64_t offset, std::optional<double> seconds, std::string detail);
    // A table expected every 0.5 s, last seen at `last`: late now?
    void tableInterval(Finding finding, std::optional<double> &last, std::uint64_t offset, const char *what);

    StreamReport report_;
    Sync sync_ = Sync::Detecting;
    std::size_t step_ = ts::kPacketSize;  // 192 for M2TS
    std::size_t header_ = 0;              // 4 for M2TS: its time stamp before each packet
    std::vector<std::uint8_t> pending_;
    std::uint64_t pendingOffset_ = 0;  // of pending_[0] in the file
    int badSyncs_ = 0;                 // missing sync bytes in a row

    std::array<PidState, ts::kPidCount> pids_{};
    ts::SectionCollector patSection_, pmtSection_;
    std::optional<std::uint16_t> pmtPid_, pcrPid_;
    std::optional<double> lastPat_, lastPmt_;
    bool contentSeen_ = false;  // a packet of the program itself came

    // The clock: the last PCR's file offset, 27 MHz value and stream time,
    // and the mean rate over the spans between PCRs that did not jump.
    std::optional<std::uint64_t> pcrOffset_, firstPcrOffset_;
    std::uint64_t pcrTicks_ = 0;
    double pcrSeconds_ = 0;
    double goodBytes_ = 0, goodSeconds_ = 0;
    std::optional<double> rate_;  // bytes per second

    bool videoStarted_ = false;
    std::optional<double> lastKeyframe_;
    double keyframeSpans_ = 0;
    std::uint64_t keyframeSpanCount_ = 0;
};

}  // namespace tsrec
