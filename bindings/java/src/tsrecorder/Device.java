package tsrecorder;

import com.sun.jna.CallbackThreadInitializer;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;

/**
 * An opened device, for try-with-resources: its settings, its report, its
 * batch latency, and {@link #record} for a capture into a queue of its own.
 * Several devices record at once. Closing stops a capture still running; a
 * device that left stays an object whose calls throw {@link TsrException}
 * with E_DEVICE_GONE.
 *
 * <pre>
 * List&lt;DeviceInfo&gt; list = Device.waitFor(2, 10, TimeUnit.SECONDS);
 * try (Device a = Device.open(list.get(0)); Recording rec = a.record(new Recording.Options())) {
 *     for (byte[] batch : rec) out.write(batch);   // ends after rec.stop(), or throws DeviceRemovedException
 * }
 * </pre>
 */
public final class Device implements AutoCloseable {
    /** Hears every arrival, removal and mode change (on an SDK thread). */
    @FunctionalInterface
    public interface Listener {
        /** kind: TsRecorder.EVENT_...; mode: TsRecorder.MODE_... */
        void onEvent(int kind, int id, String name, int mode);
    }

    // The module's one context, made on first use; its discovery runs until the process ends.
    private static Pointer context;
    private static TsRecorderLibrary.TsrEventCallback onEvent;  // held: the library keeps only the pointer
    private static final Map<Integer, Device> OPEN = new ConcurrentHashMap<>();
    private static final List<Listener> LISTENERS = new CopyOnWriteArrayList<>();

    private static synchronized Pointer context() {
        if (context == null) {
            TsRecorderLibrary lib = TsRecorder.library();
            onEvent = (event, user) -> TsRecorder.inCallback(() -> event(event));
            Memory out = new Memory(Native.POINTER_SIZE);
            TsrException.checked("tsrCreateContext()", lib.tsrCreateContext(onEvent, null, out));
            context = out.getPointer(0);
        }
        return context;
    }

    private static void event(TsRecorderLibrary.TsrEvent event) {
        String name = event.name == null ? "" : event.name.getString(0, StandardCharsets.UTF_8.name());
        Device device = OPEN.get(event.device);
        if (device != null) {
            Recording recording = device.recording;
            if (event.kind == TsRecorder.EVENT_REMOVED) {
                device.gone = true;
                if (recording != null) recording.deviceLeft();
            } else if (event.kind == TsRecorder.EVENT_MODE_CHANGED && recording != null) {
                recording.modeChanged(event.mode);
            }
        }
        for (Listener listener : LISTENERS) {
            try {
                listener.onEvent(event.kind, event.device, name, event.mode);
            } catch (RuntimeException e) {
                TsRecorder.reportCallbackException(e);
            }
        }
    }

    /** Adds a listener of every device's events, from the first use of the device interface on. */
    public static void addListener(Listener listener) {
        context();
        LISTENERS.add(java.util.Objects.requireNonNull(listener, "tsrecorder: addListener(null)"));
    }

    public static void removeListener(Listener listener) {
        LISTENERS.remove(listener);
    }

    private static TsRecorderLibrary.TsrDeviceInfo rawInfo(int id) {
        TsRecorderLibrary.TsrDeviceInfo raw = new TsRecorderLibrary.TsrDeviceInfo();
        raw.write();
        TsrException.checked("tsrGetDeviceInfo(" + id + ")", TsRecorder.library().tsrGetDeviceInfo(context(), id, raw.getPointer()));
        raw.read();
        return raw;
    }

    /** The devices listed now, in arrival order. */
    public static List<DeviceInfo> list() {
        TsRecorderLibrary lib = TsRecorder.library();
        Pointer ctx = context();
        for (;;) {
            Memory count = new Memory(4);
            TsrException.checked("tsrListDevices()", lib.tsrListDevices(ctx, null, 0, count));
            int capacity = Math.max(1, count.getInt(0));
            Memory ids = new Memory(4L * capacity);
            int hr = lib.tsrListDevices(ctx, ids, capacity, count);
            if (hr == TsRecorder.E_BUFFER_TOO_SMALL) continue;  // another arrived meanwhile
            TsrException.checked("tsrListDevices()", hr);
            List<DeviceInfo> found = new ArrayList<>();
            for (int i = 0; i < count.getInt(0); ++i) {
                try {
                    found.add(new DeviceInfo(rawInfo(ids.getInt(4L * i))));
                } catch (TsrException e) {
                    if (e.hresult() != TsRecorder.E_UNKNOWN_DEVICE) throw e;  // left since it was listed
                }
            }
            return found;
        }
    }

    /** The list once it holds {@code count} devices, or after the timeout what there is. */
    public static List<DeviceInfo> waitFor(int count, long timeout, TimeUnit unit) throws InterruptedException {
        if (count < 0 || timeout < 0) throw new IllegalArgumentException("tsrecorder: waitFor: count and timeout from 0");
        long deadline = System.nanoTime() + unit.toNanos(timeout);
        for (;;) {
            List<DeviceInfo> found = list();
            if (found.size() >= count || System.nanoTime() >= deadline) return found;
            Thread.sleep(20);
        }
    }

