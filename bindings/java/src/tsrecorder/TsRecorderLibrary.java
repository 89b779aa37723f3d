package tsrecorder;

import com.sun.jna.Callback;
import com.sun.jna.Library;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;

/**
 * The exports of tsrecorder.dll as they are, for JNA. Prefer
 * {@link TsRecorder}, which loads this, keeps callbacks alive and copies what
 * they receive.
 */
public interface TsRecorderLibrary extends Library {
    /** A device name in the system ANSI code page, valid only during the call. */
    interface NameCallback extends Callback {
        void invoke(Pointer name);
    }

    /** 0 idle, 1 encoding, 2 stopping, 3 any other mode. */
    interface ModeChangeCallback extends Callback {
        void invoke(int mode);
    }

    /** {@code size} bytes at {@code data}, valid only during the call. */
    interface TsPacketCallback extends Callback {
        void invoke(Pointer data, int size);
    }

    void setDeviceDiscoverCallback(NameCallback callback);
    void setDeviceRemovedCallback(NameCallback callback);
    void setModeChangeCallback(ModeChangeCallback callback);
    void setMPEG2TSPacketCallback(TsPacketCallback callback);

    /** 1 when discovery runs, 0 on failure. */
    int initRecorders();
    void shutdownRecorders();
    /** HRESULT. */
    int startCapture();
    /** HRESULT. */
    int stopCapture();

    /** An EncodingSetting* the caller owns; no export frees it. */
    Pointer getEncodingSetting();
    /** 1 applied, 0 refused. A Structure argument is passed by address. */
    byte setEncodingSetting(EncodingSetting setting);

    void printInfo();

    /** 1 set, 0 for a negative value. */
    int setBatchLatency(int milliseconds);

    /** The lines instead of standard output; null prints them there again. */
    void setConsoleLineCallback(NameCallback callback);

    // The device interface, declared as the header has it; every result an HRESULT.

    /** The event record, as the header lays it out; valid only during the call. */
    @Structure.FieldOrder({"size", "kind", "device", "mode", "name"})
    class TsrEvent extends Structure {
        public int size;
        public int kind;
        public int device;
        public int mode;
        public Pointer name;  // UTF-8

        public TsrEvent() {
            super();
        }

        public TsrEvent(Pointer at) {
            super(at);
            read();
        }
    }

    /** A device as tsrGetDeviceInfo() describes it; size is set before the call. */
    @Structure.FieldOrder({"size", "id", "name", "nameOrdinal", "nameCount", "mode", "flags"})
    class TsrDeviceInfo extends Structure {
        public int size;
        public int id;
        public byte[] name = new byte[TsRecorder.DEVICE_NAME_SIZE];  // UTF-8, NUL-terminated
        public int nameOrdinal;
        public int nameCount;
        public int mode;
        public int flags;

        public TsrDeviceInfo() {
            super();
            size = size();
        }
    }

    /** A TsrEvent* and the context's user pointer, valid only during the call. */
    interface TsrEventCallback extends Callback {
        void invoke(TsrEvent event, Pointer user);
    }

    /** {@code size} bytes at {@code data} and the handle's user pointer. */
    interface TsrPacketCallback extends Callback {
        void invoke(Pointer data, int size, Pointer user);
    }

    /** A report line and tsrPrintInfo's user pointer. */
    interface TsrLineCallback extends Callback {
        void invoke(Pointer line, Pointer user);
    }

    int tsrCreateContext(TsrEventCallback callback, Pointer user, Pointer context);
    int tsrDestroyContext(Pointer context);
    int tsrListDevices(Pointer context, Pointer ids, int capacity, Pointer count);
    int tsrGetDeviceInfo(Pointer context, int id, Pointer info);
    int tsrOpenDevice(Pointer context, int id, Pointer device);
    int tsrCloseDevice(Pointer device);
    int tsrSetPacketCallback(Pointer device, TsrPacketCallback callback, Pointer user);
    int tsrSetBatchLatency(Pointer device, int milliseconds);
    int tsrStartCapture(Pointer device);
    int tsrStopCapture(Pointer device);
    int tsrGetEncodingSetting(Pointer device, EncodingSetting setting);
    int tsrSetEncodingSetting(Pointer device, EncodingSetting setting);
    int tsrPrintInfo(Pointer device, TsrLineCallback callback, Pointer user);
}
