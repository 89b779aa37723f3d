#include "ts_packet_object.h"

#include "call_guard.h"

namespace sim::detail {

TsPacketObject::TsPacketObject(std::shared_ptr<Core> core, Packet packet)
    : ComObject(std::move(core)), packet_(std::move(packet)) {}

HRESULT STDMETHODCALLTYPE TsPacketObject::QueryInterface(REFIID riid, void **object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<sdk::IStreamingTSPacket *>(this);
    AddRef();
    return S_OK;
}

LONG STDMETHODCALLTYPE TsPacketObject::GetPayloadSize() {
    // A set reportedSize wins over the real length, so the size may disagree with the bytes.
    return packet_.reportedSize ? *packet_.reportedSize : static_cast<LONG>(packet_.bytes.size());
}

HRESULT STDMETHODCALLTYPE TsPacketObject::GetPayloadBytes(std::uint8_t **bytes) {
    if (bytes == nullptr) return E_POINTER;
    const CallGuard call(core_->faults(), Op::PacketBytes);
    // On this path *bytes keeps the caller's value.
    if (call.failsBeforeWork()) return call.result();
    *bytes = packet_.nullPayload ? nullptr : packet_.bytes.data();
    return call.result();
}

}  // namespace sim::detail
