/* record_two_devices: two encoders recorded at once, each into its own file,
 * through the device interface (the tsr... functions).
 *
 *     record_two_devices first.ts second.ts [SECONDS]     (default 10 seconds)
 *
 * The first two devices the SDK reports are recorded, in the order they
 * arrived; twins (two units of one name) are told apart by their ordinal.
 * Each device's batches go to its own callback user pointer, so one packet
 * callback serves both. A device that leaves ends only its own recording.
 *
 * Build it as record_to_file.c (CMake: find_package(tsrecorder), link
 * tsrecorder::tsrecorder) and put tsrecorder.dll beside the program. */
#include <tsrecorder.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* One device's recording: what its packet callback writes to. */
struct Recording {
    const char *path;
    FILE *out;
    TsrDeviceId id;
    TsrDevice *device;
    /* Touched only by onBatch; a handle's batches never overlap, and
     * tsrStopCapture() returns after the last one. */
    unsigned long long written;
    int writeFailed;
};

static HANDLE changed; /* set at each event: main() looks at the list again */
static struct Recording recordings[2];

/* Runs on an SDK thread: wake main() and return. */
static void onEvent(const TsrEvent *event, void *user) {
    (void)user;
    if (event->kind == TSR_EVENT_REMOVED) printf("Device %d (%s) left\n", (int)event->device, event->name);
    SetEvent(changed);
}

/* Runs on that device's delivery thread (the last batch on the thread
 * calling tsrStopCapture): `user` is its recording. */
static void onBatch(const unsigned char *data, int32_t size, void *user) {
    struct Recording *recording = (struct Recording *)user;
    if (fwrite(data, 1, (size_t)size, recording->out) != (size_t)size) recording->writeFailed = 1;
    recording->written += (unsigned long long)size;
}

/* Waits up to 10 s until two devices are listed; their ids in `ids`. */
static int waitForTwo(TsrContext *context, TsrDeviceId ids[2]) {
    DWORD started = GetTickCount();
    for (;;) {
        TsrDeviceId listed[16];
        int32_t count = 0;
        if (tsrListDevices(context, listed, 16, &count) >= 0 && count >= 2) {
            ids[0] = listed[0];
            ids[1] = listed[1];
            return 1;
        }
        if (GetTickCount() - started > 10000) return 0;
        WaitForSingleObject(changed, 500);
    }
}

int main(int argc, char **argv) {
    TsrContext *context = NULL;
    TsrDeviceId ids[2];
    int seconds = 10, i, failed = 0;
    int32_t hr;

    if (argc < 3 || argc > 4 || (argc == 4 && (seconds = atoi(argv[3])) <= 0)) {
        fprintf(stderr, "usage: record_two_devices FIRST.ts SECOND.ts [SECONDS]\n");
        return 2;
    }
    changed = CreateEventW(NULL, FALSE, FALSE, NULL);
    hr = tsrCreateContext(onEvent, NULL, &context);
    if (hr < 0) {
        fprintf(stderr, "Cannot start the encoder's SDK (0x%08lX): is its driver installed?\n", (unsigned long)hr);
        return 1;
    }
    if (!waitForTwo(context, ids)) {
        fprintf(stderr, "Fewer than two streaming encoders appeared within 10 s.\n");
        tsrDestroyContext(context);
        return 1;
    }

    for (i = 0; i < 2; ++i) {
        struct Recording *recording = &recordings[i];
        TsrDeviceInfo info;
        info.size = sizeof info;
        recording->path = argv[1 + i];
        recording->id = ids[i];
        hr = tsrGetDeviceInfo(context, ids[i], &info);
        if (hr >= 0) hr = tsrOpenDevice(context, ids[i], &recording->device);
        if (hr < 0) {
            fprintf(stderr, "Cannot open device %d: 0x%08lX\n", (int)ids[i], (unsigned long)hr);
            tsrDestroyContext(context); /* closes what is open */
            return 1;
        }
        printf("Device %d: %s #%d of %d -> %s\n", (int)info.id, info.name, (int)info.nameOrdinal, (int)info.nameCount,
               recording->path);
        recording->out = fopen(recording->path, "wb");
        if (recording->out == NULL) {
            perror(recording->path);
            tsrDestroyContext(context);
            return 1;
        }
        setvbuf(recording->out, NULL, _IOFBF, 1 << 20);
        tsrSetPacketCallback(recording->device, onBatch, recording);
    }
    for (i = 0; i < 2; ++i) {
        hr = tsrStartCapture(recordings[i].device);
        if (hr < 0) {
            fprintf(stderr, "Device %d did not start: 0x%08lX\n", (int)recordings[i].id, (unsigned long)hr);
            failed = 1;
        }
    }
    if (!failed) {
        printf("Recording %d s\n", seconds);
        Sleep((DWORD)seconds * 1000);
    }
    for (i = 0; i < 2; ++i) {
        struct Recording *recording = &recordings[i];
        /* The last batch is in the file when this returns; a device that
         * left ended its capture itself and this says S_OK. */
        hr = tsrStopCapture(recording->device);
        if (hr < 0) {
            fprintf(stderr, "Device %d did not stop: 0x%08lX\n", (int)recording->id, (unsigned long)hr);
            failed = 1;
        }
        tsrCloseDevice(recording->device);
        if (fclose(recording->out) != 0 || recording->writeFailed) {
            fprintf(stderr, "Writing %s failed.\n", recording->path);
            failed = 1;
        }
        printf("Wrote %llu bytes to %s\n", recording->written, recording->path);
    }
    tsrDestroyContext(context);
    return failed;
}
