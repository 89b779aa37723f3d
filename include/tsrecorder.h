/*
 * tsrecorder.h - record H.264 streaming encoder devices as MPEG-2 transport
 * streams, through a flat C interface.
 *
 * tsrecorder.dll exports functions with C linkage and undecorated names in
 * two interfaces that work side by side:
 *   - the thirteen flat exports (the eleven of the original interface,
 *     setBatchLatency() and setConsoleLineCallback()): one recorder per
 *     process, which attaches the first device the SDK reports and hands
 *     everything to process-wide callbacks;
 *   - the device interface (the tsr... functions): a context that lists the
 *     devices as they come and go, each under an id of its own, and a handle
 *     per opened device with callbacks that carry a user pointer, so a host
 *     can record several devices at once.
 * Link the import library, or load the DLL at run time and look the names
 * up. Everything here is plain C99 and compiles as C++ too.
 *
 * How each function is described
 *   Does      what it does, in order.
 *   Returns   its result (see Results below).
 *   Prints    the console lines it may write (see Console below).
 *   Thread    which threads may call it, and where its callbacks run.
 *   Callbacks whether it may be called from inside a callback of this
 *             library, and what it does there.
 *   Remarks   anything else a host must know.
 *
 * Threads and callbacks - read this before writing a callback
 *   - Callbacks run on threads of the device SDK, never on a thread the
 *     host created, and may run while the host is inside another call of
 *     this library (a device may even be announced before the call that
 *     starts discovery returns).
 *   - The exceptions: the final batch of a capture is delivered on the
 *     thread whose call ends the capture (stopCapture(), shutdownRecorders()
 *     or initRecorders(); tsrStopCapture(), tsrCloseDevice() or
 *     tsrDestroyContext()), before that call returns; tsrPrintInfo()'s line
 *     callback runs on the thread calling it.
 *   - Treat callbacks like real-time code: copy what you need and return.
 *     Do not block on disk, network or locks that a host thread may hold
 *     while it calls this library, and let no C++ exception leave one.
 *   - Calls that wait for callbacks to finish cannot be made from inside
 *     one. Each function's "Callbacks" section says what it does there:
 *     those that would wait do nothing instead of waiting for ever, and say
 *     so (the device interface with TSRECORDER_E_IN_CALLBACK; stopCapture(),
 *     shutdownRecorders() and initRecorders() with a console line and their
 *     failure result). Signal a thread of your own instead.
 *
 * Ownership
 *   Strings and bytes handed to a callback belong to the library and are
 *   valid only until the callback returns: copy what you keep. The record
 *   from getEncodingSetting() belongs to the caller; the device interface
 *   writes only into memory the caller passes and allocates nothing the
 *   caller must free. The library keeps no pointer the host passes in except
 *   the callback pointers and their user pointers, and uses a user pointer
 *   only to pass it to its callback.
 *
 * Results
 *   In the flat exports, int and uint8_t results are 1 for success and 0 for
 *   failure, and int32_t results are HRESULTs. Every function of the device
 *   interface returns an HRESULT: 0 (S_OK) or another non-negative value is
 *   success, a negative value is the library's error (TSRECORDER_E_...
 *   below, E_POINTER, E_INVALIDARG, E_OUTOFMEMORY) or the device's or COM's
 *   own error code, passed on unchanged.
 *
 * Console
 *   Diagnostics are whole lines on standard output, written and flushed one
 *   at a time; there is no other output, no file, no configuration. A host
 *   that wants them elsewhere (its own log) registers
 *   setConsoleLineCallback() and standard output gets none of them. The
 *   device interface prints nothing itself, except the device's input events
 *   (the same lines as for the flat exports' device) and tsrPrintInfo()'s
 *   report when it is given no line callback.
 *
 * Figures (what the packet path costs per packet, with and without a
 * latency bound) are in docs/testing.md, measured by scripts/bench.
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

/* ---- Results ---------------------------------------------------------------- */

