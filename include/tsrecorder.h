/*
 * tsrecorder.h - record an H.264 streaming encoder device as an MPEG-2
 * transport stream, through a flat C interface.
 *
 * tsrecorder.dll exports thirteen functions with C linkage and undecorated
 * names (the eleven of version 1.0, setBatchLatency() and
 * setConsoleLineCallback()); the host hands it four callback pointers, and
 * a fifth for console lines if it wants them. Link the import library,
 * or load the DLL at run time and look the names up. Everything here is
 * plain C99 and compiles as C++ too.
 *
 * Calling order
 *   1. Register the callbacks (setDeviceDiscoverCallback() and friends).
 *   2. initRecorders(); wait for the device-discovered callback.
 *   3. Optionally getEncodingSetting(), setEncodingSetting(), printInfo(),
 *      setBatchLatency().
 *   4. startCapture(); batches arrive in the packet callback.
 *   5. stopCapture(): the last batch arrives before it returns.
 *   6. shutdownRecorders().
 *
 * Threads and callbacks - read this before writing a callback
 *   - The callbacks run on threads of the device SDK, never on a thread the
 *     host created, and may run while the host is inside another call of
 *     this library (the device-discovered callback may even come before
 *     initRecorders() returns).
 *   - The one exception: the final batch of a capture is delivered on the
 *     thread that calls stopCapture(), shutdownRecorders() or
 *     initRecorders(), before that call returns.
 *   - Treat callbacks like real-time code: copy what you need and return.
 *     Do not block on disk, network or locks that a host thread may hold
 *     while it calls this library, and let no C++ exception leave one.
 *   - Do not call this library back from inside a callback. stopCapture(),
 *     shutdownRecorders() and initRecorders() wait for the packet callback
 *     to finish, so calling them from it never returns. Signal a thread of your own
 *     instead.
 *   - The four setters, setBatchLatency() and setConsoleLineCallback() may
 *     be called from any thread at any time. The other functions are for host threads; initRecorders()
 *     and shutdownRecorders() must not overlap any other call except a
 *     setter.
 *
 * Ownership
 *   Strings and bytes handed to a callback belong to the library and are
 *   valid only until the callback returns: copy what you keep. The record
 *   from getEncodingSetting() belongs to the caller. The library keeps no
 *   pointer the host passes in, except the callback pointers themselves.
 *
 * Results
 *   int and uint8_t results are 1 for success and 0 for failure. int32_t
 *   results are HRESULTs: 0 (S_OK) or another non-negative value is
 *   success, a negative value is the device's or COM's error code.
 *
 * Console
 *   Diagnostics are whole lines on standard output, written and flushed one
 *   at a time; there is no other output, no file, no configuration. A host
 *   that wants them elsewhere (its own log) registers
 *   setConsoleLineCallback() and standard output gets none of them.
 */
#ifndef TSRECORDER_H
#define TSRECORDER_H

#include <stddef.h>
#include <stdint.h>

/* ---- Version ------------------------------------------------------------ */

/* The version of this header and of the library built with it. The numbers
 * are the project's one version: the build reads them from here. The
 * running DLL's own version is in its VERSIONINFO resource. */
#define TSRECORDER_VERSION_MAJOR 1
#define TSRECORDER_VERSION_MINOR 0
#define TSRECORDER_VERSION_PATCH 0

/* One comparable number, e.g.
 * #if TSRECORDER_VERSION >= TSRECORDER_MAKE_VERSION(1, 1, 0) */
#define TSRECORDER_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define TSRECORDER_VERSION \
    TSRECORDER_MAKE_VERSION(TSRECORDER_VERSION_MAJOR, TSRECORDER_VERSION_MINOR, TSRECORDER_VERSION_PATCH)

/* "MAJOR.MINOR.PATCH" */
#define TSRECORDER_STRINGIZE_(x) #x
#define TSRECORDER_STRINGIZE(x) TSRECORDER_STRINGIZE_(x)
#define TSRECORDER_VERSION_STRING \
    TSRECORDER_STRINGIZE(TSRECORDER_VERSION_MAJOR) "." TSRECORDER_STRINGIZE(TSRECORDER_VERSION_MINOR) "." \
    TSRECORDER_STRINGIZE(TSRECORDER_VERSION_PATCH)

/* ---- Linkage ------------------------------------------------------------- */

/* Declarations are dllimport on Windows, so calls go straight through the
 * import table. The library's own build defines TSRECORDER_BUILD. */
#if defined(_WIN32) && !defined(TSRECORDER_BUILD)
#define TSRECORDER_API __declspec(dllimport)
#else
#define TSRECORDER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks --------------------------------------------------------- */

/* The first device offering a streaming input was attached. `name` is its
 * name in the system ANSI code page, empty when the device has none; it
 * belongs to the library and is valid only until the callback returns.
 * Runs on an SDK thread, at most once per initRecorders(); later devices
 * are not attached and not announced. */
typedef void (*DeviceDiscoverCallback)(const char *name);

/* A device was removed: the attached one or any other. `name` as for
 * DeviceDiscoverCallback. Runs on an SDK thread. The attached device stays
 * attached even when it is the one removed. */
