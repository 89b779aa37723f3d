import com.sun.jna.Callback;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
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

    /** A record's layout as JNA computes it (fieldOffset() and getFieldOrder() are protected). */
    private interface Layout {
        int offset(String field);

        List<String> fields();

        /** A field's width: an array's its bytes, anything else its native size. */
        default int width(String field) {
            try {
                Object value = getClass().getField(field).get(this);
                if (value instanceof byte[]) return ((byte[]) value).length;
                return Native.getNativeSize(getClass().getField(field).getType());
            } catch (ReflectiveOperationException e) {
                return -1;
            }
        }
    }

    private static final class Probe extends EncodingSetting implements Layout {
        public int offset(String field) {
            return fieldOffset(field);
        }

        public List<String> fields() {
            return getFieldOrder();
        }
    }

    private static final class InfoProbe extends TsrecorderInfo implements Layout {
        public int offset(String field) {
            return fieldOffset(field);
        }

        public List<String> fields() {
            return getFieldOrder();
        }
    }

    private static final class EventProbe extends TsRecorderLibrary.TsrEvent implements Layout {
        EventProbe() {
            super(new Memory(64));
        }

        public int offset(String field) {
            return fieldOffset(field);
        }

        public List<String> fields() {
            return getFieldOrder();
        }
    }

    /** The record as the binding declares it, open to a subclass in this file. */
    private static class TsrecorderInfo extends TsRecorderLibrary.TsrDeviceInfo {}

    /** The fact table layout_probe printed from the header and the export list. */
    private static final class Facts {
        final Map<String, List<String>> exports = new TreeMap<>();
        final Map<String, List<String>> callbacks = new HashMap<>();
        final Map<String, Map<String, Long>> values = new HashMap<>();
        final Map<String, Map<String, long[]>> fields = new HashMap<>();

        Facts(java.nio.file.Path path) throws java.io.IOException {
            for (String kind : new String[] {"mode", "hresult", "event", "flag", "constant", "framerate", "struct"}) {
                values.put(kind, new TreeMap<>());
            }
            for (String line : Files.readAllLines(path)) {
                String[] w = line.split(" ");
                if (w[0].equals("export")) {
                    exports.put(w[1], Arrays.asList(w).subList(3, w.length));
                } else if (w[0].equals("callback")) {
                    callbacks.put(w[1], Arrays.asList(w).subList(2, w.length));
                } else if (w[0].equals("field")) {
                    fields.computeIfAbsent(w[1], k -> new HashMap<>())
                        .put(w[2], new long[] {Long.parseLong(w[3]), Long.parseLong(w[4])});
                } else {
                    values.get(w[0]).put(w[1], Long.parseLong(w[2]));
                }
            }
        }

        /** A callback type's name written as its signature. */
        String spelled(String word) {
            return callbacks.containsKey(word) ? "callback(" + String.join(" ", callbacks.get(word)) + ")" : word;
        }
    }

    /** What a JNA type is in the fact table's words. */
    private static String word(Class<?> type) {
        if (type == void.class) return "void";
        if (type == int.class) return "i32";
        if (type == byte.class) return "u8";
        if (type == long.class) return "i64";
        if (type == Pointer.class || type == String.class) return "ptr";
        if (Structure.class.isAssignableFrom(type)) return type.getSimpleName() + "*";  // passed by address
        if (Callback.class.isAssignableFrom(type)) {
            Method invoke = type.getMethods()[0];
            List<String> words = new ArrayList<>();
            words.add(word(invoke.getReturnType()));
            for (Class<?> p : invoke.getParameterTypes()) words.add(word(p));
            return "callback(" + String.join(" ", words) + ")";
        }
        return "unknown " + type;
    }

    /** Upper case without underscores: FRAMERATE_24P and IDLE as the constants' names have them. */
    private static Map<String, Long> constants(String prefix) throws IllegalAccessException {
        Map<String, Long> found = new TreeMap<>();
        for (Field f : TsRecorder.class.getFields()) {
            if (Modifier.isStatic(f.getModifiers()) && f.getType() == int.class && f.getName().startsWith(prefix)) {
                found.put(f.getName().substring(prefix.length()), (long) f.getInt(null));
            }
        }
        return found;
    }

    /** The binding's declarations against the fact table, each difference a failure. */
    private static void compareFacts(Facts facts) throws IllegalAccessException {
        Map<String, Method> declared = new TreeMap<>();
        for (Method m : TsRecorderLibrary.class.getDeclaredMethods()) declared.put(m.getName(), m);
        check(declared.keySet().equals(facts.exports.keySet()),
              "TsRecorderLibrary declares " + declared.keySet() + "; the library exports " + facts.exports.keySet());
        for (Map.Entry<String, List<String>> export : facts.exports.entrySet()) {
            Method method = declared.get(export.getKey());
            if (method == null) continue;
            List<String> words = new ArrayList<>();
            words.add(word(method.getReturnType()));
            for (Class<?> p : method.getParameterTypes()) words.add(word(p));
            List<String> header = new ArrayList<>();
            for (String w : export.getValue()) header.add(facts.spelled(w));
            // A record's address may be declared as a plain Pointer, read into the structure.
            for (int i = 0; i < header.size() && i < words.size(); ++i) {
                if (words.get(i).equals("ptr") && header.get(i).endsWith("*")) words.set(i, header.get(i));
            }
            check(words.equals(header), export.getKey() + " is declared " + words + "; the header has " + header);
        }
        check(constants("MODE_").equals(facts.values.get("mode")),
              "the MODE_ constants are " + constants("MODE_") + "; the header has " + facts.values.get("mode"));
        check(constants("E_").equals(facts.values.get("hresult")),
              "the E_ constants are " + constants("E_") + "; the header has " + facts.values.get("hresult"));
        check(constants("EVENT_").equals(facts.values.get("event")),
              "the EVENT_ constants are " + constants("EVENT_") + "; the header has " + facts.values.get("event"));
        Map<String, Long> named = constants("");
        for (String kind : new String[] {"flag", "constant"}) {
            facts.values.get(kind).forEach((name, value) -> check(value.equals(named.get(name)),
                "TsRecorder." + name + " is " + named.get(name) + "; the header has " + value));
        }
        check(constants("FRAMERATE_").equals(facts.values.get("framerate")),
              "the FRAMERATE_ constants are " + constants("FRAMERATE_") + "; the header has " + facts.values.get("framerate"));
        Map<String, Class<? extends Structure>> structs = new TreeMap<>();
        structs.put("EncodingSetting", EncodingSetting.class);
        structs.put("TsrDeviceInfo", TsRecorderLibrary.TsrDeviceInfo.class);
        structs.put("TsrEvent", TsRecorderLibrary.TsrEvent.class);
        check(structs.keySet().equals(facts.values.get("struct").keySet()),
              "records " + structs.keySet() + "; the header has " + facts.values.get("struct").keySet());
        Map<String, Layout> records = new TreeMap<>();
        records.put("EncodingSetting", new Probe());
        records.put("TsrDeviceInfo", new InfoProbe());
        records.put("TsrEvent", new EventProbe());
        for (Map.Entry<String, Layout> record : records.entrySet()) {
            String name = record.getKey();
            Layout probe = record.getValue();
            Structure structure = (Structure) probe;
            check(structure.size() == facts.values.get("struct").get(name), name + ".size() is " + structure.size());
            Map<String, long[]> fields = facts.fields.get(name);
            check(probe.fields().size() == fields.size(), name + " has the fields " + probe.fields() + "; the header "
                  + fields.keySet());
            for (Map.Entry<String, long[]> field : fields.entrySet()) {
                if (!probe.fields().contains(field.getKey())) {
                    check(false, name + " has no field " + field.getKey());
                    continue;
                }
                int offset = probe.offset(field.getKey());
                int width = probe.width(field.getKey());
                check(offset == field.getValue()[0] && width == field.getValue()[1],
                      name + "." + field.getKey() + " is at " + offset + ", " + width + " bytes wide; the header has "
                          + field.getValue()[0] + ", " + field.getValue()[1]);
            }
        }
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("found")) {
            // Where the module finds the DLL without the system property (host_check.sh sets the scene).
            String found = TsRecorder.findLibrary();
            check(found.equals(args[1]), "findLibrary() gave " + found + ", not " + args[1]);
            System.exit(failures == 0 ? 0 : 1);
        }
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
        Facts facts = new Facts(Paths.get(args[0]));
        compareFacts(facts);
        Map<String, Long> header = new HashMap<>();
        facts.fields.get("EncodingSetting").forEach((name, at) -> header.put(name, at[0]));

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

        // Replacing a callback keeps nothing of the replaced one: 20,000 replacements,
        // each a closure holding 1 KiB, cost no more memory than a few of them.
        Runtime runtime = Runtime.getRuntime();
        System.gc();
        long held = runtime.totalMemory() - runtime.freeMemory();
        for (int n = 0; n < 20000; ++n) {
            byte[] ballast = new byte[1024];
            TsRecorder.setMPEG2TSPacketCallback(batch -> check(ballast.length == 1024, "ballast"));
            TsRecorder.setDeviceRemovedCallback(name -> check(ballast.length == 1024, "ballast"));
        }
        System.gc();
        long grown = runtime.totalMemory() - runtime.freeMemory() - held;
        check(grown < 8 << 20, "20,000 callback replacements kept " + grown + " bytes");

        TsRecorder.setDeviceDiscoverCallback(null);
        TsRecorder.setDeviceRemovedCallback(null);
        TsRecorder.setModeChangeCallback(null);
        TsRecorder.setMPEG2TSPacketCallback(null);

        System.err.println(failures == 0 ? "java: all checks passed" : "java: " + failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
