/* record_to_file: the smallest complete tsrecorder host, in C.
 *
 * Records from the first streaming encoder the SDK reports into a
 * transport-stream file:
 *
 *     record_to_file capture.ts [SECONDS]     (default 10 seconds)
 *
 * Build it against the import library (CMake: find_package(tsrecorder) and
 * link tsrecorder::tsrecorder) and put tsrecorder.dll beside the program. */
#include <tsrecorder.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static HANDLE deviceFound; /* set once a device is attached */
static FILE *out;
/* Touched only by onBatch. Batches never overlap, and stopCapture() returns
 * only after the last one, so main() can read these afterwards. */
static unsigned long long written;
static int writeFailed;

/* Runs on an SDK thread: note the device and return. */
static void onDevice(const char *name) {
    printf("Device: %s\n", name);
    SetEvent(deviceFound);
}

/* Runs on the SDK's delivery thread (the last batch on the thread calling
 * stopCapture). A write into stdio's buffer is quick; a host that must never
 * hold up the device copies the batch to a queue for a writer thread. */
static void onBatch(const unsigned char *data, int32_t size) {
    if (fwrite(data, 1, (size_t)size, out) != (size_t)size) writeFailed = 1;
    written += (unsigned long long)size;
}

int main(int argc, char **argv) {
    const char *path;
    int seconds = 10;
    int32_t hr;

    if (argc < 2 || argc > 3 || (argc == 3 && (seconds = atoi(argv[2])) <= 0)) {
        fprintf(stderr, "usage: record_to_file FILE.ts [SECONDS]\n");
        return 2;
    }
    path = argv[1];
    deviceFound = CreateEventW(NULL, TRUE, FALSE, NULL);

    /* Callbacks first, so that the device's arrival is not missed. */
    setDeviceDiscoverCallback(onDevice);
    setMPEG2TSPacketCallback(onBatch);
    if (!initRecorders()) {
        fprintf(stderr, "Cannot start the encoder's SDK: is its driver installed?\n");
        return 1;
    }
    if (WaitForSingleObject(deviceFound, 10000) != WAIT_OBJECT_0) {
        fprintf(stderr, "No streaming encoder appeared within 10 s.\n");
        shutdownRecorders();
        return 1;
    }
    printInfo();

    /* Opened once there is something to record, so a failed start leaves no
     * empty file. No batch comes before startCapture(). */
    out = fopen(path, "wb");
    if (out == NULL) {
        perror(path);
        shutdownRecorders();
        return 1;
    }
    setvbuf(out, NULL, _IOFBF, 1 << 20);

    hr = startCapture();
    if (hr < 0) {
        fprintf(stderr, "startCapture failed: 0x%08lX\n", (unsigned long)hr);
        shutdownRecorders();
        fclose(out);
        remove(path);
        return 1;
    }
    printf("Recording %d s to %s\n", seconds, path);
    Sleep((DWORD)seconds * 1000);
    hr = stopCapture(); /* the last batch is in the file when this returns */
    if (hr < 0) fprintf(stderr, "stopCapture failed: 0x%08lX\n", (unsigned long)hr);
    shutdownRecorders();

    if (fclose(out) != 0 || writeFailed) {
        fprintf(stderr, "Writing %s failed.\n", path);
        return 1;
    }
    printf("Wrote %llu bytes to %s\n", written, path);
    return hr < 0 ? 1 : 0;
}
