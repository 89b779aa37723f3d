package tsrecorder;

/** The Recording's device left; the recording ended. {@link #device()} names it. */
public final class DeviceRemovedException extends IllegalStateException {
    private static final long serialVersionUID = 1L;
    private final String device;

    public DeviceRemovedException(String device) {
        super("tsrecorder: the device \"" + device + "\" was removed; the recording ended (plug it in again and "
              + "start a new Recording)");
        this.device = device;
    }

    /** The removed device's name. */
    public String device() {
        return device;
    }
}
