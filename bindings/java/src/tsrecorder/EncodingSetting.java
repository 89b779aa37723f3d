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

    /**
     * Throws IllegalArgumentException for a field that is not sound: a frame
     * rate that is none of the codes, bFrames or cabac other than 1 or 0.
     * {@link TsRecorder#setEncodingSetting} checks before it writes anything.
     */
    public void check() {
        switch (framerateCode) {
            case TsRecorder.FRAMERATE_24P: case TsRecorder.FRAMERATE_25P: case TsRecorder.FRAMERATE_30P:
            case TsRecorder.FRAMERATE_50P: case TsRecorder.FRAMERATE_60P:
                break;
            default:
                throw new IllegalArgumentException(String.format(
                    "tsrecorder: framerateCode 0x%08X is none of the FRAMERATE_* codes (FRAMERATE_24P, _25P, _30P, "
                    + "_50P, _60P)", framerateCode));
        }
        if (bFrames != 0 && bFrames != 1) {
            throw new IllegalArgumentException("tsrecorder: bFrames must be 1 or 0, not " + bFrames);
        }
        if (cabac != 0 && cabac != 1) {
            throw new IllegalArgumentException("tsrecorder: cabac must be 1 or 0, not " + cabac);
        }
    }

    /** Sets bFrames from a boolean: 1 uses B-frames. */
    public EncodingSetting bFrames(boolean on) {
        bFrames = (byte) (on ? 1 : 0);
        return this;
    }

    /** Sets cabac from a boolean: true CABAC, false CAVLC. */
    public EncodingSetting cabac(boolean on) {
        cabac = (byte) (on ? 1 : 0);
        return this;
    }

    @Override
    public String toString() {
        return String.format("framerate 0x%08X, video %d bit/s, B-frames %d, audio %d bit/s, CABAC %d",
                             framerateCode, videoBitrate, bFrames, audioBitrate, cabac);
    }
}