typedef void (*DeviceRemovedCallback)(const char *name);

/* A device changed mode: 0 idle, 1 encoding, 2 stopping, 3 any other mode.
 * Runs on an SDK thread, for every device the SDK reports, attached or
 * not. */
typedef void (*ModeChangeCallback)(int32_t mode);

/* A batch of consecutive transport-stream bytes: at most 131071 bytes, or
 * one larger batch when the device handed over a single payload of 131072
 * bytes or more. Batches are full ones unless setBatchLatency() bounds how
 * long bytes wait. `data` belongs to the library and is valid only until the
 * callback returns. Runs on the SDK's delivery thread, except the final
 * batch, which runs on the thread calling stopCapture(),
 * shutdownRecorders() or initRecorders(). Calls never overlap one another, and bytes arrive in
 * the order the device produced them. */
typedef void (*TsPacketCallback)(const unsigned char *data, int32_t size);

/* ---- Settings record ---------------------------------------------------- */

/* Frame-rate codes of EncodingSetting.framerateCode: the four characters
 * of each, most significant byte first. The record carries the code, not
 * the number. */
#define TSRECORDER_FRAMERATE_24P 0x65323470 /* 'e24p', 24 frames per second */
#define TSRECORDER_FRAMERATE_25P 0x65323570 /* 'e25p', 25 */
#define TSRECORDER_FRAMERATE_30P 0x65333070 /* 'e30p', 30 */
#define TSRECORDER_FRAMERATE_50P 0x65353070 /* 'e50p', 50 */
#define TSRECORDER_FRAMERATE_60P 0x65363070 /* 'e60p', 60 */

/* The device's encoding settings, exchanged by address. 40 bytes with
 * natural alignment (the layout is checked below); the gaps are neither
 * read nor written by the library. */
