// Checks bindings/csharp on Mono (Linux):
//   mono check.exe LAYOUT      LAYOUT: what layout_probe printed from the header
// The record's layout: x64 Linux and x64 Windows align int, long and byte
// fields alike, so the offsets the marshaller computes here are the ones it
// computes on Windows. Then every export through the declarations, against
// the host build of the library (mapped in check.exe.config), which has no
// encoder: what each call gives back without a device.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using TsRecorderInterop;

// The fact table layout_probe printed from the header and the export list.
sealed class Facts
{
    public readonly Dictionary<string, string[]> Exports = new Dictionary<string, string[]>();
    public readonly Dictionary<string, string[]> Callbacks = new Dictionary<string, string[]>();
    public readonly Dictionary<string, Dictionary<string, long>> Values = new Dictionary<string, Dictionary<string, long>>();
    public readonly Dictionary<string, Dictionary<string, long[]>> Fields = new Dictionary<string, Dictionary<string, long[]>>();

    public Facts(string path)
    {
        foreach (var kind in new[] { "mode", "hresult", "event", "flag", "constant", "framerate", "struct" })
            Values[kind] = new Dictionary<string, long>();
        foreach (var line in File.ReadAllLines(path))
        {
            var w = line.Split(' ');
            if (w[0] == "export") Exports[w[1]] = w.Skip(3).ToArray();
            else if (w[0] == "callback") Callbacks[w[1]] = w.Skip(2).ToArray();
            else if (w[0] == "field")
            {
                if (!Fields.ContainsKey(w[1])) Fields[w[1]] = new Dictionary<string, long[]>();
                Fields[w[1]][w[2]] = new[] { long.Parse(w[3]), long.Parse(w[4]) };
            }
            else Values[w[0]][w[1]] = long.Parse(w[2]);
        }
    }

    // A callback type's name written as its signature.
    public string Spelled(string word) =>
        Callbacks.ContainsKey(word) ? "callback(" + string.Join(" ", Callbacks[word]) + ")" : word;
}

static class BindingCheck
{
    static int failures;

    static bool Check(bool condition, string what)
    {
        if (condition) return true;
        Console.Error.WriteLine("FAIL " + what);
        ++failures;
        return false;
    }

    // What a P/Invoke type is in the fact table's words.
    static string Word(Type type)
    {
        if (type == typeof(void)) return "void";
        if (type == typeof(int) || type == typeof(uint)) return "i32";
        if (type == typeof(byte)) return "u8";
        if (type == typeof(long)) return "i64";
        if (type == typeof(IntPtr)) return "ptr";
        if (type.IsByRef) return type.GetElementType().Name + "*";
        if (typeof(Delegate).IsAssignableFrom(type))
        {
            var invoke = type.GetMethod("Invoke");
            var words = new List<string> { Word(invoke.ReturnType) };
            words.AddRange(invoke.GetParameters().Select(p => Word(p.ParameterType)));
            return "callback(" + string.Join(" ", words) + ")";
        }
        return "unknown " + type;
    }

    // Upper case without underscores, to compare FRAMERATE_24P with Fps24 and IDLE with Idle.
    static string Key(string name) => name.Replace("_", "").ToUpperInvariant();