/* The library's own error codes, each an HRESULT made from a Windows error
 * code (HRESULT_FROM_WIN32), so FormatMessage and hosts' tables know them.
 *
 * TSRECORDER_E_DEVICE_GONE (ERROR_DEVICE_NOT_CONNECTED): no device to act
 *   on: the flat exports with no device attached, a handle whose device
 *   left.
 * TSRECORDER_E_BUSY (ERROR_BUSY): the device is open through another handle
 *   or attached by the flat exports.
 * TSRECORDER_E_UNKNOWN_DEVICE (ERROR_NOT_FOUND): no device has this id in
 *   the context: never seen, or left and not open.
 * TSRECORDER_E_INVALID_HANDLE (ERROR_INVALID_HANDLE): NULL, closed, destroyed
 *   or never handed out; a context where a device handle is expected and the
 *   other way round.
 * TSRECORDER_E_BUFFER_TOO_SMALL (ERROR_INSUFFICIENT_BUFFER): the caller's
 *   array is too short; the count needed is written.
 * TSRECORDER_E_IN_CALLBACK (ERROR_POSSIBLE_DEADLOCK): called from inside a
 *   callback of this library where the call would wait for a callback;
 *   nothing was done. */
#ifdef __cplusplus
#define TSRECORDER_HRESULT_(bits) static_cast<int32_t>(bits)
#else
#define TSRECORDER_HRESULT_(bits) ((int32_t)(bits))
#endif
#define TSRECORDER_E_DEVICE_GONE TSRECORDER_HRESULT_(0x8007048Fu)
#define TSRECORDER_E_BUSY TSRECORDER_HRESULT_(0x800700AAu)
#define TSRECORDER_E_UNKNOWN_DEVICE TSRECORDER_HRESULT_(0x80070490u)
#define TSRECORDER_E_INVALID_HANDLE TSRECORDER_HRESULT_(0x80070006u)
#define TSRECORDER_E_BUFFER_TOO_SMALL TSRECORDER_HRESULT_(0x8007007Au)
#define TSRECORDER_E_IN_CALLBACK TSRECORDER_HRESULT_(0x8007046Bu)

/* ---- Callbacks of the flat exports ---------------------------------------- */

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
 * shutdownRecorders() or initRecorders(). Calls never overlap one another,
 * and bytes arrive in the order the device produced them. */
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

/* ---- Types of the device interface ------------------------------------------ */

/* A context: discovery and the list of devices. Opaque; the library checks
 * every handle it is given, so a stale one is an error, not a crash. */
typedef struct TsrContext TsrContext;
/* An opened device. Opaque and checked as TsrContext. */
typedef struct TsrDevice TsrDevice;

/* A device's id: one per arrival, from 1 up (never 0 or negative), never
 * used again within the process (over every context). A device that leaves
 * and comes back is a new arrival with a new id. */
typedef int32_t TsrDeviceId;

/* TsrEvent.kind */
#define TSR_EVENT_ARRIVED 1      /* a device arrived: it is in the list now */
#define TSR_EVENT_REMOVED 2      /* a device left: it is no longer listed */
#define TSR_EVENT_MODE_CHANGED 3 /* a device changed mode: TsrEvent.mode */

/* Device modes, as ModeChangeCallback numbers them; TSR_MODE_UNKNOWN until
 * the SDK reports one. */
#define TSR_MODE_UNKNOWN (-1)
#define TSR_MODE_IDLE 0
#define TSR_MODE_ENCODING 1
#define TSR_MODE_STOPPING 2
#define TSR_MODE_OTHER 3

/* What the context's event callback receives. The record and its strings
 * belong to the library and are valid only until the callback returns.
 * Fields may be added at the end in later versions: `size` says how many
 * bytes this one has. */
typedef struct TsrEvent {
    uint32_t size;      /* sizeof(TsrEvent) of the library that sent it */
    int32_t kind;       /* TSR_EVENT_... */
    TsrDeviceId device; /* the device; 0 for a removal or mode change the
                           library could not match to a listed device */
    int32_t mode;       /* TSR_EVENT_MODE_CHANGED: TSR_MODE_...; else the
                           device's last known mode */
    const char *name;   /* the device's name in UTF-8, never NULL */
} TsrEvent;

/* The context's event callback. `user` is what tsrCreateContext() was
 * given. Runs on an SDK thread (its notification thread); calls of one
 * context may come from several SDK threads but never after
 * tsrDestroyContext() has returned. */
typedef void (*TsrEventCallback)(const TsrEvent *event, void *user);

/* A handle's packet callback: a batch as TsPacketCallback describes it,
 * and the user pointer given with it to tsrSetPacketCallback(). Runs on
 * the SDK's delivery thread of that device, except the final batch of a
 * capture, which runs on the thread ending it. Calls of one handle never
 * overlap; those of two handles may. */
typedef void (*TsrPacketCallback)(const unsigned char *data, int32_t size, void *user);

/* A report line for tsrPrintInfo(): the text without the line ending, and
 * the user pointer given to tsrPrintInfo(). Runs on the calling thread,
 * before tsrPrintInfo() returns. */
