package tsrecorder;

import com.sun.jna.Pointer;
import com.sun.jna.Structure;

/**
 * The library's settings record: 40 bytes with natural alignment, fields at
 * offsets 0, 8, 16, 24 and 32, as JNA lays out these Java types on x64.
 * Passed to the library by address.
 */
@Structure.FieldOrder({"framerateCode", "videoBitrate", "bFrames", "audioBitrate", "cabac"})
public class EncodingSetting extends Structure {
    /** A frame-rate code: {@link TsRecorder#FRAMERATE_25P} and its siblings. */
    public int framerateCode;
    /** Video bitrate, bit/s. */
    public long videoBitrate;
    /** 1 when B-frames are used, else 0. */
    public byte bFrames;
    /** Audio bitrate, bit/s. */
    public long audioBitrate;
    /** 1 for CABAC entropy coding, 0 for CAVLC. */
    public byte cabac;

    public EncodingSetting() {
        super();
    }

    /** The record at {@code memory}, its fields read from it; the structure stays backed by that memory. */
    public EncodingSetting(Pointer memory) {
        super(memory);
        read();
    }

    @Override
    public String toString() {
        return String.format("framerate 0x%08X, video %d bit/s, B-frames %d, audio %d bit/s, CABAC %d",
                             framerateCode, videoBitrate, bFrames, audioBitrate, cabac);
    }
}
