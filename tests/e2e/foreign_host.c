/*
 * A host of tsrecorder.dll written as a foreign caller writes one (a ctypes
 * or JNA binding, a C program without the import library): the DLL is
 * loaded with LoadLibraryW, every function found with GetProcAddress, the
 * record declared here from its documented layout. It runs against
 * whatever encoder COM finds: simencoder.dll in the tests.
 *
 *   foreign_host calling-order DIGEST_FILE SECONDS   the whole calling order, a capture checked
 *                                                    byte for byte against the simulator's digest
 *   foreign_host reload DIGEST_FILE SECONDS          a checked capture, FreeLibrary, the old base
 *                                                    reserved, a second load and checked capture
 *   foreign_host record OUT_FILE SECONDS DIGEST_FILE a capture written to OUT_FILE, checked against the
 *                                                    simulator's digest; reports the wall time it took
 *   foreign_host no-encoder                          initRecorders must fail
 *   foreign_host sta                                 the same, on a single-threaded apartment thread
 *   foreign_host no-device SECONDS                   init succeeds, no device arrives
 *   foreign_host removal HRESULT                     the device goes away; start and stop then return HRESULT
 *   foreign_host refused-start SECONDS               initRecorders must fail, and no device be announced
 *   foreign_host reinit-capture DIGEST_FILE          a second device attached by a re-init during a capture:
 *                                                    the first one's capture ends there, whole
 *   foreign_host reinit-many DIGEST_FILE COUNT       COUNT re-inits while capturing, every byte delivered
 *   foreign_host failed-uninstall CYCLES             init/shutdown cycles whose removals fail: one capture
 *                                                    still brings one set of mode changes, none after shutdown
 *   foreign_host console-lines callback|stdout       a refused start, a start, a refused setting: the lines
 *                                                    to a console-line callback (reported as "line: ...")
 *                                                    or, without one, to standard output
 *
 * Standard output is the library's alone; the host reports on standard
 * error and exits 0 when every check passed, 1 otherwise.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <objbase.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The 40-byte settings record, natural alignment. */
typedef struct {
    int32_t framerateCode;
    int64_t videoBitrate;
    uint8_t bFrames;
    int64_t audioBitrate;
    uint8_t cabac;
} EncodingSetting;
typedef char record_is_40_bytes[sizeof(EncodingSetting) == 40 ? 1 : -1];

typedef void (*NameCallback)(const char *name);
typedef void (*ModeCallback)(int32_t mode);
typedef void (*PacketCallback)(const unsigned char *data, int32_t size);

static struct {
    void (*setDeviceDiscoverCallback)(NameCallback);
    void (*setDeviceRemovedCallback)(NameCallback);
    void (*setModeChangeCallback)(ModeCallback);
    void (*setMPEG2TSPacketCallback)(PacketCallback);
    int (*initRecorders)(void);
    void (*shutdownRecorders)(void);
    int32_t (*startCapture)(void);
    int32_t (*stopCapture)(void);
    EncodingSetting *(*getEncodingSetting)(void);
    uint8_t (*setEncodingSetting)(const EncodingSetting *);
    void (*printInfo)(void);
    int (*setBatchLatency)(int32_t);
    void (*setConsoleLineCallback)(NameCallback);
} api;

static int failures = 0;

static void note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("host: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
    va_end(args);
}

#define CHECK(condition, ...)                \
    do {                                     \
        if (!(condition)) {                  \
            fputs("host: FAILED: ", stderr); \
            fprintf(stderr, __VA_ARGS__);    \
            fputc('\n', stderr);             \
            fflush(stderr);                  \
            ++failures;                      \
        }                                    \
    } while (0)

/* What the callbacks saw, guarded by one lock: they run on SDK threads. */
static CRITICAL_SECTION lock;
static HANDLE changed; /* auto-reset: set whenever something arrives */
static char discovered[256];
static int discoveredCount;
static char removed[256];
static int removedCount;
static int32_t modes[64];
static int modeCount;
static uint64_t received;
static uint64_t receivedHash = 0xcbf29ce484222325ull;
static int batches;
static int badBatches;
static int batchesAfterStop;
static int partialBatches; /* before the stop, under half the buffer */
static int stopped;
static FILE *output;

