package tsrecorder;

import java.util.Iterator;
import java.util.NoSuchElementException;
import java.util.Objects;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.function.IntConsumer;

/**
 * One recording, for try-with-resources: finds the device, applies the
 * settings, captures, and hands the batches over through a
 * {@link BlockingQueue} bounded in bytes. The device cannot be paused, so a
 * batch that does not fit is dropped and counted ({@link #droppedBatches()}).
 *
 * <pre>
 * try (Recording rec = Recording.start(new Recording.Options().maxQueueBytes(8 &lt;&lt; 20))) {
 *     for (byte[] batch : rec) {          // ends after rec.stop() once drained
 *         out.write(batch);
 *         if (System.nanoTime() &gt; end) rec.stop();
 *     }
 * }
 * </pre>
 *
 * Closing stops a capture still running, then shuts the recorder down; stop()
 * works from any thread, and from inside the callbacks. When the device is
 * removed the recording ends by itself and iteration throws
 * {@link DeviceRemovedException} once drained. The library is process-wide:
 * one Recording at a time (one started while the previous one closes waits for
 * it), and while it runs the flat calls that would take its capture away throw
 * IllegalStateException.
 */
public final class Recording implements AutoCloseable, Iterable<byte[]> {
    /** What {@link #start(Options)} takes. */
    public static final class Options {
        long maxQueueBytes = 8L << 20;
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

        /** Bytes the queue holds at most (default 8 MiB); a batch larger than that still passes an empty queue. */
        public Options maxQueueBytes(long bytes) {
            if (bytes <= 0) throw new IllegalArgumentException("tsrecorder: maxQueueBytes must be positive, not " + bytes);
            maxQueueBytes = bytes;
            return this;
        }

        /**
         * The queue's bound as a number of the largest batches (128 KiB each): maxQueueBytes(batches * 131072).
         * @deprecated the queue is bounded in bytes: use {@link #maxQueueBytes(long)}
         */
        @Deprecated
        public Options capacity(int batches) {
            if (batches <= 0) throw new IllegalArgumentException("tsrecorder: capacity must be positive, not " + batches);
            return maxQueueBytes(batches * 131072L);
        }

        /** How long start() waits for the device (default 10 s; at least 1 ms). */
        public Options deviceTimeout(long amount, TimeUnit unit) {
            Objects.requireNonNull(unit, "tsrecorder: deviceTimeout needs a TimeUnit");
            long millis = unit.toMillis(amount);
            if (amount <= 0 || millis < 1) {
                throw new IllegalArgumentException("tsrecorder: deviceTimeout must be 1 ms or more, not " + amount + " "
                                                   + unit);
            }
            deviceTimeoutMillis = millis;
            return this;
        }

