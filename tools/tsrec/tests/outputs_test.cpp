// The outputs other than a single file: UDP datagrams, a pipe on standard
// output, and segment files.
#include "output/open.h"
#include "output/segments.h"
#include "output/stdout.h"
#include "output/udp.h"
#include "session.h"
#include "temp_folder.h"

#include "looped_sample.h"
#include "looped_stream.h"
#include "output/program_tables.h"
#include "sample.h"
#include "simulated_device.h"
#include "timestamps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace tsrec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::loopedSample;
using test::readBytes;
using test::TempFolder;
using test::writeFile;

void writeInPieces(Output &output, const Bytes &stream, std::size_t piece) {
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const WriteOutcome outcome = output.write(stream.data() + at, std::min(piece, stream.size() - at));
        ASSERT_EQ(outcome.status, WriteOutcome::Status::Written) << outcome.error;
    }
}

// Only a scheme of ours, in any case, makes a name anything but a file:
// with --segment, a file name is read as a pattern, any other kind is
// refused outright. Another URL is refused rather than made a file.
TEST(OpenOutput, OnlyItsOwnSchemesMakeANameMoreThanAFile) {
    const std::string notFiles = "--segment writes files: give -o a file name with a counter, e.g. rec-%03d.ts";
    for (const char *name : {"-", "udp://127.0.0.1:1234", "UDP://127.0.0.1:1234", "rtp://239.0.0.1:5004"}) {
        EXPECT_EQ(outputProblem(name, 2.0), notFiles) << name;
    }
    EXPECT_EQ(outputProblem("UDP://127.0.0.1:1234", std::nullopt), "");
    for (const char *name : {"udp.ts", "C:\\a.ts", "a:b.ts", "x/udp://y", "1x://y.ts"}) {
        EXPECT_EQ(outputProblem(name, std::nullopt), "") << name;
        EXPECT_EQ(outputProblem(name, 2.0).rfind("--output: ", 0), 0u) << name;  // no counter in it
    }
    EXPECT_EQ(outputProblem("RTP://239.0.0.1:5004", std::nullopt), "");
    for (const char *name : {"http://host/a.ts", "SRT://host:9000", "file://a.ts", "FILE:///tmp/a.ts", "stdout://x",
                             "url://x", "udp+x://h:1"}) {
        const std::string scheme = std::string(name).substr(0, std::string(name).find("://") + 3);
        EXPECT_EQ(outputProblem(name, std::nullopt), "--output: tsrec does not send to " + scheme +
                                                         " addresses; it writes a file, - (standard output), "
                                                         "udp://HOST:PORT, rtp://HOST:PORT or NAME.m3u8 (HLS)")
            << name;
        EXPECT_EQ(openOutput(name, std::nullopt, false, std::nullopt, -1).error.rfind("tsrec does not send", 0), 0u);
    }
    EXPECT_EQ(outputProblem("udp://127.0.0.1", std::nullopt).rfind("--output: udp://127.0.0.1 has no port", 0), 0u);
}

