// Scenarios: the parser of SIMENCODER_SCENARIO and a scenario run against
// the in-process simulator.
#include "digest.h"
#include "looped_stream.h"
#include "sample.h"
#include "sample_source.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sim::parseScenario;
using sim::Scenario;

// A removal time is kept per device in play, not on the scenario, so a test that expects no
// removal at all has to look through every entry. An empty play gives false.
bool removesAny(const Scenario &s) {
    return std::any_of(s.play.begin(), s.play.end(), [](const sim::DevicePlay &p) { return p.removeAfter; });
}

TEST(SimScenario, ParsesEveryKey) {
    // The text also exercises the grammar: blanks around keys and values, empty entries from the
    // trailing ;; and percent escapes. %C3%A9 is the UTF-8 form of one accented letter, and %3B is
    // a semicolon that would otherwise end the names entry. Only two names are given for three
    // devices, so the third shows what an unnamed one gets.
    const auto parsed = parseScenario(
        " devices = 3 ; names=Studio A,Caf%C3%A9%3B 2;noname=3;noinput=2,3;videomode=Hi59;speed=fast;packets=7;"
        "drop=97;corrupt=89;fail=ModeGetInt;failresult=0x80070057;failproperty=vbrt;failcount=2;failoutput=1;"
        "remove=1.5;removedevice=2;removeresult=-2147467259;modechange=0.25;modecode=stop;modedevice=3;"
        "digest=C:\\out\\sent.txt;;");
    // The streamed front() is evaluated only when the check fails, and then problems has at least
    // one entry, so it is never called on an empty list.
    EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    const Scenario &s = parsed.scenario;
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_EQ(s.devices[0].name, u"Studio A");
    EXPECT_EQ(s.devices[1].name, u"Caf\u00e9; 2");
    // The names list ran out before this device, so its name is the default with its number,
    // counted from 1, appended.
    EXPECT_EQ(s.devices[2].name, u"Simulated Encoder 3");
    EXPECT_TRUE(s.devices[0].hasName && s.devices[1].hasName);
    EXPECT_FALSE(s.devices[2].hasName);
    EXPECT_TRUE(s.devices[0].streamingInput);
    // Device numbers in the text count from 1 and indexes here from 0: noinput=2,3 lands on
    // devices[1] and devices[2].
    EXPECT_FALSE(s.devices[1].streamingInput || s.devices[2].streamingInput);
    EXPECT_EQ(s.devices[1].videoInputMode, tsr::sdk::kVideo1080i5994);
    EXPECT_FALSE(s.realTime);
    EXPECT_EQ(s.packetsPerNotification, 7);
    EXPECT_EQ(s.dropEvery, 97);
    EXPECT_EQ(s.corruptEvery, 89);
    ASSERT_TRUE(s.fault);
    EXPECT_EQ(s.fault->first, sim::Op::ModeGetInt);
    // 0x80070057 has its top bit set and does not fit a positive 32-bit signed number. The parser
    // has to take it as the bit pattern of an HRESULT.
    EXPECT_EQ(s.fault->second.result, E_INVALIDARG);
    EXPECT_EQ(s.fault->second.property, tsr::sdk::kPropVideoBitrate);
    EXPECT_EQ(s.fault->second.count, 2);
    EXPECT_TRUE(s.fault->second.writeOutput);
    ASSERT_EQ(s.play.size(), 3u);
    EXPECT_EQ(s.play[1].removeAfter, 1.5);
    EXPECT_FALSE(s.play[0].removeAfter || s.play[2].removeAfter);
    // The same kind of value written as a signed decimal: -2147467259 is 0x80004005, which is
    // E_FAIL. Both spellings must stay accepted.
    EXPECT_EQ(s.removeResult, E_FAIL);
    EXPECT_EQ(s.modeChangeAfter, 0.25);
    EXPECT_EQ(s.modeCode, tsr::sdk::kDeviceStopping);
    // modedevice=3 is stored as an index from 0, hence 2.
    EXPECT_EQ(s.modeDevice, 2);
    EXPECT_EQ(s.digestPath, "C:\\out\\sent.txt");
}

TEST(SimScenario, DefaultsDescribeOneRealTimeDevice) {
    // An empty text and one of separators and blanks alone must parse alike, without a problem
    // line for the empty entries.
    for (const char *text : {"", " ; ;"}) {
        const auto parsed = parseScenario(text);
        EXPECT_TRUE(parsed.problems.empty());
        const Scenario &s = parsed.scenario;
        ASSERT_EQ(s.devices.size(), 1u);
        // A single default device carries no number in its name, unlike the numbered default in a
        // scenario of three.
        EXPECT_EQ(s.devices[0].name, u"Simulated Encoder");
        EXPECT_TRUE(s.devices[0].hasName && s.devices[0].streamingInput);
        EXPECT_EQ(s.devices[0].videoInputMode, tsr::sdk::kVideo1080p25);
        EXPECT_TRUE(s.realTime);
        EXPECT_EQ(s.packetsPerNotification, 1);
        EXPECT_FALSE(s.fault || removesAny(s) || s.modeChangeAfter);
        // Without removeresult, the calls on a removed device are set to fail with kDeviceGone;
        // the removal itself need not be configured for this default to be there.
        EXPECT_EQ(s.removeResult, sim::kDeviceGone);
        EXPECT_TRUE(s.digestPath.empty());
    }
    // Names alone set the number of devices; zero devices is a scenario too.
    EXPECT_EQ(parseScenario("names=A,B").scenario.devices.size(), 2u);
    EXPECT_TRUE(parseScenario("devices=0").scenario.devices.empty());
    // A fail key without failresult falls back to E_FAIL.
    EXPECT_EQ(parseScenario("fail=InputStart").scenario.fault->second.result, E_FAIL);
}

