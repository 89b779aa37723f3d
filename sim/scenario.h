// Scenarios: how simencoder.dll is told, without code, what device to
// simulate. The COM server reads them from the environment variable
// SIMENCODER_SCENARIO, in the form "key=value;key=value;...".
//
//   devices=N          number of devices, 0..16 (default 1, or the number of names given)
//   names=A,B,...      their names, UTF-8; %XX escapes a byte (%3B ';', %2C ',', %25 '%')
//                      (default "Simulated Encoder", then "Simulated Encoder 2", ...)
//   noname=1,3         devices (numbered from 1) whose name operation yields no string
//   noinput=2          devices without the streaming-input interface
//   videomode=FOURCC   video input mode of every device (default Hp25)
//   speed=realtime     deliver by the stream's own clock (default); "fast": back to back
//   packets=N          188-byte TS packets per packet notification, 1..1000 (default 1)
//   drop=N             leave out every Nth TS packet of the stream, N >= 2 (default 0: none)
//   corrupt=N          set the transport error flag of every Nth TS packet, N >= 1 (default 0: none)
//   fail=OP            inject a failure into one operation, by its name in sim::Op
//                      (FactoryCreate, DeviceName, InputStart, ModeGetInt, ...)
//   failresult=HR      its HRESULT, signed decimal or 0x hex (default 0x80004005, E_FAIL)
//   failproperty=FOURCC  for property operations: only this property (default any)
//   failcount=N        how many calls fail (default -1: all)
//   failoutput=1       the failing call writes its output anyway (default 0)
//   remove=SECONDS     remove a device this long after the simulator starts
//   removedevice=N     which one (default 1)
//   removeresult=HR    what its start, stop and apply return afterwards
//                      (default 0x80070037, HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST); 0: they still work)
//   rearrive=SECONDS   a removed device arrives again this long after its removal, as a new device
//                      object (a replug): the same name, configured mode and stream
//   stall=SECONDS      the device's stream stalls this long after the simulator starts: a capture
//                      delivers nothing, the device stays
//   stallfor=SECONDS   for how long (default 5); then the stream goes on where it was
//   stallends=time     the stall lasts its time whatever the host does (default); "stop": a stop of
//                      the capture ends it
//   modechange=SECONDS send a mode-change notification this long after the start
//   modecode=FOURCC    its mode (default idle)
//   modedevice=N       for which device (default 1)
//   digest=PATH        write "bytes=N fnv1a64=HEX" of everything delivered, all devices together, to
//                      PATH at each capture's end
//   file=PATH          play this transport-stream file in a loop instead of the built-in sample, paced
//                      by its PCR, with counters and timestamps carried on across passes as for the
//                      sample (sim/stream/looped_stream.h). It is read and checked when the scenario is:
//                      188-byte packets, one PCR PID, timestamps that can be looped; a file that fails
//                      is reported like a malformed value and the sample is played. The devices'
//                      encoding mode reports the file's format (picture size, frame rate, bitrates,
//                      B-frames, CABAC, audio) where it can be read from the stream, else the sample's,
//                      with a line that says why.
//
// Device selectors: file, digest, remove, rearrive, stall, stallfor and
// stallends also take the form KEY@N, for device N (from 1) alone:
// "file@2=b.ts" plays b.ts on device 2, "digest@2=PATH" writes the digest of
// device 2's packets alone (a replugged device's new object counts as the
// same device), "remove@3=1.5" removes device 3. Without a selector, file
// and the stall keys apply to every device, rearrive to every removed one,
// remove to the one removedevice names, and digest covers all devices. A
// selector beats the plain key for its device.
//
// FOURCC values are four characters or a number. Spaces around keys and
// values are ignored, as are empty items. An unknown key or a malformed value
// is reported once and the default is kept.
#pragma once

#include "looped_stream.h"
#include "simulator.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// What one device plays and what happens to it.
struct DevicePlay {
    std::shared_ptr<const LoopedStream> stream;  // file=, checked; null: the built-in sample
    std::string streamPath;
    std::optional<SampleFormat> streamFormat;  // read from the file; the device's mode reports it
    std::string digestPath;                    // of this device's packets alone
    std::optional<double> removeAfter;         // from the start
    std::optional<double> rearriveAfter;       // from the removal
    std::optional<double> stallAfter;          // from the start
    double stallFor = 5;
    bool stallEndedByStop = false;
};

struct Scenario {
    std::vector<DeviceConfig> devices{DeviceConfig{}};
    std::vector<DevicePlay> play{DevicePlay{}};  // one per device
    bool realTime = true;
    int packetsPerNotification = 1;
    int dropEvery = 0;
    int corruptEvery = 0;
    std::optional<std::pair<Op, Fault>> fault;
    HRESULT removeResult = kDeviceGone;
    std::optional<double> modeChangeAfter;
    FourCC modeCode = sdk::kDeviceIdle;
    int modeDevice = 0;      // numbered from 0 here
    std::string digestPath;  // of all devices together
};

struct ParsedScenario {
    Scenario scenario;
    std::vector<std::string> problems;  // one line each, for stderr
};

ParsedScenario parseScenario(const std::string &text);

// Sets up an Simulator as the scenario says (devices, fault, stream, digest)
// and runs its timed events from construction on. Destroying it cancels
// events not yet due.
class ScenarioRun {
public:
    ScenarioRun(Simulator &encoder, Scenario scenario);
    ~ScenarioRun();
    ScenarioRun(const ScenarioRun &) = delete;
    ScenarioRun &operator=(const ScenarioRun &) = delete;

private:
    void runEvents();

    Simulator &encoder_;
    const Scenario scenario_;
    std::mutex mutex_;
    std::condition_variable cancel_;
    bool cancelled_ = false;
    std::thread events_;
};

// The simulator of a process that takes its device from scenario text: the
// COM server (SIMENCODER_SCENARIO) and the in-process library of the
// bindings' tests. Parses the text, writes each problem to standard error
// as "WHO: SIMENCODER_SCENARIO: problem", and runs the scenario on an
// Simulator that keeps no call log (nobody reads it, and a host may run for
// days). With registerClass, CoCreateInstance reaches it
// (Simulator::registerClass) before its devices arrive.
class ScenarioSimulator {
public:
    ScenarioSimulator(const std::string &text, const char *who, bool registerClass);
    Simulator &encoder() { return encoder_; }

private:
    Simulator encoder_;
    ScenarioRun run_;  // after the encoder: stopped first
};

}  // namespace sim