typedef void (*TsrLineCallback)(const char *line, void *user);

/* TsrDeviceInfo.flags */
#define TSR_DEVICE_OPEN 0x1     /* open through a handle */
#define TSR_DEVICE_GONE 0x2     /* left; listed no more, but still open */
#define TSR_DEVICE_ATTACHED 0x4 /* attached by the flat exports */

/* Bytes of TsrDeviceInfo.name, the terminating NUL included. */
#define TSR_DEVICE_NAME_SIZE 256

/* A device as tsrGetDeviceInfo() describes it. The caller sets `size` to
 * sizeof(TsrDeviceInfo) before the call; later versions may add fields at
 * the end and fill only what the caller's `size` covers. 280 bytes with
 * natural alignment and no gaps (checked below). */
typedef struct TsrDeviceInfo {
    uint32_t size;    /* in: the record's size; out: the bytes written */
    TsrDeviceId id;
    /* The name in UTF-8, NUL-terminated: converted from the SDK's UTF-16
     * without any code page, so every character survives (an unpaired
     * surrogate becomes U+FFFD). A longer name is cut at a character
     * boundary; "" when the device has none. */
    char name[TSR_DEVICE_NAME_SIZE];
    /* 1 for the first of the listed devices with this exact name in the
     * order they arrived, 2 for the second...; nameCount listed devices
     * share the name (1 when it is unique). A device that leaves moves
     * those after it up by one. For a device that left: the figures it had
     * when it left. */
    int32_t nameOrdinal;
    int32_t nameCount;
    int32_t mode;   /* the last mode the SDK reported, TSR_MODE_... */
    uint32_t flags; /* TSR_DEVICE_... */
} TsrDeviceInfo;

#if defined(__cplusplus)
static_assert(offsetof(EncodingSetting, framerateCode) == 0, "layout");
static_assert(offsetof(EncodingSetting, videoBitrate) == 8, "layout");
static_assert(offsetof(EncodingSetting, bFrames) == 16, "layout");
static_assert(offsetof(EncodingSetting, audioBitrate) == 24, "layout");
static_assert(offsetof(EncodingSetting, cabac) == 32, "layout");
static_assert(sizeof(EncodingSetting) == 40, "layout");
static_assert(offsetof(TsrDeviceInfo, name) == 8 && offsetof(TsrDeviceInfo, nameOrdinal) == 264 &&
                  offsetof(TsrDeviceInfo, flags) == 276 && sizeof(TsrDeviceInfo) == 280,
              "layout");
static_assert(offsetof(TsrEvent, name) == 16 && sizeof(TsrEvent) == 16 + sizeof(void *), "layout");
#else
/* C99 has no static assertion: an array of negative size fails instead. */
typedef char tsrecorder_layout_check[
    (offsetof(EncodingSetting, framerateCode) == 0 &&
     offsetof(EncodingSetting, videoBitrate) == 8 &&
     offsetof(EncodingSetting, bFrames) == 16 &&
     offsetof(EncodingSetting, audioBitrate) == 24 &&
     offsetof(EncodingSetting, cabac) == 32 &&
     sizeof(EncodingSetting) == 40 &&
     offsetof(TsrDeviceInfo, name) == 8 &&
     offsetof(TsrDeviceInfo, nameOrdinal) == 264 &&
     offsetof(TsrDeviceInfo, flags) == 276 &&
     sizeof(TsrDeviceInfo) == 280 &&
     offsetof(TsrEvent, name) == 16) ? 1 : -1];
#endif

/* ==== The flat exports ===================================================== */

/* Calling order: register the callbacks (setDeviceDiscoverCallback() and
 * friends); initRecorders() and wait for the device-discovered callback;
 * optionally getEncodingSetting(), setEncodingSetting(), printInfo(),
 * setBatchLatency(); startCapture(), batches arrive in the packet
 * callback; stopCapture(), the last batch arrives before it returns;
 * shutdownRecorders(). */

/* ---- Callback registration ---------------------------------------------- */

/* setDeviceDiscoverCallback, setDeviceRemovedCallback, setModeChangeCallback,
 * setMPEG2TSPacketCallback
 *   Does      Replaces the stored pointer; NULL means "not interested" and
 *             that notification is skipped. Also while capturing: the next
 *             batch goes to the new function.
 *   Returns   nothing.
 *   Prints    nothing.
 *   Thread    any thread, at any time.
 *   Callbacks allowed.
 *   Remarks   Register the device callbacks before initRecorders() so that
 *             no notification is missed. The library keeps only the
 *             pointer. */