// Windows' device names, with any extension and in any case, name the
// device in every folder: refused before anything is opened, as Explorer
// refuses them. A bare device name is written in place, and names that
// only start like one are files.
TEST(OpenOutput, RefusesWindowsDeviceNamesWithAnExtension) {
    struct Case {
        const char *name;
        std::optional<double> segment;
        const char *problem;  // "" for none
    };
    const Case cases[] = {
        {"NUL.ts", std::nullopt,
         "--output: NUL.ts cannot be a file on Windows: NUL, with any extension, names the "
         "null device; choose another name"},
        {"nul.m3u8", std::nullopt,
         "--output: nul.m3u8 cannot be a file on Windows: NUL, with any extension, names "
         "the null device; choose another name"},
        {"out/con.m3u8", std::nullopt,
         "--output: con.m3u8 cannot be a file on Windows: CON, with any extension, "
         "names the console; choose another name"},
        {"C:\\rec\\Com1.tar.ts", std::nullopt,
         "--output: Com1.tar.ts cannot be a file on Windows: COM1, with any "
         "extension, names a serial port; choose another name"},
        {"lpt\xc2\xb9 .ts", std::nullopt,
         "--output: lpt\xc2\xb9 .ts cannot be a file on Windows: LPT\xc2\xb9, with any "
         "extension, names a printer port; choose another name"},
        {"aux.%03d.ts", 2.0,
         "--output: aux.%03d.ts cannot be a file on Windows: AUX, with any extension, names the "
         "serial port; choose another name"},
        {"COM%d.ts", 2.0,
         "--output: COM1.ts, a file of the series, cannot be a file on Windows: COM1, with any "
         "extension, names a serial port; choose another name"},
        {"NUL", std::nullopt, ""},
        {"nul-%03d.ts", 2.0, ""},
        {"null.ts", std::nullopt, ""},
        {"COM0.ts", std::nullopt, ""},
        {"COM10.ts", std::nullopt, ""},
        {"console.m3u8", std::nullopt, ""},
        {"nul/a.ts", std::nullopt, ""},
        {"udp://nul.ts:1234", std::nullopt, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(outputProblem(c.name, c.segment), c.problem) << c.name;
}

// The host build checks these with POSIX sockets and pipes; the Windows build
// is checked end to end under Wine.
#ifndef _WIN32
// A receiver on the loopback address with room for the whole test stream.
class Receiver {
public:
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Beyond the system's limit where allowed (root), else up to it.
        const int buffer = 8 << 20;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        timeval wait{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Receiver() { ::close(fd_); }
    std::string url(const std::string &options = "") const {
        return "udp://127.0.0.1:" + std::to_string(port_) + options;
    }
    std::vector<Bytes> datagrams() const {
        std::vector<Bytes> all;
        Bytes buffer(65536);
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0) return all;
            all.emplace_back(buffer.begin(), buffer.begin() + got);
        }
    }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

// Whole packets in datagrams of pkt_size, the last one shorter, and every
// byte in order: whatever sizes the device's batches have.
TEST(UdpOutput, SendsWholePacketsInDatagramsOfTheGivenSize) {
    const Bytes stream = loopedSample(0.5);
    struct Case {
        std::string options;
        std::size_t size;
        std::string pacing;
    };
    const std::string byPcr = "  pacing:         by the PCR of PID 256, 20 ms behind the stream\n";
    for (const auto &[options, size, pacing] :
         {Case{"", 1316, byPcr}, Case{"?pkt_size=188", 188, byPcr},
          Case{"?pkt_size=6580&ttl=3&delay=100", 6580,
               "  pacing:         by the PCR of PID 256, 100 ms behind the stream\n"},
          Case{"?pacing=none", 1316, "  pacing:         none, sent as received\n"}}) {
        SCOPED_TRACE(options);
        Receiver receiver;
        std::string error;
        const std::optional<UdpTarget> target = parseUdpUrl(receiver.url(options), error);
        ASSERT_TRUE(target) << error;
        Opening<UdpOutput> opening = UdpOutput::open(*target);
        ASSERT_TRUE(opening.output) << opening.error;
        writeInPieces(*opening.output, stream, 1000);
        ASSERT_TRUE(opening.output->close(error)) << error;
        EXPECT_EQ(opening.output->droppedDatagrams(), 0u);

        const std::vector<Bytes> datagrams = receiver.datagrams();
        Bytes received;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            if (i + 1 < datagrams.size()) {
                EXPECT_EQ(datagrams[i].size(), size);
            }
            EXPECT_EQ(datagrams[i].size() % 188, 0u);
            received.insert(received.end(), datagrams[i].begin(), datagrams[i].end());
        }
        EXPECT_EQ(received, stream);
        EXPECT_EQ(datagrams.size(), opening.output->sentDatagrams());
        EXPECT_EQ(opening.output->summaryDetails(),
                  "  datagrams:      " + std::to_string(datagrams.size()) + " sent\n" + pacing);
    }
}

// ?tos= and ?dscp= set the traffic class byte of every datagram's IP
// header, as the receiver sees it (IP_RECVTOS); ?buffer_size= the socket's
// send buffer, a warning saying so where the system gives less.
TEST(UdpOutput, SetsTheTrafficClassAndTheSendBuffer) {
    const Bytes stream = loopedSample(0.1);
    for (const auto &[options, tos] :
         {std::pair{"?tos=184", 184}, std::pair{"?dscp=10&pacing=none", 40}, std::pair{"", 0}}) {
        SCOPED_TRACE(options);
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        const int on = 1;
        ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        timeval wait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string error;
        const std::optional<UdpTarget> target =
            parseUdpUrl("udp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + options, error);
        ASSERT_TRUE(target) << error;
        Opening<UdpOutput> opening = UdpOutput::open(*target);
        ASSERT_TRUE(opening.output) << opening.error;
        writeInPieces(*opening.output, stream, 1000);
        ASSERT_TRUE(opening.output->close(error)) << error;
        Bytes buffer(65536);
        char control[64];
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ASSERT_GT(::recvmsg(fd, &message, 0), 0);
        std::optional<int> seen;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) seen = *CMSG_DATA(c);
        EXPECT_EQ(seen, tos);
        ::close(fd);
    }

    // More than the system's most for a program (net.core.wmem_max; Linux
    // reports twice what it keeps) is warned of; a small one is not.
    std::ifstream limitFile("/proc/sys/net/core/wmem_max");
    long long limit = 0;
    limitFile >> limit;
    for (const long long bytes : {65536LL, 67108864LL}) {
        SCOPED_TRACE(bytes);
        Receiver receiver;
        std::string error;
        const std::optional<UdpTarget> target =
            parseUdpUrl(receiver.url("?buffer_size=" + std::to_string(bytes)), error);
        ASSERT_TRUE(target) << error;
        Opening<UdpOutput> opening = UdpOutput::open(*target);
        ASSERT_TRUE(opening.output) << opening.error;
        const bool short_ = limit > 0 && 2 * limit < bytes;
        ASSERT_EQ(opening.notes.size(), short_ ? 1u : 0u);
        if (short_) {
            EXPECT_EQ(opening.notes[0],
                      "warning: " + target->text + ": the system gave a send buffer of " + std::to_string(2 * limit) +
                          " bytes of the " + std::to_string(bytes) +
                          " asked (buffer_size), its most for a program (net.core.wmem_max on Linux)");
        }
        opening.output->discard();
    }
}

// --latency and ?delay= cannot fight: a batch handed on as late as the
// latency allows must be in time for the pacer, or it goes out in a burst.
// A default delay is raised to the latency, said once; a delay given below
// it, full batches (--latency 0) and more than the pacer waits for are
// refused with the reason; unpaced, anything goes.
TEST(UdpOutput, ThePacingDelayCoversTheLibrarysLatency) {
    struct Case {
        std::string options;
        std::int32_t latency;
        std::string problem;  // the start of it; empty: none
        std::string note;     // what coverLatency says
        int delay;            // the summary's
    };
    const Case cases[] = {
        {"", 100, "", "waits 100 ms behind the stream, not the default 20, to cover --latency 100", 100},
        {"", 10, "", "", 20},
        {"?delay=150", 100, "", "", 150},
        {"?delay=5", 5, "", "", 5},
        {"?delay=20", 100, "--latency 100 hands the stream on up to 100 ms late, more than the 20 ms of delay=", "", 0},
        {"", 0, "--latency 0 hands the stream on in full batches", "", 0},
        {"", 6000, "--latency 6000 is more than the most the pacing of", "", 0},
        {"?pacing=none", 0, "", "", -1},
        {"?pacing=none", 6000, "", "", -1},
    };
    const Bytes stream = loopedSample(0.2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options + " " + std::to_string(c.latency));
        Receiver receiver;
        std::string error;
        const std::optional<UdpTarget> target = parseUdpUrl(receiver.url(c.options), error);
        ASSERT_TRUE(target) << error;
        const std::string problem = latencyProblem(*target, c.latency);
        EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem);
        EXPECT_EQ(problem.empty(), c.problem.empty()) << problem;
        if (!problem.empty()) continue;
        Opening<UdpOutput> opening = UdpOutput::open(*target);
        ASSERT_TRUE(opening.output) << opening.error;
        const std::string note = opening.output->coverLatency(c.latency);
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
        EXPECT_EQ(note.empty(), c.note.empty()) << note;
        EXPECT_TRUE(opening.output->coverLatency(c.latency).empty()) << "said once";
        writeInPieces(*opening.output, stream, 1000);
        ASSERT_TRUE(opening.output->close(error)) << error;
        const std::string summary = opening.output->summaryDetails();
        if (c.delay >= 0) {
            EXPECT_NE(summary.find(", " + std::to_string(c.delay) + " ms behind the stream"), std::string::npos)
                << summary;
        }
    }
}