TEST(SimScenario, ASelectorSetsItsDeviceAndThePlainKeyTheOthers) {
    // Plain keys are mixed with selector keys for the same setting, so each check below tells
    // which of the two won. Selectors count from 1: digest@3 belongs to play[2].
    const auto parsed = parseScenario(
        "names=Cam,Cam,Desk,Spare;digest=all.txt;digest@1=one.txt;digest@3=three.txt;"
        "remove=1;removedevice=2;remove@3=4;rearrive=2;rearrive@3=0.5;"
        "stall=3;stallfor=2;stall@4=6;stallfor@4=1.5;stallends@4=stop");
    EXPECT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    const Scenario &s = parsed.scenario;
    ASSERT_EQ(s.devices.size(), 4u);
    ASSERT_EQ(s.play.size(), 4u);
    // Twins: a name may repeat.
    EXPECT_EQ(s.devices[0].name, u"Cam");
    EXPECT_EQ(s.devices[1].name, u"Cam");
    // The plain digest stays on the scenario and is not handed down to the devices, because it
    // covers all of them together, while digest@N names a file of one device's own bytes.
    EXPECT_EQ(s.digestPath, "all.txt");
    const std::vector<std::string> digests{s.play[0].digestPath, s.play[1].digestPath, s.play[2].digestPath,
                                           s.play[3].digestPath};
    EXPECT_EQ(digests, (std::vector<std::string>{"one.txt", "", "three.txt", ""}));
    // remove= for removedevice, remove@3 for device 3; rearrive for each removed one.
    EXPECT_FALSE(s.play[0].removeAfter || s.play[3].removeAfter);
    EXPECT_EQ(s.play[1].removeAfter, 1.0);
    // The plain rearrive=2 reaches device 2 because that device has a removal. Device 3 has one
    // too, but its own rearrive@3=0.5 takes precedence.
    EXPECT_EQ(s.play[1].rearriveAfter, 2.0);
    EXPECT_EQ(s.play[2].removeAfter, 4.0);
    EXPECT_EQ(s.play[2].rearriveAfter, 0.5);
    // A plain rearrive must not spill over to devices that are never removed, as there would be
    // nothing for them to come back from.
    EXPECT_FALSE(s.play[0].rearriveAfter || s.play[3].rearriveAfter);
    // The stall keys: every device, unless its own say otherwise.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.play[i].stallAfter, 3.0);
        EXPECT_EQ(s.play[i].stallFor, 2.0);
        EXPECT_FALSE(s.play[i].stallEndedByStop);
    }
    EXPECT_EQ(s.play[3].stallAfter, 6.0);
    EXPECT_EQ(s.play[3].stallFor, 1.5);
    EXPECT_TRUE(s.play[3].stallEndedByStop);
    // By default a stall lasts 5 s.
    EXPECT_EQ(parseScenario("stall=1").scenario.play[0].stallFor, 5.0);
}

TEST(SimScenario, ReportsEachProblemAndKeepsTheDefault) {
    // One bad text each. The text must give exactly one problem line containing the given
    // fragment, and kept then looks at the parsed scenario to show that the bad value changed
    // nothing.
    struct Case {
        const char *text;
        const char *problem;                         // part of the one line reported
        // Some of these functions dereference fault or index the first device without a check, so
        // a new row needs a text that leaves a fault or a device in place when its function relies
        // on one.
        std::function<bool(const Scenario &)> kept;  // the default survived
    };
    // Rows worth knowing: 0x1FFFFFFFF needs 33 bits and so cannot be an HRESULT; A%2 is an escape
    // cut short; %FF can never occur in UTF-8; %C0%80 is an overlong encoding, which UTF-8
    // forbids. With devices=1;names=A,B the first name still applies and only the extra one is
    // reported. Where a row needs a second key to reach its check, as in remove=1;rearrive=-1,
    // that second key must itself be valid or a second line would be reported.
    const std::vector<Case> cases = {
        {"colour=red", "unknown key 'colour'", [](const Scenario &s) { return s.devices.size() == 1; }},
        {"packets", "not key=value", [](const Scenario &s) { return s.packetsPerNotification == 1; }},
        {"packets=0", "'packets'", [](const Scenario &s) { return s.packetsPerNotification == 1; }},
        {"packets=1001", "'packets'", [](const Scenario &s) { return s.packetsPerNotification == 1; }},
        {"packets=7x", "'packets'", [](const Scenario &s) { return s.packetsPerNotification == 1; }},
        {"drop=1", "'drop'", [](const Scenario &s) { return s.dropEvery == 0; }},
        {"corrupt=-3", "'corrupt'", [](const Scenario &s) { return s.corruptEvery == 0; }},
        {"devices=17", "'devices'", [](const Scenario &s) { return s.devices.size() == 1; }},
        {"devices=-1", "'devices'", [](const Scenario &s) { return s.devices.size() == 1; }},
        {"speed=slow", "'speed'", [](const Scenario &s) { return s.realTime; }},
        {"fail=Explode", "'fail'", [](const Scenario &s) { return !s.fault; }},
        {"fail=InputStart;failresult=E_FAIL", "'failresult'",
         [](const Scenario &s) { return s.fault->second.result == E_FAIL; }},
        {"failresult=0x1FFFFFFFF", "'failresult'", [](const Scenario &s) { return !s.fault; }},
        {"remove=-1", "'remove'", [](const Scenario &s) { return !removesAny(s); }},
        {"remove=soon", "'remove'", [](const Scenario &s) { return !removesAny(s); }},
        {"remove=1;removedevice=2", "removedevice 2 does not exist", [](const Scenario &s) { return !removesAny(s); }},
        {"modechange=1;modecode=toolong", "'modecode'",
         [](const Scenario &s) { return s.modeCode == tsr::sdk::kDeviceIdle; }},
        {"names=A%2", "'names'", [](const Scenario &s) { return s.devices[0].name == u"Simulated Encoder"; }},
        {"names=%FF", "'names'", [](const Scenario &s) { return s.devices[0].name == u"Simulated Encoder"; }},
        {"names=%C0%80", "'names'", [](const Scenario &s) { return s.devices[0].name == u"Simulated Encoder"; }},
        {"devices=1;names=A,B", "extra names",
         [](const Scenario &s) { return s.devices.size() == 1 && s.devices[0].name == u"A"; }},
        {"noinput=0", "'noinput'", [](const Scenario &s) { return s.devices[0].streamingInput; }},
        {"fail=InputStart;failoutput=yes", "'failoutput'",
         [](const Scenario &s) { return !s.fault->second.writeOutput; }},
        {"digest=", "'digest'", [](const Scenario &s) { return s.digestPath.empty(); }},
        {"digest@1=", "'digest@1'", [](const Scenario &s) { return s.play[0].digestPath.empty(); }},
        {"names@2=A", "'names@2': names takes no device selector",
         [](const Scenario &s) { return s.devices[0].name == u"Simulated Encoder"; }},
        {"remove@0=1", "'remove@0': a device selector is @1..@16", [](const Scenario &s) { return !removesAny(s); }},
        {"remove@x=1", "'remove@x': a device selector", [](const Scenario &s) { return !removesAny(s); }},
        {"remove@17=1", "'remove@17': a device selector", [](const Scenario &s) { return !removesAny(s); }},
        {"remove@4=1", "the keys for device 4 (KEY@4) are ignored: there are 1 devices",
         [](const Scenario &s) { return !removesAny(s); }},
        {"rearrive@1=1", "rearrive@1 without a removal of device 1",
         [](const Scenario &s) { return !s.play[0].rearriveAfter; }},
        {"rearrive=1", "rearrive without a removal", [](const Scenario &s) { return !s.play[0].rearriveAfter; }},
        {"remove=1;rearrive=-1", "'rearrive'", [](const Scenario &s) { return !s.play[0].rearriveAfter; }},
        {"stall=never", "'stall'", [](const Scenario &s) { return !s.play[0].stallAfter; }},
        {"stall=1;stallfor@1=-2", "'stallfor@1'", [](const Scenario &s) { return s.play[0].stallFor == 5; }},
        {"stall=1;stallends=later", "'stallends' (expected time or stop)",
         [](const Scenario &s) { return !s.play[0].stallEndedByStop; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseScenario(c.text);
        // This has to be fatal, since the next check reads problems[0]. Exactly one line is
        // demanded, so a follow-up complaint caused by the same mistake also fails the case.
        ASSERT_EQ(parsed.problems.size(), 1u);
        EXPECT_NE(parsed.problems[0].find(c.problem), std::string::npos) << parsed.problems[0];
        EXPECT_TRUE(c.kept(parsed.scenario));
    }
    // Several problems: one line each, the good keys still apply.
    const auto parsed = parseScenario("a=1;packets=9;b=2;speed=fast");
    // The two unknown keys stand before and between good ones, so a parser that gave up at the
    // first problem would fail the checks on packets and speed.
    EXPECT_EQ(parsed.problems.size(), 2u);
    EXPECT_EQ(parsed.scenario.packetsPerNotification, 9);
    EXPECT_FALSE(parsed.scenario.realTime);
}

// Rebuilds the damaged stream by hand from a second, undamaged player and compares it packet by
// packet with what the source delivers.
TEST(SimScenario, DamagedLinkDropsAndFlagsTheChosenPackets) {
    // The periods 5 and 4 meet at every 20th packet, so the run covers the cases where both rules
    // hit the same or a neighbouring packet.
    constexpr int kPerNotification = 3, kDrop = 5, kCorrupt = 4;
    sim::LoopedSampleSource source(kPerNotification, kDrop, kCorrupt);
    sim::LoopedStream clean(sim::sampleStream().data, sim::sampleStream().size);
    // Starting below zero lets a first due time of 0 pass the check that due times do not go
    // backwards.
    double due = -1, lastDue = -1;
    int k = 0;  // packets of the clean stream, from 1
    // 400 notifications of 3 packets deliver 1200. As one in five is dropped, that reaches packet
    // 1499 of the clean stream.
    for (int notification = 0; notification < 400; ++notification) {
        const sim::Packet packet = source.next(due);
        // Fatal, because the comparison below reads three whole packets through a raw pointer.
        ASSERT_EQ(packet.bytes.size(), kPerNotification * sim::LoopedStream::kPacketSize);
        // Equal due times are allowed; only a step back is an error.
        EXPECT_GE(due, lastDue);
        lastDue = due;
        for (int i = 0; i < kPerNotification; ++i) {
            std::vector<std::uint8_t> expected = clean.take(1);
            ++k;
            // A dropped packet is replaced by the next one, so a notification keeps its full size.
            // One step is enough, as the packet after a multiple of 5 is not itself one.
            if (k % kDrop == 0) {
                expected = clean.take(1);
                ++k;
            }
            // Sets the transport error bit in the packet header. The test comes after the drop and
            // counts positions in the clean stream: 15 is dropped and 16 is delivered in its
            // place, flagged; 20 would be flagged but is dropped, and 21 goes out unflagged.
            if (k % kCorrupt == 0) expected[1] |= 0x80;
            const auto *got = packet.bytes.data() + i * sim::LoopedStream::kPacketSize;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got)) << "stream packet " << k;
        }
    }
}

