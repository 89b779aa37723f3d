// The stream sent as UDP datagrams of whole TS packets, as the device
// delivers it, so a receiver gets the device's own pacing. A datagram the
// socket can't take at once (its buffer is full) is dropped and counted;
// the recording goes on. An error a user must act on (no such host, no
// route) ends it.
#pragma once

#include "output/output.h"
#include "output/udp_target.h"

#include <cstdint>
#include <memory>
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
    bool close(std::string &error) override;
    void discard() override;
    std::string destination() const override { return target_.text; }
    std::string slowPart() const override { return "the network"; }
    std::string writeFailure(const std::string &error, std::uint64_t writtenBytes) const override;
    std::string summaryDetails() const override;

    std::uint64_t sentDatagrams() const { return sent_; }
    std::uint64_t droppedDatagrams() const { return dropped_; }

private:
    struct Socket;
    UdpOutput(UdpTarget target, std::unique_ptr<Socket> socket);
    // One datagram; false with `error` on an error that ends the recording.
    bool send(const std::uint8_t *data, std::size_t size, std::string &error);

    UdpTarget target_;
    std::unique_ptr<Socket> socket_;
    std::vector<std::uint8_t> pending_;  // less than a datagram, waiting for more
    std::uint64_t sent_ = 0, dropped_ = 0, droppedBytes_ = 0;
};

}  // namespace tsrec