TSRECORDER_API void setDeviceDiscoverCallback(DeviceDiscoverCallback callback);
TSRECORDER_API void setDeviceRemovedCallback(DeviceRemovedCallback callback);
TSRECORDER_API void setModeChangeCallback(ModeChangeCallback callback);
TSRECORDER_API void setMPEG2TSPacketCallback(TsPacketCallback callback);

/* ---- Batch latency -------------------------------------------------------- */

/* setBatchLatency
 *   Does      Bounds how long a byte waits in the batch buffer, for hosts
 *             that pass the stream on live (a player, a network sender).
 *             0, the default, keeps full batches: bytes go to the host only
 *             when the next packet would bring the buffer to 131072 bytes.
 *             With N > 0, a packet that arrives when the oldest held byte
 *             has waited N ms or more first sends the held bytes to the
 *             packet callback as a batch of their own, then is appended:
 *             the oldest byte of a batch waits N ms plus at most the gap to
 *             the device's next packet, and a batch leaves about every N ms
 *             (a full one sooner at high bitrates).
 *   Returns   1, or 0 for a negative value, which changes nothing.
 *   Prints    nothing.
 *   Thread    any thread, at any time, like the callback setters.
 *   Callbacks allowed.
 *   Remarks   The library has no thread or timer of its own: the check runs
 *             only when a packet arrives. A device that stops delivering
 *             keeps its last bytes in the buffer until its next packet, or
 *             until the final batch of stopCapture(), initRecorders() or
 *             shutdownRecorders(). Applies to every later capture too, and
 *             survives shutdownRecorders() and initRecorders(); it may be
 *             set before initRecorders() or during a capture and takes
 *             effect at the next packet. Bytes held when a bound is first
 *             set are timed from the first packet under it. With 0 no clock
 *             is read; with N > 0 each packet reads the processor's
 *             time-stamp counter and each batch the performance counter
 *             (where there is no time-stamp counter, and until it is
 *             calibrated in the first 100 ms, the performance counter on
 *             every packet). Handles have a bound of their own
 *             (tsrSetBatchLatency()). */
TSRECORDER_API int setBatchLatency(int32_t milliseconds);

/* ---- Lifecycle ------------------------------------------------------------ */

/* initRecorders
 *   Does      Starts COM (multithreaded apartment) and Media Foundation on
 *             the calling thread, allocates the batch buffer and starts
 *             device discovery. Called again without shutdownRecorders()
 *             first, it ends the earlier discovery and lets go of any
 *             earlier device: a capture started on it ends as stopCapture()
 *             ends it (the device stops, then the final batch arrives on the
 *             calling thread), the library's sink is removed from it and it
 *             is released, even when the device refuses the stop or the
 *             removal. The batch buffer starts empty.
 *   Returns   1 when discovery is running, 0 on failure (the reason is
 *             printed).
 *   Prints    When the SDK is not installed: the HRESULT of the failed
 *             creation, a table of the codes to compare it with, and "Error
 *             initializing StreamingDrivers". When the SDK refuses the
 *             notification sink: "Unable to install device notifications: "
 *             and its HRESULT. Ending an earlier start: what
 *             shutdownRecorders() prints for a failed removal, "Unable to
 *             stop capture: " or "Unable to remove callback: " and the
 *             HRESULT, and the count of dropped bytes as stopCapture()
 *             prints it.
 *   Thread    a host thread, overlapping no other call but the setters
 *             (overlapping calls of initRecorders() and shutdownRecorders()
 *             are made to wait for one another). The device-discovered
 *             callback follows on an SDK thread, possibly before this
 *             returns.
 *   Callbacks from inside a packet callback it returns 0 and prints
 *             "initRecorders was called from inside the packet callback and
 *             did nothing: call it from a thread of your own".
 *   Remarks   Once called, the library stays loaded until the process ends:
 *             the SDK may call what the library handed it at any time, so
 *             FreeLibrary (or a managed host's unload) no longer unmaps it,
 *             and loading it again gives the same copy. A device open
 *             through a handle is not attached: the first arriving device
 *             that no handle has open is. */
TSRECORDER_API int initRecorders(void);

