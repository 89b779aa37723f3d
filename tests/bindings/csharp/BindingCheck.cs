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
using System.Runtime.InteropServices;
using TsRecorderInterop;

static class BindingCheck
{
    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        Console.Error.WriteLine("FAIL " + what);
        ++failures;
    }

    static int Main(string[] args)
    {
        var header = new Dictionary<string, long>();
        var widths = new Dictionary<string, long>();
        foreach (var line in File.ReadAllLines(args[0]))
        {
            var parts = line.Split(' ');
            header[parts[0]] = long.Parse(parts[1]);
            if (parts.Length > 2) widths[parts[0]] = long.Parse(parts[2]);
        }

        Check(Marshal.SizeOf(typeof(EncodingSetting)) == header["size"],
              "Marshal.SizeOf(EncodingSetting) is " + Marshal.SizeOf(typeof(EncodingSetting)));
        var fields = new[] {
            new[] { "FramerateCode", "framerateCode" }, new[] { "VideoBitrate", "videoBitrate" },
            new[] { "BFrames", "bFrames" }, new[] { "AudioBitrate", "audioBitrate" }, new[] { "Cabac", "cabac" } };
        foreach (var field in fields)
        {
            long offset = Marshal.OffsetOf(typeof(EncodingSetting), field[0]).ToInt64();
            Check(offset == header[field[1]], field[0] + " is at " + offset + ", the header has " + header[field[1]]);
            int width = Marshal.SizeOf(typeof(EncodingSetting).GetField(field[0]).FieldType);
            Check(width == widths[field[1]], field[0] + " is " + width + " bytes wide, the header's " + widths[field[1]]);
        }
        var rates = new Dictionary<string, int> {
            { "FRAMERATE_24P", FrameRate.Fps24 }, { "FRAMERATE_25P", FrameRate.Fps25 }, { "FRAMERATE_30P", FrameRate.Fps30 },
            { "FRAMERATE_50P", FrameRate.Fps50 }, { "FRAMERATE_60P", FrameRate.Fps60 } };
        foreach (var rate in rates)
            Check(rate.Value == header[rate.Key], rate.Key + " is 0x" + rate.Value.ToString("X8"));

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
        const int notConnected = unchecked((int)0x8007048F);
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

        TsRecorder.SetDeviceDiscoverCallback(null);
        TsRecorder.SetDeviceRemovedCallback(null);
        TsRecorder.SetModeChangeCallback(null);
        TsRecorder.SetMPEG2TSPacketCallback(null);

        Console.Error.WriteLine(failures == 0 ? "csharp: all checks passed" : "csharp: " + failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