// rtp://: the same datagrams, each behind a 12-byte RTP header: version 2,
// the payload type, a sequence number counting on from a random start, one
// SSRC, and a timestamp that follows the stream's PCR at 90 kHz. The bytes
// arrive as a device sends them, by the stream's own time, and are sent as
// the writer sends them: when due.
TEST(UdpOutput, RtpPutsAHeaderBeforeEachDatagramTimedByThePcr) {
    const sim::ByteView sample = sim::sampleStream();
    for (const std::string options : {"", "?pt=96&ssrc=305419896", "?pacing=none"}) {
        SCOPED_TRACE(options);
        Receiver receiver;
        std::string url = receiver.url(options);
        url.replace(0, 3, "rtp");
        std::string error;
        const std::optional<UdpTarget> target = parseUdpUrl(url, error);
        ASSERT_TRUE(target) << error;
        Opening<UdpOutput> opening = UdpOutput::open(*target);
        ASSERT_TRUE(opening.output) << opening.error;
        Output &output = *opening.output;
        sim::LoopedStream looped(sample.data, sample.size);
        Bytes stream;
        const Output::Clock::time_point start = Output::Clock::now();
        while (looped.nextTime() < std::chrono::milliseconds(1500)) {
            const auto arrived = start + std::chrono::duration_cast<Output::Clock::duration>(looped.nextTime());
            const Bytes piece = looped.take(5);
            stream.insert(stream.end(), piece.begin(), piece.end());
            ASSERT_EQ(output.write(piece.data(), piece.size(), arrived).status, WriteOutcome::Status::Written);
            ASSERT_EQ(output.sendDue(arrived).status, WriteOutcome::Status::Written);
        }
        output.endOfStream();
        ASSERT_EQ(output.sendDue(start + std::chrono::hours(1)).status, WriteOutcome::Status::Written);
        ASSERT_TRUE(output.close(error)) << error;
        const std::vector<Bytes> datagrams = receiver.datagrams();
        ASSERT_GT(datagrams.size(), 10u);
        const auto word = [](const Bytes &d, std::size_t at) {
            return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 |
                   d[at + 3];
        };
        const std::uint32_t ssrc = word(datagrams[0], 8);
        if (options.find("ssrc") != std::string::npos) {
            EXPECT_EQ(ssrc, 305419896u);
        }
        Bytes received;
        // (timestamp, PCR in 90 kHz ticks) of the datagrams that start with a PCR.
        std::vector<std::pair<std::uint32_t, std::uint64_t>> timed;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            const Bytes &d = datagrams[i];
            ASSERT_GT(d.size(), 12u);
            if (i + 1 < datagrams.size()) {
                EXPECT_EQ(d.size(), 12u + 1316u);
            }
            EXPECT_EQ(d[0], 0x80);  // V=2, no padding, extension or CSRC
            EXPECT_EQ(d[1], options.find("pt=96") != std::string::npos ? 96 : 33);  // and no marker
            const auto sequence = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
            EXPECT_EQ(sequence, static_cast<std::uint16_t>(((datagrams[0][2] << 8) | datagrams[0][3]) + i));
            EXPECT_EQ(word(d, 8), ssrc);
            received.insert(received.end(), d.begin() + 12, d.end());
            if (const std::optional<ts::ProgramClock> pcr = ts::programClock(d.data() + 12))
                timed.emplace_back(word(d, 4), pcr->ticks27M / 300);
        }
        EXPECT_EQ(received, stream);
        EXPECT_NE(output.summaryDetails().find("  rtp:            payload type "), std::string::npos);
        if (options == "?pacing=none") continue;
        ASSERT_GT(timed.size(), 5u);
        for (std::size_t i = 1; i < timed.size(); ++i) {
            const auto rtp = static_cast<std::int64_t>(static_cast<std::uint32_t>(timed[i].first - timed[0].first));
            const auto pcr = static_cast<std::int64_t>(timed[i].second - timed[0].second);
            EXPECT_NEAR(static_cast<double>(rtp), static_cast<double>(pcr), 90.0) << "datagram with PCR " << i;
        }
    }
}