TEST(SimScenario, ACaptureStartsAtAPassAndEndsWithItsUnitsWhole) {
    using sim::LoopedStream;
    // One packet per notification, so each call of next moves exactly one place along the clean
    // stream.
    sim::LoopedSampleSource source(1);
    LoopedStream clean(sim::sampleStream().data, sim::sampleStream().size);
    std::vector<std::vector<std::uint8_t>> reference;  // the clean stream, as far as needed
    // Extends the reference on demand, so any index may be asked for and earlier packets stay
    // available for looking back. The returned reference holds only until the next call that makes
    // the vector grow; use it at once and do not keep it.
    const auto cleanAt = [&](std::size_t i) -> const std::vector<std::uint8_t> & {
        while (reference.size() <= i) reference.push_back(clean.take(1));
        return reference[i];
    };

    std::size_t tailPackets = 0;
    // The second capture is the one that shows a restart: the first ended in the middle of a pass,
    // and the source must not simply go on from there.
    for (int capture = 0; capture < 2; ++capture) {
        SCOPED_TRACE("capture " + std::to_string(capture));
        // Must come before the first next of a capture, as this call moves the source to the start
        // of a pass.
        source.captureStarting();
        // It starts at a pass: the same packets as the clean stream there.
        std::size_t at =
            ((reference.size() + clean.packetsPerLoop() - 1) / clean.packetsPerLoop()) * clean.packetsPerLoop();
        // The formula above rounds the packets read so far up to a whole number of passes. With
        // passes of 1000 packets and 1800 read, (1800 + 999) / 1000 is 2, so the capture is
        // expected to start at 2000.
        if (capture == 0) at = 0;
        double due = 0;
        std::map<std::uint16_t, std::size_t> lastSent;  // PID -> index in the clean stream
        // The first capture takes 1000 packets and the second 1700, so the two are cut at
        // different places within a pass.
        const std::size_t stopAt = at + 1000 + 700 * static_cast<std::size_t>(capture);
        for (; at < stopAt; ++at) {
            const sim::Packet packet = source.next(due);
            ASSERT_EQ(packet.bytes, cleanAt(at)) << "packet " << at;
            // Only packets with payload count, since one that carries just an adaptation field
            // neither continues nor ends a unit.
            if (ts::hasPayload(packet.bytes.data())) lastSent[ts::pid(packet.bytes.data())] = at;
        }
        // The tail: packets of the capture's PIDs that continue a unit, in order.
        sim::Packet tail;
        // tail is called until it returns false. Each call may bring several packets, which the
        // inner loop takes apart again.
        while (source.tail(tail)) {
            for (std::size_t off = 0; off < tail.bytes.size(); off += LoopedStream::kPacketSize, ++tailPackets) {
                const std::vector<std::uint8_t> got(
                    tail.bytes.begin() + static_cast<long>(off),
                    tail.bytes.begin() + static_cast<long>(off + LoopedStream::kPacketSize));
                // Looks forward in the clean stream for the tail packet. The packets passed over
                // are those the tail leaves out, such as the ones that begin a new unit. As the
                // position never moves back, this also proves the order, and the bound of one pass
                // keeps a packet that does not exist in the stream from searching for ever.
                while (cleanAt(at) != got) {
                    ++at;
                    ASSERT_LT(at, stopAt + clean.packetsPerLoop()) << "a tail packet not in the stream";
                }
                const std::uint16_t pid = ts::pid(got.data());
                // Finishing a unit makes sense only for a PID whose start was delivered; a PID
                // seen first in the tail would be a fragment.
                ASSERT_TRUE(lastSent.count(pid)) << "PID " << pid << " was not part of the capture";
                ASSERT_FALSE(ts::payloadUnitStart(got.data())) << "a new unit was begun";
                // Notes the position and then steps past it, so a packet sent twice in the tail
                // cannot match the same place again.
                lastSent[pid] = at++;
            }
        }
        // Every PID ends where its next packet would start a new unit.
        for (const auto &[pid, last] : lastSent) {
            // Walks on to the PID's next packet with payload. The search ends because the clean
            // stream repeats and this PID has occurred in it. If that packet starts a unit, the
            // last one sent had completed the unit before it.
            std::size_t next = last + 1;
            while (ts::pid(cleanAt(next).data()) != pid || !ts::hasPayload(cleanAt(next).data())) ++next;
            EXPECT_TRUE(ts::payloadUnitStart(cleanAt(next).data())) << "PID " << pid << " ends inside a unit";
        }
    }
    EXPECT_GT(tailPackets, 0u) << "a capture that ends inside a unit has a tail";
    // The second capture began at a multiple of the pass length, so the reference already reaches
    // beyond this index. PID 0 carries the program association table, which may be the first or
    // the second packet of the pass.
    const std::size_t pass = clean.packetsPerLoop();
    EXPECT_TRUE(ts::pid(reference[pass].data()) == 0 || ts::pid(reference[pass + 1].data()) == 0)
        << "a pass begins with the tables";
}

