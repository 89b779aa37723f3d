package tsrecorder;

/** A device as the library lists it. */
public final class DeviceInfo {
    /** One per arrival, never used again in the process. */
    public final int id;
    public final String name;
    /** 1, 2, ... among the devices of this name, in arrival order. */
    public final int ordinal;
    /** How many listed devices share the name. */
    public final int twins;
    /** TsRecorder.MODE_... */
    public final int mode;
    public final boolean open;
    public final boolean gone;

    DeviceInfo(TsRecorderLibrary.TsrDeviceInfo raw) {
        int length = 0;
        while (length < raw.name.length && raw.name[length] != 0) ++length;
        id = raw.id;
        name = new String(raw.name, 0, length, java.nio.charset.StandardCharsets.UTF_8);
        ordinal = raw.nameOrdinal;
        twins = raw.nameCount;
        mode = raw.mode;
        open = (raw.flags & TsRecorder.DEVICE_OPEN) != 0;
        gone = (raw.flags & TsRecorder.DEVICE_GONE) != 0;
    }

    /** "NAME", or "NAME#N" among twins. */
    public String label() {
        return twins > 1 ? name + "#" + ordinal : name;
    }

    @Override
    public String toString() {
        return "DeviceInfo(" + id + ", " + label() + (open ? ", open" : "") + (gone ? ", gone" : "") + ")";
    }
}
