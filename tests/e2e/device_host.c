/*
 * A host of tsrecorder.dll's device interface written as a foreign caller
 * writes one: the DLL loaded with LoadLibraryW, each function found with
 * GetProcAddress, the types from the public header alone. It runs against
 * simencoder.dll with the scenario the case script sets.
 *
 *   device_host two-devices DIGEST1 DIGEST2 SECONDS
 *       the first two devices recorded at once, each to a user pointer of
 *       its own; what each received is checked against its device's digest
 *   device_host busy
 *       a second open of an open device, and an open of the device the
 *       flat exports attached, are refused as busy
 *   device_host close-inside
 *       close and stop from inside the packet callback are refused; the
 *       capture goes on and a close from the host's thread ends it
 *   device_host close-flowing DIGEST
 *       a close while batches flow at full speed: every byte the device
 *       delivered up to the close reached the host, none after
 *
 * The host reports on standard error and exits 0 when every check passed.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <objbase.h>

#include <tsrecorder.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Filled once by load() before a scenario runs. Each member carries the exact name of its export,
   because FIND uses one token both as the lookup string and as the field. The signatures must
   follow the public header by hand: the pointers are copied in as raw bits, so the compiler cannot
   notice a mismatch. */
static struct {
    int32_t (*tsrCreateContext)(TsrEventCallback, void *, TsrContext **);
    int32_t (*tsrDestroyContext)(TsrContext *);
    int32_t (*tsrListDevices)(TsrContext *, TsrDeviceId *, int32_t, int32_t *);
    int32_t (*tsrGetDeviceInfo)(TsrContext *, TsrDeviceId, TsrDeviceInfo *);
    int32_t (*tsrOpenDevice)(TsrContext *, TsrDeviceId, TsrDevice **);
    int32_t (*tsrCloseDevice)(TsrDevice *);
    int32_t (*tsrSetPacketCallback)(TsrDevice *, TsrPacketCallback, void *);
    int32_t (*tsrStartCapture)(TsrDevice *);
    int32_t (*tsrStopCapture)(TsrDevice *);
    int (*initRecorders)(void);
    void (*shutdownRecorders)(void);
} api;

/* Raised by CHECK and by startContext(). The packet callbacks do not touch it, so it needs no
   lock, and each scenario turns it into its return value at the end. */
static int failures;

