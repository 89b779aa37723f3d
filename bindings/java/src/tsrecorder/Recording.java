package tsrecorder;

import java.util.Iterator;
import java.util.NoSuchElementException;
import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.function.IntConsumer;

/**
 * One recording, for try-with-resources: finds the device, applies the
 * settings, captures, and hands the batches over through a bounded
 * {@link BlockingQueue}. The device cannot be paused, so a batch that finds
 * the queue full is dropped and counted ({@link #droppedBatches()}).
 *
 * <pre>
 * try (Recording rec = Recording.start(new Recording.Options().capacity(64))) {
 *     for (byte[] batch : rec) {          // ends after rec.stop() once drained
 *         out.write(batch);
 *         if (System.nanoTime() &gt; end) rec.stop();
 *     }
 * }
 * </pre>
 *
 * Closing stops a capture still running, then shuts the recorder down. The
 * library is process-wide: one Recording at a time.
 */
public final class Recording implements AutoCloseable, Iterable<byte[]> {
    /** What {@link #start(Options)} takes. */
    public static final class Options {
        int capacity = 64;
        long deviceTimeoutMillis = 10_000;
        EncodingSetting settings;
        Consumer<String> onRemoved;
        IntConsumer onMode;
        Consumer<byte[]> onDrop;
        Integer batchLatencyMillis;
        TsRecorder.ConsoleLineListener onConsoleLine;

        /** The library's console lines while it runs, instead of standard output. */
        public Options onConsoleLine(TsRecorder.ConsoleLineListener listener) {
            onConsoleLine = listener;
            return this;
        }

        /** setBatchLatency() for this recording (0: full batches); set back to 0 when it ends. */
        public Options batchLatency(int milliseconds) {
            if (milliseconds < 0) {
                throw new IllegalArgumentException("tsrecorder: batchLatency is 0 (full batches) or a number of "
                                                   + "milliseconds, not " + milliseconds);
            }
            batchLatencyMillis = milliseconds;
            return this;
        }

        /** Batches the queue holds (default 64; a batch is at most 128 KiB). */
        public Options capacity(int batches) {
            if (batches <= 0) throw new IllegalArgumentException("tsrecorder: capacity must be positive, not " + batches);
            capacity = batches;
            return this;
        }

        /** How long start() waits for the device (default 10 s). */
        public Options deviceTimeout(long amount, TimeUnit unit) {
            if (amount <= 0) throw new IllegalArgumentException("tsrecorder: deviceTimeout must be positive");
            deviceTimeoutMillis = unit.toMillis(amount);
            return this;
        }

        /** Settings to apply before the capture starts, checked here already. */
        public Options settings(EncodingSetting setting) {
            setting.check();
            settings = setting;
            return this;
        }

        /** A device was removed (on an SDK thread). */
        public Options onRemoved(Consumer<String> callback) {
            onRemoved = callback;
            return this;
        }

        /** A device changed mode (on an SDK thread). */
        public Options onMode(IntConsumer callback) {
            onMode = callback;
            return this;
        }

        /** A batch was dropped because the queue was full (on the SDK's delivery thread). */
        public Options onDrop(Consumer<byte[]> callback) {
            onDrop = callback;
            return this;
        }
    }

    private static final AtomicReference<Recording> ACTIVE = new AtomicReference<>();

    private final Options options;
    private final BlockingQueue<byte[]> queue;
    private final Object stopping = new Object();
    private volatile String device;
    private volatile boolean capturing;
    private volatile boolean finished;
    private long receivedBatches, receivedBytes, droppedBatches, droppedBytes;
    private Integer result;

    private Recording(Options options) {
        this.options = options;
        this.queue = new ArrayBlockingQueue<>(options.capacity);
    }

    /** A Recording with the default options. */
    public static Recording start() throws InterruptedException {
        return start(new Options());
    }