        /** Settings to apply before the capture starts, checked here already. */
        public Options settings(EncodingSetting setting) {
            Objects.requireNonNull(setting, "tsrecorder: settings(null): pass an EncodingSetting, or leave settings out");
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

    /** What {@link #stop} returns from inside a callback, where it hands the stop to a thread of its own: E_PENDING. */
    public static final int STOP_PENDING = 0x8000000A;

    /** A queue that counts the bytes it holds, whichever way they are taken from it. */
    private static final class ByteQueue extends LinkedBlockingQueue<byte[]> {
        private static final long serialVersionUID = 1L;
        private final AtomicLong bytes = new AtomicLong();

        long bytes() {
            return bytes.get();
        }

        private byte[] taken(byte[] batch) {
            if (batch != null) bytes.addAndGet(-batch.length);
            return batch;
        }

        boolean offerCounted(byte[] batch) {
            bytes.addAndGet(batch.length);
            return super.offer(batch);
        }

        @Override
        public byte[] poll() {
            return taken(super.poll());
        }

        @Override
        public byte[] poll(long timeout, TimeUnit unit) throws InterruptedException {
            return taken(super.poll(timeout, unit));
        }

        @Override
        public byte[] take() throws InterruptedException {
            return taken(super.take());
        }

        @Override
        public boolean remove(Object batch) {
            boolean removed = super.remove(batch);
            if (removed) taken((byte[]) batch);
            return removed;
        }

        @Override
        public int drainTo(java.util.Collection<? super byte[]> into, int most) {
            java.util.List<byte[]> drained = new java.util.ArrayList<>();
            int n = super.drainTo(drained, most);
            for (byte[] batch : drained) taken(batch);
            into.addAll(drained);
            return n;
        }

        @Override
        public int drainTo(java.util.Collection<? super byte[]> into) {
            return drainTo(into, Integer.MAX_VALUE);
        }

        @Override
        public void clear() {
            drainTo(new java.util.ArrayList<>());
        }
    }

    private static final AtomicReference<Recording> ACTIVE = new AtomicReference<>();

    /** The Recording that owns the capture now, or null. */
    static Recording owner() {
        return ACTIVE.get();
    }

    private final Options options;
    private final Device source;  // the opened device it records, or null: the flat calls'
    private final ByteQueue queue = new ByteQueue();
    private final Object stopping = new Object();
    private final CountDownLatch done = new CountDownLatch(1);
    private volatile String device;
    private volatile boolean capturing;
    private volatile boolean closing;
    private volatile boolean finished;
    private volatile DeviceRemovedException error;
    private long receivedBatches, receivedBytes, droppedBatches, droppedBytes, maxQueuedBytes;
    private Integer result;

    private Recording(Options options) {
        this(options, null);
    }

    private Recording(Options options, Device source) {
        this.options = options;
        this.source = source;
        if (source != null) device = source.label();
    }

    // A capture of an opened device: no process-wide state, its own queue.
    static Recording startOn(Device source, Options options) {
        Objects.requireNonNull(options, "tsrecorder: record(null): pass Options, or call record()");
        Recording recording = new Recording(options, source);
        boolean started = false;
        try {
            source.attach(recording);
            if (options.settings != null) source.setEncodingSetting(options.settings);
            if (options.batchLatencyMillis != null) source.setBatchLatency(options.batchLatencyMillis);
            recording.capturing = true;
            source.startCapture();
            started = true;
            return recording;
        } finally {
            if (!started) recording.stop();
        }
    }

    // The opened device left (on an SDK thread): the recording ends naming it.
    void deviceLeft() {
        if (capturing && error == null) {
            error = new DeviceRemovedException(device);
            stop();
        }
    }

    void modeChanged(int mode) {
        if (options.onMode == null) return;
        try {
            options.onMode.accept(mode);
        } catch (RuntimeException e) {
            report(e);
        }
    }

    // The opened device's batch (its delivery thread, or the thread stopping it).
    void deliver(byte[] batch) {
        arrive(batch);
    }

    /** A Recording with the default options. */
    public static Recording start() throws InterruptedException {
        return start(new Options());
    }

    /**
     * Finds the device, applies the settings and starts the capture. Throws
     * IllegalStateException with what went wrong, after shutting the
     * recorder down again. Waits for a Recording that is still closing.
     */
    public static Recording start(Options options) throws InterruptedException {
        Objects.requireNonNull(options, "tsrecorder: Recording.start(null): pass Options, or call start()");
        Recording recording = new Recording(options);
        for (;;) {
            Recording previous = ACTIVE.get();
            if (previous == null) {
                if (ACTIVE.compareAndSet(null, recording)) break;
                continue;
            }
            if (!previous.closing) {
                throw new IllegalStateException("tsrecorder: another Recording is running; the library records one "
                                                + "device per process: close it first");
            }
            previous.done.await();
        }
        boolean started = false;
        boolean outer = TsRecorder.asRecording(true);
        try {
            if (options.onConsoleLine != null) TsRecorder.setConsoleLineListener(reported(options.onConsoleLine));
            CountDownLatch found = new CountDownLatch(1);
            TsRecorder.setDeviceDiscoverCallback(name -> { recording.device = name; found.countDown(); });
            TsRecorder.setDeviceRemovedCallback(recording::removed);
            TsRecorder.setModeChangeCallback(options.onMode == null ? null : mode -> {
                try {
                    options.onMode.accept(mode);
                } catch (RuntimeException e) {
                    report(e);
                }
            });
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
            TsRecorder.asRecording(outer);
        }
    }

    // What an application callback throws goes to the thread's uncaught-exception
    // handler (by default printed), never into the SDK; the recording goes on.
    private static void report(RuntimeException e) {
        TsRecorder.reportCallbackException(e);
    }

    private static TsRecorder.ConsoleLineListener reported(TsRecorder.ConsoleLineListener listener) {
        return line -> {
            try {
                listener.onLine(line);
            } catch (RuntimeException e) {
                report(e);
            }
        };
    }

    // An SDK thread. The flat interface names devices only: the attached
    // device is the first of that name (twins cannot be told apart here).
    private void removed(String name) {
        if (options.onRemoved != null) {
            try {
                options.onRemoved.accept(name);
            } catch (RuntimeException e) {
                report(e);
            }
        }
        if (capturing && error == null && name.equals(device)) {
            error = new DeviceRemovedException(name);
            stop();
        }
    }

    // The SDK's delivery thread, or the thread stopping the capture; calls never overlap.
    private void arrive(byte[] batch) {
        boolean taken;
        synchronized (this) {
            if (finished) return;
            ++receivedBatches;
            receivedBytes += batch.length;
            // A batch larger than the whole bound still passes an empty queue.
            taken = queue.isEmpty() || queue.bytes() + batch.length <= options.maxQueueBytes;
            if (taken) {
                queue.offerCounted(batch);
                maxQueuedBytes = Math.max(maxQueuedBytes, queue.bytes());
            } else {
                ++droppedBatches;
                droppedBytes += batch.length;
            }
        }
        if (!taken && options.onDrop != null) {
            try {
                options.onDrop.accept(batch);
            } catch (RuntimeException e) {
                report(e);
            }
        }
    }

    /** The bounded queue of batches, for drainTo() and the like; {@link #next} also knows when it ends. */
    public BlockingQueue<byte[]> batches() {
        return queue;
    }

    /**
     * The next batch, waiting for it; null once the recording has stopped and
     * every batch was taken. Throws {@link DeviceRemovedException}, once every
     * batch was taken, when the device left.
     */
    public byte[] next() throws InterruptedException {
        for (;;) {
            boolean ended = finished;
            byte[] batch = queue.poll(100, TimeUnit.MILLISECONDS);
            if (batch != null) return batch;
            if (ended) {
                batch = queue.poll();
                if (batch == null && error != null) throw error;
                return batch;
            }
        }
    }

    /**
     * The recording as one InputStream of its bytes, for code that takes a stream (a copy to a file, a
     * decoder): read() waits for the next batch, returns -1 once the recording stopped and every batch was
     * read, and throws an IOException (its cause the {@link DeviceRemovedException}) when the device left.
     * Closing the stream stops the recording. Read it or the iterator, not both.
     */
    public java.io.InputStream inputStream() {
        return new java.io.InputStream() {
            private byte[] batch = new byte[0];
            private int at;

            private boolean fill() throws java.io.IOException {
                while (at >= batch.length) {
                    byte[] next;
                    try {
                        next = Recording.this.next();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        throw new java.io.InterruptedIOException("tsrecorder: interrupted while waiting for a batch");
                    } catch (DeviceRemovedException e) {
                        throw new java.io.IOException(e.getMessage(), e);
                    }
                    if (next == null) return false;
                    batch = next;
                    at = 0;
                }
                return true;
            }

            @Override
            public int read() throws java.io.IOException {
                return fill() ? batch[at++] & 0xff : -1;
            }

            @Override
            public int read(byte[] into, int offset, int length) throws java.io.IOException {
                if (offset < 0 || length < 0 || length > into.length - offset) throw new IndexOutOfBoundsException();
                if (length == 0) return 0;
                if (!fill()) return -1;
                int n = Math.min(length, batch.length - at);
                System.arraycopy(batch, at, into, offset, n);
                at += n;
                return n;
            }

            @Override
            public int available() {
                return batch.length - at;
            }

            @Override
            public void close() {
                stop();
            }
        };
    }

    /** The DeviceRemovedException that ended the recording, or null. */
    public DeviceRemovedException error() {
        return error;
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

    /** The most bytes that waited in the queue. */
    public synchronized long maxQueuedBytes() {
        return maxQueuedBytes;
    }

    boolean isStopped() {
        return finished;
    }

    /** True once stopped and every batch was taken. */
    public boolean isEnded() {
        return finished && queue.isEmpty();
    }

    /**
     * Stops the capture (its final batches join the queue while there is
     * room) and shuts the recorder down; iteration ends once the queue is
     * drained. Returns stopCapture()'s HRESULT (0 when it was not capturing);
     * calling it again returns the same. Any thread: from inside a callback it
     * hands the stop to a thread of its own and returns {@link #STOP_PENDING}
     * at once.
     */
    public int stop() {
        closing = true;
        if (TsRecorder.insideCallback()) {
            if (!finished) {
                Thread stopper = new Thread(this::stopHere, "tsrecorder-stop");
                stopper.setDaemon(true);
                stopper.start();
            }
            return STOP_PENDING;
        }
        return stopHere();
    }

    private int stopHere() {
        // Not this object's monitor: the delivery thread takes that in
        // arrive(), and stopCapture() waits for the delivery thread.
        synchronized (stopping) {
            if (result != null) return result;
            if (source != null) return stopSource();
            int hr = 0;
            boolean outer = TsRecorder.asRecording(true);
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
                TsRecorder.asRecording(outer);
                finished = true;
                result = hr;
                ACTIVE.compareAndSet(this, null);
                done.countDown();
            }
            return hr;
        }
    }

    private int stopSource() {
        int hr = 0;
        try {
            if (capturing) hr = source.stopCapture(options.batchLatencyMillis != null);
        } finally {
            capturing = false;
            finished = true;
            result = hr;
            done.countDown();
        }
        return hr;
    }

    /** Stops a capture still running, then shuts down (as {@link #stop}). */
    @Override
    public void close() {
        stop();
    }
}
