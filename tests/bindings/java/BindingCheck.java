import com.sun.jna.Memory;
import com.sun.jna.Native;
import java.lang.reflect.Field;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import tsrecorder.EncodingSetting;
import tsrecorder.TsRecorder;
import tsrecorder.TsRecorderLibrary;

/**
 * Checks bindings/java on the JVM (Linux):
 *   java -Dtsrecorder.library=HOST_LIBRARY BindingCheck LAYOUT
 * LAYOUT is what layout_probe printed from the header. x64 Linux and x64
 * Windows align int, long and byte fields alike, so the layout JNA computes
 * here is the one it computes on Windows. Then every export through the
 * binding, against the host build of the library, which has no encoder.
 */
public final class BindingCheck {
    private static int failures;

    private static void check(boolean condition, String what) {
        if (!condition) {
            System.err.println("FAIL " + what);
            ++failures;
        }
    }

    // fieldOffset() is protected: reached from a subclass.
    private static final class Probe extends EncodingSetting {
        int offset(String field) {
            return fieldOffset(field);
        }
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("missing")) {
            // A library that cannot be loaded: the same clear error on every call.
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    TsRecorder.startCapture();
                    check(false, "startCapture() without a loadable library returned");
                } catch (UnsatisfiedLinkError e) {
                    check(e.getMessage().startsWith("tsrecorder: cannot load /nonexistent/tsrecorder.dll")
                              && e.getMessage().contains("-Dtsrecorder.library"),
                          "attempt " + attempt + " says: " + e.getMessage());
                }
            }
            System.exit(failures == 0 ? 0 : 1);
        }
        Map<String, Long> header = new HashMap<>();
        Map<String, Long> widths = new HashMap<>();
        for (String line : Files.readAllLines(Paths.get(args[0]))) {
            String[] parts = line.split(" ");
            header.put(parts[0], Long.parseLong(parts[1]));
            if (parts.length > 2) widths.put(parts[0], Long.parseLong(parts[2]));
        }

        Probe probe = new Probe();
        check(probe.size() == header.get("size"), "EncodingSetting.size() is " + probe.size());
        for (String field : new String[] {"framerateCode", "videoBitrate", "bFrames", "audioBitrate", "cabac"}) {
            check(probe.offset(field) == header.get(field),
                  field + " is at " + probe.offset(field) + ", the header has " + header.get(field));
            int width = Native.getNativeSize(EncodingSetting.class.getField(field).getType());
            check(width == widths.get(field), field + " is " + width + " bytes wide, the header's " + widths.get(field));
        }
        check(TsRecorder.FRAMERATE_24P == header.get("FRAMERATE_24P"), "FRAMERATE_24P");
        check(TsRecorder.FRAMERATE_25P == header.get("FRAMERATE_25P"), "FRAMERATE_25P");
        check(TsRecorder.FRAMERATE_30P == header.get("FRAMERATE_30P"), "FRAMERATE_30P");
        check(TsRecorder.FRAMERATE_50P == header.get("FRAMERATE_50P"), "FRAMERATE_50P");
        check(TsRecorder.FRAMERATE_60P == header.get("FRAMERATE_60P"), "FRAMERATE_60P");

        // A record written through the structure lands where the library reads it.
        EncodingSetting record = new EncodingSetting();
        record.framerateCode = TsRecorder.FRAMERATE_50P;
        record.videoBitrate = 0x0102030405060708L;
        record.bFrames = 1;
        record.audioBitrate = -2;
        record.cabac = 1;
        record.write();
        check(record.getPointer().getInt(header.get("framerateCode")) == TsRecorder.FRAMERATE_50P, "framerateCode written");
        check(record.getPointer().getLong(header.get("videoBitrate")) == 0x0102030405060708L, "videoBitrate written");
        check(record.getPointer().getByte(header.get("bFrames")) == 1, "bFrames written");
        check(record.getPointer().getLong(header.get("audioBitrate")) == -2, "audioBitrate written");
        check(record.getPointer().getByte(header.get("cabac")) == 1, "cabac written");

        // Every export, with no encoder present.
        TsRecorder.setDeviceDiscoverCallback(name -> check(false, "a device appeared: " + name));
        TsRecorder.setDeviceRemovedCallback(name -> check(false, "a device was removed: " + name));
        TsRecorder.setModeChangeCallback(mode -> check(false, "a mode changed: " + mode));
        TsRecorder.setMPEG2TSPacketCallback(batch -> check(false, "a batch arrived"));
        System.gc();
        check(TsRecorder.startCapture() == TsRecorder.E_DEVICE_NOT_CONNECTED, "startCapture() without a device");
        check(TsRecorder.stopCapture() == TsRecorder.E_DEVICE_NOT_CONNECTED, "stopCapture() without a device");
        EncodingSetting setting = TsRecorder.getEncodingSetting();
        check(setting.getPointer() instanceof Memory, "getEncodingSetting() is a copy in JNA's own memory");
        check(setting.framerateCode == 0 && setting.videoBitrate == 0 && setting.bFrames == 0
                  && setting.audioBitrate == 0 && setting.cabac == 0,
              "getEncodingSetting() without a device: " + setting);
        check(!TsRecorder.setEncodingSetting(record), "setEncodingSetting() without a device");
        TsRecorder.printInfo();
        try {
            TsRecorder.setBatchLatency(-1);
            check(false, "setBatchLatency(-1) throws");
        } catch (IllegalArgumentException expected) {
            // refused before the library is called
        }
        TsRecorder.setBatchLatency(10);
        TsRecorder.setBatchLatency(0);
        check(!TsRecorder.initRecorders(), "initRecorders() where no encoder is registered");
        TsRecorder.shutdownRecorders();

        // The console lines to a listener instead of standard output.
        List<String> consoleLines = Collections.synchronizedList(new ArrayList<>());
        TsRecorder.setConsoleLineListener(consoleLines::add);
        check(!TsRecorder.initRecorders(), "initRecorders() with a console-line listener");
        TsRecorder.setConsoleLineListener(null);
        check(consoleLines.size() == 7 && consoleLines.get(0).equals("-2147221164")
              && consoleLines.get(6).equals("Error initializing StreamingDrivers"),
              "the console-line listener got " + consoleLines);

        // Called from inside a callback, the library is refused, not entered. The
        // registered callback object is run as the SDK would run it.
        Exception[] refused = {null};
        TsRecorder.setMPEG2TSPacketCallback(batch -> {
            try {
                TsRecorder.stopCapture();
            } catch (IllegalStateException e) {
                refused[0] = e;
            }
        });
        Field field = TsRecorder.class.getDeclaredField("packet");
        field.setAccessible(true);
        ((TsRecorderLibrary.TsPacketCallback) field.get(null)).invoke(null, 0);
        check(refused[0] != null && refused[0].getMessage().contains("from inside a tsrecorder callback"),
              "stopCapture() inside the packet callback is refused");
        check(TsRecorder.stopCapture() == TsRecorder.E_DEVICE_NOT_CONNECTED, "stopCapture() after the callback");

        TsRecorder.setDeviceDiscoverCallback(null);
        TsRecorder.setDeviceRemovedCallback(null);
        TsRecorder.setModeChangeCallback(null);
        TsRecorder.setMPEG2TSPacketCallback(null);

        System.err.println(failures == 0 ? "java: all checks passed" : "java: " + failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
