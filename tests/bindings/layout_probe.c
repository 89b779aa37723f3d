/* Prints the bindings' fact table, taken from the public header and the
 * export list: every export with its ordinal and signature, the callback
 * types, the device modes, the HRESULTs, the frame-rate codes and the
 * settings record's layout. Each binding's check compares its own
 * declarations with these lines, so a binding that differs from the header
 * fails its test.
 *
 * Lines, one fact each:
 *   export NAME ORDINAL RESULT ARGUMENT...
 *   callback NAME RESULT ARGUMENT...
 *   mode NAME VALUE
 *   hresult NAME VALUE
 *   event NAME VALUE         (TsrEvent.kind)
 *   flag NAME VALUE          (TsrDeviceInfo.flags)
 *   constant NAME VALUE
 *   framerate NAME VALUE
 *   struct NAME SIZE
 *   field STRUCT NAME OFFSET SIZE
 * Types are named by what crosses the boundary on x64: void, i32, u8, i64,
 * ptr (a data pointer: text, bytes), NAME* (a pointer to a struct of this
 * table) or a callback type's NAME. */
#include <tsrecorder.h>

#include <stdint.h>
#include <stdio.h>

/* TSR_EXPORTS(X): X(name, ordinal) for every export, from the generated
 * module definition file. */
#include "binding_exports.h"

/* A FourCC: four characters, the first in the most significant byte. */
#define FOURCC(a, b, c, d) (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))

/* Where the header names the codes, they must be the FourCCs they stand for. */
typedef char framerate_codes_check[(TSRECORDER_FRAMERATE_24P == FOURCC('e', '2', '4', 'p') &&
                                    TSRECORDER_FRAMERATE_25P == FOURCC('e', '2', '5', 'p') &&
                                    TSRECORDER_FRAMERATE_30P == FOURCC('e', '3', '0', 'p') &&
                                    TSRECORDER_FRAMERATE_50P == FOURCC('e', '5', '0', 'p') &&
                                    TSRECORDER_FRAMERATE_60P == FOURCC('e', '6', '0', 'p'))
                                       ? 1
                                       : -1];

/* Each export's signature: (result, (arguments), "its words"). The compiler
 * checks the C types against the header's declaration below; an export
 * without a line here does not compile. */
#define SIG_setDeviceDiscoverCallback (void, (DeviceDiscoverCallback), "void DeviceDiscoverCallback")
#define SIG_setDeviceRemovedCallback (void, (DeviceRemovedCallback), "void DeviceRemovedCallback")
#define SIG_setModeChangeCallback (void, (ModeChangeCallback), "void ModeChangeCallback")
#define SIG_setMPEG2TSPacketCallback (void, (TsPacketCallback), "void TsPacketCallback")
#define SIG_initRecorders (int, (void), "i32")
#define SIG_shutdownRecorders (void, (void), "void")
#define SIG_startCapture (int32_t, (void), "i32")
#define SIG_stopCapture (int32_t, (void), "i32")
#define SIG_getEncodingSetting (EncodingSetting *, (void), "EncodingSetting*")
#define SIG_setEncodingSetting (uint8_t, (const EncodingSetting *), "u8 EncodingSetting*")
#define SIG_printInfo (void, (void), "void")
#define SIG_setBatchLatency (int, (int32_t), "i32 i32")
#define SIG_setConsoleLineCallback (void, (ConsoleLineCallback), "void ConsoleLineCallback")
/* The device interface; handles are plain pointers to the bindings. */
#define SIG_tsrCreateContext (int32_t, (TsrEventCallback, void *, TsrContext **), "i32 TsrEventCallback ptr ptr")
#define SIG_tsrDestroyContext (int32_t, (TsrContext *), "i32 ptr")
#define SIG_tsrListDevices (int32_t, (TsrContext *, TsrDeviceId *, int32_t, int32_t *), "i32 ptr ptr i32 ptr")
#define SIG_tsrGetDeviceInfo (int32_t, (TsrContext *, TsrDeviceId, TsrDeviceInfo *), "i32 ptr i32 TsrDeviceInfo*")
#define SIG_tsrOpenDevice (int32_t, (TsrContext *, TsrDeviceId, TsrDevice **), "i32 ptr i32 ptr")
#define SIG_tsrCloseDevice (int32_t, (TsrDevice *), "i32 ptr")
#define SIG_tsrSetPacketCallback (int32_t, (TsrDevice *, TsrPacketCallback, void *), "i32 ptr TsrPacketCallback ptr")
#define SIG_tsrSetBatchLatency (int32_t, (TsrDevice *, int32_t), "i32 ptr i32")
#define SIG_tsrStartCapture (int32_t, (TsrDevice *), "i32 ptr")
#define SIG_tsrStopCapture (int32_t, (TsrDevice *), "i32 ptr")
#define SIG_tsrGetEncodingSetting (int32_t, (TsrDevice *, EncodingSetting *), "i32 ptr EncodingSetting*")
#define SIG_tsrSetEncodingSetting (int32_t, (TsrDevice *, const EncodingSetting *), "i32 ptr EncodingSetting*")
#define SIG_tsrPrintInfo (int32_t, (TsrDevice *, TsrLineCallback, void *), "i32 ptr TsrLineCallback ptr")

#define APPLY(macro, args) macro args
#define RESULT_OF(result, arguments, words) result
#define ARGUMENTS_OF(result, arguments, words) arguments
#define WORDS_OF(result, arguments, words) words