static void onDiscovered(const char *name) {
    EnterCriticalSection(&lock);
    strncpy(discovered, name, sizeof discovered - 1);
    ++discoveredCount;
    LeaveCriticalSection(&lock);
    SetEvent(changed);
}

static void onRemoved(const char *name) {
    EnterCriticalSection(&lock);
    strncpy(removed, name, sizeof removed - 1);
    ++removedCount;
    LeaveCriticalSection(&lock);
    SetEvent(changed);
}

static void onMode(int32_t mode) {
    EnterCriticalSection(&lock);
    if (modeCount < 64) modes[modeCount++] = mode;
    LeaveCriticalSection(&lock);
    SetEvent(changed);
}

static void onPackets(const unsigned char *data, int32_t size) {
    int32_t i;
    EnterCriticalSection(&lock);
    ++batches;
    if (stopped) ++batchesAfterStop;
    if (size < 65536) ++partialBatches;
    /* Whole TS packets, within the library's batch limit. */
    if (size <= 0 || size > 131071 || size % 188 != 0 || data[0] != 0x47) ++badBatches;
    for (i = 0; i < size; ++i) {
        receivedHash ^= data[i];
        receivedHash *= 0x100000001b3ull;
    }
    received += (uint64_t)(size > 0 ? size : 0);
    if (output != NULL && size > 0 && fwrite(data, 1, (size_t)size, output) != (size_t)size) ++badBatches;
    LeaveCriticalSection(&lock);
}

/* Waits up to `seconds` for `done` to hold. */
static int waitFor(int (*done)(void), double seconds) {
    const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)(seconds * 1000);
    for (;;) {
        int ok;
        ULONGLONG now;
        EnterCriticalSection(&lock);
        ok = done();
        LeaveCriticalSection(&lock);
        if (ok) return 1;
        now = GetTickCount64();
        if (now >= deadline) return 0;
        WaitForSingleObject(changed, (DWORD)(deadline - now));
    }
}

static int hasDevice(void) { return discoveredCount > 0; }
static int hasRemoval(void) { return removedCount > 0; }
static int hasEncodingMode(void) { return modeCount >= 1 && modes[modeCount - 1] == 1; }
static int hasIdleMode(void) { return modeCount >= 1 && modes[modeCount - 1] == 0; }

static HMODULE dll;