// Paced, the bytes wait for their time: nothing goes before the first is
// due, everything by the end, in order.
TEST(UdpOutput, HoldsWhatIsNotDueYet) {
    const Bytes stream = loopedSample(0.5);
    Receiver receiver;
    std::string error;
    Opening<UdpOutput> opening = UdpOutput::open(*parseUdpUrl(receiver.url(), error));
    ASSERT_TRUE(opening.output) << opening.error;
    Output &output = *opening.output;
    const Output::Clock::time_point arrived = Output::Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += 1000)
        ASSERT_EQ(output.write(stream.data() + at, std::min<std::size_t>(1000, stream.size() - at), arrived).status,
                  WriteOutcome::Status::Written);
    const std::optional<Output::Clock::time_point> due = output.nextSend();
    ASSERT_TRUE(due);
    EXPECT_GT(*due, arrived);
    EXPECT_EQ(output.sendDue(arrived).status, WriteOutcome::Status::Written);
    EXPECT_EQ(opening.output->sentDatagrams(), 0u);
    output.endOfStream();
    EXPECT_EQ(output.sendDue(arrived + std::chrono::hours(1)).status, WriteOutcome::Status::Written);
    EXPECT_FALSE(output.nextSend());
    Bytes received;
    for (const Bytes &datagram : receiver.datagrams())
        received.insert(received.end(), datagram.begin(), datagram.end());
    EXPECT_EQ(received, stream);
    EXPECT_TRUE(output.close(error)) << error;
}

