package tsrecorder;

import com.sun.jna.CallbackThreadInitializer;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import java.nio.charset.Charset;
import java.util.function.Consumer;
import java.util.function.IntConsumer;

/**
 * tsrecorder.dll for Java, through JNA. The library is process-wide, and so
 * is this class. Calling order: the set...Callback methods, initRecorders(),
 * wait for the device callback, optionally the settings and printInfo(),
 * startCapture(), stopCapture(), shutdownRecorders().
 *
 * <p>The DLL is loaded on first use, from where {@link #findLibrary} finds
 * it: the system property {@code tsrecorder.library}, TSRECORDER_DLL, beside
 * the jar, the release zip's bin/, or JNA's search.
 *
 * <p>Callbacks run on the SDK's threads (the final batch on the thread calling
 * stopCapture(), shutdownRecorders() or initRecorders()): keep them short, and
 * never call this class from inside one. Those three wait for the packet
 * callback, so called from it they never return. An exception a
 * callback throws goes to the thread's uncaught-exception handler (at most
 * one a second, the others counted) and no further.
 */
public final class TsRecorder {
    /** Frame-rate codes of {@link EncodingSetting#framerateCode}: 'e24p' ... 'e60p'. */
    public static final int FRAMERATE_24P = 0x65323470;
    public static final int FRAMERATE_25P = 0x65323570;
    public static final int FRAMERATE_30P = 0x65333070;
    public static final int FRAMERATE_50P = 0x65353070;
    public static final int FRAMERATE_60P = 0x65363070;

    /** What the mode-change callback receives. */
    public static final int MODE_IDLE = 0;
    public static final int MODE_ENCODING = 1;
    public static final int MODE_STOPPING = 2;
    public static final int MODE_OTHER = 3;

    /** The device interface until the SDK reports a mode. */
    public static final int MODE_UNKNOWN = -1;

    /** startCapture() and stopCapture() without an attached device. */
    public static final int E_DEVICE_NOT_CONNECTED = 0x8007048F;
    /** The device interface's HRESULTs: the device left (as E_DEVICE_NOT_CONNECTED). */
    public static final int E_DEVICE_GONE = 0x8007048F;
    /** Open through another handle, or attached by the flat calls. */
    public static final int E_BUSY = 0x800700AA;
    /** No device has this id. */
    public static final int E_UNKNOWN_DEVICE = 0x80070490;
    /** A closed or made-up handle. */
    public static final int E_INVALID_HANDLE = 0x80070006;
    /** The caller's buffer is too small. */
    public static final int E_BUFFER_TOO_SMALL = 0x8007007A;
    /** A call that would wait, made from inside a callback. */
    public static final int E_IN_CALLBACK = 0x8007046B;

    /** TsrEvent.kind. */
    public static final int EVENT_ARRIVED = 1;
    public static final int EVENT_REMOVED = 2;
    public static final int EVENT_MODE_CHANGED = 3;

    /** TsrDeviceInfo.flags. */
    public static final int DEVICE_OPEN = 0x1;
    public static final int DEVICE_GONE = 0x2;
    public static final int DEVICE_ATTACHED = 0x4;

    /** Bytes of TsrDeviceInfo.name, the terminating NUL included. */
    public static final int DEVICE_NAME_SIZE = 256;

    private TsRecorder() {}

    private static TsRecorderLibrary lib;