/* shutdownRecorders
 *   Does      Ends discovery and frees the batch buffer, after handing what
 *             the buffer still holds to the packet callback as a final batch
 *             on the calling thread. Capture is not stopped and the attached
 *             device stays attached: call stopCapture() first to end a
 *             recording. Packets that arrive afterwards are dropped; device
 *             notifications that arrive afterwards are not passed to the
 *             host. Does nothing before initRecorders() or when called
 *             twice.
 *   Returns   nothing.
 *   Prints    When the SDK fails to remove the notification sink, "Unable to
 *             uninstall device notifications: " and its HRESULT; that sink
 *             passes nothing on from then on. The next stopCapture() or
 *             initRecorders() prints how many bytes were dropped: "Dropped N
 *             bytes of capture that arrived after shutdownRecorders; call
 *             stopCapture before shutdownRecorders to receive them".
 *   Thread    a host thread, overlapping no other call but the setters
 *             (overlapping calls of initRecorders() and shutdownRecorders()
 *             are made to wait for one another).
 *   Callbacks from inside a packet callback it does nothing and prints
 *             "shutdownRecorders was called from inside the packet callback
 *             and did nothing: call it from a thread of your own". */
TSRECORDER_API void shutdownRecorders(void);

/* startCapture
 *   Does      Starts capture on the attached device.
 *   Returns   the device's HRESULT unchanged, or TSRECORDER_E_DEVICE_GONE
 *             (HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), 0x8007048F)
 *             when no device is attached.
 *   Prints    nothing.
 *   Thread    any host thread. Batches follow on the SDK's delivery thread.
 *   Callbacks not from inside one (not checked). */
TSRECORDER_API int32_t startCapture(void);

/* stopCapture
 *   Does      Stops capture on the attached device; after the device has
 *             stopped, what the buffer holds is handed to the packet
 *             callback on the calling thread, so when this returns the host
 *             has every byte of the capture and the next capture starts with
 *             an empty buffer.
 *   Returns   the device's HRESULT unchanged, or 0x8007048F when no device
 *             is attached.
 *   Prints    the count of bytes dropped since shutdownRecorders(), if any
 *             ("Dropped N bytes of capture that arrived after
 *             shutdownRecorders; call stopCapture before shutdownRecorders
 *             to receive them").
 *   Thread    any host thread.
 *   Callbacks from inside a packet callback it does nothing, returns
 *             TSRECORDER_E_IN_CALLBACK
 *             (HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK), 0x8007046B) and
 *             prints "stopCapture was called from inside the packet callback
 *             and did nothing: call it from a thread of your own". */
TSRECORDER_API int32_t stopCapture(void);

/* ---- Settings ------------------------------------------------------------- */

/* getEncodingSetting
 *   Does      Reads the attached device's current encoding settings into a
 *             new record. A failed read leaves its field at the value the
 *             read starts from: 0 for every field except cabac, which reads
 *             as 1 (CABAC) when its read fails. With no device, or when the
 *             device has no current encoding mode, the record is all zero.
 *   Returns   the record, or NULL only when memory is exhausted.
 *   Prints    the record's size ("Setting size: 40bytes") and the
 *             frame-rate code ("fps: " and the code as a signed number). A
 *             failed read of the frame rate, the entropy coding or the video
 *             bitrate is printed too; a failed read of B-frames or the audio
 *             bitrate is not.
 *   Thread    any host thread.
 *   Callbacks not from inside one (not checked).
 *   Remarks   The record belongs to the caller. It is allocated with C++
 *             new and there is no function to free it: a C++ host built
 *             against the same runtime may delete it, any other host keeps
 *             it (40 bytes). tsrGetEncodingSetting() fills the caller's own
 *             record instead. */
TSRECORDER_API EncodingSetting *getEncodingSetting(void);

/* setEncodingSetting
 *   Does      Writes the settings in `setting` to the attached device
 *             through an editable copy of its encoding mode, applied only
 *             when every value was accepted.
 *   Returns   1 when applied, 0 when a value was refused, `setting` is NULL
 *             or no device is attached.
 *   Prints    the refused value's line, or "New setting applied".
 *   Thread    any host thread.
 *   Callbacks not from inside one (not checked).
 *   Remarks   `setting` is only read, never kept. */
TSRECORDER_API uint8_t setEncodingSetting(const EncodingSetting *setting);

/* ---- Diagnostics ---------------------------------------------------------- */

/* A console line: its text without the line ending. `line` belongs to the
 * library and is valid only until the callback returns. */
typedef void (*ConsoleLineCallback)(const char *line);