typedef struct EncodingSetting {
    int32_t framerateCode;  /* one of the TSRECORDER_FRAMERATE_ codes */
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
 * that notification is skipped. Safe to call from any thread at any time,
 * also while capturing: the next batch goes to the new function. Register
 * the device callbacks before initRecorders() so that no notification is
 * missed. The library keeps only the pointer. */
TSRECORDER_API void setDeviceDiscoverCallback(DeviceDiscoverCallback callback);
TSRECORDER_API void setDeviceRemovedCallback(DeviceRemovedCallback callback);
TSRECORDER_API void setModeChangeCallback(ModeChangeCallback callback);
TSRECORDER_API void setMPEG2TSPacketCallback(TsPacketCallback callback);

/* ---- Batch latency -------------------------------------------------------- */

/* Bounds how long a byte waits in the batch buffer, for hosts that pass the
 * stream on live (a player, a network sender). 0, the default, keeps full
 * batches: bytes go to the host only when the next packet would bring the
 * buffer to 131072 bytes. With N > 0, a packet that arrives when the oldest
 * held byte has waited N ms or more first sends the held bytes to the
 * packet callback as a batch of their own, then is appended: the oldest
 * byte of a batch waits N ms plus at most the gap to the device's next
 * packet, and a batch leaves about every N ms (a full one sooner at high
 * bitrates).
 * The library has no thread or timer of its own: the check runs only when
 * a packet arrives. A device that stops delivering keeps its last bytes in
 * the buffer until its next packet, or until the final batch of
 * stopCapture(), initRecorders() or shutdownRecorders().
 * Returns 1, or 0 for a negative value, which changes nothing. Applies to
 * every later capture too, and survives shutdownRecorders() and
 * initRecorders(); it may be set before initRecorders() or during a
 * capture and takes effect at the next packet. Bytes held when a bound is
 * first set are timed from the first packet under it.
 * Cost: with 0, none: no clock is read. With N > 0, each packet reads the
 * processor's time-stamp counter (about 12 ns a read where measured; a
 * 188-byte packet took 4 ns longer under Wine, up to 15 ns in the tightest
 * loop) and each batch the performance counter (about 100 ns under Wine);
 * where there is no time-stamp counter, and until it is calibrated in the
 * first 100 ms, the performance counter on every packet.
 * Thread: any thread, at any time, like the callback setters. */
TSRECORDER_API int setBatchLatency(int32_t milliseconds);

/* ---- Lifecycle ------------------------------------------------------------ */

/* Starts COM (multithreaded apartment) and Media Foundation on the calling
 * thread, allocates the batch buffer and starts device discovery.
 * Returns 1 when discovery is running, 0 on failure; the reason is printed
 * (when the SDK is not installed: the HRESULT of the failed creation, a
 * table of the codes to compare it with, and "Error initializing
 * StreamingDrivers"; when the SDK refuses the notification sink: "Unable
 * to install device notifications: " and its HRESULT).
 * Calling it again without shutdownRecorders() first ends the earlier
 * discovery (a failed removal is printed as shutdownRecorders() prints it).
 * Any earlier device is let go: a capture started on it ends as
 * stopCapture() ends it (the device stops, then the final batch arrives on
 * the calling thread), the library's sink is removed from it and it is
 * released. When the device refuses the stop or the removal of the sink,
 * "Unable to stop capture: " or "Unable to remove callback: " and its
 * HRESULT are printed, and the device is let go all the same. The batch
 * buffer starts empty.
 * Once called, the library stays loaded until the process ends: the SDK
 * may call what the library handed it at any time, so FreeLibrary (or a
 * managed host's unload) no longer unmaps it, and loading it again gives
 * the same copy.
 * Thread: a host thread, overlapping no other call but the setters. The
 * device-discovered callback follows on an SDK thread, possibly before this
 * returns. */
TSRECORDER_API int initRecorders(void);

/* Ends discovery and frees the batch buffer, after handing what the buffer
 * still holds to the packet callback as a final batch on the calling
 * thread. Capture is not stopped and the attached device stays attached:
 * call stopCapture() first to end a recording. Packets that arrive
 * afterwards are dropped; the next stopCapture() or initRecorders() prints
 * how many bytes were lost: "Dropped N bytes of capture that arrived after
 * shutdownRecorders; call stopCapture before shutdownRecorders to receive
 * them". Device notifications that arrive afterwards
 * are not passed to the host. When the SDK fails to remove the
 * notification sink, "Unable to uninstall device notifications: " and its
 * HRESULT are printed; that sink passes nothing on from then on. Does
 * nothing before initRecorders() or when called twice.
 * Thread: a host thread, overlapping no other call but the setters; never
 * from inside a callback. */
TSRECORDER_API void shutdownRecorders(void);

/* Starts capture on the attached device. Returns the device's HRESULT
 * unchanged, or HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) (0x8007048F)
 * when no device is attached.
 * Thread: any host thread. Batches follow on the SDK's delivery thread. */
TSRECORDER_API int32_t startCapture(void);

/* Stops capture on the attached device. Returns the device's HRESULT
 * unchanged, or 0x8007048F when no device is attached. After the device has
 * stopped, what the buffer holds is handed to the packet callback on the
 * calling thread, so when this returns the host has every byte of the
 * capture and the next capture starts with an empty buffer.
 * Thread: any host thread; never from inside a callback. */
TSRECORDER_API int32_t stopCapture(void);

/* ---- Settings ------------------------------------------------------------- */

/* Reads the attached device's current encoding settings into a new record
 * and returns it. Prints the record's size ("Setting size: 40bytes") and
 * the frame-rate code ("fps: " and the code as a signed number). A failed
 * read of the frame rate, the entropy coding or the video bitrate is
 * printed too; a failed read of B-frames or the audio bitrate is not. A
 * failed read leaves its field at the value the read starts from: 0 for
 * every field except cabac, which reads as 1 (CABAC) when its read fails.
 * With no device, or when the device has no current encoding mode, the
 * record is all zero. NULL only when memory is exhausted.
 * Ownership: the record belongs to the caller. It is allocated with C++
 * new and there is no function to free it: a C++ host built against the
 * same runtime may delete it, any other host keeps it (40 bytes).
 * Thread: any host thread. */
TSRECORDER_API EncodingSetting *getEncodingSetting(void);

/* Writes the settings in `setting` to the attached device through an
 * editable copy of its encoding mode, applied only when every value was
 * accepted. Returns 1 when applied, 0 when a value was refused (the refused
 * one is printed), `setting` is NULL or no device is attached.
 * Ownership: `setting` is only read, never kept.
 * Thread: any host thread. */
TSRECORDER_API uint8_t setEncodingSetting(const EncodingSetting *setting);

/* ---- Diagnostics ---------------------------------------------------------- */

/* A console line: its text without the line ending. `line` belongs to the
 * library and is valid only until the callback returns. */
typedef void (*ConsoleLineCallback)(const char *line);

/* Sends the library's console lines to `callback` instead of standard
 * output: each line, as it would have been printed, in the order printed;
 * nothing more is written to standard output while one is registered.
 * NULL, the default, prints to standard output again, byte for byte as
 * without a callback.
 * Thread: the callback runs on whatever thread printed the line: a host
 * thread inside initRecorders(), shutdownRecorders(), stopCapture(),
 * getEncodingSetting(), setEncodingSetting() or printInfo(), or an SDK
 * thread (the notification thread when a device's sink cannot be set, the
 * delivery thread for the input events). Each thread's lines come in the
 * order it printed them; lines of two threads printed at once may overlap
 * in the callback. The callback must not call this library and should
 * return quickly, as the thread that printed waits for it: copy the text
 * and return.
 * The setter may be called from any thread at any time. It waits for the
 * callbacks under way, so once it returns the earlier callback is not
 * running and is never called again (a managed host may free it then);
 * called from inside the callback it does not wait. The library keeps
 * only the pointer. */
TSRECORDER_API void setConsoleLineCallback(ConsoleLineCallback callback);

/* Prints the attached device's video input mode and encoding mode, one fact
 * per line, on standard output. Prints nothing when no device is attached.
 * Thread: any host thread. */
TSRECORDER_API void printInfo(void);

#ifdef __cplusplus
}
#endif

#endif /* TSRECORDER_H */
