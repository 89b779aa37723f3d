package tsrecorder;

/** A call of the device interface failed; {@link #hresult()} is its code (TsRecorder.E_BUSY ...). */
public final class TsrException extends IllegalStateException {
    private static final long serialVersionUID = 1L;
    private final int hresult;

    TsrException(String call, int hresult) {
        super(String.format("tsrecorder: %s failed with HRESULT 0x%08X%s", call, hresult, words(hresult)));
        this.hresult = hresult;
    }

    private static String words(int hresult) {
        switch (hresult) {
            case TsRecorder.E_BUSY: return ": the device is open already (through another handle, or attached by the flat calls)";
            case TsRecorder.E_UNKNOWN_DEVICE: return ": no device has this id now (it left, or never came)";
            case TsRecorder.E_DEVICE_GONE: return ": the device left";
            case TsRecorder.E_IN_CALLBACK: return ": called from inside a callback; call it from a thread of your own";
            case TsRecorder.E_INVALID_HANDLE: return ": the device is closed";
            default: return "";
        }
    }

    static int checked(String call, int hresult) {
        if (hresult < 0) throw new TsrException(call, hresult);
        return hresult;
    }

    /** The HRESULT. */
    public int hresult() {
        return hresult;
    }
}