/* tsrecorder.dll beside this program, by its full path. */
static int load(void) {
    wchar_t path[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    if (length == 0 || length >= MAX_PATH) {
        note("FAILED: cannot tell this program's folder");
        return 0;
    }
    wcscpy(path + length, L"tsrecorder.dll");
    dll = LoadLibraryW(path);
    if (dll == NULL) {
        note("FAILED: LoadLibraryW(%ls): error %lu", path, (unsigned long)GetLastError());
        return 0;
    }
#define FIND(name)                                                 \
    do {                                                           \
        FARPROC p = GetProcAddress(dll, #name);                    \
        if (p == NULL) {                                           \
            note("FAILED: tsrecorder.dll does not export " #name); \
            return 0;                                              \
        }                                                          \
        memcpy(&api.name, &p, sizeof p);                           \
    } while (0)
    FIND(setDeviceDiscoverCallback);
    FIND(setDeviceRemovedCallback);
    FIND(setModeChangeCallback);
    FIND(setMPEG2TSPacketCallback);
    FIND(initRecorders);
    FIND(shutdownRecorders);
    FIND(startCapture);
    FIND(stopCapture);
    FIND(getEncodingSetting);
    FIND(setEncodingSetting);
    FIND(printInfo);
    FIND(setBatchLatency);
    FIND(setConsoleLineCallback);
#undef FIND
    return 1;
}

static void registerCallbacks(void) {
    api.setDeviceDiscoverCallback(onDiscovered);
    api.setDeviceRemovedCallback(onRemoved);
    api.setModeChangeCallback(onMode);
    api.setMPEG2TSPacketCallback(onPackets);
}

static int startAndWaitForDevice(void) {
    int ok = api.initRecorders();
    CHECK(ok == 1, "initRecorders returned %d, expected 1", ok);
    if (ok != 1) return 0;
    if (!waitFor(hasDevice, 10)) {
        note("FAILED: no device within 10 s");
        ++failures;
        return 0;
    }
    note("device: %s", discovered);
    return 1;
}

/* Starts a capture, lets it run, stops it; the stream must then be complete. */
static void capture(double seconds) {
    int32_t hr = api.startCapture();
    CHECK(hr == 0, "startCapture returned %ld", (long)hr);
    CHECK(waitFor(hasEncodingMode, 5), "no mode change to 1 (encoding) after startCapture");
    Sleep((DWORD)(seconds * 1000));
    hr = api.stopCapture();
    EnterCriticalSection(&lock);
    stopped = 1;
    LeaveCriticalSection(&lock);
    CHECK(hr == 0, "stopCapture returned %ld", (long)hr);
    CHECK(waitFor(hasIdleMode, 5), "no mode change to 0 (idle) after stopCapture");
    EnterCriticalSection(&lock);
    CHECK(modeCount >= 3 && modes[modeCount - 3] == 1 && modes[modeCount - 2] == 2 && modes[modeCount - 1] == 0,
          "mode changes did not end with 1, 2, 0");
    LeaveCriticalSection(&lock);
}

static void expectRecord(const EncodingSetting *s, int32_t fps, int64_t video, int bFrames, int64_t audio, int cabac) {
    CHECK(s != NULL, "getEncodingSetting returned null");
    if (s == NULL) return;
    CHECK(s->framerateCode == fps, "framerateCode %ld, expected %ld", (long)s->framerateCode, (long)fps);
    CHECK(s->videoBitrate == video, "videoBitrate %lld, expected %lld", (long long)s->videoBitrate, (long long)video);
    CHECK(s->bFrames == bFrames, "bFrames %d, expected %d", s->bFrames, bFrames);
    CHECK(s->audioBitrate == audio, "audioBitrate %lld, expected %lld", (long long)s->audioBitrate, (long long)audio);
    CHECK(s->cabac == cabac, "cabac %d, expected %d", s->cabac, cabac);
}

#define FOURCC(a, b, c, d) \
    ((int32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

/* The digest the simulator wrote must be what the host received. */
static void expectDigest(const char *digestPath) {
    char expected[80];
    char digest[80] = "";
    FILE *file = fopen(digestPath, "rb");
    CHECK(file != NULL, "no digest file %s", digestPath);
    if (file != NULL) {
        if (fgets(digest, sizeof digest, file) == NULL) digest[0] = '\0';
        fclose(file);
    }
    digest[strcspn(digest, "\r\n")] = '\0';
    EnterCriticalSection(&lock);
    sprintf(expected, "bytes=%llu fnv1a64=%016llx", (unsigned long long)received, (unsigned long long)receivedHash);
    note("received %llu bytes in %d batches", (unsigned long long)received, batches);
    CHECK(received > 0, "no bytes arrived");
    CHECK(badBatches == 0, "%d batches were not whole TS packets within 131071 bytes", badBatches);
    CHECK(batchesAfterStop == 0, "%d batches arrived after stopCapture returned", batchesAfterStop);
    LeaveCriticalSection(&lock);
    CHECK(strcmp(digest, expected) == 0, "received %s, the simulator sent %s", expected, digest);
}

static int callingOrder(const char *digestPath, double seconds) {
    EncodingSetting wanted;
    EncodingSetting refused;
    registerCallbacks();
    if (!startAndWaitForDevice()) return 0;

    /* The simulator's defaults, then a change that a second read shows. */
    expectRecord(api.getEncodingSetting(), FOURCC('e', '2', '5', 'p'), 1200000, 1, 192000, 1);
    memset(&wanted, 0, sizeof wanted);
    wanted.framerateCode = FOURCC('e', '5', '0', 'p');
    wanted.videoBitrate = 8000000;
    wanted.bFrames = 0;
    wanted.audioBitrate = 128000;
    wanted.cabac = 0;
    CHECK(api.setEncodingSetting(&wanted) == 1, "setEncodingSetting refused valid settings");
    expectRecord(api.getEncodingSetting(), wanted.framerateCode, 8000000, 0, 128000, 0);
    /* A frame rate the encoder refuses changes nothing. */
    refused = wanted;
    refused.framerateCode = FOURCC('e', '2', '9', 'p');
    refused.videoBitrate = 2000000;
    CHECK(api.setEncodingSetting(&refused) == 0, "setEncodingSetting accepted frame rate e29p");
    expectRecord(api.getEncodingSetting(), wanted.framerateCode, 8000000, 0, 128000, 0);
    api.printInfo();

    capture(seconds);
    /* stopCapture has returned: the host must hold every byte the device sent. */
    expectDigest(digestPath);

    api.shutdownRecorders();
    EnterCriticalSection(&lock);
    CHECK(batchesAfterStop == 0, "%d batches arrived after stopCapture returned", batchesAfterStop);
    LeaveCriticalSection(&lock);
    return 1;
}

/* A session, FreeLibrary as a managed host's unload does, the old base
 * address taken so that a fresh copy would have to load elsewhere, a second
 * load and a whole session again. The SDK still holds the first copy's
 * capture sink and releases it when the second copy installs its own. */
static int reload(const char *digestPath, double seconds) {
    const unsigned char *base;
    const IMAGE_NT_HEADERS *headers;
    SIZE_T size;
    void *reserved;
    registerCallbacks();
    if (!startAndWaitForDevice()) return 0;
    capture(seconds);
    expectDigest(digestPath);
    api.shutdownRecorders();

    base = (const unsigned char *)dll;
    headers = (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    size = headers->OptionalHeader.SizeOfImage;
    CHECK(FreeLibrary(dll), "FreeLibrary failed: error %lu", (unsigned long)GetLastError());
    reserved = VirtualAlloc((void *)base, size, MEM_RESERVE, PAGE_NOACCESS);
    note("after FreeLibrary the DLL is %s", reserved != NULL ? "unmapped" : "still mapped");

    if (!load()) return 0;
    note("loaded again at %s base", (const unsigned char *)dll == base ? "the same" : "another");
    EnterCriticalSection(&lock);
    discoveredCount = 0;
    modeCount = 0;
    stopped = 0;
    LeaveCriticalSection(&lock);
    registerCallbacks();
    if (startAndWaitForDevice()) {
        capture(seconds);
        expectDigest(digestPath);
    }
    api.shutdownRecorders();
    if (reserved != NULL) VirtualFree(reserved, 0, MEM_RELEASE);
    return 1;
}

/* The wall time from startCapture to the return of stopCapture bounds how
 * much stream a device playing in real time can deliver; the digest shows
 * that the file holds all of it. */
static int record(const char *path, double seconds, const char *digestPath) {
    LARGE_INTEGER frequency, started, ended;
    output = fopen(path, "wb");
    if (output == NULL) {
        note("FAILED: cannot create %s", path);
        return 0;
    }
    QueryPerformanceFrequency(&frequency);
    registerCallbacks();
    if (startAndWaitForDevice()) {
        QueryPerformanceCounter(&started);
        capture(seconds);
        QueryPerformanceCounter(&ended);
        note("captured for %.3f s", (double)(ended.QuadPart - started.QuadPart) / (double)frequency.QuadPart);
        expectDigest(digestPath);
    }
    api.shutdownRecorders();
    EnterCriticalSection(&lock);
    CHECK(fclose(output) == 0, "writing %s failed", path);
    output = NULL;
    note("wrote %llu bytes in %d batches", (unsigned long long)received, batches);
    LeaveCriticalSection(&lock);
    return 1;
}

static int expectInitFailure(void) {
    int ok;
    registerCallbacks();
    ok = api.initRecorders();
    CHECK(ok == 0, "initRecorders returned %d, expected 0", ok);
    api.shutdownRecorders();
    return 1;
}

static DWORD WINAPI staThread(LPVOID unused) {
    HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    (void)unused;
    CHECK(hr == S_OK, "CoInitializeEx(STA) returned %ld", (long)hr);
    expectInitFailure();
    CoUninitialize();
    return 0;
}

static int noDevice(double seconds) {
    registerCallbacks();
    CHECK(api.initRecorders() == 1, "initRecorders failed");
    Sleep((DWORD)(seconds * 1000));
    EnterCriticalSection(&lock);
    CHECK(discoveredCount == 0, "a device arrived: %s", discovered);
    LeaveCriticalSection(&lock);
    CHECK(api.startCapture() < 0, "startCapture succeeded without a device");
    api.shutdownRecorders();
    return 1;
}

static int removal(long expected) {
    int32_t hr;
    registerCallbacks();
    if (!startAndWaitForDevice()) return 0;
    CHECK(waitFor(hasRemoval, 15), "no removal within 15 s");
    EnterCriticalSection(&lock);
    CHECK(strcmp(removed, discovered) == 0, "removed \"%s\", attached \"%s\"", removed, discovered);
    LeaveCriticalSection(&lock);
    hr = api.startCapture();
    CHECK(hr == expected, "startCapture after removal returned %ld, expected %ld", (long)hr, expected);
    hr = api.stopCapture();
    CHECK(hr == expected, "stopCapture after removal returned %ld, expected %ld", (long)hr, expected);
    api.shutdownRecorders();
    return 1;
}

static uint64_t receivedSoFar(void) {
    uint64_t bytes;
    EnterCriticalSection(&lock);
    bytes = received;
    LeaveCriticalSection(&lock);
    return bytes;
}

static int countOf(int *counter) {
    int value;
    EnterCriticalSection(&lock);
    value = *counter;
    LeaveCriticalSection(&lock);
    return value;
}

/* A capture with a 10 ms latency bound at the device's own pace: batches
 * leave long before the buffer fills, and every byte still arrives once,
 * in order. The final batch of the stop is left out of the count. */
static int latency(const char *digestPath, double seconds) {
    int partial;
    registerCallbacks();
    CHECK(api.setBatchLatency(-1) == 0, "setBatchLatency accepted -1");
    CHECK(api.setBatchLatency(10) == 1, "setBatchLatency refused 10");
    if (!startAndWaitForDevice()) return 0;
    capture(seconds);
    partial = countOf(&partialBatches);
    expectDigest(digestPath);
    CHECK(partial > 1, "only %d batches left before the buffer filled", partial);
    api.shutdownRecorders();
    return 1;
}

/* Waits up to `seconds` for more than `bytes` to have arrived. */
static int waitForBytesBeyond(uint64_t bytes, double seconds) {
    const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)(seconds * 1000);
    while (receivedSoFar() <= bytes) {
        if (GetTickCount64() >= deadline) return 0;
        Sleep(1);
    }
    return 1;
}

/* Bytes that arrive in the next `milliseconds`. */
static uint64_t bytesWithin(DWORD milliseconds) {
    const uint64_t before = receivedSoFar();
    Sleep(milliseconds);
    return receivedSoFar() - before;
}

/* initRecorders again, waiting for a device announced anew. */
static int restartAndWaitForDevice(void) {
    EnterCriticalSection(&lock);
    discoveredCount = 0;
    LeaveCriticalSection(&lock);
    return startAndWaitForDevice();
}

static void expectNoBytesWithin(DWORD milliseconds, const char *after) {
    const uint64_t bytes = bytesWithin(milliseconds);
    CHECK(bytes == 0, "%llu bytes arrived %s", (unsigned long long)bytes, after);
}

/* The SDK refuses the notification sink: the start fails, and a device the
 * SDK announces through the sink it kept is not attached. (An arrival that
 * overtakes the refusal may still have been announced before the library
 * let go of the device again, so announcements are not counted here.) */
static int refusedStart(double seconds) {
    int ok;
    registerCallbacks();
    ok = api.initRecorders();
    CHECK(ok == 0, "initRecorders returned %d, expected 0", ok);
    Sleep((DWORD)(seconds * 1000));
    CHECK(api.startCapture() < 0, "startCapture succeeded after a failed start");
    api.shutdownRecorders();
    return 1;
}

/* The first device's input query fails, so the first init attaches the
 * second device; a re-init during its capture attaches the first. The
 * second device must stop streaming into the library there, its capture
 * delivered whole, and stay quiet through stop, shutdown and a fresh init. */
static int reinitCapture(const char *digestPath) {
    registerCallbacks();
    if (!startAndWaitForDevice()) return 0;
    CHECK(api.startCapture() == 0, "startCapture failed");
    CHECK(waitForBytesBeyond(0, 10), "no batch arrived");
    if (!restartAndWaitForDevice()) return 0;
    expectNoBytesWithin(300, "after the re-init");
    api.stopCapture();
    expectNoBytesWithin(300, "after stopCapture");
    api.shutdownRecorders();
    if (!restartAndWaitForDevice()) return 0;
    expectNoBytesWithin(300, "after shutdown and a fresh init");
    api.shutdownRecorders();
    expectDigest(digestPath);
    return 1;
}

/* Each re-init comes while batches flow and ends that capture; the next
 * capture starts on the device attached anew. */
static int reinitMany(const char *digestPath, int count) {
    int i;
    registerCallbacks();
    if (!startAndWaitForDevice()) return 0;
    for (i = 0; i < count; ++i) {
        CHECK(api.startCapture() == 0, "startCapture %d failed", i + 1);
        CHECK(waitForBytesBeyond(receivedSoFar(), 10), "no batch in capture %d", i + 1);
        if (!restartAndWaitForDevice()) return 0;
    }
    api.shutdownRecorders();
    expectDigest(digestPath);
    return 1;
}

/* The SDK keeps every sink whose removal failed and goes on calling it. */
static int failedUninstall(int cycles) {
    int i;
    int changes;
    registerCallbacks();
    for (i = 0; i <= cycles; ++i) {
        if (!restartAndWaitForDevice()) return 0;
        if (i < cycles) api.shutdownRecorders();
    }
    EnterCriticalSection(&lock);
    modeCount = 0;
    LeaveCriticalSection(&lock);
    capture(0.1);
    Sleep(200);
    changes = countOf(&modeCount);
    CHECK(changes == 3, "one capture brought %d mode changes, expected 3", changes);
    api.shutdownRecorders();
    EnterCriticalSection(&lock);
    modeCount = 0;
    LeaveCriticalSection(&lock);
    /* The device stays attached: start and stop still reach it. */
    CHECK(api.startCapture() == 0, "startCapture after shutdown failed");
    CHECK(api.stopCapture() == 0, "stopCapture after shutdown failed");
    Sleep(200);
    changes = countOf(&modeCount);
    CHECK(changes == 0, "%d mode changes reached the host after shutdownRecorders", changes);
    return 1;
}

/* The console lines the callback received, in order. */
static char consoleLines[16][160];
static int consoleLineCount;
static int consoleLinesLost;

static void onConsoleLine(const char *line) {
    EnterCriticalSection(&lock);
    if (consoleLineCount < 16 && strlen(line) < sizeof consoleLines[0]) {
        strcpy(consoleLines[consoleLineCount++], line);
    } else {
        ++consoleLinesLost;
    }
    LeaveCriticalSection(&lock);
}

/* The scenario refuses the first notification install: a failed start,
 * then one that attaches the device, then a frame rate the device refuses. */
static int recordConsoleLines(int withCallback) {
    EncodingSetting *setting;
    int ok, i;
    registerCallbacks();
    if (withCallback) api.setConsoleLineCallback(onConsoleLine);
    ok = api.initRecorders();
    CHECK(ok == 0, "the first initRecorders returned %d, expected 0", ok);
    if (!startAndWaitForDevice()) return 0;
    setting = api.getEncodingSetting();
    CHECK(setting != NULL, "getEncodingSetting returned NULL");
    if (setting == NULL) return 0;
    setting->framerateCode = 0x12345678;
    ok = api.setEncodingSetting(setting);
    CHECK(ok == 0, "setEncodingSetting of a frame rate the device refuses returned %d", ok);
    api.shutdownRecorders();
    if (withCallback) {
        api.setConsoleLineCallback(NULL);
        EnterCriticalSection(&lock);
        CHECK(consoleLinesLost == 0, "%d console lines did not fit", consoleLinesLost);
        for (i = 0; i < consoleLineCount; ++i) note("line: %s", consoleLines[i]);
        LeaveCriticalSection(&lock);
    }
    return 1;
}

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    int ran = 0;
    InitializeCriticalSection(&lock);
    changed = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (!load()) return 1;

    if (strcmp(mode, "calling-order") == 0 && argc == 4) {
        ran = callingOrder(argv[2], atof(argv[3]));
    } else if (strcmp(mode, "latency") == 0 && argc == 4) {
        ran = latency(argv[2], atof(argv[3]));
    } else if (strcmp(mode, "reload") == 0 && argc == 4) {
        ran = reload(argv[2], atof(argv[3]));
    } else if (strcmp(mode, "record") == 0 && argc == 5) {
        ran = record(argv[2], atof(argv[3]), argv[4]);
    } else if (strcmp(mode, "no-encoder") == 0 && argc == 2) {
        ran = expectInitFailure();
    } else if (strcmp(mode, "sta") == 0 && argc == 2) {
        HANDLE thread = CreateThread(NULL, 0, staThread, NULL, 0, NULL);
        ran = thread != NULL && WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
    } else if (strcmp(mode, "no-device") == 0 && argc == 3) {
        ran = noDevice(atof(argv[2]));
    } else if (strcmp(mode, "removal") == 0 && argc == 3) {
        ran = removal(strtol(argv[2], NULL, 0));
    } else if (strcmp(mode, "refused-start") == 0 && argc == 3) {
        ran = refusedStart(atof(argv[2]));
    } else if (strcmp(mode, "reinit-capture") == 0 && argc == 3) {
        ran = reinitCapture(argv[2]);
    } else if (strcmp(mode, "reinit-many") == 0 && argc == 4) {
        ran = reinitMany(argv[2], atoi(argv[3]));
    } else if (strcmp(mode, "failed-uninstall") == 0 && argc == 3) {
        ran = failedUninstall(atoi(argv[2]));
    } else if (strcmp(mode, "console-lines") == 0 && argc == 3 &&
               (strcmp(argv[2], "callback") == 0 || strcmp(argv[2], "stdout") == 0)) {
        ran = recordConsoleLines(strcmp(argv[2], "callback") == 0);
    } else {
        fputs(
            "usage: foreign_host calling-order DIGEST SECONDS | latency DIGEST SECONDS | reload DIGEST SECONDS |\n"
            "       record FILE SECONDS DIGEST |\n"
            "       no-encoder | sta | no-device SECONDS | removal HRESULT | refused-start SECONDS |\n"
            "       reinit-capture DIGEST | reinit-many DIGEST COUNT | failed-uninstall CYCLES |\n"
            "       console-lines callback|stdout\n",
            stderr);
        return 2;
    }
    if (!ran) ++failures;
    note("%s: %s", mode, failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
