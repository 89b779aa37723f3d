// A simulated H.264 streaming encoder: a model of the device behind the
// SDK's discovery class, with its own notification and delivery threads.
// The library talks to it through the SDK interfaces (in-process, or through
// simencoder.dll); tests steer it through the control API below. Every
// control call is thread-safe, and none may be made from inside an SDK
// callback that the simulator is running, except where noted.
#pragma once

#include "sample.h"
#include "streaming_sdk.h"
#include "tsrecorder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The simulator implements the SDK's interfaces; within it, sdk names them.
namespace sdk = tsr::sdk;
using sdk::FourCC;

// What an unplugged device's start, stop and apply operations return in
// scenarios: HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST), distinct from the
// library's own "no device attached" code.
constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0x80070037);

// The SDK operations a fault can be injected into, each with what it is;
// the one list of both the enum and the names (opName, opFromName).
#define SIM_OPERATIONS(X)                                                      \
    X(FactoryCreate, "IClassFactory::CreateInstance")                          \
    X(DiscoveryInstall, "IStreamingDiscovery::InstallDeviceNotifications")     \
    X(DiscoveryUninstall, "IStreamingDiscovery::UninstallDeviceNotifications") \
    X(DeviceName, "IStreamingDevice::GetDisplayName")                          \
    X(DeviceQueryInput, "QueryInterface for IID_IStreamingDeviceInput")        \
    X(InputVideoMode, "GetCurrentVideoInputMode")                              \
    X(InputEncodingMode, "GetCurrentEncodingMode")                             \
    X(InputApply, "SetEncodingMode")                                           \
    X(InputStart, "StartCapture")                                              \
    X(InputStop, "StopCapture")                                                \
    X(InputSetCallback, "SetCallback")                                         \
    X(ModeName, "IStreamingEncodingMode::GetName (current modes and copies)")  \
    X(ModeGetFlag, "GetFlag (current modes and copies)")                       \
    X(ModeGetInt, "GetInt (current modes and copies)")                         \
    X(ModeCreateCopy, "CreateMutableClone")                                    \
    X(CopySetFlag, "IStreamingMutableEncodingMode::SetFlag")                   \
    X(CopySetInt, "IStreamingMutableEncodingMode::SetInt")                     \
    X(PacketBytes, "IStreamingTSPacket::GetPayloadBytes")

enum class Op {
#define SIM_OPERATION_ENUMERATOR(name, what) name,
    SIM_OPERATIONS(SIM_OPERATION_ENUMERATOR)
#undef SIM_OPERATION_ENUMERATOR
};

// The name used in calls() and in scenarios, e.g. "InputStart".
const char *opName(Op op);
std::optional<Op> opFromName(const std::string &name);

// A failure of one operation. The failing call returns `result`. Its output
// is left untouched unless `writeOutput`; then the call does its normal work
// (writes the out value, or for setters, apply, start and stop: takes effect)
// and still returns `result`. Built by name:
//   Fault::always(E_FAIL), Fault::times(2, E_OUTOFMEMORY).onProperty(kPropVideoBitrate),
//   Fault::once(E_FAIL).writingOutput()
struct Fault {
    HRESULT result = E_FAIL;
    bool writeOutput = false;
    FourCC property = 0;  // property operations: only this property (0 = any)
    int count = -1;       // how many calls fail (-1 = until cleared)

    // Every call fails, until the faults are cleared.
    static Fault always(HRESULT result = E_FAIL) { return Fault{result, false, 0, -1}; }
    // The next `count` calls fail.
    static Fault times(int count, HRESULT result = E_FAIL) { return Fault{result, false, 0, count}; }
    static Fault once(HRESULT result = E_FAIL) { return times(1, result); }
    // Only calls on this property fail (0: any).
    Fault onProperty(FourCC id) const {
        Fault fault = *this;
        fault.property = id;
        return fault;
    }
    // The failing call does its work all the same (or, with false, not).
    Fault writingOutput(bool yes = true) const {
        Fault fault = *this;
        fault.writeOutput = yes;
        return fault;
    }
};

// An encoding mode's name, integer and boolean properties for a stream
// encoded as `format`: the name as the device shows it ("H.264 720p25
// 1.2 Mbit/s"); frame rate, bitrates, entropy coding and the audio input's
// rate and channels; B-frames.
std::u16string modeName(const SampleFormat &format);
std::map<FourCC, std::int64_t> modeInts(const SampleFormat &format);
std::map<FourCC, std::int32_t> modeFlags(const SampleFormat &format);