// The whole recording path with a UDP destination: progress, checking and
// summary as for a file, the summary saying where the stream went.
TEST(UdpOutput, ARecordingSentOverUdpIsSummarisedLikeAFile) {
    Receiver receiver;
    // By the stream's clock, as a device sends: a burst of thousands of
    // datagrams would overrun the receiving socket.
    test::DeviceSetup realTime;
    realTime.realTime = true;
    test::SimulatedDevice encoder(realTime);
    MainWait mainWait;
    std::ostringstream err;
    SessionConfig config;
    config.tickSeconds = 0.02;
    Session session(encoder, mainWait, err, false, config);
    RecordOptions options;
    options.output = receiver.url("?pkt_size=376");
    options.seconds = 0.3;
    ASSERT_EQ(session.record(options), kExitSuccess) << err.str();
    Bytes received;
    for (const Bytes &datagram : receiver.datagrams()) {
        EXPECT_LE(datagram.size(), 376u);
        received.insert(received.end(), datagram.begin(), datagram.end());
    }
    EXPECT_EQ(received, encoder.sentBytes());
    EXPECT_EQ(encoder.batchLatency(), kLiveLatencyMs) << "a live output";
    const std::string text = err.str();
    EXPECT_NE(text.find(" s to " + options.output + "\n  written:"), std::string::npos) << text;
    EXPECT_NE(text.find("  TS packets:     " + std::to_string(received.size() / 188) + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  datagrams:      " + std::to_string((received.size() + 375) / 376) + " sent\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  pacing:         by the PCR of PID "), std::string::npos) << text;
}

// Nobody listening is normal for UDP: the ICMP replies don't stop it.
TEST(UdpOutput, KeepsSendingWhenNobodyListens) {
    unsigned port;
    {
        Receiver gone;
        port = static_cast<unsigned>(std::stoul(gone.url().substr(16)));
    }
    std::string error;
    Opening<UdpOutput> opening = UdpOutput::open(*parseUdpUrl("udp://127.0.0.1:" + std::to_string(port), error));
    ASSERT_TRUE(opening.output) << opening.error;
    const Bytes stream = loopedSample(0.2);
    writeInPieces(*opening.output, stream, 1316);
    EXPECT_TRUE(opening.output->close(error)) << error;
}

TEST(UdpOutput, AHostThatCannotBeFoundIsOneClearLine) {
    std::string error;
    const Opening<UdpOutput> opening = UdpOutput::open(*parseUdpUrl("udp://no-such-host.invalid:1234", error));
    EXPECT_FALSE(opening.output);
    EXPECT_EQ(opening.error,
              "cannot send to udp://no-such-host.invalid:1234: the host no-such-host.invalid was not found (check the "
              "name, or use an IP address)");
}

// Every address it can't send from or to is one line naming the address.
TEST(UdpOutput, RefusesWhatItCannotSendFromOrTo) {
    struct Case {
        const char *url;
        const char *error;
    };
    const Case cases[] = {
        {"udp://127.0.0.1:1234?localaddr=192.0.2.254",
         "cannot send to udp://127.0.0.1:1234?localaddr=192.0.2.254: cannot send from 192.0.2.254 ("},
        {"udp://127.0.0.1:1234?localaddr=eth0", "localaddr eth0 is not an address of this family"},
        {"udp://239.0.0.1:1234?localaddr=eth0", "localaddr eth0 is not an IPv4 address"},
        {"udp://[::1]:1234?localaddr=127.0.0.1", "localaddr 127.0.0.1 is not an address of this family"},
        {"udp://127.255.255.255:9", " (a broadcast address needs ?broadcast=1)"},
        {"udp://[ff02::1]:1234?localaddr=eth0", "localaddr eth0 names no interface for an IPv6 group"},
    };
    for (const Case &c : cases) {
        std::string error;
        const Opening<UdpOutput> opening = UdpOutput::open(*parseUdpUrl(c.url, error));
        EXPECT_FALSE(opening.output) << c.url;
        EXPECT_NE(opening.error.find(c.error), std::string::npos) << c.url << ": " << opening.error;
    }
}

// ?broadcast=1 lets a broadcast address be sent to (here loopback's own);
// datagrams bigger than an Ethernet frame holds get a note.
TEST(UdpOutput, SendsToABroadcastAddressWhenAskedAndNotesFragments) {
    std::string error;
    Opening<UdpOutput> opening = UdpOutput::open(*parseUdpUrl("udp://127.255.255.255:9?broadcast=1", error));
    ASSERT_TRUE(opening.output) << opening.error;
    EXPECT_TRUE(opening.output->takeWarnings().empty());
    opening = UdpOutput::open(*parseUdpUrl("udp://127.0.0.1:9?pkt_size=1504", error));
    ASSERT_TRUE(opening.output) << opening.error;
    const std::vector<std::string> warnings = opening.output->takeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("warning: datagrams of 1504 bytes (pkt_size) are more than the 1472 a 1500-byte", 0),
              0u);
}

// A player that quits: the next write says the reader is gone, not an error.
TEST(StdoutOutput, AClosedReaderIsTheEndNotAFailure) {
    std::signal(SIGPIPE, SIG_IGN);  // as on Windows, a closed pipe is an error code, not a signal
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    StdoutOutput output(pipe[1]);
    const Bytes stream = loopedSample(0.1);
    ASSERT_EQ(output.write(stream.data(), 1880).status, WriteOutcome::Status::Written);
    Bytes read(1880);
    ASSERT_EQ(::read(pipe[0], read.data(), read.size()), 1880);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), stream.begin()));
    ::close(pipe[0]);
    EXPECT_EQ(output.write(stream.data(), 1880).status, WriteOutcome::Status::ReaderGone);
    ::close(pipe[1]);
}

// -o - refuses a terminal before the device is touched, and takes a pipe.
TEST(StdoutOutput, GoesToAPipeButNotToATerminal) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminal";
    const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0);
    const Opening<> refused = openOutput("-", std::nullopt, false, std::nullopt, screen);
    EXPECT_FALSE(refused.output);
    EXPECT_EQ(refused.error.rfind("standard output is a terminal, which would show the stream as noise; pipe it", 0),
              0u)
        << refused.error;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const Opening<> taken = openOutput("-", std::nullopt, false, std::nullopt, pipe[1]);
    ASSERT_TRUE(taken.output) << taken.error;
    EXPECT_TRUE(taken.output->live());
    for (int fd : {screen, terminal, pipe[0], pipe[1]}) ::close(fd);
}

// A closed standard output (>&-) or /dev/full is refused at open, before
// the device is touched, not found at the first write.
TEST(StdoutOutput, RefusesAClosedOrFullStandardOutputUpFront) {
    const std::string how = "; pipe it to a player (tsrec record -o - | ffplay -) or redirect it to a file";
    EXPECT_EQ(openOutput("-", std::nullopt, false, std::nullopt, -1).error, "standard output is closed" + how);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[1]);
    EXPECT_EQ(openOutput("-", std::nullopt, false, std::nullopt, pipe[1]).error, "standard output is closed" + how);
    ::close(pipe[0]);
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(openOutput("-", std::nullopt, false, std::nullopt, full).error,
              "standard output is /dev/full, which takes nothing" + how);
    ::close(full);
}

#endif  // _WIN32

