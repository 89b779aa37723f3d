/* The public header as a C99 host sees it: first include, strict
 * warnings, every declaration used with the exact type a binding would
 * write, and the calls that need no device made through the import
 * library. */
#include "tsrecorder.h"
#include "tsrecorder.h" /* a second include must be harmless */

#include <stdio.h>
#include <string.h>

#if !defined(TSRECORDER_VERSION_MAJOR) || !defined(TSRECORDER_VERSION_MINOR) || !defined(TSRECORDER_VERSION_PATCH)
#error "version macros missing"
#endif
/* The combined number must work in #if, where hosts gate on it. */
#if TSRECORDER_VERSION < TSRECORDER_MAKE_VERSION(1, 0, 0)
#error "TSRECORDER_VERSION is not usable in #if"
#endif

static int failures;

/* E_POINTER, which the header leaves to the system's headers. */
#define E_POINTER_VALUE ((int32_t)0x80004003L)

#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "%s:%d: FAIL %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

static void onDiscover(const char *name) { (void)name; }
static void onRemoved(const char *name) { (void)name; }
static void onMode(int32_t mode) { (void)mode; }
static void onBatch(const unsigned char *data, int32_t size) {
    (void)data;
    (void)size;
}

int main(void) {
    /* Each export has exactly the type the header promises. */
    void (*const setDiscover)(DeviceDiscoverCallback) = setDeviceDiscoverCallback;
    void (*const setRemoved)(DeviceRemovedCallback) = setDeviceRemovedCallback;
    void (*const setMode)(ModeChangeCallback) = setModeChangeCallback;
    void (*const setPackets)(TsPacketCallback) = setMPEG2TSPacketCallback;
    int (*const init)(void) = initRecorders;
    void (*const shutdown)(void) = shutdownRecorders;
    int32_t (*const start)(void) = startCapture;
    int32_t (*const stop)(void) = stopCapture;
    EncodingSetting *(*const get)(void) = getEncodingSetting;
    uint8_t (*const set)(const EncodingSetting *) = setEncodingSetting;
    void (*const print)(void) = printInfo;
    int (*const setLatency)(int32_t) = setBatchLatency;
    void (*const setConsole)(ConsoleLineCallback) = setConsoleLineCallback;
    int32_t (*const createContext)(TsrEventCallback, void *, TsrContext **) = tsrCreateContext;
    int32_t (*const destroyContext)(TsrContext *) = tsrDestroyContext;
    int32_t (*const listDevices)(TsrContext *, TsrDeviceId *, int32_t, int32_t *) = tsrListDevices;
    int32_t (*const deviceInfo)(TsrContext *, TsrDeviceId, TsrDeviceInfo *) = tsrGetDeviceInfo;
    int32_t (*const openDevice)(TsrContext *, TsrDeviceId, TsrDevice **) = tsrOpenDevice;
    int32_t (*const closeDevice)(TsrDevice *) = tsrCloseDevice;
    int32_t (*const setDevicePackets)(TsrDevice *, TsrPacketCallback, void *) = tsrSetPacketCallback;
    int32_t (*const setDeviceLatency)(TsrDevice *, int32_t) = tsrSetBatchLatency;
    int32_t (*const startDevice)(TsrDevice *) = tsrStartCapture;
    int32_t (*const stopDevice)(TsrDevice *) = tsrStopCapture;
    int32_t (*const getDeviceSetting)(TsrDevice *, EncodingSetting *) = tsrGetEncodingSetting;
    int32_t (*const setDeviceSetting)(TsrDevice *, const EncodingSetting *) = tsrSetEncodingSetting;
    int32_t (*const printDevice)(TsrDevice *, TsrLineCallback, void *) = tsrPrintInfo;
    TsrDeviceInfo info;
    const int32_t notConnected = (int32_t)0x8007048Fu;
    char version[32];
    EncodingSetting *record;
    (void)init;
    (void)createContext;

    snprintf(version, sizeof version, "%d.%d.%d", TSRECORDER_VERSION_MAJOR, TSRECORDER_VERSION_MINOR,
             TSRECORDER_VERSION_PATCH);
    CHECK(strcmp(version, TSRECORDER_VERSION_STRING) == 0);
    CHECK(strcmp(version, TSR_PROJECT_VERSION) == 0);
    CHECK(TSRECORDER_VERSION ==
          ((TSRECORDER_VERSION_MAJOR << 16) | (TSRECORDER_VERSION_MINOR << 8) | TSRECORDER_VERSION_PATCH));
    CHECK(sizeof(EncodingSetting) == 40);

    setDiscover(onDiscover);
    setRemoved(onRemoved);
    setMode(onMode);
    setPackets(onBatch);

    /* No initRecorders(): nothing is attached, so every call takes its
     * documented no-device path across the DLL boundary. */
    /* The device interface: every handle checked, none dereferenced. */
    info.size = sizeof info;
    CHECK(sizeof(TsrDeviceInfo) == 280);
    CHECK(destroyContext(NULL) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(listDevices(NULL, NULL, 0, NULL) == E_POINTER_VALUE);
    CHECK(deviceInfo(NULL, 1, &info) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(openDevice((TsrContext *)&info, 1, NULL) == E_POINTER_VALUE);
    CHECK(closeDevice(NULL) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(setDevicePackets(NULL, NULL, NULL) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(setDeviceLatency((TsrDevice *)&info, 0) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(startDevice(NULL) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(stopDevice(NULL) == TSRECORDER_E_INVALID_HANDLE);
    CHECK(getDeviceSetting(NULL, NULL) == E_POINTER_VALUE);
    CHECK(setDeviceSetting(NULL, NULL) == E_POINTER_VALUE);
    CHECK(printDevice(NULL, NULL, NULL) == TSRECORDER_E_INVALID_HANDLE);

    shutdown(); /* does nothing before initRecorders() */
    CHECK(start() == notConnected);
    CHECK(stop() == notConnected);
    CHECK(set(NULL) == 0);
    record = get();
    CHECK(record != NULL);
    if (record != NULL) {
        CHECK(record->framerateCode == 0 && record->videoBitrate == 0 && record->bFrames == 0 &&
              record->audioBitrate == 0 && record->cabac == 0);
        CHECK(set(record) == 0);
    }
    print();
    CHECK(setLatency(-1) == 0);
    CHECK(setLatency(10) == 1);
    CHECK(setLatency(0) == 1);
    setConsole(NULL);

    setDiscover(NULL);
    setRemoved(NULL);
    setMode(NULL);
    setPackets(NULL);
    if (failures == 0) printf("C99 host: header and exports as documented\n");
    return failures == 0 ? 0 : 1;
}