    // The binding's declarations against the fact table, each difference a failure.
    static void CompareFacts(Facts facts)
    {
        var declared = typeof(NativeMethods).GetMethods(BindingFlags.Public | BindingFlags.Static)
            .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0)
            .ToDictionary(m => m.Name);
        var mine = declared.Keys.OrderBy(n => n, StringComparer.Ordinal).ToArray();
        var theirs = facts.Exports.Keys.OrderBy(n => n, StringComparer.Ordinal).ToArray();
        Check(mine.SequenceEqual(theirs), "NativeMethods declares " + string.Join(",", mine) + "; the library exports " +
                                         string.Join(",", theirs));
        foreach (var export in facts.Exports)
        {
            MethodInfo method;
            if (!declared.TryGetValue(export.Key, out method)) continue;
            var words = new List<string> { Word(method.ReturnType) };
            words.AddRange(method.GetParameters().Select(p => Word(p.ParameterType)));
            var header = export.Value.Select(facts.Spelled).ToArray();
            // A record's address may be declared as a plain pointer (IntPtr), read with Marshal.
            for (int i = 0; i < header.Length && i < words.Count; ++i)
                if (words[i] == "ptr" && header[i].EndsWith("*")) words[i] = header[i];
            Check(words.SequenceEqual(header), export.Key + " is declared " + string.Join(" ", words) + "; the header has " +
                                               string.Join(" ", header));
        }
        foreach (var pair in new[] { new { Kind = "event", Type = typeof(DeviceEventKind) }, new { Kind = "flag", Type = typeof(DeviceFlags) } })
        {
            var names = Enum.GetNames(pair.Type).ToDictionary(Key, n => (long)(int)Enum.Parse(pair.Type, n));
            Check(names.Count == facts.Values[pair.Kind].Count &&
                      facts.Values[pair.Kind].All(v => names.ContainsKey(Key(v.Key)) && names[Key(v.Key)] == v.Value),
                  pair.Type.Name + " is " + string.Join(",", names) + "; the header has " + string.Join(",", facts.Values[pair.Kind]));
        }
        foreach (var constant in facts.Values["constant"])
        {
            var field = typeof(NativeMethods).GetFields().FirstOrDefault(f => f.IsLiteral && Key(f.Name) == Key(constant.Key));
            Check(field != null && (int)field.GetRawConstantValue() == constant.Value,
                  "NativeMethods." + constant.Key + " is " + (field == null ? "missing" : field.GetRawConstantValue()) +
                      "; the header has " + constant.Value);
        }
        var modes = Enum.GetNames(typeof(DeviceMode)).ToDictionary(Key, n => (long)(int)Enum.Parse(typeof(DeviceMode), n));
        Check(modes.Count == facts.Values["mode"].Count &&
                  facts.Values["mode"].All(m => modes.ContainsKey(Key(m.Key)) && modes[Key(m.Key)] == m.Value),
              "DeviceMode is " + string.Join(",", modes) + "; the header has " + string.Join(",", facts.Values["mode"]));
        // FRAMERATE_24P is FrameRate.Fps24; DEVICE_NOT_CONNECTED is HResult.DeviceNotConnected.
        foreach (var pair in new[] {
                     new { Kind = "hresult", Type = typeof(HResult), Name = (Func<string, string>)(n => Key(n)) },
                     new { Kind = "framerate", Type = typeof(FrameRate), Name = (Func<string, string>)(n => "FPS" + Key(n).TrimEnd('P')) } })
        {
            var constants = pair.Type.GetFields(BindingFlags.Public | BindingFlags.Static).Where(f => f.IsLiteral)
                                .ToDictionary(f => Key(f.Name), f => (long)(int)f.GetRawConstantValue());
            var expected = facts.Values[pair.Kind].ToDictionary(v => pair.Name(v.Key), v => v.Value);
            Check(constants.Count == expected.Count && expected.All(e => constants.ContainsKey(e.Key) && constants[e.Key] == e.Value),
                  pair.Type.Name + " has " + string.Join(",", constants) + "; the header has " + string.Join(",", expected));
        }
        var structs = new Dictionary<string, Type> { { "EncodingSetting", typeof(EncodingSetting) },
                                                     { "TsrDeviceInfo", typeof(NativeMethods.TsrDeviceInfo) },
                                                     { "TsrEvent", typeof(NativeMethods.TsrEvent) } };
        Check(structs.Keys.OrderBy(k => k).SequenceEqual(facts.Values["struct"].Keys.OrderBy(k => k)),
              "records " + string.Join(",", structs.Keys) + "; the header has " + string.Join(",", facts.Values["struct"].Keys));
        foreach (var record in facts.Values["struct"])
        {
            Type type;
            if (!structs.TryGetValue(record.Key, out type)) continue;
            Check(Marshal.SizeOf(type) == record.Value, "Marshal.SizeOf(" + record.Key + ") is " + Marshal.SizeOf(type) +
                                                       ", the header's " + record.Value);
            var fields = type.GetFields(BindingFlags.Public | BindingFlags.Instance);
            Check(fields.Length == facts.Fields[record.Key].Count, record.Key + " has " + fields.Length + " fields, the header " +
                                                                   facts.Fields[record.Key].Count);
            foreach (var field in facts.Fields[record.Key])
            {
                var mineField = fields.FirstOrDefault(f => Key(f.Name) == Key(field.Key));
                if (!Check(mineField != null, record.Key + " has no field " + field.Key)) continue;
                long offset = Marshal.OffsetOf(type, mineField.Name).ToInt64();
                // A fixed array's width is its SizeConst; any other field's its marshalled size.
                var array = (MarshalAsAttribute)mineField.GetCustomAttributes(typeof(MarshalAsAttribute), false).FirstOrDefault();
                int width = array != null && array.Value == UnmanagedType.ByValArray ? array.SizeConst
                                                                                      : Marshal.SizeOf(mineField.FieldType);
                Check(offset == field.Value[0] && width == field.Value[1],
                      record.Key + "." + mineField.Name + " is at " + offset + ", " + width + " bytes wide; the header has " +
                          field.Value[0] + ", " + field.Value[1]);
            }
        }
    }

    static int Main(string[] args)
    {
        // Where the module finds the DLL (Load() itself acts on Windows only).
        Check(TsRecorder.FindLibrary() == "tsrecorder.dll", "FindLibrary() without TSRECORDER_DLL: " + TsRecorder.FindLibrary());
        Environment.SetEnvironmentVariable("TSRECORDER_DLL", args[0]);
        Check(TsRecorder.FindLibrary() == args[0], "FindLibrary() with TSRECORDER_DLL: " + TsRecorder.FindLibrary());
        Environment.SetEnvironmentVariable("TSRECORDER_DLL", "/nonexistent/tsrecorder.dll");
        try { TsRecorder.FindLibrary(); Check(false, "a TSRECORDER_DLL of no file was taken"); }
        catch (DllNotFoundException e) { Check(e.Message.Contains("TSRECORDER_DLL names /nonexistent"), e.Message); }
        Environment.SetEnvironmentVariable("TSRECORDER_DLL", null);

        var facts = new Facts(args[0]);
        CompareFacts(facts);
        var header = new Dictionary<string, long>();
        foreach (var field in facts.Fields["EncodingSetting"]) header[field.Key] = field.Value[0];

        // A record written through the struct lands where the library reads it.
        var record = new EncodingSetting { FramerateCode = FrameRate.Fps50, VideoBitrate = 0x0102030405060708,
                                           BFrames = 1, AudioBitrate = -2, Cabac = 1 };
        IntPtr memory = Marshal.AllocHGlobal(40);
        Marshal.StructureToPtr(record, memory, false);
        Check(Marshal.ReadInt32(memory, (int)header["framerateCode"]) == FrameRate.Fps50, "framerateCode marshalled");
        Check(Marshal.ReadInt64(memory, (int)header["videoBitrate"]) == 0x0102030405060708, "videoBitrate marshalled");
        Check(Marshal.ReadByte(memory, (int)header["bFrames"]) == 1, "bFrames marshalled");
        Check(Marshal.ReadInt64(memory, (int)header["audioBitrate"]) == -2, "audioBitrate marshalled");
        Check(Marshal.ReadByte(memory, (int)header["cabac"]) == 1, "cabac marshalled");
        Marshal.FreeHGlobal(memory);

        // Every export, with no encoder present.
        TsRecorder.SetDeviceDiscoverCallback(name => Check(false, "a device appeared: " + name));
        TsRecorder.SetDeviceRemovedCallback(name => Check(false, "a device was removed: " + name));
        TsRecorder.SetModeChangeCallback(mode => Check(false, "a mode changed: " + mode));
        TsRecorder.SetMPEG2TSPacketCallback(batch => Check(false, "a batch arrived"));
        GC.Collect();
        GC.WaitForPendingFinalizers();
        const int notConnected = HResult.DeviceNotConnected;
        Check(TsRecorder.StartCapture() == notConnected, "StartCapture() without a device");
        Check(TsRecorder.StopCapture() == notConnected, "StopCapture() without a device");
        var setting = TsRecorder.GetEncodingSetting();
        Check(setting.FramerateCode == 0 && setting.VideoBitrate == 0 && setting.BFrames == 0 &&
              setting.AudioBitrate == 0 && setting.Cabac == 0, "GetEncodingSetting() without a device: " + setting);
        Check(!TsRecorder.SetEncodingSetting(record), "SetEncodingSetting() without a device");
        TsRecorder.PrintInfo();
        try
        {
            TsRecorder.SetBatchLatency(-1);
            Check(false, "SetBatchLatency(-1) throws");
        }
        catch (ArgumentOutOfRangeException)
        {
        }
        TsRecorder.SetBatchLatency(10);
        Check(NativeMethods.setBatchLatency(-1) == 0, "setBatchLatency(-1) is refused by the library");
        TsRecorder.SetBatchLatency(0);
        Check(!TsRecorder.InitRecorders(), "InitRecorders() where no encoder is registered");
        TsRecorder.ShutdownRecorders();

        // The console lines to a delegate instead of standard output.
        var consoleLines = new List<string>();
        TsRecorder.SetConsoleLineCallback(line => { lock (consoleLines) consoleLines.Add(line); });
        Check(!TsRecorder.InitRecorders(), "InitRecorders() with a console-line callback");
        TsRecorder.SetConsoleLineCallback(null);
        Check(consoleLines.Count == 7 && consoleLines[0] == "-2147221164" &&
              consoleLines[6] == "Error initializing StreamingDrivers",
              "the console-line callback got: " + string.Join(" | ", consoleLines));

        // From an STA thread, as a UI thread is: moved to a thread-pool thread.
        bool staResult = true;
        var sta = new System.Threading.Thread(() => staResult = TsRecorder.InitRecorders());
        sta.SetApartmentState(System.Threading.ApartmentState.STA);
        sta.Start();
        sta.Join();
        Check(!staResult, "InitRecorders() from an STA thread where no encoder is registered");
        TsRecorder.ShutdownRecorders();

        // Called from inside a callback, the library is refused, not entered. The
        // registered delegate is run as the SDK would run it.
        Exception refused = null;
        TsRecorder.SetMPEG2TSPacketCallback(batch =>
        {
            try { TsRecorder.StopCapture(); } catch (InvalidOperationException e) { refused = e; }
        });
        var registered = (NativeMethods.TsPacketCallback)typeof(TsRecorder)
            .GetField("packet", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
            .GetValue(null);
        registered(IntPtr.Zero, 0);
        Check(refused != null && refused.Message.Contains("from inside a tsrecorder callback"),
              "StopCapture() inside the packet callback is refused");
        Check(TsRecorder.StopCapture() == notConnected, "StopCapture() after the callback is allowed again");

        // Replacing a callback keeps nothing of the replaced one: 20,000 replacements,
        // each a closure holding 1 KiB, cost no more memory than a few of them.
        long held = GC.GetTotalMemory(true);
        for (int n = 0; n < 20000; ++n)
        {
            var ballast = new byte[1024];
            TsRecorder.SetMPEG2TSPacketCallback(batch => GC.KeepAlive(ballast));
            TsRecorder.SetDeviceRemovedCallback(name => GC.KeepAlive(ballast));
        }
        long grown = GC.GetTotalMemory(true) - held;
        Check(grown < 4 << 20, "20,000 callback replacements kept " + grown + " bytes");

        TsRecorder.SetDeviceDiscoverCallback(null);
        TsRecorder.SetDeviceRemovedCallback(null);
        TsRecorder.SetModeChangeCallback(null);
        TsRecorder.SetMPEG2TSPacketCallback(null);

        Console.Error.WriteLine(failures == 0 ? "csharp: all checks passed" : "csharp: " + failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