static void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("host: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* A failed check is reported and counted, but the scenario goes on; where the next step needs the
   result, the caller tests it again and returns. The condition is evaluated exactly once, so API
   calls with side effects can stand inside it, and the message arguments are evaluated only on
   failure. */
#define CHECK(cond, ...)               \
    do {                               \
        if (!(cond)) {                 \
            fputs("FAILED: ", stderr); \
            note(__VA_ARGS__);         \
            ++failures;                \
        }                              \
    } while (0)

/* Returns 1 only when every export was found. The DLL is not freed afterwards, so the pointers in
   `api` stay valid until the process exits. */
static int load(void) {
    wchar_t path[MAX_PATH];
    HMODULE dll;
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    /* The loop has cut the length back to just past the last backslash: C:\t\device_host.exe
       leaves 5, the length of C:\t\. The name appended below takes 15 wide characters with its
       terminator, within the 20 held back. Zero means the path could not be read or held no
       backslash. */
    if (length == 0 || length >= MAX_PATH - 20) return 0;
    wcscpy(path + length, L"tsrecorder.dll");
    /* The full path picks the DLL beside this program instead of leaving the choice to the search
       order. */
    dll = LoadLibraryW(path);
    if (dll == NULL) {
        note("FAILED: LoadLibraryW(%ls): error %lu", path, (unsigned long)GetLastError());
        return 0;
    }
/* memcpy moves the pointer's bits into a member of another function type without a cast. The
   `return 0` leaves load() itself, so the first missing export ends the loading. */
#define FIND(name)                                                 \
    do {                                                           \
        FARPROC p = GetProcAddress(dll, #name);                    \
        if (p == NULL) {                                           \
            note("FAILED: tsrecorder.dll does not export " #name); \
            return 0;                                              \
        }                                                          \
        memcpy(&api.name, &p, sizeof p);                           \
    } while (0)
    FIND(tsrCreateContext);
    FIND(tsrDestroyContext);
    FIND(tsrListDevices);
    FIND(tsrGetDeviceInfo);
    FIND(tsrOpenDevice);
    FIND(tsrCloseDevice);
    FIND(tsrSetPacketCallback);
    FIND(tsrStartCapture);
    FIND(tsrStopCapture);
    FIND(initRecorders);
    FIND(shutdownRecorders);
#undef FIND
    return 1;
}

/* What one handle received, through its own user pointer. */
struct Received {
    /* Guards the counters below, which the callback writes while the host's thread polls them. */
    CRITICAL_SECTION lock;
    unsigned long long bytes;
    unsigned long long hash; /* FNV-1a 64, as the simulator's digest */
    long batches;
    /* close-inside: what the calls made from inside the callback returned. */
    TsrDevice *device;
    int32_t closeInside, stopInside;
    /* Limits the attempt to the first batch, so the later ones only count and show that the
       capture goes on. */
    int tried;
};

/* Must run before the handle gets its callback. The memset comes first, since it would wipe the
   lock and the hash's starting value. */
static void initReceived(struct Received *r) {
    memset(r, 0, sizeof *r);
    InitializeCriticalSection(&r->lock);
    r->hash = 0xcbf29ce484222325ull;
}

/* The hash carries over from one batch to the next, so only the order of the bytes matters, not
   how they were cut into batches. Each byte is XORed in before the multiplication: from the
   starting value, the single byte 0x61 gives af63dc4c8601ec8c. */
static void onBatch(const unsigned char *data, int32_t size, void *user) {
    struct Received *r = (struct Received *)user;
    int32_t i;
    EnterCriticalSection(&r->lock);
    for (i = 0; i < size; ++i) r->hash = (r->hash ^ data[i]) * 0x100000001b3ull;
    r->bytes += (unsigned long long)size;
    ++r->batches;
    LeaveCriticalSection(&r->lock);
}

/* Counts the batch first, then makes the two calls with the lock already released, so that the
   library is not entered while the host's own lock is held. Results are only stored here;
   closeInside() judges them on its own thread. */
static void onBatchTryingToClose(const unsigned char *data, int32_t size, void *user) {
    struct Received *r = (struct Received *)user;
    onBatch(data, size, user);
    if (!r->tried) {
        r->tried = 1;
        r->closeInside = api.tsrCloseDevice(r->device);
        r->stopInside = api.tsrStopCapture(r->device);
    }
}

/* Reads under the lock because a 64-bit count can take two loads in a 32-bit build, and a batch
   arriving between them would give a mixed value. */
static unsigned long long receivedBytes(struct Received *r) {
    unsigned long long bytes;
    EnterCriticalSection(&r->lock);
    bytes = r->bytes;
    LeaveCriticalSection(&r->lock);
    return bytes;
}

/* The simulator's digest of one device against what a handle received. */
static void checkDigest(const char *path, struct Received *r, const char *what) {
    /* The longest line is 51 characters: 6 for "bytes=", up to 20 digits, 9 for " fnv1a64=" and 16
       hex digits. 80 is therefore enough for both buffers. */
    char digest[80] = "", expected[80];
    FILE *file = fopen(path, "r");
    CHECK(file != NULL, "no digest file %s", path);
    if (file == NULL) return;
    /* An empty file leaves an empty string, which cannot equal `expected`, so it fails the
       comparison below. */
    if (fgets(digest, sizeof digest, file) == NULL) digest[0] = '\0';
    fclose(file);
    digest[strcspn(digest, "\r\n")] = '\0';
    /* The comparison is by text, so the zero padding matters: a hash of 0xab must appear as
       00000000000000ab. The fields are read without the lock, which is why callers close the
       device first. */
    sprintf(expected, "bytes=%llu fnv1a64=%016llx", r->bytes, r->hash);
    /* Checked separately because a device that sent nothing and a host that received nothing would
       have matching digests. */
    CHECK(r->bytes > 0, "%s received nothing", what);
    CHECK(strcmp(digest, expected) == 0, "%s received %s, its device sent %s", what, expected, digest);
    if (strcmp(digest, expected) == 0) note("%s: %s, as its device sent", what, expected);
}

/* The context and, once `count` devices are listed, their ids. */
static TsrContext *startContext(TsrDeviceId *ids, int count) {
    TsrContext *context = NULL;
    /* No event callback is given, so arrivals are found by polling the list below. */
    int32_t hr = api.tsrCreateContext(NULL, NULL, &context), listed = 0;
    int tries;
    CHECK(hr == 0 && context != NULL, "tsrCreateContext returned 0x%08lX", (unsigned long)hr);
    if (context == NULL) return NULL;
    /* 200 tries 50 ms apart give the devices about 10 s to appear. */
    for (tries = 0; tries < 200; ++tries) {
        TsrDeviceId found[16];
        /* `count` must not exceed the 16 slots of `found`; the callers ask for 1 or 2. More
           devices than asked for are accepted, and only the first `count` ids are copied out. */
        if (api.tsrListDevices(context, found, 16, &listed) == 0 && listed >= count) {
            memcpy(ids, found, sizeof *ids * (size_t)count);
            return context;
        }
        Sleep(50);
    }
    note("FAILED: %d devices listed within 10 s, expected %d", (int)listed, count);
    ++failures;
    /* The context is destroyed here because the caller gets NULL and has nothing left to release. */
    api.tsrDestroyContext(context);
    return NULL;
}

/* The callback is set before the caller can start the capture, so the first batch is not missed.
   `r` is handed over as the user pointer and must outlive the handle. A refused callback is
   counted as a failure, but the open device is still returned. */
static TsrDevice *openDevice(TsrContext *context, TsrDeviceId id, TsrPacketCallback callback, struct Received *r) {
    TsrDevice *device = NULL;
    int32_t hr = api.tsrOpenDevice(context, id, &device);
    CHECK(hr == 0 && device != NULL, "tsrOpenDevice(%d) returned 0x%08lX", (int)id, (unsigned long)hr);
    if (device == NULL) return NULL;
    hr = api.tsrSetPacketCallback(device, callback, r);
    CHECK(hr == 0, "tsrSetPacketCallback returned 0x%08lX", (unsigned long)hr);
    return device;
}

static int twoDevices(const char *digest1, const char *digest2, int seconds) {
    TsrDeviceId ids[2];
    struct Received received[2];
    TsrDevice *devices[2];
    TsrDeviceInfo info;
    int i;
    TsrContext *context = startContext(ids, 2);
    if (context == NULL) return 1;
    for (i = 0; i < 2; ++i) {
        initReceived(&received[i]);
        /* Set anew before each call, as the structure is otherwise uninitialised. */
        info.size = sizeof info;
        CHECK(api.tsrGetDeviceInfo(context, ids[i], &info) == 0, "no info for device %d", (int)ids[i]);
        note("device %d: %s #%d of %d", (int)info.id, info.name, (int)info.nameOrdinal, (int)info.nameCount);
        /* Both devices carry the same name, and the ordinals count from 1 in list order: ids[0]
           must be 1 of 2 and ids[1] 2 of 2. */
        CHECK(info.nameOrdinal == i + 1 && info.nameCount == 2, "the twins' ordinals are %d of %d",
              (int)info.nameOrdinal, (int)info.nameCount);
        devices[i] = openDevice(context, ids[i], onBatch, &received[i]);
        if (devices[i] == NULL) return 1;
    }
    /* Both captures start before the sleep, so they overlap for the whole of it. */
    for (i = 0; i < 2; ++i) CHECK(api.tsrStartCapture(devices[i]) == 0, "device %d did not start", i + 1);
    Sleep((DWORD)seconds * 1000);
    for (i = 0; i < 2; ++i) {
        CHECK(api.tsrStopCapture(devices[i]) == 0, "device %d did not stop", i + 1);
        CHECK(api.tsrCloseDevice(devices[i]) == 0, "device %d did not close", i + 1);
    }
    checkDigest(digest1, &received[0], "the first handle");
    checkDigest(digest2, &received[1], "the second handle");
    /* If both devices sent identical bytes, swapped user pointers would still pass the two digest
       checks, so the streams have to differ for those checks to mean anything. */
    CHECK(received[0].hash != received[1].hash, "both handles received the same bytes");
    CHECK(api.tsrDestroyContext(context) == 0, "tsrDestroyContext failed");
    return failures == 0 ? 0 : 1;
}

static int busy(void) {
    TsrDeviceId ids[2];
    struct Received received;
    TsrDevice *device, *again = NULL, *attached = NULL;
    TsrDeviceInfo info;
    int32_t hr;
    int tries;
    TsrContext *context;
    /* The flat exports attach the first device; the context sees both. */
    CHECK(api.initRecorders() == 1, "initRecorders failed");
    context = startContext(ids, 2);
    if (context == NULL) return 1;
    initReceived(&received);
    /* The flat exports attach it on the SDK's thread: soon, not at once. */
    for (tries = 0; tries < 200; ++tries) {
        info.size = sizeof info;
        if (api.tsrGetDeviceInfo(context, ids[0], &info) == 0 && (info.flags & TSR_DEVICE_ATTACHED) != 0) break;
        Sleep(50);
    }
    CHECK((info.flags & TSR_DEVICE_ATTACHED) != 0, "the first device is not marked attached (flags %lu)",
          (unsigned long)info.flags);
    /* Besides the error code, the refused open must leave the caller's pointer NULL. */
    hr = api.tsrOpenDevice(context, ids[0], &attached);
    CHECK(hr == TSRECORDER_E_BUSY && attached == NULL, "opening the attached device returned 0x%08lX",
          (unsigned long)hr);
    /* The second device is the one the flat exports left free, so this open must succeed before
       the repeated one can be refused. */
    device = openDevice(context, ids[1], onBatch, &received);
    if (device == NULL) return 1;
    hr = api.tsrOpenDevice(context, ids[1], &again);
    CHECK(hr == TSRECORDER_E_BUSY && again == NULL, "a second open returned 0x%08lX", (unsigned long)hr);
    CHECK(api.tsrCloseDevice(device) == 0, "the close failed");
    /* Shows that the close released the device: the same id that was busy a moment ago opens
       again. */
    hr = api.tsrOpenDevice(context, ids[1], &again);
    CHECK(hr == 0, "an open after the close returned 0x%08lX", (unsigned long)hr);
    CHECK(api.tsrCloseDevice(again) == 0, "the second close failed");
    CHECK(api.tsrDestroyContext(context) == 0, "tsrDestroyContext failed");
    api.shutdownRecorders();
    if (failures == 0) note("busy: refused twice, as it should be");
    return failures == 0 ? 0 : 1;
}

static int closeInside(void) {
    TsrDeviceId id;
    struct Received received;
    int tries;
    unsigned long long before;
    TsrContext *context = startContext(&id, 1);
    if (context == NULL) return 1;
    initReceived(&received);
    /* Stored before the capture starts, since the callback reads it on the first batch. */
    received.device = openDevice(context, id, onBatchTryingToClose, &received);
    if (received.device == NULL) return 1;
    CHECK(api.tsrStartCapture(received.device) == 0, "the start failed");
    for (tries = 0; tries < 200 && receivedBytes(&received) == 0; ++tries) Sleep(50);
    /* This can be read while the first callback is still making its calls, because its bytes are
       counted beforehand. Waiting for more bytes than this means a later batch has come, and with
       batches delivered one at a time the first callback has then finished and its results are
       set. */
    before = receivedBytes(&received);
    /* The capture goes on after the refused calls. */
    for (tries = 0; tries < 200 && receivedBytes(&received) <= before; ++tries) Sleep(50);
    CHECK(received.tried, "no batch arrived");
    CHECK(received.closeInside == TSRECORDER_E_IN_CALLBACK, "a close from inside the callback returned 0x%08lX",
          (unsigned long)received.closeInside);
    CHECK(received.stopInside == TSRECORDER_E_IN_CALLBACK, "a stop from inside the callback returned 0x%08lX",
          (unsigned long)received.stopInside);
    CHECK(receivedBytes(&received) > before, "the capture did not go on after the refused calls");
    CHECK(api.tsrCloseDevice(received.device) == 0, "the close from the host's thread failed");
    /* Uses the closed handle on purpose: it must be recognised as invalid, not reach the device. */
    CHECK(api.tsrStartCapture(received.device) == TSRECORDER_E_INVALID_HANDLE, "the closed handle still works");
    CHECK(api.tsrDestroyContext(context) == 0, "tsrDestroyContext failed");
    if (failures == 0)
        note("close-inside: refused with 0x%08lX, the capture went on", (unsigned long)TSRECORDER_E_IN_CALLBACK);
    return failures == 0 ? 0 : 1;
}

static int closeFlowing(const char *digest) {
    TsrDeviceId id;
    struct Received received;
    TsrDevice *device;
    int tries;
    unsigned long long atClose;
    TsrContext *context = startContext(&id, 1);
    if (context == NULL) return 1;
    initReceived(&received);
    device = openDevice(context, id, onBatch, &received);
    if (device == NULL) return 1;
    CHECK(api.tsrStartCapture(device) == 0, "the start failed");
    /* Waits for 8 MiB or about 10 s, whichever comes first. Reaching the time limit is not a
       failure in itself; the digest check still demands that something arrived. */
    for (tries = 0; tries < 400 && receivedBytes(&received) < 8u * 1024 * 1024; ++tries) Sleep(25);
    /* No stop first: the close ends the capture while batches flow. */
    CHECK(api.tsrCloseDevice(device) == 0, "the close failed");
    /* Taken right after the close returns. The pause that follows gives a late batch 300 ms to
       show itself as a changed count. */
    atClose = receivedBytes(&received);
    Sleep(300);
    CHECK(receivedBytes(&received) == atClose, "bytes arrived after the close returned");
    checkDigest(digest, &received, "the closed handle");
    CHECK(api.tsrDestroyContext(context) == 0, "tsrDestroyContext failed");
    return failures == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    /* Stays 2 when no command matches, which tells wrong usage apart from a failed check, reported
       as 1. */
    int rc = 2;
    HRESULT com = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    (void)com;
    /* Comes before the arguments are looked at, so a DLL that cannot be loaded gives 1 even with a
       wrong command line. */
    if (!load()) return 1;
    if (argc == 5 && strcmp(argv[1], "two-devices") == 0) {
        rc = twoDevices(argv[2], argv[3], atoi(argv[4]));
    } else if (argc == 2 && strcmp(argv[1], "busy") == 0) {
        rc = busy();
    } else if (argc == 2 && strcmp(argv[1], "close-inside") == 0) {
        rc = closeInside();
    } else if (argc == 3 && strcmp(argv[1], "close-flowing") == 0) {
        rc = closeFlowing(argv[2]);
    } else {
        fprintf(stderr, "usage: device_host two-devices D1 D2 S | busy | close-inside | close-flowing DIGEST\n");
    }
    fflush(stdout);
    return rc;
}