/* setConsoleLineCallback
 *   Does      Sends the library's console lines to `callback` instead of
 *             standard output: each line, as it would have been printed, in
 *             the order printed; nothing more is written to standard output
 *             while one is registered. NULL, the default, prints to standard
 *             output again, byte for byte as without a callback. Waits for
 *             the callbacks under way, so once it returns the earlier
 *             callback is not running and is never called again (a managed
 *             host may free it then).
 *   Returns   nothing.
 *   Prints    nothing.
 *   Thread    any thread, at any time. The callback runs on whatever thread
 *             printed the line: a host thread inside initRecorders(),
 *             shutdownRecorders(), stopCapture(), getEncodingSetting(),
 *             setEncodingSetting(), printInfo() or tsrPrintInfo(), or an SDK
 *             thread (the notification thread when a device's sink cannot be
 *             set, the delivery thread for the input events). Each thread's
 *             lines come in the order it printed them; lines of two threads
 *             printed at once may overlap in the callback.
 *   Callbacks allowed; called from inside the console-line callback it does
 *             not wait.
 *   Remarks   The callback must not call this library and should return
 *             quickly, as the thread that printed waits for it: copy the
 *             text and return. The library keeps only the pointer. */
TSRECORDER_API void setConsoleLineCallback(ConsoleLineCallback callback);

/* printInfo
 *   Does      Reports the attached device's video input mode and encoding
 *             mode.
 *   Returns   nothing.
 *   Prints    one fact per line: "DisplayMode: ...", "Current encoding
 *             mode: ...", "Destination Resolution: ...", "Fps: ...",
 *             "Cabac: ...", "Bitrate: ...", "B-Frames: ...", "Audio
 *             Samplingrate: ...", "Audio Bitrate: ...", "Audio Channels:
 *             ...", with a failed read's line before its value. Nothing when
 *             no device is attached.
 *   Thread    any host thread.
 *   Callbacks not from inside one (not checked). */
TSRECORDER_API void printInfo(void);

/* ==== The device interface ================================================= */

/* Calling order: tsrCreateContext() with an event callback; devices arrive
 * as events (and in tsrListDevices()); tsrGetDeviceInfo() per id;
 * tsrOpenDevice() for each device to record; per handle
 * tsrSetPacketCallback(), optionally tsrSetBatchLatency(),
 * tsrGetEncodingSetting(), tsrSetEncodingSetting(), tsrPrintInfo();
 * tsrStartCapture(); batches arrive in the handle's packet callback;
 * tsrStopCapture(); tsrCloseDevice(); tsrDestroyContext().
 *
 * Identity. A device is the COM object the SDK announces: the library asks
 * it for IUnknown and compares those pointers, never names, so twins (two
 * units with the same name) are told apart and a removal reaches the right
 * device. Where the SDK's object does not answer IUnknown, the pointer the
 * SDK passed is compared instead; a removal or mode change that matches no
 * device the context knows is passed on with device id 0 and changes no
 * device, so a removal never ends the wrong one. Devices that offer no
 * streaming input are never listed, and leave in silence.
 *
 * The two interfaces. A device is used by one of them at a time: a device
 * the flat exports attached cannot be opened (TSRECORDER_E_BUSY), and the
 * flat exports do not attach a device that is open through a handle (they
 * take the next device that arrives instead). Each context runs a
 * discovery of its own beside initRecorders()' and beside other
 * contexts'; a device open through a handle of one context is busy for all
 * others. The flat exports' callbacks, buffer and latency bound serve their
 * device only; a handle's serve that handle only.
 *
 * Handles and threads. Every function may be called from any host thread
 * at any time, also at once on one handle: calls on one handle take turns.
 * A function given a NULL, closed, destroyed or made-up handle returns
 * TSRECORDER_E_INVALID_HANDLE. */

/* ---- Context ----------------------------------------------------------------- */

/* tsrCreateContext
 *   Does      Starts COM (multithreaded apartment) and Media Foundation on
 *             the calling thread, creates the SDK's discovery object and
 *             installs a notification sink of this context's: from then on
 *             each device the SDK reports arrives with an id of its own, and
 *             `callback` (if not NULL) hears of it with `user`. Writes the
 *             new context to *context before discovery starts, so the first
 *             event may come before this returns and find it there.
 *   Returns   S_OK; E_POINTER when `context` is NULL; COM's or the SDK's
 *             error (REGDB_E_CLASSNOTREG 0x80040154 when the SDK is not
 *             installed, RPC_E_CHANGED_MODE 0x80010106 on a thread whose
 *             apartment is single-threaded), with *context set to NULL.
 *   Prints    nothing.
 *   Thread    any host thread. Events run on SDK threads.
 *   Callbacks allowed.
 *   Remarks   Devices already present arrive as events soon after, in the
 *             order the SDK announces them; there is no "all announced"
 *             event. The library stays loaded until the process ends, as
 *             after initRecorders(). */
