// Runs a UdpPacer's schedule against arrivals on a clock that only jumps,
// as the UDP output runs it against the real one: before each piece
// arrives, what is due by then is sent; after the last, the rest.
#pragma once

#include "output/udp_pacer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tsrec::test {

struct Piece {
    std::vector<std::uint8_t> bytes;
    UdpPacer::Time arrived = 0;
};

struct Sent {
    std::uint64_t position = 0;  // of its first byte in the stream
    std::size_t size = 0;
    UdpPacer::Time at = 0;   // when it went: its due time, or later when it was due before the clock
    UdpPacer::Time due = 0;  // what the pacer said
    bool paced = false;
};

// `out` gets the datagrams' bytes end to end.
inline std::vector<Sent> replay(UdpPacer &pacer, const std::vector<Piece> &pieces,
                                std::vector<std::uint8_t> *out = nullptr) {
    std::vector<Sent> sent;
    UdpPacer::Time clock = std::numeric_limits<UdpPacer::Time>::min();
    std::uint64_t position = 0;
    const auto sendUntil = [&](UdpPacer::Time until) {
        for (std::optional<UdpPacer::Due> due = pacer.nextDue(); due && due->at <= until; due = pacer.nextDue()) {
            clock = std::max(clock, due->at);
            const std::vector<std::uint8_t> &bytes = pacer.take();
            sent.push_back({position, bytes.size(), clock, due->at, due->paced});
            position += bytes.size();
            if (out != nullptr) out->insert(out->end(), bytes.begin(), bytes.end());
        }
    };
    for (const Piece &piece : pieces) {
        sendUntil(piece.arrived);
        clock = std::max(clock, piece.arrived);
        pacer.add(piece.bytes.data(), piece.bytes.size(), piece.arrived);
    }
    pacer.finish();
    sendUntil(std::numeric_limits<UdpPacer::Time>::max());
    return sent;
}

}  // namespace tsrec::test