// IUnknown for a test's sink on its stack: no other interface to ask for,
// and references that free nothing.
template <typename... Interfaces>
class OnStack : public Interfaces... {
public:
    // COM callers expect the out pointer to be null when the call fails, so it is cleared before
    // E_NOINTERFACE is returned.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and nothing is tracked. Lifetime rests on the test alone: the sink
    // has to be taken out of the simulator, by SetCallback(nullptr) or
    // UninstallDeviceNotifications, before it leaves scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Records what the devices report and every byte of every packet.
class Host final
    : public OnStack<tsr::sdk::IStreamingDeviceNotificationCallback, tsr::sdk::IStreamingH264InputCallback> {
public:
    // A device without a streaming input is recognised by the failed QueryInterface. On success
    // the call hands over a reference, which goes into inputs and is released by the test, not by
    // this class.
    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(tsr::sdk::IStreamingDevice *device) override {
        tsr::sdk::IStreamingDeviceInput *input = nullptr;
        const bool hasInput =
            SUCCEEDED(device->QueryInterface(tsr::sdk::IID_IStreamingDeviceInput, reinterpret_cast<void **>(&input)));
        // The input is added under the same lock as the event, so a waiter that sees one also sees
        // the other.
        record("arrived" + std::string(hasInput ? "" : " without input"), [&] {
            if (hasInput) inputs.push_back(input);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(tsr::sdk::IStreamingDevice *) override {
        record("removed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(tsr::sdk::IStreamingDevice *, tsr::sdk::FourCC mode) override {
        record("mode " + sim::fourccText(mode));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() override { return S_OK; }
    // The payload is copied within the call, so no pointer into the packet is kept. sizes
    // remembers where one notification ended and the next began, which received alone would not
    // show.
    HRESULT STDMETHODCALLTYPE H264TSPacketArrived(tsr::sdk::IStreamingTSPacket *packet) override {
        std::uint8_t *bytes = nullptr;
        packet->GetPayloadBytes(&bytes);
        const LONG size = packet->GetPayloadSize();
        std::lock_guard<std::mutex> lock(mutex);
        sizes.push_back(size);
        received.insert(received.end(), bytes, bytes + size);
        changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InputConnectorChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE VideoInputModeChanged() override { return S_OK; }

    // Waits (at most a minute, so a broken simulator fails instead of hanging).
    bool waitUntil(const std::function<bool()> &done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), done);
    }
    // Takes no lock itself, because it is meant to be called from a waitUntil condition, where the
    // mutex is already held.
    bool heard(const std::string &event) { return std::find(events.begin(), events.end(), event) != events.end(); }

    // Guards the four vectors below; each callback that changes one of them does so under it and
    // then notifies changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<tsr::sdk::IStreamingDeviceInput *> inputs;
    std::vector<LONG> sizes;
    std::vector<std::uint8_t> received;

private:
    // The extra action runs inside the lock, after the event is added and before waiters are
    // woken.
    void record(
        const std::string &event, const std::function<void()> &also = [] {}) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        also();
        changed.notify_all();
    }
};

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, which then fails the comparison with a digest line.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SimScenario, RunSetsUpDevicesStreamDigestAndTimedEvents) {
    const std::string digestPath = testing::TempDir() + "sim_scenario_digest.txt";
    // A digest left by an earlier run must not be taken for the one this run writes.
    std::remove(digestPath.c_str());
    const auto parsed = parseScenario(
        "devices=2;noinput=2;speed=fast;packets=7;remove=0.05;removedevice=2;"
        "modechange=0.05;modecode=enco;digest=" +
        digestPath);
    ASSERT_TRUE(parsed.problems.empty());
    // Declared outside the block so that it outlives the simulator, which holds plain pointers to
    // it while it is installed.
    Host host;
    {
        sim::Simulator encoder;
        // Built before any device notification is installed, so the devices are set up when the
        // first sink arrives. Declared after the simulator, it is also destroyed before it.
        sim::ScenarioRun run(encoder, parsed.scenario);
        // The digest file exists as soon as the run does. Its hash is the FNV-1a 64-bit offset
        // basis, the hash of no bytes.
        EXPECT_EQ(readFile(digestPath), "bytes=0 fnv1a64=cbf29ce484222325\n");

        tsr::sdk::IStreamingDiscovery *discovery = nullptr;
        ASSERT_EQ(encoder.factory()->CreateInstance(nullptr, tsr::sdk::IID_IStreamingDiscovery,
                                                    reinterpret_cast<void **>(&discovery)),
                  S_OK);
        discovery->InstallDeviceNotifications(&host);
        // Both events are due after 0.05 s and their order is not fixed, so the wait is for the
        // two together. The arrivals come before either, which is why the first two events can be
        // checked by index.
        ASSERT_TRUE(host.waitUntil([&] { return host.heard("removed") && host.heard("mode enco"); }));
        EXPECT_EQ(host.events[0], "arrived");
        EXPECT_EQ(host.events[1], "arrived without input");

        // Only the device with an input added an entry, so index 0 is the first device even though
        // two arrived. at would throw if none had.
        tsr::sdk::IStreamingDeviceInput *input = host.inputs.at(0);
        ASSERT_EQ(input->SetCallback(&host), S_OK);
        ASSERT_EQ(input->StartCapture(), S_OK);
        ASSERT_TRUE(host.waitUntil([&] { return host.received.size() >= 500000; }));
        ASSERT_EQ(input->StopCapture(), S_OK);

        // The digest is written before stop returns and covers every byte.
        const std::string digest = readFile(digestPath);
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            // The file is compared with a digest computed from what the callback received, so
            // bytes delivered but not counted, or counted but not delivered, show up here.
            EXPECT_EQ(
                digest,
                sim::digestLine(host.received.size(), sim::fnv1a64(host.received.data(), host.received.size())) + "\n");
            // Full notifications; only the last of the stop's tail may be shorter.
            for (std::size_t i = 0; i + 1 < host.sizes.size(); ++i) ASSERT_EQ(host.sizes[i], 7 * 188);
            ASSERT_EQ(host.sizes.back() % 188, 0);
            // Stepping by 188 through the joined bytes works only because each notification was a
            // whole number of packets. 0x47 is the sync byte that opens each one.
            for (std::size_t i = 0; i < host.received.size(); i += 188) ASSERT_EQ(host.received[i], 0x47) << i;
        }
        // The callback is cleared and the references are given back while the simulator still
        // exists; the input goes first, then the notifications and the discovery object.
        input->SetCallback(nullptr);
        input->Release();
        discovery->UninstallDeviceNotifications(&host);
        discovery->Release();
    }
    std::remove(digestPath.c_str());
}

// ---- file=: a transport-stream file in place of the built-in sample ----

using Bytes = std::vector<std::uint8_t>;

// Returns a copy that a test may alter, as the view refers to the sample shared by all tests.
Bytes sampleBytes() {
    const sim::ByteView v = sim::sampleStream();
    return Bytes(v.data, v.data + v.size);
}

// Writes `bytes` to `name` (UTF-8) in the test's temporary folder; returns its path.
std::string writeTempFile(const std::string &name, const Bytes &bytes) {
    std::string path = testing::TempDir() + name;
    // u8path reads the name as UTF-8 whatever the system's code page is, which a plain string
    // would not ensure on Windows. trunc lets tests reuse a file name, and the stream is closed on
    // return, so the file is complete when the path is used.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return path;
}

TEST(SimScenario, FilePlaysInPlaceOfTheSampleAsOneContinuousStream) {
    // The sample with one byte of picture data changed, so what is played
    // is told apart from the built-in sample.
    Bytes file = sampleBytes();
    std::size_t changed = 0;
    for (std::size_t at = std::size_t{100} * 188; at < file.size(); at += 188) {
        const std::uint8_t *p = &file[at];
        // Looks for a packet whose body is payload alone: the header bits 0x30 equal to 0x10 mean
        // no adaptation field, and no unit start means no PES header. The low PIDs and null
        // packets are passed over. Byte 150 is then well inside the payload, and changing it
        // leaves the packet structure intact.
        if (ts::pid(p) > 0x20 && ts::pid(p) != ts::kNullPid && (p[3] & 0x30) == 0x10 && !ts::payloadUnitStart(p)) {
            changed = at + 150;
            break;
        }
    }
    // The search starts at byte 18800, so a place that was found can never be 0.
    ASSERT_NE(changed, 0u);
    // XOR with a nonzero value is sure to change the byte.
    file[changed] ^= 0x5A;
    const std::string path = writeTempFile(u8"sim_scenario_Übung ✓.ts", file);

    const auto parsed = parseScenario("speed=fast;packets=5;file=" + path);
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    ASSERT_TRUE(parsed.scenario.play.at(0).stream);
    EXPECT_EQ(parsed.scenario.play.at(0).streamPath, path);
    // The device reports the file's format, read from it: the sample's 3.2 s
    // carry 1.32 Mbit/s of video where the built-in mode states the
    // encoder's 1.2.
    ASSERT_TRUE(parsed.scenario.play.at(0).streamFormat);
    // The mode read from the file replaces the one in the device's configuration, so these values
    // are what a host would be told.
    const sim::ModeConfig &mode = parsed.scenario.devices.at(0).mode;
    EXPECT_EQ(mode.name, u"H.264 720p25 1.3 Mbit/s");
    EXPECT_EQ(mode.width, 1280u);
    EXPECT_EQ(mode.height, 720u);
    EXPECT_EQ(mode.ints.at(tsr::sdk::kPropFrameRate), TSRECORDER_FRAMERATE_25P);
    EXPECT_EQ(mode.ints.at(tsr::sdk::kPropAudioSampleRate), 48000);
    EXPECT_EQ(mode.ints.at(tsr::sdk::kPropAudioChannels), 2);
    EXPECT_EQ(mode.flags.at(tsr::sdk::kPropBFrames), 1);
    EXPECT_EQ(mode.ints.at(tsr::sdk::kPropEntropy), tsr::sdk::kEntropyCabac);

    // Two passes and a bit: the second carries on the first's counters and
    // timestamps, exactly as LoopedStream plays the file.
    const std::size_t wanted = 2 * file.size() + std::size_t{1000} * 188;
    Host host;
    {
        sim::Simulator encoder;
        sim::ScenarioRun run(encoder, parsed.scenario);
        tsr::sdk::IStreamingDiscovery *discovery = nullptr;
        ASSERT_EQ(encoder.factory()->CreateInstance(nullptr, tsr::sdk::IID_IStreamingDiscovery,
                                                    reinterpret_cast<void **>(&discovery)),
                  S_OK);
        discovery->InstallDeviceNotifications(&host);
        ASSERT_TRUE(host.waitUntil([&] { return !host.inputs.empty(); }));
        tsr::sdk::IStreamingDeviceInput *input = host.inputs.at(0);
        ASSERT_EQ(input->SetCallback(&host), S_OK);
        ASSERT_EQ(input->StartCapture(), S_OK);
        ASSERT_TRUE(host.waitUntil([&] { return host.received.size() >= wanted; }));
        ASSERT_EQ(input->StopCapture(), S_OK);
        input->SetCallback(nullptr);
        input->Release();
        discovery->UninstallDeviceNotifications(&host);
        discovery->Release();
    }
    sim::LoopedStream expected(file.data(), file.size());
    const Bytes played = expected.take(wanted / 188);
    // Fatal, as the comparison reads as many bytes from received as played holds.
    ASSERT_GE(host.received.size(), wanted);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), host.received.begin()));
    // The capture starts at the beginning of a pass, so an offset in the file is the same offset
    // in what was received.
    EXPECT_EQ(host.received[changed], file[changed]);
    std::filesystem::remove(std::filesystem::u8path(path));
}