TSRECORDER_API int32_t tsrCreateContext(TsrEventCallback callback, void *user, TsrContext **context);

/* tsrDestroyContext
 *   Does      Stops the context's events and waits for those under way,
 *             ends its discovery, then closes every handle still open on it
 *             as tsrCloseDevice() does (a running capture stops and its last
 *             batch arrives on the calling thread), so those handles are
 *             invalid afterwards. The event callback and `user` are not used
 *             again once it returns.
 *   Returns   S_OK; TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks from inside any callback of this library:
 *             TSRECORDER_E_IN_CALLBACK, nothing done. */
TSRECORDER_API int32_t tsrDestroyContext(TsrContext *context);

/* tsrListDevices
 *   Does      Writes the ids of the devices listed now (arrived and not
 *             gone) in the order they arrived to ids[0..count-1] and their
 *             number to *count. With `capacity` too small (0 and ids NULL
 *             asks for the count only) it writes no id, only the count
 *             needed.
 *   Returns   S_OK; TSRECORDER_E_BUFFER_TOO_SMALL when capacity < count
 *             (not with capacity 0 and ids NULL, a question for the count);
 *             E_POINTER when `count` is NULL, or `ids` is NULL with a
 *             capacity; E_INVALIDARG for a negative capacity;
 *             TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread; the list may change as soon as it returns.
 *   Callbacks allowed. */
TSRECORDER_API int32_t tsrListDevices(TsrContext *context, TsrDeviceId *ids, int32_t capacity, int32_t *count);

/* tsrGetDeviceInfo
 *   Does      Fills *info for the device `id`: one listed now, or one that
 *             left and is still open (TSR_DEVICE_GONE).
 *   Returns   S_OK; TSRECORDER_E_UNKNOWN_DEVICE for an id the context does
 *             not list; E_POINTER for a NULL info; E_INVALIDARG when
 *             info->size is below sizeof(TsrDeviceInfo) of this header;
 *             TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks allowed (an event callback may describe its device). */
TSRECORDER_API int32_t tsrGetDeviceInfo(TsrContext *context, TsrDeviceId id, TsrDeviceInfo *info);

/* ---- Device handles ---------------------------------------------------------- */

/* tsrOpenDevice
 *   Does      Opens the listed device `id`: installs a capture sink of the
 *             handle's own on it and writes the handle to *device. The
 *             handle has no packet callback and no latency bound yet.
 *   Returns   S_OK; TSRECORDER_E_BUSY when the device is open through
 *             another handle (of any context) or attached by the flat
 *             exports; TSRECORDER_E_UNKNOWN_DEVICE for an id not listed
 *             (never seen, or gone); E_POINTER for a NULL device;
 *             E_OUTOFMEMORY; the device's error when it refuses the sink;
 *             TSRECORDER_E_INVALID_HANDLE. *device is NULL after a failure.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks allowed (an event callback may open the device that
 *             arrived).
 *   Remarks   A handle whose device left stays valid until closed: the
 *             device is no longer listed, tsrGetDeviceInfo() still
 *             describes it with TSR_DEVICE_GONE, and tsrStartCapture()
 *             returns TSRECORDER_E_DEVICE_GONE. A device that comes back is
 *             a new id to open anew. */
TSRECORDER_API int32_t tsrOpenDevice(TsrContext *context, TsrDeviceId id, TsrDevice **device);

/* tsrCloseDevice
 *   Does      Stops a running capture as tsrStopCapture() does (its last
 *             batch arrives on the calling thread), removes the handle's
 *             sink from the device, waits for the packet callback under way
 *             and lets go of the device, which is free to open again. The
 *             packet callback and its user pointer are not used again once
 *             this returns.
 *   Returns   S_OK, or the device's failed stop (the handle is closed all
 *             the same); TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks from inside any callback of this library:
 *             TSRECORDER_E_IN_CALLBACK, nothing done, the handle stays open
 *             (close it from a thread of your own). */
TSRECORDER_API int32_t tsrCloseDevice(TsrDevice *device);