#define PRINT_EXPORT(name, ordinal)                                                  \
    {                                                                                \
        APPLY(RESULT_OF, SIG_##name)(*declared) APPLY(ARGUMENTS_OF, SIG_##name) = 0; \
        (void)sizeof(declared = name); /* checked, not evaluated: nothing to link */ \
        printf("export " #name " %d %s\n", ordinal, APPLY(WORDS_OF, SIG_##name));    \
    }

/* The callback types: a function of the words' types must be one. */
static void name_function(const char *name) { (void)name; }
static void mode_function(int32_t mode) { (void)mode; }
static void packet_function(const unsigned char *data, int32_t size) {
    (void)data;
    (void)size;
}
static void event_function(const TsrEvent *event, void *user) {
    (void)event;
    (void)user;
}
static void handle_packet_function(const unsigned char *data, int32_t size, void *user) {
    (void)data;
    (void)size;
    (void)user;
}
static void line_function(const char *line, void *user) {
    (void)line;
    (void)user;
}
#define PRINT_CALLBACK(type, function, words)     \
    {                                             \
        const type declared = function;           \
        (void)declared;                           \
        printf("callback " #type " %s\n", words); \
    }

#define FIELD(record, name)                                                         \
    printf("field " #record " " #name " %u %u\n", (unsigned)offsetof(record, name), \
           (unsigned)sizeof(((record *)0)->name))

int main(void) {
    TSR_EXPORTS(PRINT_EXPORT)

    PRINT_CALLBACK(DeviceDiscoverCallback, name_function, "void ptr");
    PRINT_CALLBACK(DeviceRemovedCallback, name_function, "void ptr");
    PRINT_CALLBACK(ModeChangeCallback, mode_function, "void i32");
    PRINT_CALLBACK(TsPacketCallback, packet_function, "void ptr i32");
    PRINT_CALLBACK(ConsoleLineCallback, name_function, "void ptr");
    PRINT_CALLBACK(TsrEventCallback, event_function, "void TsrEvent* ptr");
    PRINT_CALLBACK(TsrPacketCallback, handle_packet_function, "void ptr i32 ptr");
    PRINT_CALLBACK(TsrLineCallback, line_function, "void ptr ptr");

    /* The modes (ModeChangeCallback's values; UNKNOWN for the device
     * interface until the SDK reports one). */
    printf("mode UNKNOWN %d\nmode IDLE %d\nmode ENCODING %d\nmode STOPPING %d\nmode OTHER %d\n", TSR_MODE_UNKNOWN,
           TSR_MODE_IDLE, TSR_MODE_ENCODING, TSR_MODE_STOPPING, TSR_MODE_OTHER);

    /* startCapture() and stopCapture() with no device attached, as the flat
     * exports name it; then the device interface's codes. */
    printf("hresult DEVICE_NOT_CONNECTED %ld\n", (long)TSRECORDER_E_DEVICE_GONE);
    printf("hresult DEVICE_GONE %ld\n", (long)TSRECORDER_E_DEVICE_GONE);
    printf("hresult BUSY %ld\n", (long)TSRECORDER_E_BUSY);
    printf("hresult UNKNOWN_DEVICE %ld\n", (long)TSRECORDER_E_UNKNOWN_DEVICE);
    printf("hresult INVALID_HANDLE %ld\n", (long)TSRECORDER_E_INVALID_HANDLE);
    printf("hresult BUFFER_TOO_SMALL %ld\n", (long)TSRECORDER_E_BUFFER_TOO_SMALL);
    printf("hresult IN_CALLBACK %ld\n", (long)TSRECORDER_E_IN_CALLBACK);

    printf("event ARRIVED %d\nevent REMOVED %d\nevent MODE_CHANGED %d\n", TSR_EVENT_ARRIVED, TSR_EVENT_REMOVED,
           TSR_EVENT_MODE_CHANGED);
    printf("flag DEVICE_OPEN %d\nflag DEVICE_GONE %d\nflag DEVICE_ATTACHED %d\n", TSR_DEVICE_OPEN, TSR_DEVICE_GONE,
           TSR_DEVICE_ATTACHED);
    printf("constant DEVICE_NAME_SIZE %d\n", TSR_DEVICE_NAME_SIZE);

    printf("framerate 24P %lu\n", (unsigned long)TSRECORDER_FRAMERATE_24P);
    printf("framerate 25P %lu\n", (unsigned long)TSRECORDER_FRAMERATE_25P);
    printf("framerate 30P %lu\n", (unsigned long)TSRECORDER_FRAMERATE_30P);
    printf("framerate 50P %lu\n", (unsigned long)TSRECORDER_FRAMERATE_50P);
    printf("framerate 60P %lu\n", (unsigned long)TSRECORDER_FRAMERATE_60P);

    printf("struct EncodingSetting %u\n", (unsigned)sizeof(EncodingSetting));
    FIELD(EncodingSetting, framerateCode);
    FIELD(EncodingSetting, videoBitrate);
    FIELD(EncodingSetting, bFrames);
    FIELD(EncodingSetting, audioBitrate);
    FIELD(EncodingSetting, cabac);
    printf("struct TsrDeviceInfo %u\n", (unsigned)sizeof(TsrDeviceInfo));
    FIELD(TsrDeviceInfo, size);
    FIELD(TsrDeviceInfo, id);
    FIELD(TsrDeviceInfo, name);
    FIELD(TsrDeviceInfo, nameOrdinal);
    FIELD(TsrDeviceInfo, nameCount);
    FIELD(TsrDeviceInfo, mode);
    FIELD(TsrDeviceInfo, flags);
    printf("struct TsrEvent %u\n", (unsigned)sizeof(TsrEvent));
    FIELD(TsrEvent, size);
    FIELD(TsrEvent, kind);
    FIELD(TsrEvent, device);
    FIELD(TsrEvent, mode);
    FIELD(TsrEvent, name);
    return 0;
}