    /**
     * Where the DLL is loaded from: the system property {@code tsrecorder.library}; else the file the
     * environment variable TSRECORDER_DLL names; else tsrecorder.dll beside this module's jar (or classes
     * folder); else the release zip's bin/tsrecorder.dll (the jar in bindings/java/); else "tsrecorder"
     * through JNA's search (jna.library.path, then the system's).
     */
    public static String findLibrary() {
        String named = System.getProperty("tsrecorder.library");
        if (named != null) return named;
        named = System.getenv("TSRECORDER_DLL");
        if (named != null && !named.isEmpty()) {
            if (!new java.io.File(named).isFile()) {
                throw new UnsatisfiedLinkError("tsrecorder: TSRECORDER_DLL names " + named + ", which is not a file; "
                                               + "point it at tsrecorder.dll or unset it");
            }
            return named;
        }
        try {
            java.io.File here = new java.io.File(TsRecorder.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            java.io.File folder = here.isFile() ? here.getParentFile() : here;
            for (java.io.File candidate : new java.io.File[] {new java.io.File(folder, "tsrecorder.dll"),
                                                             new java.io.File(folder, "../../bin/tsrecorder.dll")}) {
                if (candidate.isFile()) return candidate.toPath().toAbsolutePath().normalize().toString();
            }
        } catch (java.net.URISyntaxException | SecurityException | NullPointerException e) {
            // no location of its own to look beside: the search below
        }
        return "tsrecorder";
    }

    /** The raw exports, loading the DLL on first use (see {@link #findLibrary}). */
    public static synchronized TsRecorderLibrary library() {
        if (lib == null) {
            String name = findLibrary();
            try {
                lib = Native.load(name, TsRecorderLibrary.class);
            } catch (UnsatisfiedLinkError error) {
                UnsatisfiedLinkError clear = new UnsatisfiedLinkError(
                    "tsrecorder: cannot load " + name + " (" + error.getMessage() + "); name it in full with "
                    + "-Dtsrecorder.library=C:\\...\\tsrecorder.dll or TSRECORDER_DLL, or put it beside the jar or on "
                    + "-Djna.library.path");
                clear.initCause(error);
                throw clear;
            }
        }
        return lib;
    }

    // Device names come in the system ANSI code page, which is the JVM's
    // native encoding on Windows.
    private static final Charset ANSI = Charset.forName(
        System.getProperty("native.encoding", System.getProperty("sun.jnu.encoding", Charset.defaultCharset().name())));

    // One native callback per setter for the life of the process, held
    // strongly (JNA frees the native code of a collected callback object),
    // dispatching to whatever Java function is current when the library calls
    // it: a call under way may still run the replaced one, and replacing a
    // function never piles up callback objects.
    private static final Object GATE = new Object();
    private static volatile Consumer<String> discoverFunction;
    private static volatile Consumer<String> removedFunction;
    private static volatile IntConsumer modeFunction;
    private static volatile Consumer<byte[]> packetFunction;
    private static final TsRecorderLibrary.NameCallback discover = name -> inCallback(() -> {
        Consumer<String> f = discoverFunction;
        if (f != null) f.accept(text(name));
    });
    private static final TsRecorderLibrary.NameCallback removed = name -> inCallback(() -> {
        Consumer<String> f = removedFunction;
        if (f != null) f.accept(text(name));
    });
    private static final TsRecorderLibrary.ModeChangeCallback modeChange = mode -> inCallback(() -> {
        IntConsumer f = modeFunction;
        if (f != null) f.accept(mode);
    });
    private static final TsRecorderLibrary.TsPacketCallback packet = (data, size) -> inCallback(() -> {
        Consumer<byte[]> f = packetFunction;
        if (f != null) f.accept(size > 0 ? data.getByteArray(0, size) : new byte[0]);
    });
    private static boolean packetThreadSet;
    private static final Object CONSOLE_GATE = new Object();
    private static TsRecorderLibrary.NameCallback consoleLine;

    // Set while this thread runs one of the callbacks. The library must not be
    // called from there: stopCapture(), shutdownRecorders() and initRecorders()
    // would wait for the very callback that calls them.
    private static final ThreadLocal<Boolean> INSIDE_CALLBACK = ThreadLocal.withInitial(() -> false);

    // initRecorders() and shutdownRecorders() must overlap no other call but
    // the setters: every other call into the library holds this lock.
    private static final Object CALLS = new Object();

    // Set while this thread makes a Recording's own calls, which the flat
    // calls let through while that Recording owns the capture.
    private static final ThreadLocal<Boolean> AS_RECORDING = ThreadLocal.withInitial(() -> false);

    static boolean insideCallback() {
        return INSIDE_CALLBACK.get();
    }

    /** Marks this thread's calls as the Recording's own; returns the mark it had. */
    static boolean asRecording(boolean mark) {
        boolean outer = AS_RECORDING.get();
        AS_RECORDING.set(mark);
        return outer;
    }

    // A Recording owns the callbacks and the capture from its start to its
    // end: a flat call would starve it or strand its capture.
    private static void refuseWhileRecording(String call) {
        if (Recording.owner() != null && !AS_RECORDING.get()) {
            throw new IllegalStateException("TsRecorder." + call + "() was called while a Recording owns the capture; "
                                            + "use the Recording's own methods, or close it first");
        }
    }

    private static void refuseInsideCallback(String call) {
        if (INSIDE_CALLBACK.get()) {
            throw new IllegalStateException("TsRecorder." + call + "() was called from inside a tsrecorder callback, "
                                            + "where it could wait for that callback forever; signal a thread of "
                                            + "your own instead");
        }
    }

    static void inCallback(Runnable body) {
        boolean outer = INSIDE_CALLBACK.get();
        INSIDE_CALLBACK.set(true);
        try {
            body.run();
        } catch (RuntimeException | Error e) {
            reportCallbackException(e);
        } finally {
            INSIDE_CALLBACK.set(outer);
        }
    }

    private static final java.util.concurrent.atomic.AtomicLong LAST_REPORT = new java.util.concurrent.atomic.AtomicLong();
    private static final java.util.concurrent.atomic.AtomicLong UNREPORTED = new java.util.concurrent.atomic.AtomicLong();

    // What a callback throws goes no further than the thread's uncaught-exception
    // handler (by default printed with its stack trace): at most one a second,
    // with a line counting those left out, so a callback that throws on every
    // batch cannot flood a log.
    static void reportCallbackException(Throwable e) {
        long now = System.nanoTime();
        long last = LAST_REPORT.get();
        if (last != 0 && now - last < 1_000_000_000L || !LAST_REPORT.compareAndSet(last, now)) {
            UNREPORTED.incrementAndGet();
            return;
        }
        long skipped = UNREPORTED.getAndSet(0);
        if (skipped > 0) {
            System.err.println("tsrecorder: " + skipped + " more exceptions from callbacks since the last one shown");
        }
        Thread t = Thread.currentThread();
        Thread.UncaughtExceptionHandler handler = t.getUncaughtExceptionHandler();
        if (handler != null) handler.uncaughtException(t, e);
    }

    private static String text(Pointer name) {
        return name == null ? "" : name.getString(0, ANSI.name());
    }

    private static TsRecorderLibrary.NameCallback names(Consumer<String> callback) {
        return callback == null ? null : name -> inCallback(() -> callback.accept(text(name)));
    }

    // The one body of the four setters: the function becomes current, and the
    // library holds the slot's native callback while there is one (NULL skips it).
    private static <C> void install(String call, Runnable swap, boolean set, C callback,
                                    java.util.function.BiConsumer<TsRecorderLibrary, C> setter) {
        refuseWhileRecording(call);
        synchronized (GATE) {
            swap.run();
            setter.accept(library(), set ? callback : null);
        }
    }

    /** The first device was attached; its name. Runs on an SDK thread. */
    public static void setDeviceDiscoverCallback(Consumer<String> callback) {
        install("setDeviceDiscoverCallback", () -> discoverFunction = callback, callback != null, discover,
                TsRecorderLibrary::setDeviceDiscoverCallback);
    }

    /** A device was removed; its name. Runs on an SDK thread. */
    public static void setDeviceRemovedCallback(Consumer<String> callback) {
        install("setDeviceRemovedCallback", () -> removedFunction = callback, callback != null, removed,
                TsRecorderLibrary::setDeviceRemovedCallback);
    }

    /** A device changed mode (MODE_IDLE ... MODE_OTHER). Runs on an SDK thread. */
    public static void setModeChangeCallback(IntConsumer callback) {
        install("setModeChangeCallback", () -> modeFunction = callback, callback != null, modeChange,
                TsRecorderLibrary::setModeChangeCallback);
    }

    /**
     * A batch of transport-stream bytes, in an array of its own that the
     * callback may keep. Runs on the SDK's delivery thread, which stays
     * attached to the JVM between batches; calls never overlap.
     */
    public static void setMPEG2TSPacketCallback(Consumer<byte[]> callback) {
        install("setMPEG2TSPacketCallback", () -> {
            packetFunction = callback;
            if (!packetThreadSet) {
                Native.setCallbackThreadInitializer(packet, new CallbackThreadInitializer(true, false, "tsrecorder-sdk"));
                packetThreadSet = true;
            }
        }, callback != null, packet, TsRecorderLibrary::setMPEG2TSPacketCallback);
    }

    /** Starts discovery. True when it runs; false on failure (the library printed why). */
    public static boolean initRecorders() {
        refuseInsideCallback("initRecorders");
        refuseWhileRecording("initRecorders");
        TsRecorderLibrary l = library();
        synchronized (CALLS) {
            return l.initRecorders() == 1;
        }
    }

    /** Ends discovery; the last buffered bytes arrive before it returns. */
    public static void shutdownRecorders() {
        refuseInsideCallback("shutdownRecorders");
        refuseWhileRecording("shutdownRecorders");
        TsRecorderLibrary l = library();
        synchronized (CALLS) {
            l.shutdownRecorders();
        }
    }

    /** Starts capture; the device's HRESULT, negative on failure. */
    public static int startCapture() {
        refuseInsideCallback("startCapture");
        refuseWhileRecording("startCapture");
        TsRecorderLibrary l = library();
        synchronized (CALLS) {
            return l.startCapture();
        }
    }

    /** Stops capture; every batch of it has arrived when this returns. The device's HRESULT. */
    public static int stopCapture() {
        refuseInsideCallback("stopCapture");
        refuseWhileRecording("stopCapture");
        TsRecorderLibrary l = library();
        int hr;
        synchronized (CALLS) {
            hr = l.stopCapture();
        }
        return hr;
    }

    /**
     * A copy of the device's current settings (all zero with no device). The
     * library's record is left as it is: there is no export to free it.
     */
    public static EncodingSetting getEncodingSetting() {
        refuseInsideCallback("getEncodingSetting");
        TsRecorderLibrary l = library();
        Pointer record;
        synchronized (CALLS) {
            record = l.getEncodingSetting();
        }
        if (record == null) throw new OutOfMemoryError("getEncodingSetting() returned no record");
        // Into memory of JNA's own, so the structure does not stay tied to the library's.
        EncodingSetting copy = new EncodingSetting();
        copy.getPointer().write(0, record.getByteArray(0, copy.size()), 0, copy.size());
        copy.read();
        return copy;
    }

    /**
     * Applies every value or none. True when applied; false when refused or no device is attached.
     * Throws IllegalArgumentException, writing nothing, for a field {@link EncodingSetting#check} refuses.
     */
    public static boolean setEncodingSetting(EncodingSetting setting) {
        refuseInsideCallback("setEncodingSetting");
        if (setting == null) throw new NullPointerException("setting");
        setting.check();
        TsRecorderLibrary l = library();
        synchronized (CALLS) {
            return l.setEncodingSetting(setting) == 1;
        }
    }

    /** Prints the device report on standard output (the process's, not System.out). */
    public static void printInfo() {
        refuseInsideCallback("printInfo");
        TsRecorderLibrary l = library();
        synchronized (CALLS) {
            l.printInfo();
        }
    }

    /** Receives the library's console lines. */
    @FunctionalInterface
    public interface ConsoleLineListener {
        /** One line, without its line ending. */
        void onLine(String line);
    }

    /**
     * Sends each console line of the library to {@code listener} instead of the process's
     * standard output; null prints them there again. Runs on the thread that printed the line (a
     * thread calling TsRecorder, or an SDK thread); calls never overlap. Once this returns, the
     * earlier listener is no longer called.
     */
    public static void setConsoleLineListener(ConsoleLineListener listener) {
        synchronized (CONSOLE_GATE) {
            TsRecorderLibrary.NameCallback next = listener == null ? null : names(listener::onLine);
            library().setConsoleLineCallback(next);
            // The library waited for a line in delivery: the old callback may go now.
            consoleLine = next;
        }
    }

    /**
     * Bounds how long a byte waits in the library's batch buffer: 0 (the default) keeps full
     * batches; N sends the held bytes at the first packet that finds the oldest of them N ms old.
     * Checked only when a packet arrives. Any thread, any time, before or during a capture; takes
     * effect at the next packet.
     */
    public static void setBatchLatency(int milliseconds) {
        if (milliseconds < 0) {
            throw new IllegalArgumentException(
                    "the batch latency is 0 (full batches) or a number of milliseconds, not " + milliseconds);
        }
        library().setBatchLatency(milliseconds);
    }
}