TEST(SegmentedOutput, WritesNumberedFilesThatMakeUpTheStream) {
    TempFolder folder;
    std::string error;
    const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%03d.ts"), error);
    ASSERT_TRUE(pattern) << error;
    Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, false);
    ASSERT_TRUE(opening.output) << opening.error;
    EXPECT_FALSE(opening.output->live()) << "files take full batches";
    const Bytes stream = loopedSample(7);
    writeInPieces(*opening.output, stream, 131072);
    ASSERT_TRUE(opening.output->close(error)) << error;

    const std::vector<SegmentedOutput::File> files = opening.output->files();
    ASSERT_GE(files.size(), 3u);
    Bytes all;
    std::string listed = "  files:          " + std::to_string(files.size()) + "\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].name, pattern->name(i));
        const Bytes file = readBytes(files[i].name);
        EXPECT_EQ(file.size(), files[i].bytes);
        all.insert(all.end(), file.begin(), file.end());
        listed += "    " + files[i].name + "  " + std::to_string(file.size()) + " bytes\n";
    }
    EXPECT_EQ(all, stream);
    EXPECT_EQ(opening.output->summaryDetails(), listed);
    EXPECT_FALSE(std::filesystem::exists(pattern->name(files.size())));
}

// Where the encoder sent no tables right before a keyframe, the file starts
// with copies of them, which are not part of what was written: the summary
// says how many bytes they add, so the files' sizes add up to the two.
TEST(SegmentedOutput, SaysWhatTheCopiesOfTheTablesAdd) {
    TempFolder folder;
    std::string error;
    const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%03d.ts"), error);
    ASSERT_TRUE(pattern) << error;
    Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, false);
    ASSERT_TRUE(opening.output) << opening.error;
    const Bytes stream = test::withTheFirstPatOnly(loopedSample(9));
    std::uint64_t written = 0;
    for (std::size_t at = 0; at < stream.size(); at += 131072) {
        const WriteOutcome outcome =
            opening.output->write(stream.data() + at, std::min<std::size_t>(131072, stream.size() - at));
        ASSERT_EQ(outcome.status, WriteOutcome::Status::Written) << outcome.error;
        written += outcome.accepted;
    }
    ASSERT_TRUE(opening.output->close(error)) << error;

    const std::string summary = opening.output->summaryDetails();
    const std::vector<SegmentedOutput::File> files = opening.output->files();
    ASSERT_GE(files.size(), 4u);
    const std::string copies = "  PAT/PMT copies: put at the start of " + std::to_string(files.size() - 1) +
                               " files (the encoder sent none right before their keyframe); they add ";
    const std::size_t at = summary.find(copies);
    ASSERT_NE(at, std::string::npos) << summary;
    const std::uint64_t added = std::stoull(summary.substr(at + copies.size()));
    EXPECT_EQ(summary.substr(summary.find(' ', at + copies.size())), " bytes to those written\n");
    EXPECT_EQ(added % 188, 0u);
    EXPECT_GE(added, (files.size() - 1) * 2 * 188) << "a PAT and a PMT in front of each file but the first";
    std::uint64_t onDisk = 0, listed = 0;
    for (const SegmentedOutput::File &file : files) {
        onDisk += std::filesystem::file_size(file.name);
        const std::string line = "    " + file.name + "  ";
        ASSERT_NE(summary.find(line), std::string::npos) << summary;
        listed += std::stoull(summary.substr(summary.find(line) + line.size()));
    }
    EXPECT_EQ(written, stream.size());
    EXPECT_EQ(onDisk, written + added);
    EXPECT_EQ(listed, written + added);
}

#ifndef _WIN32
// A name that outgrows the system's limit as the counter grows is refused
// before anything is recorded, not when its file's turn comes. (Here the
// 255-byte limit of a name; Windows limits the whole path instead.)
TEST(SegmentedOutput, RefusesUpFrontANameThatGrowsPastTheLimit) {
    TempFolder folder;
    std::string error;
    // 250 characters and "-9.ts" fit a 255-byte file name; "-10.ts" does not.
    const std::optional<SegmentPattern> pattern =
        SegmentPattern::parse(folder.file(std::string(250, 'x') + "-%d.ts"), error);
    ASSERT_TRUE(pattern) << error;
    const Opening<SegmentedOutput> refused = SegmentedOutput::open(*pattern, 0.5, false);
    ASSERT_FALSE(refused.output);
    EXPECT_EQ(refused.error.rfind("cannot record to " + pattern->text() + ": file 9999 of the series", 0), 0u)
        << refused.error;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // A short recording does not reach file 10.
    Opening<SegmentedOutput> short_ = SegmentedOutput::open(*pattern, 0.5, false, 4.0);
    ASSERT_TRUE(short_.output) << short_.error;
    short_.output->discard();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}
#endif

// What a recording into segments that fails gives back: the bytes each
// write took, less those it says were taken earlier and lost, and how it
// ended, the end of the stream sent as the writer sends it.
struct Tally {
    std::uint64_t taken = 0;
    WriteOutcome failure;
};

Tally recordUntilItFails(Output &output, const Bytes &stream, std::size_t piece) {
    Tally tally;
    const auto add = [&](const WriteOutcome &outcome) {
        tally.taken += outcome.accepted;
        EXPECT_LE(outcome.lost, tally.taken);
        tally.taken -= std::min<std::uint64_t>(outcome.lost, tally.taken);
        if (outcome.status != WriteOutcome::Status::Written) tally.failure = outcome;
        return outcome.status == WriteOutcome::Status::Written;
    };
    for (std::size_t at = 0; at < stream.size(); at += piece)
        if (!add(output.write(stream.data() + at, std::min(piece, stream.size() - at)))) return tally;
    output.endOfStream();
    // Bounded: an output that stays due would hang the writer.
    for (int round = 0; round < 100 && output.nextSend(); ++round)
        if (!add(output.sendDue(Output::Clock::now()))) return tally;
    EXPECT_FALSE(output.nextSend()) << "still due after 100 rounds";
    return tally;
}