// By default the encoding mode of the stream the device plays (the built-in
// sample, kSampleFormat). Settings written to the device are kept and
// reported back, but the stream stays the sample as it was encoded.
struct ModeConfig {
    std::u16string name = modeName(kSampleFormat);
    std::uint32_t width = kSampleFormat.width, height = kSampleFormat.height;
    std::map<FourCC, std::int64_t> ints = modeInts(kSampleFormat);
    std::map<FourCC, std::int32_t> flags = modeFlags(kSampleFormat);
};

// The mode of a device that plays a stream encoded as `format`.
ModeConfig modeConfig(const SampleFormat &format);

struct DeviceConfig {
    std::u16string name = u"Simulated Encoder";
    bool hasName = true;         // false: GetDisplayName gives S_OK and a null BSTR
    bool streamingInput = true;  // false: QueryInterface for the input interface fails with E_NOINTERFACE
    FourCC videoInputMode = sdk::kVideo1080p25;
    ModeConfig mode;
};

struct Packet {
    std::vector<std::uint8_t> bytes;
    std::optional<std::int32_t> reportedSize;  // what GetPayloadSize answers; default bytes.size()
    bool nullPayload = false;                  // GetPayloadBytes writes nullptr
};

enum class InputEvent { ScanningChanged, ConnectorChanged, VideoInputModeChanged };

struct Options {
    int deliveryThreads = 1;
    bool logCalls = true;  // off for a long-running server: calls() stays empty
    // The call log keeps the latest this many calls, so a process that
    // drives the simulator for hours (a fuzzer) stays at flat memory.
    std::size_t callLogLimit = 100000;
    // Tests: runs on the notification thread after each notification to a
    // sink, once that sink counts as idle again (an uninstall may return from
    // then on). Holding it there widens the window in which the simulator
    // must no longer hold the sink.
    std::function<void()> afterNotification;
};

// Supplies the packets a capturing device delivers on its own (the looped
// sample stream in simencoder.dll). Called on the device's stream thread
// only. A stop delivers the tail before StopCapture returns; a removal
// breaks the stream off where it is.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    // The next packet and the stream time, in seconds from the first
    // packet, at which it is due.
    virtual Packet next(double &dueSeconds) = 0;
    // A capture begins: the source may move to where a recording can start.
    virtual void captureStarting() {}
    // The capture stops: the packets that complete what the stream has
    // begun, so that a recording ends cleanly; called until it returns false.
    virtual bool tail(Packet & /*packet*/) { return false; }
};

// Sees what the simulator hands to the library.
class DeliveryObserver {
public:
    virtual ~DeliveryObserver() = default;
    // A packet the device's input sink received, after the sink returned.
    // Runs on the delivering thread.
    virtual void delivered(int device, const Packet &packet) = 0;
    // A capture ended (stop or removal), once no stream packet is in flight;
    // runs before StopCapture returns, on its caller's thread.
    virtual void captureEnded(int device) = 0;
};

namespace detail {
class Core;
}

class Simulator {
public:
    explicit Simulator(Options options = {});
    // Joins the simulator's threads; work still queued is dropped. SDK objects
    // that the library still holds stay valid until released.
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Creates discovery objects (IID_IStreamingDiscovery or IID_IUnknown);
    // CLASS_E_NOAGGREGATION with an outer object. No reference is added.
    IClassFactory *factory();
    // Makes CoCreateInstance of the discovery class reach factory(): the
    // portable registry on the host, CoRegisterClassObject (multithreaded
    // apartment, multiple use) on Windows. Call both from the same thread.
    void registerClass();
    void unregisterClass();