    /** Opens a listed device: TsrException with E_BUSY when it is open already, E_UNKNOWN_DEVICE when it left. */
    public static Device open(DeviceInfo device) {
        return open(java.util.Objects.requireNonNull(device, "tsrecorder: Device.open(null)").id);
    }

    public static Device open(int id) {
        DeviceInfo info = new DeviceInfo(rawInfo(id));
        Memory out = new Memory(Native.POINTER_SIZE);
        TsrException.checked("tsrOpenDevice(" + id + ")", TsRecorder.library().tsrOpenDevice(context(), id, out));
        Device device = new Device(info, out.getPointer(0));
        OPEN.put(id, device);
        return device;
    }

    private final DeviceInfo info;
    private Pointer handle;
    private TsRecorderLibrary.TsrPacketCallback onPacket;  // held until the handle is closed
    private volatile Recording recording;
    private volatile boolean gone;

    private Device(DeviceInfo info, Pointer handle) {
        this.info = info;
        this.handle = handle;
    }

    public int id() {
        return info.id;
    }

    public String name() {
        return info.name;
    }

    /** "NAME", or "NAME#N" among twins. */
    public String label() {
        return info.label();
    }

    /** True once the device left. */
    public boolean isGone() {
        return gone;
    }

    private synchronized Pointer live(String call) {
        if (handle == null) throw new TsrException(call, TsRecorder.E_INVALID_HANDLE);
        return handle;
    }

    public EncodingSetting getEncodingSetting() {
        EncodingSetting setting = new EncodingSetting();
        TsrException.checked("tsrGetEncodingSetting()", TsRecorder.library().tsrGetEncodingSetting(live("tsrGetEncodingSetting()"), setting));
        return setting;
    }

    /** Applies every value or none: TsrException with the device's HRESULT for a refused one. */
    public void setEncodingSetting(EncodingSetting setting) {
        java.util.Objects.requireNonNull(setting, "tsrecorder: setEncodingSetting(null)").check();
        TsrException.checked("tsrSetEncodingSetting()", TsRecorder.library().tsrSetEncodingSetting(live("tsrSetEncodingSetting()"), setting));
    }

    public void setBatchLatency(int milliseconds) {
        if (milliseconds < 0) throw new IllegalArgumentException("tsrecorder: the batch latency is 0 or more ms, not " + milliseconds);
        TsrException.checked("tsrSetBatchLatency()", TsRecorder.library().tsrSetBatchLatency(live("tsrSetBatchLatency()"), milliseconds));
    }

    /** The device report's lines. */
    public List<String> report() {
        List<String> lines = new ArrayList<>();
        TsRecorderLibrary.TsrLineCallback onLine = (line, user) -> lines.add(line.getString(0, StandardCharsets.UTF_8.name()));
        TsrException.checked("tsrPrintInfo()", TsRecorder.library().tsrPrintInfo(live("tsrPrintInfo()"), onLine, null));
        return lines;
    }

    /** A Recording of this device, capturing into a queue of its own. One at a time per device. */
    public Recording record(Recording.Options options) {
        return Recording.startOn(this, options);
    }

    public Recording record() {
        return record(new Recording.Options());
    }

    synchronized void attach(Recording next) {
        Recording current = recording;
        if (current != null && !current.isStopped()) {
            throw new IllegalStateException("tsrecorder: " + label() + " records already; stop that Recording first");
        }
        Pointer h = live("tsrSetPacketCallback()");
        recording = next;
        if (onPacket == null) {
            // One callback for the handle's life, set before any capture.
            onPacket = (data, size, user) -> TsRecorder.inCallback(() -> {
                Recording r = recording;
                if (r != null) r.deliver(size > 0 ? data.getByteArray(0, size) : new byte[0]);
            });
            Native.setCallbackThreadInitializer(onPacket, new CallbackThreadInitializer(true, false, "tsrecorder-sdk"));
            TsrException.checked("tsrSetPacketCallback()", TsRecorder.library().tsrSetPacketCallback(h, onPacket, null));
        }
    }

    void startCapture() {
        TsrException.checked("tsrStartCapture()", TsRecorder.library().tsrStartCapture(live("tsrStartCapture()")));
    }

    int stopCapture(boolean resetLatency) {
        Pointer h;
        synchronized (this) {
            h = handle;
        }
        if (h == null) return 0;
        int hr = TsRecorder.library().tsrStopCapture(h);
        if (resetLatency) TsRecorder.library().tsrSetBatchLatency(h, 0);
        return hr;
    }

    /**
     * Stops a capture still running (its last batches join its queue) and closes the handle; calling it
     * again does nothing. From inside a callback it hands the close to a thread of its own.
     */
    @Override
    public void close() {
        if (TsRecorder.insideCallback()) {
            Thread closer = new Thread(this::close, "tsrecorder-close");
            closer.setDaemon(true);
            closer.start();
            return;
        }
        Recording r = recording;
        if (r != null) r.stop();
        Pointer h;
        synchronized (this) {
            h = handle;
            handle = null;
        }
        if (h == null) return;
        int hr = TsRecorder.library().tsrCloseDevice(h);
        OPEN.remove(info.id);
        synchronized (this) {
            onPacket = null;
        }
        TsrException.checked("tsrCloseDevice()", hr);
    }

    @Override
    public String toString() {
        return "Device(" + info.id + ", " + label() + ")";
    }
}