// The stream bytes in the files of a series (the copies of tables are not
// among those written).
std::uint64_t streamBytesIn(const SegmentedOutput &output) {
    std::uint64_t bytes = 0;
    for (const SegmentedOutput::File &file : output.files()) bytes += file.bytes;
    const std::string summary = output.summaryDetails();
    const std::string copies = "PAT/PMT copies: ";
    if (summary.find(copies) == std::string::npos) return bytes;
    const std::string add = "they add ";
    return bytes - std::stoull(summary.substr(summary.find(add, summary.find(copies)) + add.size()));
}

// A write that fails gives back as written only what reached the files:
// bytes the segmenter held back (the tables before a keyframe, for the cut
// there, and the start of a packet) and had counted as taken are given
// back as lost when they never got there.
TEST(SegmentedOutput, AFailedWriteCountsOnlyWhatReachedTheFiles) {
    const Bytes stream = loopedSample(5);
    {
        SCOPED_TRACE("the next file's name taken: the tables held for it stay out");
        TempFolder folder;
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%d.ts"), error);
        Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, false);
        ASSERT_TRUE(opening.output) << opening.error;
        writeFile(pattern->name(1), "earlier");
        // Packet by packet: the tables come in writes before the keyframe's.
        const Tally tally = recordUntilItFails(*opening.output, stream, 188);
        EXPECT_EQ(tally.failure.status, WriteOutcome::Status::Failed);
        EXPECT_EQ(tally.failure.error, pattern->name(1) + " already exists; add --force to replace it");
        EXPECT_GT(tally.failure.lost, 0u) << "the PAT and PMT before the keyframe";
        opening.output->close(error);
        ASSERT_EQ(opening.output->files().size(), 1u);
        EXPECT_EQ(tally.taken, streamBytesIn(*opening.output));
        EXPECT_EQ(tally.taken, std::filesystem::file_size(pattern->name(0)));
    }
#ifndef _WIN32
    // A file of the series that is a full disk: a link to /dev/full, which
    // --force writes in place as it would any device.
    for (const std::size_t piece : {std::size_t{188}, std::size_t{100}, std::size_t{65536}}) {
        SCOPED_TRACE("the next file on a full disk, in pieces of " + std::to_string(piece));
        TempFolder folder;
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%d.ts"), error);
        std::filesystem::create_symlink("/dev/full", pattern->name(1));
        Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, true);
        ASSERT_TRUE(opening.output) << opening.error;
        const Tally tally = recordUntilItFails(*opening.output, stream, piece);
        EXPECT_EQ(tally.failure.status, WriteOutcome::Status::Failed);
        EXPECT_NE(tally.failure.error.find(test::diskFullMessage()), std::string::npos) << tally.failure.error;
        opening.output->close(error);
        EXPECT_EQ(tally.taken, streamBytesIn(*opening.output));
        EXPECT_EQ(tally.taken, std::filesystem::file_size(pattern->name(0)));
    }
    {
        // All the stream held back: a PAT, a PMT and the start of a packet.
        SCOPED_TRACE("the end of a stream held back, on a full disk");
        ProgramTables tables;
        for (std::size_t at = 0; at < std::size_t{100} * 188; at += 188) tables.packet(stream.data() + at);
        Bytes start = tables.tablePackets();
        ASSERT_EQ(start.size(), 2 * 188u);
        start.insert(start.end(), stream.begin(), stream.begin() + 100);
        TempFolder folder;
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%d.ts"), error);
        std::filesystem::create_symlink("/dev/full", pattern->name(0));
        Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, true);
        ASSERT_TRUE(opening.output) << opening.error;
        const Tally tally = recordUntilItFails(*opening.output, start, start.size());
        EXPECT_EQ(tally.failure.status, WriteOutcome::Status::Failed) << "the end went unsaid";
        EXPECT_EQ(tally.failure.lost, start.size());
        EXPECT_NE(tally.failure.error.find(test::diskFullMessage()), std::string::npos) << tally.failure.error;
        EXPECT_FALSE(opening.output->close(error));
        EXPECT_EQ(error, tally.failure.error);
        EXPECT_EQ(tally.taken, 0u);
    }
    {
        // --force over an earlier file, without room for the first write
        // (a file size limit stands in for the full disk): the earlier file
        // stays as it was, and is no file of this recording.
        SCOPED_TRACE("the first file replacing an earlier one, without room for its first write");
        TempFolder folder;
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%d.ts"), error);
        writeFile(pattern->name(0), "earlier");
        Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, true);
        ASSERT_TRUE(opening.output) << opening.error;
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const rlimit before = limit;
        limit.rlim_cur = 1000;
        const auto signal = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const Tally tally = recordUntilItFails(*opening.output, stream, 65536);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal);
        EXPECT_EQ(tally.failure.status, WriteOutcome::Status::Failed);
        opening.output->close(error);
        EXPECT_EQ(tally.taken, 0u);
        EXPECT_EQ(test::readFile(pattern->name(0)), "earlier");
        EXPECT_TRUE(opening.output->files().empty());
        EXPECT_NE(opening.output->summaryDetails().find("  files:          0\n"), std::string::npos)
            << opening.output->summaryDetails();
    }
