// One encoder device: the object handed to the notification sinks, which
// also answers the streaming-input interface when the device has one. Its
// own stream, while it captures, is a DeviceStream's.
#pragma once

#include "com_object.h"
#include "device_stream.h"

#include <mutex>

namespace sim::detail {

class Device final : public ComObject<sdk::IStreamingDevice, sdk::IStreamingDeviceInput> {
public:
    Device(std::shared_ptr<Core> core, int number, DeviceConfig config);
    ~Device() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }  // slot 3 of both interfaces

    // IStreamingDevice
    HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR *name) override;

    // IStreamingDeviceInput
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentVideoInputMode(FourCC *mode) override;
    HRESULT STDMETHODCALLTYPE GetCurrentEncodingMode(sdk::IStreamingEncodingMode **mode) override;
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetEncodingMode(sdk::IStreamingMutableEncodingMode *mode) override;
    HRESULT STDMETHODCALLTYPE StartCapture() override;
    HRESULT STDMETHODCALLTYPE StopCapture() override;
    HRESULT STDMETHODCALLTYPE SetCallback(sdk::IStreamingH264InputCallback *sink) override;

    sdk::IStreamingDevice *asDevice() { return this; }

    // The control side.
    bool remove(HRESULT afterwards);  // false when it was removed already
    bool present() const;
    void setVideoInputMode(FourCC mode);
    ModeConfig mode() const;
    void setIntProperty(FourCC id, std::int64_t value);
    void setFlagProperty(FourCC id, std::int32_t value);
    int startCalls() const;
    int stopCalls() const;
    int applyCalls() const;
    bool capturing() const;
    bool hasInputSink() const;
    int deliveredPackets() const { return delivered_.load(); }
    int droppedPackets() const { return dropped_.load(); }

    // Runs on a simulator thread: hands one packet to the input sink.
    void deliver(Packet packet);
    void inputEvent(InputEvent event);

    void setPacketSource(std::shared_ptr<PacketSource> source, bool realTime);
    std::pair<std::shared_ptr<PacketSource>, bool> packetSource() const { return stream_.source(); }
    void stall(double seconds, bool endedByStop);
    // Ends the stream thread for good.
    void shutdown();

private:
    RefPtr<sdk::IStreamingH264InputCallback> inputSink() const;

    const int number_;
    const std::u16string name_;
    const bool hasName_;
    const bool streamingInput_;

    mutable std::mutex mutex_;  // taken before the stream's, never held while waiting for it
    FourCC videoInputMode_;
    ModeConfig mode_;
    bool present_ = true;
    HRESULT goneResult_ = S_OK;  // what start, stop and apply answer once removed
    int startCalls_ = 0, stopCalls_ = 0, applyCalls_ = 0;
    sdk::IStreamingH264InputCallback *inputSink_ = nullptr;  // one reference

    std::atomic<int> delivered_{0};
    std::atomic<int> dropped_{0};

    // Last: its thread delivers through the members above, and is joined first.
    DeviceStream stream_;
};

}  // namespace sim::detail
