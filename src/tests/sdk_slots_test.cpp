// Pins the method-table slot of every SDK operation the library calls and
// every sink operation the SDK calls. The simulator implements the same
// declarations, so only this test catches a slot declared in the wrong place.
#include <gtest/gtest.h>

#include "streaming_sdk.h"
#include "tsrecorder.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) || defined(__clang__)

namespace {

// Under the Itanium C++ ABI (GCC and clang, MinGW included) a pointer to a
// virtual member function holds 1 + the slot's byte offset in the vtable.
template <typename MemberFunction>
long slotOf(MemberFunction function) {
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } representation{};
    static_assert(sizeof(function) == sizeof(representation), "unexpected member pointer size");
    std::memcpy(&representation, &function, sizeof representation);
    if ((representation.pointer & 1) == 0) return -1;  // not virtual
    return static_cast<long>((representation.pointer - 1) / sizeof(void *));
}

using namespace tsr::sdk;

// Windows' IUnknown adds a template overload of QueryInterface; name the
// virtual one by its type.
using QueryInterfaceMethod = HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void **);

TEST(SdkSlots, UnknownMethods) {
    EXPECT_EQ(slotOf(static_cast<QueryInterfaceMethod>(&IUnknown::QueryInterface)), 0);
    EXPECT_EQ(slotOf(&IUnknown::AddRef), 1);
    EXPECT_EQ(slotOf(&IUnknown::Release), 2);
}

TEST(SdkSlots, DiscoveryAndDevice) {
    EXPECT_EQ(slotOf(&IStreamingDiscovery::Release), 2);
    EXPECT_EQ(slotOf(&IStreamingDiscovery::InstallDeviceNotifications), 3);
    EXPECT_EQ(slotOf(&IStreamingDiscovery::UninstallDeviceNotifications), 4);
    EXPECT_EQ(slotOf(static_cast<QueryInterfaceMethod>(&IStreamingDevice::QueryInterface)), 0);
    EXPECT_EQ(slotOf(&IStreamingDevice::GetDisplayName), 4);
}

TEST(SdkSlots, DeviceInput) {
    EXPECT_EQ(slotOf(&IStreamingDeviceInput::GetCurrentVideoInputMode), 6);
    EXPECT_EQ(slotOf(&IStreamingDeviceInput::GetCurrentEncodingMode), 7);
    EXPECT_EQ(slotOf(&IStreamingDeviceInput::SetEncodingMode), 10);
    EXPECT_EQ(slotOf(&IStreamingDeviceInput::StartCapture), 11);
    EXPECT_EQ(slotOf(&IStreamingDeviceInput::StopCapture), 12);
    EXPECT_EQ(slotOf(&IStreamingDeviceInput::SetCallback), 13);
}

TEST(SdkSlots, EncodingModes) {
    EXPECT_EQ(slotOf(&IStreamingEncodingMode::GetName), 3);
    EXPECT_EQ(slotOf(&IStreamingEncodingMode::GetDestWidth), 9);
    EXPECT_EQ(slotOf(&IStreamingEncodingMode::GetDestHeight), 10);
    EXPECT_EQ(slotOf(&IStreamingEncodingMode::GetFlag), 11);
    EXPECT_EQ(slotOf(&IStreamingEncodingMode::GetInt), 12);
    EXPECT_EQ(slotOf(&IStreamingEncodingMode::CreateMutableClone), 15);
    // The editable mode extends the mode's table.
    EXPECT_EQ(slotOf(&IStreamingMutableEncodingMode::GetInt), 12);
    EXPECT_EQ(slotOf(&IStreamingMutableEncodingMode::SetFlag), 18);
    EXPECT_EQ(slotOf(&IStreamingMutableEncodingMode::SetInt), 19);
}

TEST(SdkSlots, TransportStreamPacket) {
    EXPECT_EQ(slotOf(&IStreamingTSPacket::AddRef), 1);
    EXPECT_EQ(slotOf(&IStreamingTSPacket::Release), 2);
    EXPECT_EQ(slotOf(&IStreamingTSPacket::GetPayloadSize), 3);
    EXPECT_EQ(slotOf(&IStreamingTSPacket::GetPayloadBytes), 4);
}