    // A device arrives: every installed notification sink hears it, on the
    // notification thread. Returns its number (0, 1, ...). A number names
    // the unit: after a replug it names the unit's new object.
    int addDevice(const DeviceConfig &config = {});
    // A device leaves: removal notification to every sink, and its stream
    // stops. From then on its start, stop and apply operations return
    // `afterwards` when that is a failure (kDeviceGone, say), and work as
    // before when it is S_OK. The object stays valid for whoever holds it.
    void removeDevice(int device, HRESULT afterwards = S_OK);
    // The unit is plugged in again: a new device object arrives, with the
    // configuration it was added with (its name, and its encoding mode as
    // configured, not as applied since), and the same packet source, so its
    // stream goes on from where the unit's stream was. A unit still present
    // is removed first (its old object then answers kDeviceGone). From then
    // on the number, and every control call with it, means the new object;
    // the old one stays valid, and removed, for whoever holds it.
    void replugDevice(int device);
    // The device's stream stalls: for `seconds` (wall time, from now) a
    // capture delivers nothing, and the device neither leaves nor says
    // anything; then the stream goes on where it was, paced from then on,
    // so nothing is made up with a burst. Captures started meanwhile stay
    // silent too, unless `endedByStop`: then a StopCapture ends the stall.
    // A stop still delivers the tail of what the capture began.
    void stallDevice(int device, double seconds, bool endedByStop = false);
    // A mode-change notification with any FourCC, to every sink.
    void changeMode(int device, FourCC mode);
    // Calls slot 6, 7 or 8 of the device's input sink, on delivery thread 0.
    void inputEvent(int device, InputEvent event);
    void setVideoInputMode(int device, FourCC mode);

    // Each call adds a fault; the first one that matches a call is used.
    void fail(Op op, Fault fault = {});
    void clearFaults();

    // The device's current (applied) encoding mode. The setters bypass the
    // validation an editable copy applies, so tests can set any value.
    ModeConfig currentMode(int device) const;
    std::int64_t intProperty(int device, FourCC id) const;   // std::out_of_range when absent
    std::int32_t flagProperty(int device, FourCC id) const;  // std::out_of_range when absent
    void setIntProperty(int device, FourCC id, std::int64_t value);
    void setFlagProperty(int device, FourCC id, std::int32_t value);

    // Queued for delivery thread `thread` (0 .. deliveryThreads-1) and handed
    // to the device's input sink when it is delivered, whether the device is
    // capturing or not; dropped when no sink is installed then. Packets of
    // one thread keep their order; different threads run concurrently.
    void sendPacket(int device, Packet packet, int thread = 0);
    void sendPackets(int device, std::vector<Packet> packets, int thread = 0);
    int deliveredPackets(int device) const;
    int droppedPackets(int device) const;

    // While the device captures, its own stream thread delivers packets from
    // `source`, paced by the due times (or back to back when !realTime).
    // Replaces any earlier source; null stops the stream.
    void setPacketSource(int device, std::shared_ptr<PacketSource> source, bool realTime);
    // One observer for all devices; null removes it.
    void setObserver(std::shared_ptr<DeliveryObserver> observer);

    // Returns once every queued notification, packet and input event has
    // been delivered, including work queued by the deliveries themselves.
    // Must not be called on a simulator thread (std::logic_error).
    void waitIdle();

    // Calls that succeeded: a call failed by a fault or refused is not counted.
    int startCalls(int device) const;
    int stopCalls(int device) const;
    int applyCalls(int device) const;  // modes applied
    bool capturing(int device) const;
    bool hasInputSink(int device) const;

    // SDK objects alive: discovery objects, devices (held by the simulator
    // until it is destroyed, so each added device counts), encoding modes
    // and copies, packets. The class factory is not counted.
    int liveObjects() const;
    // Whether anything outside the simulator still holds one of its objects
    // (the factory included) or has a sink installed, or work is still
    // queued: what a COM server asks before it may be unloaded.
    bool inUse() const;
    // Notification sinks currently installed, over all discovery objects.
    int installedSinks() const;
    // Devices added, each a unit: numbered 0 .. deviceCount() - 1.
    int deviceCount() const;

    // SDK operations the library called, in order, e.g. "InputStart",
    // "ModeGetInt vfrt", "CopySetInt vbrt 5000000", "ModeDestWidth": the
    // latest Options::callLogLimit of them. Packet operations are not logged.
    std::vector<std::string> calls() const;
    void clearCalls();

private:
    std::shared_ptr<detail::Core> core_;
    IClassFactory *factory_ = nullptr;
    bool registered_ = false;
#ifdef _WIN32
    DWORD cookie_ = 0;
    bool comInitialized_ = false;
#endif
};

// The FourCC as its four characters when they are printable ASCII, else as
// 0xXXXXXXXX.
std::string fourccText(FourCC code);

}  // namespace sim