#endif
}

// --force replaces what this run reaches; files of a longer earlier series
// after them are named, once the recording ends, so they are not mistaken
// for part of it.
TEST(SegmentedOutput, NamesTheFilesOfAnEarlierSeriesThatForceLeaves) {
    // Files of the earlier series by number; the first and last the warning
    // names after this run's two, and how many it counts.
    struct Case {
        const char *name;
        std::vector<unsigned long long> earlier;
        unsigned long long first, last;
        std::size_t count;
    };
    const Case cases[] = {
        {"a longer series", {0, 1, 2, 3, 4, 5, 6, 7}, 2, 7, 6},
        // A run with --hls-delete that crashed left only its later files.
        {"after a gap", {7, 8, 9, 12, 40}, 7, 40, 5},
        {"one, after a gap", {1, 30}, 30, 30, 1},
        {"none", {0, 1}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::string error;
        const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("s-%03d.ts"), error);
        for (const unsigned long long i : c.earlier) writeFile(pattern->name(i), "earlier");
        writeFile(folder.file("s-x.ts"), "not of the series");
        Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, true);
        ASSERT_TRUE(opening.output) << opening.error;
        writeInPieces(*opening.output, loopedSample(3), 131072);
        ASSERT_TRUE(opening.output->close(error)) << error;
        ASSERT_EQ(opening.output->files().size(), 2u);
        std::vector<std::string> expected;
        if (c.count == 1) {
            expected.push_back("warning: " + pattern->name(c.first) +
                               ", a file of an earlier recording, is still there after this one's; remove it before "
                               "taking the series as one");
        } else if (c.count > 1) {
            expected.push_back("warning: " + pattern->name(c.first) + " to " + pattern->name(c.last) + ", " +
                               std::to_string(c.count) +
                               " files of an earlier recording, are still there after this one's; remove them "
                               "before taking the series as one");
        }
        EXPECT_EQ(opening.output->takeWarnings(), expected);
        EXPECT_TRUE(opening.output->takeWarnings().empty());
    }
}

// Without --force a later file in the way stops the recording with its name;
// with it, every file is replaced.
TEST(SegmentedOutput, ForceAppliesToEveryFileThePatternYields) {
    TempFolder folder;
    std::string error;
    const std::optional<SegmentPattern> pattern = SegmentPattern::parse(folder.file("rec-%d.ts"), error);
    writeFile(pattern->name(1), "earlier");
    const Bytes stream = loopedSample(7);
    // With -t, the names a recording that long can reach are looked at first.
    const Opening<SegmentedOutput> early = SegmentedOutput::open(*pattern, 2, false, 7.0);
    EXPECT_FALSE(early.output);
    EXPECT_EQ(early.error, pattern->name(1) + " already exists; add --force to replace it");
    EXPECT_FALSE(std::filesystem::exists(pattern->name(0)));
    Opening<SegmentedOutput> short_ = SegmentedOutput::open(*pattern, 2, false, 1.0);
    ASSERT_TRUE(short_.output) << "rec-1 is out of a 1 s recording's reach: " << short_.error;
    short_.output->discard();
    // Without -t the recording may go on for hours: a file left from an
    // earlier series is refused before it starts, not when its turn comes.
    const Opening<SegmentedOutput> endless = SegmentedOutput::open(*pattern, 2, false);
    EXPECT_FALSE(endless.output);
    EXPECT_EQ(endless.error, pattern->name(1) + " already exists; add --force to replace it");
    EXPECT_FALSE(std::filesystem::exists(pattern->name(0)));
    // The first file in the way is the one named.
    writeFile(pattern->name(0), "first");
    EXPECT_EQ(SegmentedOutput::open(*pattern, 2, false, 7.0).error,
              pattern->name(0) + " already exists; add --force to replace it");
    std::filesystem::remove(pattern->name(0));
    {
        // One that turns up mid-recording stops it there.
        std::filesystem::remove(pattern->name(1));
        Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, false);
        ASSERT_TRUE(opening.output) << opening.error;
        writeFile(pattern->name(1), "earlier");
        WriteOutcome outcome;
        for (std::size_t at = 0; at < stream.size() && outcome.status == WriteOutcome::Status::Written; at += 188)
            outcome = opening.output->write(stream.data() + at, 188);
        EXPECT_EQ(outcome.status, WriteOutcome::Status::Failed);
        EXPECT_EQ(outcome.error, pattern->name(1) + " already exists; add --force to replace it");
        EXPECT_EQ(test::readFile(pattern->name(1)), "earlier");
        opening.output->close(error);
    }
    Opening<SegmentedOutput> opening = SegmentedOutput::open(*pattern, 2, true);
    ASSERT_TRUE(opening.output) << opening.error;
    writeInPieces(*opening.output, stream, 131072);
    ASSERT_TRUE(opening.output->close(error)) << error;
    Bytes all;
    for (const SegmentedOutput::File &file : opening.output->files()) {
        const Bytes bytes = readBytes(file.name);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(all, stream);
}

}  // namespace
}  // namespace tsrec