TEST(SdkSlots, SinksTheLibraryImplements) {
    EXPECT_EQ(slotOf(&IStreamingDeviceNotificationCallback::StreamingDeviceArrived), 3);
    EXPECT_EQ(slotOf(&IStreamingDeviceNotificationCallback::StreamingDeviceRemoved), 4);
    EXPECT_EQ(slotOf(&IStreamingDeviceNotificationCallback::StreamingDeviceModeChanged), 5);
    EXPECT_EQ(slotOf(&IStreamingH264InputCallback::H264NotificationIgnored3), 3);
    EXPECT_EQ(slotOf(&IStreamingH264InputCallback::H264NotificationIgnored4), 4);
    EXPECT_EQ(slotOf(&IStreamingH264InputCallback::H264TSPacketArrived), 5);
    EXPECT_EQ(slotOf(&IStreamingH264InputCallback::InputConnectorScanningChanged), 6);
    EXPECT_EQ(slotOf(&IStreamingH264InputCallback::InputConnectorChanged), 7);
    EXPECT_EQ(slotOf(&IStreamingH264InputCallback::VideoInputModeChanged), 8);
}

TEST(SdkSlots, Identifiers) {
    // {23A4EDF5-A0E5-432C-94EF-3BABB5F81C82} and friends, byte for byte in memory order.
    const unsigned char discoveryClass[16] = {0xF5, 0xED, 0xA4, 0x23, 0xE5, 0xA0, 0x2C, 0x43,
                                              0x94, 0xEF, 0x3B, 0xAB, 0xB5, 0xF8, 0x1C, 0x82};
    EXPECT_EQ(std::memcmp(&CLSID_StreamingDiscovery, discoveryClass, 16), 0);
    const unsigned char inputCallback[16] = {0x5F, 0x47, 0x3C, 0x82, 0xAE, 0x55, 0xF9, 0x46,
                                             0x89, 0x0C, 0x53, 0x7C, 0xC5, 0xCE, 0xDC, 0xCA};
    EXPECT_EQ(std::memcmp(&IID_IStreamingH264InputCallback, inputCallback, 16), 0);
    EXPECT_EQ(IID_IStreamingDiscovery.Data1, 0x2C837444u);
    EXPECT_EQ(IID_IStreamingDeviceInput.Data1, 0x24B6B6ECu);
    EXPECT_EQ(IID_IStreamingDeviceInput.Data4[7], 0x98);
    EXPECT_EQ(IID_IStreamingDeviceNotificationCallback.Data1, 0xF9531D64u);
    EXPECT_EQ(IID_IStreamingDeviceNotificationCallback.Data3, 0x4B29);
}

TEST(SdkSlots, FourCCsAreBigEndianCharacters) {
    EXPECT_EQ(fourcc("vfrt"), 0x76667274u);
    EXPECT_EQ(kPropEntropy, 0x68656E74u);
    EXPECT_EQ(kEntropyCavlc, 0x45564C43u);
    EXPECT_EQ(kVideo1080i5994, 0x48693539u);
    EXPECT_EQ(kVideo720p50, 0x68703530u);
    EXPECT_EQ(kDeviceEncoding, 0x656E636Fu);
}

TEST(SdkSlots, ThePublicFrameRateCodesSpellTheirCharacters) {
    EXPECT_EQ(static_cast<FourCC>(TSRECORDER_FRAMERATE_24P), fourcc("e24p"));
    EXPECT_EQ(static_cast<FourCC>(TSRECORDER_FRAMERATE_25P), fourcc("e25p"));
    EXPECT_EQ(static_cast<FourCC>(TSRECORDER_FRAMERATE_30P), fourcc("e30p"));
    EXPECT_EQ(static_cast<FourCC>(TSRECORDER_FRAMERATE_50P), fourcc("e50p"));
    EXPECT_EQ(static_cast<FourCC>(TSRECORDER_FRAMERATE_60P), fourcc("e60p"));
}

}  // namespace

#else
// MSVC encodes member pointers differently; the GCC and clang builds pin the slots.
TEST(SdkSlots, PinnedByTheGccAndClangBuilds) { GTEST_SKIP(); }
#endif
