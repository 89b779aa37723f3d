// The stream sent as UDP datagrams of whole TS packets, each at the time the
// stream's PCR gives it (UdpPacer), or as the device delivers it with
// ?pacing=none. A datagram the socket can't take at once (its buffer is
// full) is dropped and counted; so is one sent while the network can't be
// reached (a cable pulled, Wi-Fi reconnecting), with a warning when that
// starts and one when sending works again: the recording goes on. Only an
// error that cannot pass (the socket or its address family gone) ends it;
// so is a host that can't be found or reached when it opens.
// rtp:// sends the same datagrams behind an RTP header (RFC 3550, payload
// type 33 of RFC 2250): a random first sequence number and SSRC, and as
// timestamp the datagram's time by the pacer (the stream's PCR) at 90 kHz
// from a random start.
#pragma once

#include "output/output.h"
#include "output/udp_pacer.h"
#include "output/udp_target.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tsrec {

class UdpOutput final : public Output {
public:
    // Resolves the host and connects the socket, so a host that can't be
    // found or reached is refused before the device is touched.
    static Opening<UdpOutput> open(const UdpTarget &target);

    ~UdpOutput() override;
    UdpOutput(const UdpOutput &) = delete;
    UdpOutput &operator=(const UdpOutput &) = delete;

    WriteOutcome write(const std::uint8_t *data, std::size_t size) override;
    WriteOutcome write(const std::uint8_t *data, std::size_t size, Clock::time_point arrived) override;
    std::optional<Clock::time_point> nextSend() const override;
    WriteOutcome sendDue(Clock::time_point now) override;
    void endOfStream() override;
    std::vector<std::string> takeWarnings() override;
    bool close(std::string &error) override;
    void discard() override;
    std::string destination() const override { return target_.text; }
    std::string coverLatency(std::int32_t latencyMs) override;
    std::string slowPart() const override { return "the network"; }
    bool live() const override { return true; }
    std::string writeFailure(const std::string &error, std::uint64_t writtenBytes) const override;
    std::string summaryDetails() const override;

    std::uint64_t sentDatagrams() const { return sent_; }
    std::uint64_t droppedDatagrams() const { return dropped_; }
    std::uint64_t lostDatagrams() const { return lost_; }

private:
    struct Socket;
    UdpOutput(UdpTarget target, std::unique_ptr<Socket> socket);
    // One datagram; false with `error` on an error that ends the recording.
    bool send(const std::uint8_t *data, std::size_t size, std::string &error);
    // The TS packets of one datagram, due at `at`: with rtp://, behind their
    // RTP header.
    bool transmit(const std::uint8_t *data, std::size_t size, UdpPacer::Time at, std::string &error);
    void warn(std::string text);
    UdpPacer::Time pacerTime(Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
    }

    UdpTarget target_;
    std::unique_ptr<Socket> socket_;
    std::vector<std::uint8_t> pending_;  // unpaced: less than a datagram, waiting for more
    std::optional<UdpPacer> pacer_;
    Clock::time_point start_;  // the pacer's zero
    bool failed_ = false;      // a send failed for good: what the pacer holds is lost
    std::uint64_t sent_ = 0, dropped_ = 0, droppedBytes_ = 0;
    // Sends that failed while the network could not be reached.
    std::uint64_t lost_ = 0, lostBytes_ = 0, outages_ = 0;
    std::optional<Clock::time_point> failingSince_;
    Clock::duration failedFor_{};
    std::uint64_t lostInOutage_ = 0;
    std::string outageError_;
    mutable std::mutex warningsMutex_;
    std::vector<std::string> warnings_;
    // rtp://: the datagram being built and the header's running fields.
    std::vector<std::uint8_t> rtpDatagram_;
    std::uint16_t rtpSequence_ = 0;
    std::uint32_t rtpTimestampStart_ = 0, rtpSsrc_ = 0;
};

}  // namespace tsrec