TEST(SimScenario, FileThatCannotBePlayedIsReportedAndTheSampleKept) {
    const Bytes sample = sampleBytes();
    // 50 packets of 4 + 188 bytes, so sync bytes recur every 192 bytes, from byte 4 on.
    Bytes m2ts;  // each packet behind a 4-byte arrival time stamp
    for (std::size_t at = 0; at < std::size_t{50} * 188; at += 188) {
        m2ts.insert(m2ts.end(), {0, 0, 0, 0});
        m2ts.insert(m2ts.end(), sample.begin() + static_cast<long>(at), sample.begin() + static_cast<long>(at + 188));
    }
    Bytes noPcr;  // whole packets of one PID, payload only
    for (std::uint8_t cc = 0; cc < 40; ++cc) {
        Bytes packet(188, 0xAB);
        // A valid header for PID 0x100. The flags 0x10 mean payload without adaptation field, and
        // a PCR can only sit in an adaptation field. The low four bits are the continuity counter,
        // which wraps after 15.
        packet[0] = 0x47, packet[1] = 0x01, packet[2] = 0x00, packet[3] = static_cast<std::uint8_t>(0x10 | (cc & 0x0F));
        noPcr.insert(noPcr.end(), packet.begin(), packet.end());
    }
    Bytes lostSync = sample;
    // Packets are numbered from 0, so packet 7 starts at 7 * 188 = 1316, the offset the expected
    // message names.
    lostSync[std::size_t{7} * 188] = 0x00;
    // An HLS playlist, text that starts with '#', which is the 0x23 in the expected message.
    const std::string text = "#EXTM3U\n#EXT-X-VERSION:3\nsegment-000.ts\n";

    struct Case {
        const char *what;
        std::optional<Bytes> bytes;  // none: no such file
        const char *problem;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "cannot open it ("},
        {"empty", Bytes{}, "the file is empty"},
        {"not TS", Bytes(text.begin(), text.end()), "not an MPEG-2 transport stream: its first byte is 0x23"},
        {"M2TS", m2ts, "192-byte packets (M2TS)"},
        {"truncated packet", Bytes(sample.begin(), sample.end() - 100), "its last packet is cut short"},
        {"lost sync", lostSync, "packet 7 (byte 1316): no sync byte"},
        {"no PCR", noPcr, "no PCR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This path is removed first, so the case without bytes really meets a file that does not
        // exist. The other cases replace the path with one they have just written.
        std::string path = testing::TempDir() + "sim_scenario_no_such_file.ts";
        std::remove(path.c_str());
        if (c.bytes) path = writeTempFile("sim_scenario_bad.ts", *c.bytes);
        // The bad file stands between two good keys, which shows that neither the one before it
        // nor the one after it is lost.
        const auto parsed = parseScenario("packets=3;file=" + path + ";speed=fast");
        ASSERT_EQ(parsed.problems.size(), 1u);
        const std::string &problem = parsed.problems[0];
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(problem.rfind("cannot play '" + path + "' (file): ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_NE(problem.find("; the built-in sample is played"), std::string::npos) << problem;
        // An unset stream is how the scenario says that the built-in sample is to be played.
        EXPECT_FALSE(parsed.scenario.play.at(0).stream);
        // The other keys still apply.
        EXPECT_EQ(parsed.scenario.packetsPerNotification, 3);
        EXPECT_FALSE(parsed.scenario.realTime);
        std::remove(path.c_str());
    }
    const auto parsed = parseScenario("file=");
    ASSERT_EQ(parsed.problems.size(), 1u);
    EXPECT_NE(parsed.problems[0].find("bad value '' for 'file'"), std::string::npos) << parsed.problems[0];
}

TEST(SimScenario, FileWhoseFormatCannotBeToldIsPlayedWithTheSamplesMode) {
    // One PID with a PCR every third packet and no tables: loopable, but
    // nothing says what it carries.
    Bytes bare;
    // Nine packets keep the counter below 16, so k fits the four header bits without a mask.
    for (std::uint8_t k = 0; k < 9; ++k) {
        Bytes packet(188, 0xAB);
        packet[0] = 0x47, packet[1] = 0x01, packet[2] = 0x00, packet[3] = static_cast<std::uint8_t>(0x10 | k);
        // Packets 0, 3 and 6 get an adaptation field. Its length of 7 is one flags byte plus six
        // bytes of PCR, and 0x10 is the flag announcing the PCR. The values are 0, 300000 and
        // 600000; the factor 300 is the ratio of the 27 MHz clock to its 90 kHz base.
        if (k % 3 == 0) {
            packet[3] |= 0x20;
            packet[4] = 7, packet[5] = 0x10;
            ts::writePcr(&packet[6], std::uint64_t{k} / 3 * 1000 * 300);
        }
        bare.insert(bare.end(), packet.begin(), packet.end());
    }
    const std::string path = writeTempFile("sim_scenario_bare.ts", bare);
    const auto parsed = parseScenario("file=" + path);
    // A problem line does not always mean that a key was refused: here the file is still played,
    // and only the reported mode falls back.
    ASSERT_EQ(parsed.problems.size(), 1u);
    EXPECT_EQ(parsed.problems[0], "'" + path +
                                      "' (file): its encoding mode cannot be told: no PAT and PMT naming its streams; "
                                      "the device reports the built-in sample's");
    EXPECT_TRUE(parsed.scenario.play.at(0).stream);
    EXPECT_FALSE(parsed.scenario.play.at(0).streamFormat);
    EXPECT_EQ(parsed.scenario.devices.at(0).mode.name, sim::ModeConfig{}.name);
    std::remove(path.c_str());
}

// ---- several devices: each its own stream and digest, twins, a replug, a stall ----

// What one device object delivered: its digest, and the first bytes (a fast
// stream sends gigabytes).
class Collector final : public OnStack<tsr::sdk::IStreamingH264InputCallback> {
public:
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE H264NotificationIgnored4() override { return S_OK; }
    // Every byte goes into the count and the running hash, while only the start of the stream is
    // stored for comparison.
    HRESULT STDMETHODCALLTYPE H264TSPacketArrived(tsr::sdk::IStreamingTSPacket *packet) override {
        std::uint8_t *bytes = nullptr;
        packet->GetPayloadBytes(&bytes);
        const auto size = static_cast<std::size_t>(packet->GetPayloadSize());
        std::lock_guard<std::mutex> lock(mutex);
        // The outer test keeps kKept - first.size() from going below zero, and min cuts the packet
        // that crosses the limit.
        if (first.size() < kKept) first.insert(first.end(), bytes, bytes + std::min(size, kKept - first.size()));
        count += size;
        hash = sim::fnv1a64(bytes, size, hash);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InputConnectorScanningChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InputConnectorChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE VideoInputModeChanged() override { return S_OK; }

    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    // Count and hash are read under one lock, so the line never pairs the count of one packet with
    // the hash of another.
    std::string digest() {
        std::lock_guard<std::mutex> lock(mutex);
        return sim::digestLine(count, hash) + "\n";
    }

    // 4 MiB, which is 4194304 bytes and not a multiple of 188, so the stored part may end inside a
    // packet.
    static constexpr std::size_t kKept = std::size_t{4} << 20;
    std::mutex mutex;
    Bytes first;
    std::uint64_t count = 0;
    std::uint64_t hash = sim::kFnv1a64Offset;  // chained on from another collector's for a replugged unit
};

// The devices as they arrive (objects, names), and what became of them.
class Arrivals final : public OnStack<tsr::sdk::IStreamingDeviceNotificationCallback> {
public:
    struct Arrival {
        tsr::sdk::IStreamingDevice *device;  // one reference
        std::string name;
    };
    // Gives back the reference taken at each arrival. In the test below this happens after the
    // simulator is gone, because the object is declared outside its block.
    ~Arrivals() {
        for (const Arrival &a : arrived) a.device->Release();
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceArrived(tsr::sdk::IStreamingDevice *device) override {
        BSTR name = nullptr;
        device->GetDisplayName(&name);
        std::string text;
        // Narrowing each UTF-16 unit to a char is enough for the ASCII names used here; other
        // names would be garbled.
        for (UINT i = 0; name != nullptr && i < SysStringLen(name); ++i) text += static_cast<char>(name[i]);
        SysFreeString(name);
        // The reference keeps a removed device's object alive. Without it, a later object could be
        // given the same address, and comparing pointers would no longer tell the two apart.
        device->AddRef();
        std::lock_guard<std::mutex> lock(mutex);
        arrived.push_back({device, text});
        changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceRemoved(tsr::sdk::IStreamingDevice *device) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Kept for comparison only, without a reference of its own; the entry in arrived holds the
        // object.
        removed.push_back(device);
        changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StreamingDeviceModeChanged(tsr::sdk::IStreamingDevice *, tsr::sdk::FourCC) override {
        return S_OK;
    }
    bool waitUntil(const std::function<bool()> &done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), done);
    }
    // The input of the n-th arrival, started into `into`.
    tsr::sdk::IStreamingDeviceInput *start(std::size_t n, Collector &into) {
        tsr::sdk::IStreamingDeviceInput *input = nullptr;
        // Guards arrived, which may grow while a capture is being started. Packets that come in
        // meanwhile wait only for the collector's own mutex. The input returned carries a
        // reference that the caller has to release.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(arrived.at(n).device->QueryInterface(tsr::sdk::IID_IStreamingDeviceInput,
                                                       reinterpret_cast<void **>(&input)),
                  S_OK);
        EXPECT_EQ(input->SetCallback(&into), S_OK);
        EXPECT_EQ(input->StartCapture(), S_OK);
        return input;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Arrival> arrived;
    std::vector<tsr::sdk::IStreamingDevice *> removed;
};

// The sample with one byte of picture data changed at the n-th place that
// can take it, so each file's stream is told apart.
Bytes variant(int n) {
    Bytes file = sampleBytes();
    for (std::size_t at = std::size_t{100} * 188; at < file.size(); at += 188) {
        const std::uint8_t *p = &file[at];
        // The countdown stands last in the condition, so it only moves on packets that passed the
        // other tests. With n = 1 the first suitable packet compares 1 with 0 and lowers n, and
        // the second is the one changed.
        if (ts::pid(p) > 0x20 && ts::pid(p) != ts::kNullPid && (p[3] & 0x30) == 0x10 && !ts::payloadUnitStart(p) &&
            n-- == 0) {
            file[at + 150] ^= 0x5A;
            return file;
        }
    }
    // ASSERT macros return void and cannot be used in a function with a result, so the failure is
    // recorded and the unchanged sample handed back.
    ADD_FAILURE() << "no place to change";
    return file;
}

// Formats the line as it stands in a digest file, with its line end. Empty bytes give the line of
// a run that has sent nothing.
std::string digestOf(const Bytes &bytes) {
    return sim::digestLine(bytes.size(), sim::fnv1a64(bytes.data(), bytes.size())) + "\n";
}

TEST(SimScenario, SeveralDevicesPlayTheirOwnStreamsIntoTheirOwnDigests) {
    const std::string fileA = writeTempFile("sim_scenario_a.ts", variant(0));
    const std::string fileB = writeTempFile("sim_scenario_b.ts", variant(1));
    const std::string dir = testing::TempDir() + "sim_scenario_";
    const std::string all = dir + "all.txt", one = dir + "one.txt", two = dir + "two.txt", three = dir + "three.txt";
    for (const std::string &path : {all, one, two, three}) std::remove(path.c_str());
    // Twins on their own files; the third plays the sample and stalls from the
    // start until a stop; the second twin is replugged.
    const auto parsed =
        parseScenario("names=Cam,Cam,Desk;speed=fast;packets=7;file@1=" + fileA + ";file@2=" + fileB +
                      ";digest=" + all + ";digest@1=" + one + ";digest@2=" + two + ";digest@3=" + three +
                      ";remove@2=0.5;rearrive@2=0.2;stall@3=0;stallfor@3=60;stallends@3=stop");
    ASSERT_TRUE(parsed.problems.empty()) << parsed.problems.front();
    Arrivals arrivals;
    // Four collectors for three devices: the replugged twin arrives as a new object and gets one
    // of its own.
    Collector first, second, secondAgain, third;
    {
        sim::Simulator encoder;
        sim::ScenarioRun run(encoder, parsed.scenario);
        // Each digest file, the common one and those of the devices, is there with a count of zero
        // before anything is started.
        for (const std::string &path : {all, one, two, three}) EXPECT_EQ(readFile(path), digestOf({})) << path;
        tsr::sdk::IStreamingDiscovery *discovery = nullptr;
        ASSERT_EQ(encoder.factory()->CreateInstance(nullptr, tsr::sdk::IID_IStreamingDiscovery,
                                                    reinterpret_cast<void **>(&discovery)),
                  S_OK);
        discovery->InstallDeviceNotifications(&arrivals);
        ASSERT_TRUE(arrivals.waitUntil([&] { return arrivals.arrived.size() == 3; }));
        // The arrivals come in the order of the names, so index 0 is the twin on file A, 1 the
        // twin on file B and 2 the device that stalls.
        tsr::sdk::IStreamingDeviceInput *inputs[] = {arrivals.start(0, first), arrivals.start(1, second),
                                                     arrivals.start(2, third)};

        // The replug: a removal of the second twin, then a new object of its name.
        ASSERT_TRUE(arrivals.waitUntil([&] { return arrivals.arrived.size() == 4; }));
        {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            ASSERT_EQ(arrivals.removed.size(), 1u);
            // The twins share a name, so only the object itself can show that the right one of
            // them was removed.
            EXPECT_EQ(arrivals.removed[0], arrivals.arrived[1].device);
            EXPECT_NE(arrivals.arrived[3].device, arrivals.arrived[1].device);
            std::vector<std::string> names;
            for (const auto &a : arrivals.arrived) names.push_back(a.name);
            EXPECT_EQ(names, (std::vector<std::string>{"Cam", "Cam", "Desk", "Cam"}));
        }
        // The old object is still referenced and can be called, but it stays gone even after a
        // unit of the same name has returned.
        EXPECT_EQ(inputs[1]->StartCapture(), sim::kDeviceGone);
        // Count and hash must be set before start, since packets are added as soon as the capture
        // runs. This works because FNV-1a takes one byte after another: going on from a hash gives
        // the same result as hashing both parts joined.
        secondAgain.count = second.size();  // the twin's digest goes on over its new object
        secondAgain.hash = second.hash;
        tsr::sdk::IStreamingDeviceInput *again = arrivals.start(3, secondAgain);
        // secondAgain began with the count of second, so its total here spans both objects.
        while (secondAgain.size() < 200000 || first.size() < 200000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        // The stalled one sent nothing (the stall may have begun just after
        // its start); a stop ends its stall, and it plays on.
        const std::size_t stalledAt = third.size();
        // The stall is set to last 60 s, so it cannot run out during this pause, and it is the
        // stop below that ends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(third.size(), stalledAt);
        ASSERT_EQ(inputs[2]->StopCapture(), S_OK);
        ASSERT_EQ(inputs[2]->StartCapture(), S_OK);
        while (third.size() < stalledAt + 100000) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // inputs[1] is left out because its device is gone; its references are still given back in
        // the next loop.
        for (tsr::sdk::IStreamingDeviceInput *input : {inputs[0], inputs[2], again})
            ASSERT_EQ(input->StopCapture(), S_OK);
        for (tsr::sdk::IStreamingDeviceInput *input : {inputs[0], inputs[1], inputs[2], again}) {
            input->SetCallback(nullptr);
            input->Release();
        }
        discovery->UninstallDeviceNotifications(&arrivals);
        discovery->Release();
    }
    // Each device's digest is of its own bytes, the replugged twin's of both
    // its objects'; the plain digest is of everything.
    EXPECT_EQ(readFile(one), first.digest());
    // One file covers both objects of the replugged twin, so it is compared with the chained
    // digest and not with that of second.
    EXPECT_EQ(readFile(two), secondAgain.digest());
    EXPECT_EQ(readFile(three), third.digest());
    const std::string whole = readFile(all);
    // stoull starts after the first '=' and stops at the blank that follows the number. second is
    // not added because its bytes are already in secondAgain. Only the count is compared, as the
    // order in which the devices' packets mix is not known to the test.
    EXPECT_EQ(std::stoull(whole.substr(whole.find('=') + 1)), first.count + secondAgain.count + third.count);
    // The twins play their own files.
    const Bytes fileBytes[] = {variant(0), variant(1)};
    const Collector *played[] = {&first, &second};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("device " + std::to_string(i + 1));
        sim::LoopedStream expected(fileBytes[i].data(), fileBytes[i].size());
        const Bytes &got = played[i]->first;
        // At least one whole pass is needed, or the changed byte that tells the files apart might
        // not have been reached.
        ASSERT_GE(got.size(), fileBytes[i].size());
        // The division drops a packet cut off by the storage limit: 4194304 / 188 gives 22310
        // whole packets, and the last 24 bytes are not compared.
        const Bytes want = expected.take(got.size() / 188);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    }
    // If both variants were equal, a device playing the other one's file would go unnoticed above.
    EXPECT_NE(fileBytes[0], fileBytes[1]);
    for (const std::string &path : {fileA, fileB, all, one, two, three}) std::remove(path.c_str());
}

}  // namespace