    /**
     * Finds the device, applies the settings and starts the capture. Throws
     * IllegalStateException with what went wrong, after shutting the
     * recorder down again.
     */
    public static Recording start(Options options) throws InterruptedException {
        Recording recording = new Recording(options);
        if (!ACTIVE.compareAndSet(null, recording)) {
            throw new IllegalStateException("tsrecorder: another Recording is running; the library records one "
                                            + "device per process: close it first");
        }
        boolean started = false;
        try {
            if (options.onConsoleLine != null) TsRecorder.setConsoleLineListener(options.onConsoleLine);
            CountDownLatch found = new CountDownLatch(1);
            TsRecorder.setDeviceDiscoverCallback(name -> { recording.device = name; found.countDown(); });
            TsRecorder.setDeviceRemovedCallback(options.onRemoved);
            TsRecorder.setModeChangeCallback(options.onMode);
            TsRecorder.setMPEG2TSPacketCallback(recording::arrive);
            if (!TsRecorder.initRecorders()) {
                throw new IllegalStateException("tsrecorder: initRecorders() failed (the library printed why): is "
                                                + "the encoder SDK installed?");
            }
            if (!found.await(options.deviceTimeoutMillis, TimeUnit.MILLISECONDS)) {
                throw new IllegalStateException("tsrecorder: no encoder was attached within "
                                                + options.deviceTimeoutMillis + " ms; check that it is plugged in "
                                                + "and powered, or raise deviceTimeout");
            }
            if (options.settings != null && !TsRecorder.setEncodingSetting(options.settings)) {
                throw new IllegalStateException("tsrecorder: the device refused the settings (the library printed "
                                                + "which value)");
            }
            if (options.batchLatencyMillis != null) TsRecorder.setBatchLatency(options.batchLatencyMillis);
            int hr = TsRecorder.startCapture();
            if (hr < 0) throw new IllegalStateException(String.format("tsrecorder: startCapture() failed with HRESULT 0x%08X", hr));
            recording.capturing = true;
            started = true;
            return recording;
        } finally {
            if (!started) recording.stop();
        }
    }

    // The SDK's delivery thread, or the thread stopping the capture; calls never overlap.
    private void arrive(byte[] batch) {
        boolean taken;
        synchronized (this) {
            if (finished) return;
            ++receivedBatches;
            receivedBytes += batch.length;
            taken = queue.offer(batch);
            if (!taken) {
                ++droppedBatches;
                droppedBytes += batch.length;
            }
        }
        if (!taken && options.onDrop != null) options.onDrop.accept(batch);
    }

    /** The bounded queue of batches, for drainTo() and the like; {@link #next} also knows when it ends. */
    public BlockingQueue<byte[]> batches() {
        return queue;
    }

    /**
     * The next batch, waiting for it; null once the recording has stopped and
     * every batch was taken.
     */
    public byte[] next() throws InterruptedException {
        for (;;) {
            boolean ended = finished;
            byte[] batch = queue.poll(100, TimeUnit.MILLISECONDS);
            if (batch != null) return batch;
            if (ended) return queue.poll();
        }
    }

    /** Blocking iteration over {@link #next}; it ends after stop() once the queue is drained. */
    @Override
    public Iterator<byte[]> iterator() {
        return new Iterator<byte[]>() {
            private byte[] ahead;

            @Override
            public boolean hasNext() {
                if (ahead == null) {
                    try {
                        ahead = Recording.this.next();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        return false;
                    }
                }
                return ahead != null;
            }

            @Override
            public byte[] next() {
                if (!hasNext()) throw new NoSuchElementException();
                byte[] batch = ahead;
                ahead = null;
                return batch;
            }
        };
    }

    /** The device's name. */
    public String device() {
        return device;
    }

    public synchronized long receivedBatches() {
        return receivedBatches;
    }

    public synchronized long receivedBytes() {
        return receivedBytes;
    }

    /** Batches dropped because the queue was full. */
    public synchronized long droppedBatches() {
        return droppedBatches;
    }

    public synchronized long droppedBytes() {
        return droppedBytes;
    }

    /** True once stopped and every batch was taken. */
    public boolean isEnded() {
        return finished && queue.isEmpty();
    }

    /**
     * Stops the capture (its final batches join the queue while there is
     * room) and shuts the recorder down; iteration ends once the queue is
     * drained. Returns stopCapture()'s HRESULT (0 when it was not capturing);
     * calling it again returns the same.
     */
    public int stop() {
        // Not this object's monitor: the delivery thread takes that in
        // arrive(), and stopCapture() waits for the delivery thread.
        synchronized (stopping) {
            if (result != null) return result;
            int hr = 0;
            try {
                if (capturing) hr = TsRecorder.stopCapture();
                TsRecorder.shutdownRecorders();
            } finally {
                capturing = false;
                if (options.batchLatencyMillis != null) TsRecorder.setBatchLatency(0);
                if (options.onConsoleLine != null) TsRecorder.setConsoleLineListener(null);
                TsRecorder.setMPEG2TSPacketCallback(null);
                TsRecorder.setDeviceDiscoverCallback(null);
                TsRecorder.setDeviceRemovedCallback(null);
                TsRecorder.setModeChangeCallback(null);
                finished = true;
                result = hr;
                ACTIVE.compareAndSet(this, null);
            }
            return hr;
        }
    }

    /** Stops a capture still running, then shuts down (as {@link #stop}). */
    @Override
    public void close() {
        stop();
    }
}
