// One packet notification's payload; it owns a copy of its bytes.
#pragma once

#include "com_object.h"

namespace sim::detail {

class TsPacketObject final : public ComObject<sdk::IStreamingTSPacket> {
public:
    TsPacketObject(std::shared_ptr<Core> core, Packet packet);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    LONG STDMETHODCALLTYPE GetPayloadSize() override;
    HRESULT STDMETHODCALLTYPE GetPayloadBytes(std::uint8_t **bytes) override;

private:
    Packet packet_;
};

}  // namespace sim::detail
