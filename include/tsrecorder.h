/*
 * tsrecorder: record an H.264 streaming encoder device as an MPEG-2
 * transport stream, through a flat C interface.
 *
 * Calling order: register the four callbacks, call initRecorders(), wait
 * for the device-discovered callback, optionally read or change the
 * settings and print the report, startCapture(), receive batches,
 * stopCapture(), shutdownRecorders().
 *
 * Threads. The device-, removal-, mode- and packet callbacks run on threads
 * of the device SDK, never on a thread of the library's own, and may run
 * while the host is inside another call of this library. Treat them like
 * real-time code: return quickly, do not block on disk or locks that a host
 * thread holds while calling this library, and do not call this library
 * from inside a callback. The one exception to "SDK threads": the final
 * batch of a capture is delivered on the thread that calls stopCapture()
 * or shutdownRecorders(), before that call returns.
 *
 * Console. Diagnostics are whole lines on standard output; there is no
 * other output and no configuration.
 */
#ifndef TSRECORDER_H
#define TSRECORDER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(TSRECORDER_BUILD)
#define TSRECORDER_API __declspec(dllimport)
#else
#define TSRECORDER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks --------------------------------------------------------- */

/* The first streaming device was attached. `name` is the device's name in
 * the system ANSI code page (empty when the device has none); it belongs to
 * the library and is valid only until the callback returns: copy what you
 * keep. Runs on an SDK thread, once per initRecorders(). */
typedef void (*DeviceDiscoverCallback)(const char *name);

/* A device was removed, the attached one or any other. Same ownership and
 * thread as DeviceDiscoverCallback. The attached device stays attached. */
typedef void (*DeviceRemovedCallback)(const char *name);

/* A device changed mode: 0 idle, 1 encoding, 2 stopping, 3 any other mode.
 * Runs on an SDK thread, for every device the SDK reports. */
typedef void (*ModeChangeCallback)(int32_t mode);

/* A batch of consecutive transport-stream bytes, at most 131071 bytes, or
 * one larger batch when the device handed over a single payload of 131072
 * bytes or more. `data` is valid only until the callback returns. Runs on
 * the SDK's delivery thread, except for the final batch, which runs on the
 * thread calling stopCapture() or shutdownRecorders(). Batches never
 * overlap one another. */
typedef void (*TsPacketCallback)(const unsigned char *data, int32_t size);

/* ---- Settings record ---------------------------------------------------- */

/* The device's encoding settings, exchanged by address. 40 bytes, natural
 * alignment; the gaps are neither read nor written by the library. */
typedef struct EncodingSetting {
    int32_t framerateCode;  /* frame-rate code: 'e24p' 0x65323470, 'e25p'
                               0x65323570, 'e30p' 0x65333070, 'e50p'
                               0x65353070, 'e60p' 0x65363070 */
    int64_t videoBitrate;   /* bits per second */
    uint8_t bFrames;        /* 1 when B-frames are used, else 0 */
    int64_t audioBitrate;   /* bits per second */
    uint8_t cabac;          /* 1 for CABAC entropy coding, 0 for CAVLC */
} EncodingSetting;

#if defined(__cplusplus)
static_assert(offsetof(EncodingSetting, framerateCode) == 0, "layout");
static_assert(offsetof(EncodingSetting, videoBitrate) == 8, "layout");
static_assert(offsetof(EncodingSetting, bFrames) == 16, "layout");
static_assert(offsetof(EncodingSetting, audioBitrate) == 24, "layout");
static_assert(offsetof(EncodingSetting, cabac) == 32, "layout");
static_assert(sizeof(EncodingSetting) == 40, "layout");
#else
/* C99 has no static assertion: an array of negative size fails instead. */
typedef char tsrecorder_layout_check[
    (offsetof(EncodingSetting, framerateCode) == 0 &&
     offsetof(EncodingSetting, videoBitrate) == 8 &&
     offsetof(EncodingSetting, bFrames) == 16 &&
     offsetof(EncodingSetting, audioBitrate) == 24 &&
     offsetof(EncodingSetting, cabac) == 32 &&
     sizeof(EncodingSetting) == 40) ? 1 : -1];
#endif

/* ---- Callback registration ---------------------------------------------- */

/* Each setter replaces the stored pointer; NULL means "not interested" and
 * the call is skipped. Safe to call from any thread at any time, also while
 * capturing: the next batch goes to the new function. Register the device
 * callbacks before initRecorders() so that no notification is missed. */
TSRECORDER_API void setDeviceDiscoverCallback(DeviceDiscoverCallback callback);
TSRECORDER_API void setDeviceRemovedCallback(DeviceRemovedCallback callback);
TSRECORDER_API void setModeChangeCallback(ModeChangeCallback callback);
TSRECORDER_API void setMPEG2TSPacketCallback(TsPacketCallback callback);

/* ---- Lifecycle ------------------------------------------------------------ */

/* Starts COM (multithreaded apartment) and Media Foundation on the calling
 * thread and starts device discovery. Returns 1 when discovery is running,
 * 0 on failure (the reason is printed). Detaches any earlier device and
 * empties the batch buffer; calling it again without shutdownRecorders()
 * first ends the earlier discovery. Call it from one host thread at a time;
 * the device-discovered callback follows on an SDK thread. */
TSRECORDER_API int initRecorders(void);

/* Ends discovery and frees the batch buffer, after handing what the buffer
 * still holds to the packet callback as a final batch on the calling
 * thread. Capture is not stopped and the attached device stays attached.
 * Packets that arrive afterwards are dropped. Does nothing before
 * initRecorders() or when called twice. */
TSRECORDER_API void shutdownRecorders(void);

/* Starts capture on the attached device and returns the device's HRESULT
 * unchanged, or HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) (0x8007048F)
 * when no device is attached. Batches follow on the SDK's delivery thread. */
TSRECORDER_API int32_t startCapture(void);

/* Stops capture on the attached device and returns the device's HRESULT
 * unchanged (0x8007048F when no device is attached). After the device has
 * stopped, what the buffer holds is handed to the packet callback on the
 * calling thread, so when this returns the host has every byte of the
 * capture and the next capture starts with an empty buffer. */
TSRECORDER_API int32_t stopCapture(void);

/* ---- Settings ------------------------------------------------------------- */

/* Reads the attached device's current encoding settings into a new record
 * and returns it; never NULL. Reads that fail are printed and leave their
 * field at its initial value; with no device the record is all zero. The
 * record belongs to the caller. It is allocated with C++ new and there is
 * no function to free it: a C++ host built against the same runtime may
 * delete it, any other host keeps it (40 bytes). */
TSRECORDER_API EncodingSetting *getEncodingSetting(void);

/* Writes the settings in `setting` (only read, never kept) to the attached
 * device through an editable copy of its encoding mode, applied only when
 * every value was accepted. Returns 1 when applied, 0 when a value was
 * refused (the refused one is printed), `setting` is NULL or no device is
 * attached. */
TSRECORDER_API uint8_t setEncodingSetting(const EncodingSetting *setting);

/* ---- Diagnostics ---------------------------------------------------------- */

/* Prints the attached device's video input mode and encoding mode, one fact
 * per line, on standard output. Prints nothing when no device is attached. */
TSRECORDER_API void printInfo(void);

#ifdef __cplusplus
}
#endif

#endif /* TSRECORDER_H */
