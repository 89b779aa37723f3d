/* A C host built against the installed package.
 *   consumer no-sdk            the SDK is absent: initRecorders() must fail
 *   consumer device DIGEST     record from the simulated encoder and compare
 *                              every byte with the simulator's digest file */
#ifdef _WIN32
#include <windows.h>
#endif
#include <tsrecorder.h>

#include <stdio.h>
#include <string.h>

static int failures;
#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "%s:%d: FAIL %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

#ifdef _WIN32
static HANDLE discovered;
static CRITICAL_SECTION lock;
static unsigned long long received;                     /* bytes, under lock */
static unsigned long long hash = 0xcbf29ce484222325ull; /* FNV-1a 64 of them */
static int badSync;                                     /* a packet not starting with 0x47 */

static void onDiscover(const char *name) {
    printf("discovered: %s\n", name);
    fflush(stdout);
    SetEvent(discovered);
}

static void onBatch(const unsigned char *data, int32_t size) {
    int32_t i;
    EnterCriticalSection(&lock);
    for (i = 0; i < size; ++i) {
        if ((received + (unsigned long long)i) % 188 == 0 && data[i] != 0x47) badSync = 1;
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    }
    received += (unsigned long long)size;
    LeaveCriticalSection(&lock);
}

static unsigned long long receivedSoFar(void) {
    unsigned long long bytes;
    EnterCriticalSection(&lock);
    bytes = received;
    LeaveCriticalSection(&lock);
    return bytes;
}

static int recordFromDevice(const char *digestPath) {
    FILE *digest;
    unsigned long long digestBytes = 0, digestHash = 0;
    int i;
    EncodingSetting *setting;

    InitializeCriticalSection(&lock);
    discovered = CreateEventW(NULL, TRUE, FALSE, NULL);
    setDeviceDiscoverCallback(onDiscover);
    setMPEG2TSPacketCallback(onBatch);
    /* A live host's bound; the stream must stay whole. */
    CHECK(setBatchLatency(10) == 1);
    if (initRecorders() != 1) {
        fprintf(stderr, "FAIL initRecorders() did not start discovery\n");
        return 1;
    }
    if (WaitForSingleObject(discovered, 20000) != WAIT_OBJECT_0) {
        fprintf(stderr, "FAIL no device within 20 s\n");
        return 1;
    }
    setting = getEncodingSetting();
    CHECK(setting != NULL);
    CHECK(startCapture() >= 0);
    /* Half a megabyte, or give up after 20 s. */
    for (i = 0; i < 200 && receivedSoFar() < 512 * 1024; ++i) Sleep(100);
    CHECK(stopCapture() >= 0);
    shutdownRecorders();
    setMPEG2TSPacketCallback(NULL);

    printf("received %llu bytes\n", receivedSoFar());
    CHECK(received > 0);
    CHECK(received % 188 == 0);
    CHECK(!badSync);
    /* stopCapture() handed over the last batch before it returned, so what
     * the device sent and what arrived here are the same bytes. */
    digest = fopen(digestPath, "r");
    CHECK(digest != NULL);
    if (digest != NULL) {
        CHECK(fscanf(digest, "bytes=%llu fnv1a64=%llx", &digestBytes, &digestHash) == 2);
        fclose(digest);
        CHECK(digestBytes == received);
        CHECK(digestHash == hash);
    }
    return failures == 0 ? 0 : 1;
}
#endif

int main(int argc, char **argv) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", TSRECORDER_VERSION_MAJOR, TSRECORDER_VERSION_MINOR,
             TSRECORDER_VERSION_PATCH);
    /* The package's version file and the installed header must agree. */
    CHECK(strcmp(version, PACKAGE_VERSION) == 0);
    CHECK(strcmp(TSRECORDER_VERSION_STRING, PACKAGE_VERSION) == 0);

    if (argc >= 2 && strcmp(argv[1], "no-sdk") == 0) {
        TsrContext *context = NULL;
        CHECK(setBatchLatency(-1) == 0);
        CHECK(initRecorders() == 0);
        shutdownRecorders();
        /* The device interface links from the package too: no SDK, no context. */
        CHECK(tsrCreateContext(NULL, NULL, &context) == (int32_t)0x80040154u && context == NULL);
        CHECK(tsrDestroyContext(context) == TSRECORDER_E_INVALID_HANDLE);
    } else if (argc >= 3 && strcmp(argv[1], "device") == 0) {
#ifdef _WIN32
        if (recordFromDevice(argv[2]) != 0) ++failures;
#else
        fprintf(stderr, "FAIL the simulated encoder is reached only through COM on Windows\n");
        ++failures;
#endif
    } else {
        fprintf(stderr, "usage: consumer no-sdk | device DIGEST\n");
        return 2;
    }
    if (failures == 0) printf("consumer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