/* tsrSetPacketCallback
 *   Does      Sets the handle's packet callback and its user pointer, as a
 *             pair; NULL drops the batches. Also while capturing: it waits
 *             for a batch under way, and the next batch goes to the new
 *             pair.
 *   Returns   S_OK; TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks from inside this handle's own packet callback it takes effect
 *             at the next batch; from inside any other callback of this
 *             library: TSRECORDER_E_IN_CALLBACK, nothing done. */
TSRECORDER_API int32_t tsrSetPacketCallback(TsrDevice *device, TsrPacketCallback callback, void *user);

/* tsrSetBatchLatency
 *   Does      The handle's latency bound, as setBatchLatency() describes it
 *             for the flat exports: 0 (the default) full batches, N > 0 a
 *             batch about every N ms. Takes effect at the next packet.
 *   Returns   S_OK; E_INVALIDARG for a negative value, which changes
 *             nothing; TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks allowed. */
TSRECORDER_API int32_t tsrSetBatchLatency(TsrDevice *device, int32_t milliseconds);

/* tsrStartCapture
 *   Does      Starts capture on the handle's device; batches follow in the
 *             packet callback on the SDK's delivery thread.
 *   Returns   S_OK or the device's own success code; S_FALSE when the
 *             handle's capture runs already (nothing done);
 *             TSRECORDER_E_DEVICE_GONE when the device left; the device's
 *             error; TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks allowed, except while another call on the same handle is
 *             under way: TSRECORDER_E_IN_CALLBACK then. */
TSRECORDER_API int32_t tsrStartCapture(TsrDevice *device);

/* tsrStopCapture
 *   Does      Stops the handle's capture: the device stops, then what the
 *             handle's buffer holds arrives in the packet callback on the
 *             calling thread, so when this returns the host has every byte
 *             of the capture.
 *   Returns   the device's HRESULT of its stop; S_FALSE when no capture
 *             runs (nothing done); for a device that left, S_OK once its
 *             capture is ended (the device's own answer is not used: it
 *             ended the capture when it left); TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks from inside any callback of this library:
 *             TSRECORDER_E_IN_CALLBACK, nothing done. */
TSRECORDER_API int32_t tsrStopCapture(TsrDevice *device);

/* tsrGetEncodingSetting
 *   Does      Reads the device's current encoding settings into *setting,
 *             which the caller owns. A failed read leaves its field as
 *             getEncodingSetting() does (0; cabac 1).
 *   Returns   S_OK; the first failed read's HRESULT (the other fields are
 *             read all the same); the device's error when it has no current
 *             encoding mode (the record zeroed); TSRECORDER_E_DEVICE_GONE;
 *             E_POINTER; TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks allowed, except while another call on the same handle is
 *             under way: TSRECORDER_E_IN_CALLBACK then. */
TSRECORDER_API int32_t tsrGetEncodingSetting(TsrDevice *device, EncodingSetting *setting);

/* tsrSetEncodingSetting
 *   Does      Writes *setting to the device as setEncodingSetting() does:
 *             through an editable copy, applied only when every value was
 *             accepted.
 *   Returns   S_OK when applied; the device's error for the first value it
 *             refused or for the apply (the device unchanged);
 *             TSRECORDER_E_DEVICE_GONE; E_POINTER;
 *             TSRECORDER_E_INVALID_HANDLE.
 *   Prints    nothing.
 *   Thread    any host thread.
 *   Callbacks allowed, except while another call on the same handle is
 *             under way: TSRECORDER_E_IN_CALLBACK then. */
TSRECORDER_API int32_t tsrSetEncodingSetting(TsrDevice *device, const EncodingSetting *setting);

/* tsrPrintInfo
 *   Does      The device's report, the same lines as printInfo() prints,
 *             each handed to `callback` with `user` on the calling thread;
 *             with a NULL callback printed as console lines instead.
 *   Returns   S_OK; the device's error when it has no current encoding mode
 *             (after the display-mode line, as printInfo() stops there);
 *             TSRECORDER_E_DEVICE_GONE; TSRECORDER_E_INVALID_HANDLE.
 *   Prints    only with a NULL callback: the report.
 *   Thread    any host thread.
 *   Callbacks allowed, except while another call on the same handle is
 *             under way: TSRECORDER_E_IN_CALLBACK then. From inside its own
 *             line callback only calls that are allowed in callbacks. */
TSRECORDER_API int32_t tsrPrintInfo(TsrDevice *device, TsrLineCallback callback, void *user);

#ifdef __cplusplus
}
#endif

#endif /* TSRECORDER_H */
