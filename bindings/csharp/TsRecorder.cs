// C# binding of tsrecorder.dll (Windows x64): P/Invoke declarations and a
// thin TsRecorder class over them, and the Recording shape over that. Builds
// with any C# 7 compiler, for .NET Framework 4.x, .NET 6+ and Mono (Recording
// is IAsyncDisposable where the runtime has that interface: not on .NET
// Framework).
//
// What the class does for you, and why:
//   - It keeps each registered delegate reachable for as long as the library
//     may call it. The library stores only a function pointer; a delegate the
//     garbage collector reclaimed would leave the SDK calling freed code.
//   - It copies every batch into a byte[] of its own before the callback
//     returns, since the library reuses that memory at once.
//   - It runs initRecorders() on a thread-pool thread when the calling thread
//     is a single-threaded apartment (a WinForms or WPF UI thread, an
//     [STAThread] Main): the library starts COM multithreaded on the thread
//     that calls it, which fails there ("Initialization of COM failed",
//     RPC_E_CHANGED_MODE). Thread-pool threads are multithreaded already.
// What it cannot do for you: callbacks run on the SDK's threads (the final
// batch on the thread calling StopCapture(), ShutdownRecorders() or
// InitRecorders()); keep them short and never call TsRecorder from inside
// one. Those three wait for the packet callback, so from inside it they
// never return.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace TsRecorderInterop
{
    /// <summary>The library's settings record: 40 bytes, offsets 0, 8, 16, 24, 32.</summary>
    [StructLayout(LayoutKind.Explicit, Size = 40)]
    public struct EncodingSetting
    {
        /// <summary>A frame-rate code, one of <see cref="FrameRate"/>.</summary>
        [FieldOffset(0)] public int FramerateCode;
        /// <summary>Video bitrate, bit/s.</summary>
        [FieldOffset(8)] public long VideoBitrate;
        /// <summary>1 when B-frames are used, else 0.</summary>
        [FieldOffset(16)] public byte BFrames;
        /// <summary>Audio bitrate, bit/s.</summary>
        [FieldOffset(24)] public long AudioBitrate;
        /// <summary>1 for CABAC entropy coding, 0 for CAVLC.</summary>
        [FieldOffset(32)] public byte Cabac;

        /// <summary>
        /// Throws <see cref="ArgumentException"/> for a field that is not sound: a frame rate
        /// that is none of the <see cref="FrameRate"/> codes, BFrames or Cabac other than 1 or 0.
        /// <see cref="TsRecorder.SetEncodingSetting"/> checks before it writes anything.
        /// </summary>
        public void Check()
        {
            if (Array.IndexOf(FrameRate.All, FramerateCode) < 0)
                throw new ArgumentException(string.Format("tsrecorder: FramerateCode 0x{0:X8} is none of the FrameRate " +
                                                          "codes (Fps24, Fps25, Fps30, Fps50, Fps60)", FramerateCode));
            if (BFrames > 1) throw new ArgumentException("tsrecorder: BFrames must be 1 or 0, not " + BFrames);
            if (Cabac > 1) throw new ArgumentException("tsrecorder: Cabac must be 1 or 0, not " + Cabac);
        }

        /// <summary>B-frames as a boolean.</summary>
        public bool UseBFrames { get { return BFrames != 0; } set { BFrames = (byte)(value ? 1 : 0); } }
        /// <summary>CABAC (true) or CAVLC (false).</summary>
        public bool UseCabac { get { return Cabac != 0; } set { Cabac = (byte)(value ? 1 : 0); } }

        public override string ToString() =>
            string.Format("framerate 0x{0:X8}, video {1} bit/s, B-frames {2}, audio {3} bit/s, CABAC {4}",
                          FramerateCode, VideoBitrate, BFrames, AudioBitrate, Cabac);
    }

    /// <summary>Frame-rate codes of <see cref="EncodingSetting.FramerateCode"/>.</summary>
    public static class FrameRate
    {
        public const int Fps24 = 0x65323470; // 'e24p'
        public const int Fps25 = 0x65323570; // 'e25p'
        public const int Fps30 = 0x65333070; // 'e30p'
        public const int Fps50 = 0x65353070; // 'e50p'
        public const int Fps60 = 0x65363070; // 'e60p'
        internal static readonly int[] All = { Fps24, Fps25, Fps30, Fps50, Fps60 };
    }

    /// <summary>What the mode-change callback receives.</summary>
    public enum DeviceMode { Unknown = -1, Idle = 0, Encoding = 1, Stopping = 2, Other = 3 }

    /// <summary>HRESULTs the library returns besides the device's own.</summary>
    public static class HResult
    {
        /// <summary>StartCapture() and StopCapture() with no device attached (0x8007048F).</summary>
        public const int DeviceNotConnected = unchecked((int)0x8007048F);
        /// <summary>The device left (0x8007048F, as DeviceNotConnected).</summary>
        public const int DeviceGone = unchecked((int)0x8007048F);
        /// <summary>Open through another handle, or attached by the flat calls (0x800700AA).</summary>
        public const int Busy = unchecked((int)0x800700AA);
        /// <summary>No device has this id (0x80070490).</summary>
        public const int UnknownDevice = unchecked((int)0x80070490);
        /// <summary>A closed or made-up handle (0x80070006).</summary>
        public const int InvalidHandle = unchecked((int)0x80070006);
        /// <summary>The caller's buffer is too small (0x8007007A).</summary>
        public const int BufferTooSmall = unchecked((int)0x8007007A);
        /// <summary>A call that would wait, made from inside a callback (0x8007046B).</summary>
        public const int InCallback = unchecked((int)0x8007046B);
    }

    /// <summary>What a device event is (TsrEvent.kind).</summary>
    public enum DeviceEventKind { Arrived = 1, Removed = 2, ModeChanged = 3 }

    /// <summary>TsrDeviceInfo.flags.</summary>
    [Flags]
    public enum DeviceFlags { DeviceOpen = 1, DeviceGone = 2, DeviceAttached = 4 }

    /// <summary>The exports as they are. Prefer <see cref="TsRecorder"/>.</summary>
    public static class NativeMethods
    {
        public const string Dll = "tsrecorder.dll";

        // Before the first call: on Windows, the DLL where TsRecorder.FindLibrary() finds it, so that
        // "tsrecorder.dll" below names that copy (a loaded module is found by its name first).
        static NativeMethods() { TsRecorder.Load(null, true); }

        // A name in the system ANSI code page, valid only during the call.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void NameCallback(IntPtr name);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void ModeChangeCallback(int mode);
        // `size` bytes at `data`, valid only during the call.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void TsPacketCallback(IntPtr data, int size);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void setDeviceDiscoverCallback(NameCallback callback);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void setDeviceRemovedCallback(NameCallback callback);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void setModeChangeCallback(ModeChangeCallback callback);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void setMPEG2TSPacketCallback(TsPacketCallback callback);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int initRecorders();     // 1 running, 0 failed
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void shutdownRecorders();
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int startCapture();      // HRESULT
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int stopCapture();       // HRESULT

        // EncodingSetting*, owned by the caller; no export frees it.
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr getEncodingSetting();
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte setEncodingSetting(ref EncodingSetting setting);  // 1 applied, 0 refused

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void printInfo();

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int setBatchLatency(int milliseconds);  // 1 set, 0 negative

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern void setConsoleLineCallback(NameCallback callback);

        /// <summary>Bytes of TsrDeviceInfo.Name, the terminating NUL included.</summary>
        public const int DeviceNameSize = 256;

        /// <summary>A device as tsrGetDeviceInfo() describes it; set Size to Marshal.SizeOf before the call.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct TsrDeviceInfo
        {
            public uint Size;
            public int Id;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = DeviceNameSize)] public byte[] Name;  // UTF-8, NUL-terminated
            public int NameOrdinal;
            public int NameCount;
            public int Mode;
            public uint Flags;
        }

        // The device interface, declared as the header has it; every result an HRESULT.
        [StructLayout(LayoutKind.Sequential)]
        public struct TsrEvent
        {
            public uint Size;
            public int Kind;
            public int Device;
            public int Mode;
            public IntPtr Name;  // UTF-8, valid only during the call
        }
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void TsrEventCallback(ref TsrEvent tsrEvent, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void TsrPacketCallback(IntPtr data, int size, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void TsrLineCallback(IntPtr line, IntPtr user);

        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrCreateContext(TsrEventCallback callback, IntPtr user, IntPtr context);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrDestroyContext(IntPtr context);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrListDevices(IntPtr context, IntPtr ids, int capacity, IntPtr count);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrGetDeviceInfo(IntPtr context, int id, IntPtr info);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrOpenDevice(IntPtr context, int id, IntPtr device);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrCloseDevice(IntPtr device);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrSetPacketCallback(IntPtr device, TsrPacketCallback callback, IntPtr user);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrSetBatchLatency(IntPtr device, int milliseconds);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrStartCapture(IntPtr device);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrStopCapture(IntPtr device);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrGetEncodingSetting(IntPtr device, ref EncodingSetting setting);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrSetEncodingSetting(IntPtr device, ref EncodingSetting setting);
        [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tsrPrintInfo(IntPtr device, TsrLineCallback callback, IntPtr user);
    }

    /// <summary>
    /// The recorder, process-wide as the library is. Calling order: the Set...Callback
    /// methods, InitRecorders(), wait for the device callback, optionally the settings
    /// and PrintInfo(), StartCapture(), StopCapture(), ShutdownRecorders().
    /// </summary>
    public static class TsRecorder
    {
        // The delegates the library holds now, and replaced ones that a callback
        // already under way may still be running: released only when the library
        // can no longer call them (packet ones after a stop, all after shutdown).
        static readonly object gate = new object();
        // InitRecorders() and ShutdownRecorders() must overlap no other call but
        // the setters: every other call into the library holds this lock.
        static readonly object calls = new object();
        // One delegate per setter for the life of the process, dispatching to
        // whatever function is current when the library calls it: a call under
        // way may still run the replaced one, and replacing never piles up
        // delegates (the library keeps only the pointer: these stay reachable).
        static volatile Action<string> discoverFunction, removedFunction;
        static volatile Action<DeviceMode> modeFunction;
        static volatile Action<byte[]> packetFunction;
        static readonly NativeMethods.NameCallback discover =
            name => Guard(() => discoverFunction?.Invoke(Text(name)));
        static readonly NativeMethods.NameCallback removed =
            name => Guard(() => removedFunction?.Invoke(Text(name)));
        static readonly NativeMethods.ModeChangeCallback modeChange =
            mode => Guard(() => modeFunction?.Invoke((DeviceMode)mode));
        static readonly NativeMethods.TsPacketCallback packet = (data, size) => Guard(() =>
        {
            var f = packetFunction;
            if (f == null) return;
            var bytes = new byte[size];
            if (size > 0) Marshal.Copy(data, bytes, 0, size);
            f(bytes);
        });
        static readonly object consoleGate = new object();
        static NativeMethods.NameCallback consoleLine;

        /// <summary>The first device was attached; its name. Runs on an SDK thread.</summary>
        public static void SetDeviceDiscoverCallback(Action<string> callback) =>
            Install("SetDeviceDiscoverCallback", () => discoverFunction = callback, callback != null, discover,
                    NativeMethods.setDeviceDiscoverCallback);

        /// <summary>A device was removed; its name. Runs on an SDK thread.</summary>
        public static void SetDeviceRemovedCallback(Action<string> callback) =>
            Install("SetDeviceRemovedCallback", () => removedFunction = callback, callback != null, removed,
                    NativeMethods.setDeviceRemovedCallback);

        /// <summary>A device changed mode. Runs on an SDK thread.</summary>
        public static void SetModeChangeCallback(Action<DeviceMode> callback) =>
            Install("SetModeChangeCallback", () => modeFunction = callback, callback != null, modeChange,
                    NativeMethods.setModeChangeCallback);

        /// <summary>
        /// A batch of transport-stream bytes, as a new array the callback may keep.
        /// Runs on the SDK's delivery thread (the final batch on the thread calling
        /// StopCapture(), ShutdownRecorders() or InitRecorders()); calls never overlap.
        /// </summary>
        public static void SetMPEG2TSPacketCallback(Action<byte[]> callback) =>
            Install("SetMPEG2TSPacketCallback", () => packetFunction = callback, callback != null, packet,
                    NativeMethods.setMPEG2TSPacketCallback);

        // The one body of the four setters: the function becomes current, and the
        // library holds the slot's delegate while there is one (null skips it).
        static void Install<T>(string call, Action swap, bool set, T callback, Action<T> setter) where T : class
        {
            RefuseWhileRecording(call);
            lock (gate)
            {
                swap();
                setter(set ? callback : null);
            }
        }

        /// <summary>
        /// Starts COM, Media Foundation and device discovery. True when discovery
        /// runs; false on failure (the library printed why). On a single-threaded
        /// apartment thread, runs on a thread-pool thread instead.
        /// </summary>
        public static bool InitRecorders()
        {
            RefuseInsideCallback("InitRecorders");
            RefuseWhileRecording("InitRecorders");
            lock (calls)
            {
                if (Thread.CurrentThread.GetApartmentState() == ApartmentState.STA)
                    return Task.Run(() => NativeMethods.initRecorders()).GetAwaiter().GetResult() == 1;
                return NativeMethods.initRecorders() == 1;
            }
        }

        /// <summary>Ends discovery; the last buffered bytes arrive before it returns.</summary>
        public static void ShutdownRecorders()
        {
            RefuseInsideCallback("ShutdownRecorders");
            RefuseWhileRecording("ShutdownRecorders");
            lock (calls) NativeMethods.shutdownRecorders();
        }

        /// <summary>Starts capture. The device's HRESULT: negative is a failure.</summary>
        public static int StartCapture()
        {
            RefuseInsideCallback("StartCapture");
            RefuseWhileRecording("StartCapture");
            lock (calls) return NativeMethods.startCapture();
        }

        /// <summary>
        /// Stops capture. Every batch of it has reached the packet callback when this
        /// returns. The device's HRESULT. Never call it from a callback.
        /// </summary>
        public static int StopCapture()
        {
            RefuseInsideCallback("StopCapture");
            RefuseWhileRecording("StopCapture");
            int hr;
            lock (calls) hr = NativeMethods.stopCapture();
            return hr;
        }

        /// <summary>
        /// The device's current settings (all zero with no device). The library's
        /// record is copied and left: there is no export to free it (40 bytes).
        /// </summary>
        public static EncodingSetting GetEncodingSetting()
        {
            RefuseInsideCallback("GetEncodingSetting");
            IntPtr record;
            lock (calls) record = NativeMethods.getEncodingSetting();
            if (record == IntPtr.Zero) throw new OutOfMemoryException("getEncodingSetting() returned no record");
            return (EncodingSetting)Marshal.PtrToStructure(record, typeof(EncodingSetting));
        }

        /// <summary>
        /// Applies every value or none. True when applied; false when the device
        /// refused one (the library printed which) or no device is attached.
        /// Throws <see cref="ArgumentException"/>, writing nothing, for a field
        /// <see cref="EncodingSetting.Check"/> refuses.
        /// </summary>
        public static bool SetEncodingSetting(EncodingSetting setting)
        {
            RefuseInsideCallback("SetEncodingSetting");
            setting.Check();
            lock (calls) return NativeMethods.setEncodingSetting(ref setting) == 1;
        }

        /// <summary>Prints the device report on standard output.</summary>
        public static void PrintInfo()
        {
            RefuseInsideCallback("PrintInfo");
            lock (calls) NativeMethods.printInfo();
        }

        /// <summary>
        /// Bounds how long a byte waits in the library's batch buffer: 0 (the default)
        /// keeps full batches; N sends the held bytes at the first packet that finds the
        /// oldest of them N ms old. Checked only when a packet arrives. Any thread, any
        /// time, before or during a capture; takes effect at the next packet.
        /// </summary>
        public static void SetBatchLatency(int milliseconds)
        {
            if (milliseconds < 0)
                throw new ArgumentOutOfRangeException(nameof(milliseconds), milliseconds,
                    "the batch latency is 0 (full batches) or a number of milliseconds");
            NativeMethods.setBatchLatency(milliseconds);
        }

        /// <summary>
        /// Each console line of the library, without its line ending, instead of the
        /// process's standard output; null prints them there again. Runs on the thread
        /// that printed the line (a thread calling TsRecorder, or an SDK thread); calls
        /// never overlap. Once this returns, the earlier callback is no longer called.
        /// </summary>
        public static void SetConsoleLineCallback(Action<string> callback)
        {
            lock (consoleGate)
            {
                var next = callback == null ? null : Name(callback);
                var old = consoleLine;
                consoleLine = next;
                NativeMethods.setConsoleLineCallback(next);
                // The library waited for a line in delivery: the old one may go now.
                GC.KeepAlive(old);
            }
        }

        /// <summary>
        /// Where the DLL is loaded from when <see cref="Load"/> is given no path: the file the
        /// environment variable TSRECORDER_DLL names; else tsrecorder.dll in the program's folder or
        /// beside this module's assembly; else the release zip's bin\tsrecorder.dll (the assembly in
        /// bindings\csharp\); else "tsrecorder.dll" for Windows' DLL search.
        /// </summary>
        public static string FindLibrary()
        {
            string named = Environment.GetEnvironmentVariable("TSRECORDER_DLL");
            if (!string.IsNullOrEmpty(named))
            {
                if (!System.IO.File.Exists(named))
                    throw new DllNotFoundException("tsrecorder: TSRECORDER_DLL names " + named +
                                                   ", which is not a file; point it at tsrecorder.dll or unset it");
                return named;
            }
            var folders = new List<string> { AppDomain.CurrentDomain.BaseDirectory };
            string assembly = typeof(TsRecorder).Assembly.Location;
            if (!string.IsNullOrEmpty(assembly)) folders.Add(System.IO.Path.GetDirectoryName(assembly));
            foreach (var folder in folders)
            {
                if (string.IsNullOrEmpty(folder)) continue;
                foreach (var candidate in new[] { System.IO.Path.Combine(folder, NativeMethods.Dll),
                                                  System.IO.Path.Combine(folder, "..", "..", "bin", NativeMethods.Dll) })
                    if (System.IO.File.Exists(candidate)) return System.IO.Path.GetFullPath(candidate);
            }
            return NativeMethods.Dll;
        }

        /// <summary>
        /// Loads the DLL from <paramref name="path"/> (or <see cref="FindLibrary"/>) before the first call,
        /// on Windows; elsewhere (Mono's dllmap) it does nothing. Call it first to choose the copy.
        /// </summary>
        public static void Load(string path = null) => Load(path, false);

        static bool loaded;

        internal static void Load(string path, bool quiet)
        {
            lock (gate)
            {
                if (loaded || Environment.OSVersion.Platform != PlatformID.Win32NT) return;
                path = path ?? FindLibrary();
                loaded = true;
                if (!System.IO.Path.IsPathRooted(path)) return;  // the DLL search, by DllImport
                if (LoadLibraryW(path) == IntPtr.Zero && !quiet)
                    throw new DllNotFoundException("tsrecorder: cannot load " + path + " (error " + Marshal.GetLastWin32Error() + ")");
            }
        }

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string path);

        /// <summary>
        /// Ends the process with <paramref name="code"/>. On Mono a process whose callbacks
        /// have run does not exit by itself, nor through Environment.Exit: Mono waits for the
        /// SDK's threads, which live as long as the process. There this flushes the console
        /// and leaves through the C library's _exit (kernel32's ExitProcess on Windows);
        /// elsewhere it is Environment.Exit.
        /// </summary>
        public static void Exit(int code)
        {
            if (Type.GetType("Mono.Runtime") == null) Environment.Exit(code);
            Console.Out.Flush();
            Console.Error.Flush();
            if (Environment.OSVersion.Platform == PlatformID.Unix) UnixExit(code);
            WindowsExit((uint)code);
        }

        [DllImport("libc", EntryPoint = "_exit")]
        static extern void UnixExit(int status);
        [DllImport("kernel32.dll", EntryPoint = "ExitProcess")]
        static extern void WindowsExit(uint code);

        static string Text(IntPtr name) => name == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(name);

        static NativeMethods.NameCallback Name(Action<string> callback) => name => Guard(() => callback(Text(name)));


        // Set while this thread runs one of the callbacks. The library must not be
        // called from there: StopCapture(), ShutdownRecorders() and InitRecorders()
        // would wait for the very callback that calls them.
        [ThreadStatic] static bool insideCallback;

        // Set while this thread makes a Recording's own calls, which the flat calls
        // let through while that Recording owns the capture.
        [ThreadStatic] static bool asRecording;

        internal static bool InsideCallback => insideCallback;

        internal static bool AsRecording(bool mark)
        {
            bool outer = asRecording;
            asRecording = mark;
            return outer;
        }

        // A Recording owns the callbacks and the capture from its start to its end:
        // a flat call would starve it or strand its capture.
        static void RefuseWhileRecording(string call)
        {
            if (Recording.Owner != null && !asRecording)
                throw new InvalidOperationException("TsRecorder." + call + "() was called while a Recording owns the " +
                                                    "capture; use the Recording's own methods, or dispose it first");
        }

        static void RefuseInsideCallback(string call)
        {
            if (insideCallback)
                throw new InvalidOperationException("TsRecorder." + call + "() was called from inside a tsrecorder " +
                                                    "callback, where it could wait for that callback forever; " +
                                                    "signal a thread of your own instead");
        }

        /// <summary>
        /// An exception a callback threw (on the thread that ran it). Without a handler it is
        /// written to standard error; either way it goes no further and the library carries on.
        /// </summary>
        public static event EventHandler<CallbackExceptionEventArgs> CallbackException;

        // An exception must not unwind through the SDK's native frames, nor end
        // the process from a thread-pool thread: it is reported and goes no further.
        internal static void Report(Exception error)
        {
            var handlers = CallbackException;
            try
            {
                if (handlers != null) handlers(null, new CallbackExceptionEventArgs(error));
                else Console.Error.WriteLine("tsrecorder: a callback threw (TsRecorder.CallbackException receives these): " + error);
            }
            catch (Exception second)
            {
                Console.Error.WriteLine("tsrecorder: a TsRecorder.CallbackException handler threw: " + second);
            }
        }

        // The device interface's callbacks: marked as inside a callback, exceptions reported.
        internal static void InCallback(Action body) => Guard(body);

        static void Guard(Action body)
        {
            bool outer = insideCallback;
            insideCallback = true;
            try
            {
                body();
            }
            catch (Exception error)
            {
                Report(error);
            }
            finally
            {
                insideCallback = outer;
            }
        }
    }

    /// <summary>What <see cref="TsRecorder.CallbackException"/> receives.</summary>
    public sealed class CallbackExceptionEventArgs : EventArgs
    {
        internal CallbackExceptionEventArgs(Exception exception) { Exception = exception; }

        /// <summary>What the callback threw.</summary>
        public Exception Exception { get; }
    }

    /// <summary>The Recording's device left; the recording ended. <see cref="Device"/> names it.</summary>
    public sealed class DeviceRemovedException : InvalidOperationException
    {
        internal DeviceRemovedException(string device)
            : base("tsrecorder: the device \"" + device + "\" was removed; the recording ended (plug it in again and " +
                   "start a new Recording)")
        {
            Device = device;
        }

        /// <summary>The removed device's name.</summary>
        public string Device { get; }
    }

    /// <summary>
    /// A channel of batches bounded in bytes: the recording writes, the application reads, with
    /// <see cref="ReadAsync"/>, <see cref="TryRead"/> or the blocking <see cref="ReadAll"/>.
    /// A batch that does not fit is refused and counted by the writer. A channel completed with
    /// an error (the device left) throws it to its readers once drained.
    /// </summary>
    public sealed class BatchChannel
    {
        readonly object gate = new object();
        readonly Queue<byte[]> queue = new Queue<byte[]>();
        // One count per batch, and one more once completed.
        readonly SemaphoreSlim available = new SemaphoreSlim(0);
        bool completed;
        long bytes, maxBytesHeld;

        internal BatchChannel(long maxBytes) { MaxBytes = maxBytes; }

        /// <summary>How many bytes it holds at most; a batch larger than that still passes an empty channel.</summary>
        public long MaxBytes { get; }

        /// <summary>Batches waiting now.</summary>
        public int Count { get { lock (gate) return queue.Count; } }

        /// <summary>Bytes waiting now.</summary>
        public long Bytes { get { lock (gate) return bytes; } }

        /// <summary>The most bytes that ever waited.</summary>
        public long MaxBytesHeld { get { lock (gate) return maxBytesHeld; } }

        /// <summary>True once completed and every batch was read.</summary>
        public bool IsCompleted { get { lock (gate) return completed && queue.Count == 0; } }

        /// <summary>What the channel was completed with: the <see cref="DeviceRemovedException"/>, or null.</summary>
        public Exception Error { get; private set; }

        internal bool TryWrite(byte[] batch)
        {
            lock (gate)
            {
                if (completed || (queue.Count > 0 && bytes + batch.Length > MaxBytes)) return false;
                queue.Enqueue(batch);
                bytes += batch.Length;
                if (bytes > maxBytesHeld) maxBytesHeld = bytes;
            }
            available.Release();
            return true;
        }

        internal void Complete(Exception error = null)
        {
            lock (gate)
            {
                if (completed) return;
                completed = true;
                Error = error;
            }
            available.Release();
        }

        /// <summary>A waiting batch, if there is one.</summary>
        public bool TryRead(out byte[] batch)
        {
            lock (gate)
            {
                if (queue.Count > 0 && available.Wait(0))
                {
                    batch = Dequeue();
                    return true;
                }
            }
            batch = null;
            return false;
        }

        /// <summary>
        /// The next batch; null once the channel is completed and drained. Throws the channel's
        /// <see cref="Error"/> instead of returning null when it has one.
        /// </summary>
        public async Task<byte[]> ReadAsync(CancellationToken cancellation = default(CancellationToken))
        {
            await available.WaitAsync(cancellation).ConfigureAwait(false);
            return Taken();
        }

        /// <summary>Every batch, waiting for each, until the channel is completed and drained (then its <see cref="Error"/>, if any, is thrown).</summary>
        public IEnumerable<byte[]> ReadAll()
        {
            for (;;)
            {
                // Timed waits: a missed wakeup costs a tenth of a second, not the recording.
                while (!available.Wait(100)) { }
                byte[] batch = Taken();
                if (batch == null) yield break;
                yield return batch;
            }
        }

        byte[] Dequeue()
        {
            var batch = queue.Dequeue();
            bytes -= batch.Length;
            return batch;
        }

        byte[] Taken()
        {
            lock (gate)
            {
                if (queue.Count > 0) return Dequeue();
            }
            available.Release();  // the completion's count, left for the other readers
            if (Error != null) throw Error;
            return null;
        }
    }

    /// <summary>What <see cref="Recording.Start"/> takes; each value is checked as it is set.</summary>
    public sealed class RecordingOptions
    {
        long maxQueueBytes = 8L << 20;
        TimeSpan deviceTimeout = TimeSpan.FromSeconds(10);
        EncodingSetting? settings;
        int? batchLatencyMs;

        /// <summary>Bytes the channel holds at most (default 8 MiB).</summary>
        public long MaxQueueBytes
        {
            get { return maxQueueBytes; }
            set
            {
                if (value <= 0)
                    throw new ArgumentOutOfRangeException(nameof(MaxQueueBytes), value, "tsrecorder: MaxQueueBytes must be positive");
                maxQueueBytes = value;
            }
        }

        /// <summary>The bound as a number of the largest batches (128 KiB each): MaxQueueBytes = Capacity * 131072.</summary>
        [Obsolete("the channel is bounded in bytes: set MaxQueueBytes")]
        public int Capacity
        {
            get { return (int)Math.Min(int.MaxValue, maxQueueBytes / 131072); }
            set
            {
                if (value <= 0)
                    throw new ArgumentOutOfRangeException(nameof(Capacity), value, "tsrecorder: Capacity must be positive");
                maxQueueBytes = value * 131072L;
            }
        }

        /// <summary>How long Start waits for the device (default 10 s; from 1 ms to int.MaxValue ms).</summary>
        public TimeSpan DeviceTimeout
        {
            get { return deviceTimeout; }
            set
            {
                if (value.TotalMilliseconds < 1 || value.TotalMilliseconds > int.MaxValue)
                    throw new ArgumentOutOfRangeException(nameof(DeviceTimeout), value,
                                                          "tsrecorder: DeviceTimeout must be from 1 ms to " + int.MaxValue + " ms");
                deviceTimeout = value;
            }
        }

        /// <summary>Settings to apply before the capture starts, checked here already (<see cref="ArgumentException"/>).</summary>
        public EncodingSetting? Settings
        {
            get { return settings; }
            set
            {
                if (value.HasValue) value.Value.Check();
                settings = value;
            }
        }

        /// <summary>SetBatchLatency() for this recording (0: full batches); set back to 0 when it ends.</summary>
        public int? BatchLatencyMs
        {
            get { return batchLatencyMs; }
            set
            {
                if (value < 0)
                    throw new ArgumentOutOfRangeException(nameof(BatchLatencyMs), value,
                                                          "tsrecorder: BatchLatencyMs is 0 (full batches) or a number of milliseconds");
                batchLatencyMs = value;
            }
        }

        /// <summary>The library's console lines while it runs, instead of standard output.</summary>
        public Action<string> OnConsoleLine { get; set; }
        /// <summary>A device was removed (on an SDK thread).</summary>
        public Action<string> OnRemoved { get; set; }
        /// <summary>A device changed mode (on an SDK thread).</summary>
        public Action<DeviceMode> OnMode { get; set; }
        /// <summary>A batch was dropped because the channel was full (on the SDK's delivery thread).</summary>
        public Action<byte[]> OnDrop { get; set; }
    }

    /// <summary>
    /// One recording: finds the device, applies the settings, captures, and hands the
    /// batches over through a <see cref="BatchChannel"/> bounded in bytes. The device cannot be
    /// paused, so a batch that does not fit is dropped and counted. Disposing stops a capture
    /// still running, then shuts the recorder down; Stop() works from any thread and from inside
    /// the callbacks. When the device is removed, the recording ends by itself and the channel
    /// throws <see cref="DeviceRemovedException"/> once drained. One at a time: the library is
    /// process-wide (one started while the previous one closes waits for it), and while one runs,
    /// the flat calls that would take its capture away throw <see cref="InvalidOperationException"/>.
    /// </summary>
    public sealed class Recording : IDisposable
#if !NETFRAMEWORK  // IAsyncDisposable: .NET Core 3+, .NET 5+, Mono; .NET Framework lacks it
        , IAsyncDisposable
#endif
    {
        /// <summary>What <see cref="Stop"/> returns from inside a callback, where it hands the stop to a thread of its own: E_PENDING.</summary>
        public const int StopPending = unchecked((int)0x8000000A);

        static Recording active;
        static readonly object activeGate = new object();

        internal static Recording Owner { get { lock (activeGate) return active; } }

        readonly RecordingOptions options;
        readonly object stopping = new object();
        readonly ManualResetEventSlim done = new ManualResetEventSlim();
        long receivedBatches, receivedBytes, droppedBatches, droppedBytes;
        volatile bool capturing, closing;
        volatile DeviceRemovedException error;
        int? result;

        readonly TsRecorderInterop.Device source;  // the opened device it records, or null: the flat calls'

        Recording(RecordingOptions options, TsRecorderInterop.Device source = null)
        {
            this.options = options;
            this.source = source;
            Batches = new BatchChannel(options.MaxQueueBytes);
            if (source != null) Device = source.Label;
        }

        // A capture of an opened device: no process-wide state, a channel of its own.
        internal static Recording StartOn(TsRecorderInterop.Device source, RecordingOptions options)
        {
            var recording = new Recording(options ?? new RecordingOptions(), source);
            bool started = false;
            try
            {
                source.Attach(recording);
                if (recording.options.Settings.HasValue) source.SetEncodingSetting(recording.options.Settings.Value);
                if (recording.options.BatchLatencyMs.HasValue) source.SetBatchLatency(recording.options.BatchLatencyMs.Value);
                recording.capturing = true;
                source.StartCapture();
                started = true;
                return recording;
            }
            finally
            {
                if (!started) recording.Stop();
            }
        }

        // The opened device left (on an SDK thread): the recording ends naming it.
        internal void DeviceLeft()
        {
            if (!capturing || error != null) return;
            error = new DeviceRemovedException(Device);
            Stop();
        }

        internal void ModeChanged(DeviceMode mode) => options.OnMode?.Invoke(mode);

        internal void Deliver(byte[] batch) => Arrive(batch);

        internal bool IsStopped => done.IsSet;

        int StopSource()
        {
            int hr = 0;
            try
            {
                if (capturing) hr = source.StopCapture(options.BatchLatencyMs.HasValue);
            }
            finally
            {
                capturing = false;
                Batches.Complete(error);
                result = hr;
                done.Set();
            }
            return hr;
        }

        /// <summary>The batches, in order.</summary>
        public BatchChannel Batches { get; }
        /// <summary>The device's name.</summary>
        public string Device { get; private set; }
        public long ReceivedBatches => Interlocked.Read(ref receivedBatches);
        public long ReceivedBytes => Interlocked.Read(ref receivedBytes);
        /// <summary>Batches dropped because the channel was full.</summary>
        public long DroppedBatches => Interlocked.Read(ref droppedBatches);
        public long DroppedBytes => Interlocked.Read(ref droppedBytes);
        /// <summary>The <see cref="DeviceRemovedException"/> that ended the recording, or null.</summary>
        public DeviceRemovedException Error => error;

        /// <summary>
        /// Finds the device, applies the settings and starts the capture. Throws
        /// <see cref="InvalidOperationException"/> with what went wrong, after shutting the
        /// recorder down again. Waits for a Recording that is still closing.
        /// </summary>
        public static Recording Start(RecordingOptions options = null) => Start(options, CancellationToken.None);

        /// <summary>
        /// Start() on a thread-pool thread. <paramref name="cancellation"/> ends the wait for the device:
        /// the recorder is shut down again and the task is cancelled (OperationCanceledException).
        /// </summary>
        public static Task<Recording> StartAsync(RecordingOptions options = null,
                                                 CancellationToken cancellation = default(CancellationToken)) =>
            Task.Run(() => Start(options, cancellation), cancellation);

        /// <summary>Start(), its wait for the device ended by <paramref name="cancellation"/> (OperationCanceledException).</summary>
        public static Recording Start(RecordingOptions options, CancellationToken cancellation)
        {
            options = options ?? new RecordingOptions();
            var recording = new Recording(options);
            for (;;)
            {
                Recording previous;
                lock (activeGate)
                {
                    previous = active;
                    if (previous == null)
                    {
                        active = recording;
                        break;
                    }
                    if (!previous.closing)
                        throw new InvalidOperationException("tsrecorder: another Recording is running; the library records " +
                                                            "one device per process: dispose it first");
                }
                previous.done.Wait();
            }
            bool started = false;
            bool outer = TsRecorder.AsRecording(true);
            try
            {
                if (options.OnConsoleLine != null) TsRecorder.SetConsoleLineCallback(options.OnConsoleLine);
                var found = new ManualResetEventSlim();
                TsRecorder.SetDeviceDiscoverCallback(name => { recording.Device = name; found.Set(); });
                TsRecorder.SetDeviceRemovedCallback(recording.Removed);
                TsRecorder.SetModeChangeCallback(options.OnMode);
                TsRecorder.SetMPEG2TSPacketCallback(recording.Arrive);
                if (!TsRecorder.InitRecorders())
                    throw new InvalidOperationException("tsrecorder: InitRecorders() failed (the library printed why): " +
                                                        "is the encoder SDK installed?");
                if (!found.Wait(options.DeviceTimeout, cancellation))
                    throw new InvalidOperationException("tsrecorder: no encoder was attached within " + options.DeviceTimeout +
                                                        "; check that it is plugged in and powered, or raise DeviceTimeout");
                if (options.Settings.HasValue && !TsRecorder.SetEncodingSetting(options.Settings.Value))
                    throw new InvalidOperationException("tsrecorder: the device refused the settings (the library printed which value)");
                if (options.BatchLatencyMs.HasValue) TsRecorder.SetBatchLatency(options.BatchLatencyMs.Value);
                int hr = TsRecorder.StartCapture();
                if (hr < 0) throw new InvalidOperationException("tsrecorder: StartCapture() failed with HRESULT 0x" + hr.ToString("X8"));
                recording.capturing = true;
                started = true;
                return recording;
            }
            finally
            {
                if (!started) recording.Stop();
                TsRecorder.AsRecording(outer);
            }
        }

        // An SDK thread. The flat interface names devices only: the attached device
        // is the first of that name (twins cannot be told apart here).
        void Removed(string name)
        {
            try
            {
                options.OnRemoved?.Invoke(name);
            }
            finally
            {
                if (capturing && error == null && name == Device)
                {
                    error = new DeviceRemovedException(name);
                    Stop();
                }
            }
        }

        // The SDK's delivery thread, or the thread stopping the capture; calls never overlap.
        void Arrive(byte[] batch)
        {
            Interlocked.Increment(ref receivedBatches);
            Interlocked.Add(ref receivedBytes, batch.Length);
            if (Batches.TryWrite(batch)) return;
            Interlocked.Increment(ref droppedBatches);
            Interlocked.Add(ref droppedBytes, batch.Length);
            options.OnDrop?.Invoke(batch);
        }

        /// <summary>
        /// Stops the capture (its final batches join the channel while there is room), shuts
        /// the recorder down and completes the channel. StopCapture()'s HRESULT (0 when it was
        /// not capturing); calling it again returns the same. Any thread: from inside a
        /// callback it hands the stop to a thread of its own and returns <see cref="StopPending"/>.
        /// </summary>
        public int Stop()
        {
            closing = true;
            if (TsRecorder.InsideCallback)
            {
                if (!done.IsSet) new Thread(() => StopHere()) { IsBackground = true, Name = "tsrecorder-stop" }.Start();
                return StopPending;
            }
            return StopHere();
        }

        int StopHere()
        {
            lock (stopping)
            {
                if (result.HasValue) return result.Value;
                if (source != null) return StopSource();
                int hr = 0;
                bool outer = TsRecorder.AsRecording(true);
                try
                {
                    if (capturing) hr = TsRecorder.StopCapture();
                    TsRecorder.ShutdownRecorders();
                }
                finally
                {
                    capturing = false;
                    if (options.BatchLatencyMs.HasValue) TsRecorder.SetBatchLatency(0);
                    if (options.OnConsoleLine != null) TsRecorder.SetConsoleLineCallback(null);
                    TsRecorder.SetMPEG2TSPacketCallback(null);
                    TsRecorder.SetDeviceDiscoverCallback(null);
                    TsRecorder.SetDeviceRemovedCallback(null);
                    TsRecorder.SetModeChangeCallback(null);
                    TsRecorder.AsRecording(outer);
                    Batches.Complete(error);
                    result = hr;
                    lock (activeGate) if (active == this) active = null;
                    done.Set();
                }
                return hr;
            }
        }

        /// <summary>
        /// The recording as one read-only <see cref="System.IO.Stream"/> of its bytes, for code that takes a
        /// stream (CopyTo a file, a decoder): Read waits for the next batch and returns 0 once the recording
        /// stopped and every batch was read; when the device left it throws an IOException whose inner
        /// exception is the <see cref="DeviceRemovedException"/>. Disposing the stream stops the recording.
        /// Read the stream or <see cref="Batches"/>, not both.
        /// </summary>
        public System.IO.Stream AsStream() => new BatchStream(this);

        sealed class BatchStream : System.IO.Stream
        {
            readonly Recording recording;
            byte[] batch = new byte[0];
            int at;

            internal BatchStream(Recording recording) { this.recording = recording; }

            public override bool CanRead => true;
            public override bool CanSeek => false;
            public override bool CanWrite => false;
            public override long Length => throw new NotSupportedException();
            public override long Position { get => throw new NotSupportedException(); set => throw new NotSupportedException(); }

            public override int Read(byte[] buffer, int offset, int count) =>
                ReadAsync(buffer, offset, count, CancellationToken.None).GetAwaiter().GetResult();

            public override async Task<int> ReadAsync(byte[] buffer, int offset, int count, CancellationToken cancellation)
            {
                if (buffer == null) throw new ArgumentNullException(nameof(buffer));
                if (offset < 0 || count < 0 || count > buffer.Length - offset) throw new ArgumentOutOfRangeException(nameof(count));
                if (count == 0) return 0;
                while (at >= batch.Length)
                {
                    byte[] next;
                    try { next = await recording.Batches.ReadAsync(cancellation).ConfigureAwait(false); }
                    catch (DeviceRemovedException e) { throw new System.IO.IOException(e.Message, e); }
                    if (next == null) return 0;
                    batch = next;
                    at = 0;
                }
                int n = Math.Min(count, batch.Length - at);
                Buffer.BlockCopy(batch, at, buffer, offset, n);
                at += n;
                return n;
            }

            public override void Flush() { }
            public override long Seek(long offset, System.IO.SeekOrigin origin) => throw new NotSupportedException();
            public override void SetLength(long value) => throw new NotSupportedException();
            public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();

            protected override void Dispose(bool disposing)
            {
                if (disposing) recording.Stop();
                base.Dispose(disposing);
            }
        }

        /// <summary>Stop() on a thread-pool thread, so a UI or async caller never blocks on it.</summary>
        public Task<int> StopAsync() => Task.Run(() => Stop());

        public void Dispose() => Stop();

#if !NETFRAMEWORK
        public ValueTask DisposeAsync() => new ValueTask(StopAsync());
#endif
    }

    /// <summary>A call of the device interface failed; <see cref="HResult"/> is its code.</summary>
    public sealed class TsrException : InvalidOperationException
    {
        internal TsrException(string call, int hresult)
            : base(string.Format("tsrecorder: {0} failed with HRESULT 0x{1:X8}{2}", call, hresult, Words(hresult)))
        {
            HResult = hresult;
        }

        static string Words(int hresult)
        {
            switch (hresult)
            {
                case TsRecorderInterop.HResult.Busy: return ": the device is open already (through another handle, or attached by the flat calls)";
                case TsRecorderInterop.HResult.UnknownDevice: return ": no device has this id now (it left, or never came)";
                case TsRecorderInterop.HResult.DeviceGone: return ": the device left";
                case TsRecorderInterop.HResult.InCallback: return ": called from inside a callback; call it from a thread of your own";
                case TsRecorderInterop.HResult.InvalidHandle: return ": the device is closed";
                default: return "";
            }
        }

        internal static int Checked(string call, int hresult)
        {
            if (hresult < 0) throw new TsrException(call, hresult);
            return hresult;
        }
    }

    /// <summary>A device as the library lists it.</summary>
    public sealed class DeviceInfo
    {
        internal DeviceInfo(NativeMethods.TsrDeviceInfo raw)
        {
            int length = Array.IndexOf(raw.Name, (byte)0);
            Id = raw.Id;
            Name = System.Text.Encoding.UTF8.GetString(raw.Name, 0, length < 0 ? raw.Name.Length : length);
            Ordinal = raw.NameOrdinal;
            Twins = raw.NameCount;
            Mode = Enum.IsDefined(typeof(DeviceMode), raw.Mode) ? (DeviceMode)raw.Mode : DeviceMode.Other;
            Flags = (DeviceFlags)raw.Flags;
        }

        /// <summary>One per arrival, never used again in the process.</summary>
        public int Id { get; }
        public string Name { get; }
        /// <summary>1, 2, ... among the devices of this name, in arrival order.</summary>
        public int Ordinal { get; }
        /// <summary>How many listed devices share the name.</summary>
        public int Twins { get; }
        public DeviceMode Mode { get; }
        public DeviceFlags Flags { get; }
        /// <summary>"NAME", or "NAME#N" among twins.</summary>
        public string Label => Twins > 1 ? Name + "#" + Ordinal : Name;
        public override string ToString() => "DeviceInfo(" + Id + ", " + Label + ", " + Flags + ")";
    }

    /// <summary>What <see cref="Device.Event"/> receives.</summary>
    public sealed class DeviceEventArgs : EventArgs
    {
        internal DeviceEventArgs(DeviceEventKind kind, int id, string name, DeviceMode mode)
        {
            Kind = kind;
            Id = id;
            Name = name;
            Mode = mode;
        }

        public DeviceEventKind Kind { get; }
        public int Id { get; }
        public string Name { get; }
        public DeviceMode Mode { get; }
    }

    /// <summary>
    /// An opened device (IDisposable): its settings, its report, its batch latency, and
    /// <see cref="Record"/> for a capture into a channel of its own. Several devices record at
    /// once. Disposing stops a capture still running; a device that left stays an object whose
    /// calls throw <see cref="TsrException"/> with <see cref="HResult.DeviceGone"/>.
    /// </summary>
    public sealed class Device : IDisposable
    {
        // The module's one context, made on first use; its discovery runs until the process ends.
        static IntPtr context;
        static NativeMethods.TsrEventCallback onEvent;  // held: the library keeps only the pointer
        static readonly object contextGate = new object();
        static readonly Dictionary<int, Device> open = new Dictionary<int, Device>();

        /// <summary>Every arrival, removal and mode change, on an SDK thread, from the first use of the device interface on.</summary>
        public static event EventHandler<DeviceEventArgs> Event;

        static IntPtr Context()
        {
            lock (contextGate)
            {
                if (context != IntPtr.Zero) return context;
                onEvent = (ref NativeMethods.TsrEvent e, IntPtr user) =>
                {
                    var kind = (DeviceEventKind)e.Kind;
                    int id = e.Device, mode = e.Mode;
                    string name = Utf8(e.Name);
                    TsRecorder.InCallback(() => Dispatch(kind, id, name, mode));
                };
                IntPtr out_ = Marshal.AllocHGlobal(IntPtr.Size);
                try
                {
                    if (Thread.CurrentThread.GetApartmentState() == ApartmentState.STA)
                        Task.Run(() => TsrException.Checked("tsrCreateContext()", NativeMethods.tsrCreateContext(onEvent, IntPtr.Zero, out_)))
                            .GetAwaiter().GetResult();
                    else
                        TsrException.Checked("tsrCreateContext()", NativeMethods.tsrCreateContext(onEvent, IntPtr.Zero, out_));
                    context = Marshal.ReadIntPtr(out_);
                }
                finally
                {
                    Marshal.FreeHGlobal(out_);
                }
                return context;
            }
        }

        static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        static void Dispatch(DeviceEventKind kind, int id, string name, int mode)
        {
            Device device;
            lock (contextGate) open.TryGetValue(id, out device);
            var deviceMode = Enum.IsDefined(typeof(DeviceMode), mode) ? (DeviceMode)mode : DeviceMode.Other;
            if (device != null)
            {
                var recording = device.recording;
                if (kind == DeviceEventKind.Removed)
                {
                    device.IsGone = true;
                    recording?.DeviceLeft();
                }
                else if (kind == DeviceEventKind.ModeChanged) recording?.ModeChanged(deviceMode);
            }
            Event?.Invoke(null, new DeviceEventArgs(kind, id, name, deviceMode));
        }

        static NativeMethods.TsrDeviceInfo RawInfo(int id)
        {
            var raw = new NativeMethods.TsrDeviceInfo { Size = (uint)Marshal.SizeOf(typeof(NativeMethods.TsrDeviceInfo)),
                                                        Name = new byte[NativeMethods.DeviceNameSize] };
            IntPtr memory = Marshal.AllocHGlobal((int)raw.Size);
            try
            {
                Marshal.StructureToPtr(raw, memory, false);
                TsrException.Checked("tsrGetDeviceInfo(" + id + ")", NativeMethods.tsrGetDeviceInfo(Context(), id, memory));
                return (NativeMethods.TsrDeviceInfo)Marshal.PtrToStructure(memory, typeof(NativeMethods.TsrDeviceInfo));
            }
            finally
            {
                Marshal.FreeHGlobal(memory);
            }
        }

        /// <summary>The devices listed now, in arrival order.</summary>
        public static List<DeviceInfo> List()
        {
            IntPtr ctx = Context();
            IntPtr count = Marshal.AllocHGlobal(4);
            try
            {
                for (;;)
                {
                    TsrException.Checked("tsrListDevices()", NativeMethods.tsrListDevices(ctx, IntPtr.Zero, 0, count));
                    int capacity = Math.Max(1, Marshal.ReadInt32(count));
                    IntPtr ids = Marshal.AllocHGlobal(4 * capacity);
                    try
                    {
                        int hr = NativeMethods.tsrListDevices(ctx, ids, capacity, count);
                        if (hr == TsRecorderInterop.HResult.BufferTooSmall) continue;  // another arrived meanwhile
                        TsrException.Checked("tsrListDevices()", hr);
                        var found = new List<DeviceInfo>();
                        for (int i = 0; i < Marshal.ReadInt32(count); ++i)
                        {
                            try { found.Add(new DeviceInfo(RawInfo(Marshal.ReadInt32(ids, 4 * i)))); }
                            catch (TsrException e) when (e.HResult == TsRecorderInterop.HResult.UnknownDevice) { }  // left meanwhile
                        }
                        return found;
                    }
                    finally
                    {
                        Marshal.FreeHGlobal(ids);
                    }
                }
            }
            finally
            {
                Marshal.FreeHGlobal(count);
            }
        }

        /// <summary>The list once it holds <paramref name="count"/> devices, or after the timeout what there is.</summary>
        public static List<DeviceInfo> WaitFor(int count, TimeSpan timeout)
        {
            if (count < 0) throw new ArgumentOutOfRangeException(nameof(count), count, "tsrecorder: a count from 0");
            var deadline = DateTime.UtcNow + timeout;
            for (;;)
            {
                var found = List();
                if (found.Count >= count || DateTime.UtcNow >= deadline) return found;
                Thread.Sleep(20);
            }
        }

        /// <summary>Opens a listed device: <see cref="TsrException"/> with Busy when it is open already, UnknownDevice when it left.</summary>
        public static Device Open(DeviceInfo device) => Open((device ?? throw new ArgumentNullException(nameof(device))).Id);

        public static Device Open(int id)
        {
            var info = new DeviceInfo(RawInfo(id));
            IntPtr out_ = Marshal.AllocHGlobal(IntPtr.Size);
            try
            {
                TsrException.Checked("tsrOpenDevice(" + id + ")", NativeMethods.tsrOpenDevice(Context(), id, out_));
                var device = new Device(info, Marshal.ReadIntPtr(out_));
                lock (contextGate) open[id] = device;
                return device;
            }
            finally
            {
                Marshal.FreeHGlobal(out_);
            }
        }

        readonly object gate = new object();
        IntPtr handle;
        NativeMethods.TsrPacketCallback onPacket;  // held until the handle is closed
        volatile Recording recording;

        Device(DeviceInfo info, IntPtr handle)
        {
            Info = info;
            this.handle = handle;
        }

        public DeviceInfo Info { get; }
        public int Id => Info.Id;
        public string Name => Info.Name;
        /// <summary>"NAME", or "NAME#N" among twins.</summary>
        public string Label => Info.Label;
        /// <summary>True once the device left.</summary>
        public bool IsGone { get; private set; }

        IntPtr Live(string call)
        {
            lock (gate)
            {
                if (handle == IntPtr.Zero) throw new TsrException(call, TsRecorderInterop.HResult.InvalidHandle);
                return handle;
            }
        }

        public EncodingSetting GetEncodingSetting()
        {
            var setting = new EncodingSetting();
            TsrException.Checked("tsrGetEncodingSetting()", NativeMethods.tsrGetEncodingSetting(Live("tsrGetEncodingSetting()"), ref setting));
            return setting;
        }

        /// <summary>Applies every value or none: <see cref="TsrException"/> with the device's HRESULT for a refused one.</summary>
        public void SetEncodingSetting(EncodingSetting setting)
        {
            setting.Check();
            TsrException.Checked("tsrSetEncodingSetting()", NativeMethods.tsrSetEncodingSetting(Live("tsrSetEncodingSetting()"), ref setting));
        }

        public void SetBatchLatency(int milliseconds)
        {
            if (milliseconds < 0)
                throw new ArgumentOutOfRangeException(nameof(milliseconds), milliseconds, "tsrecorder: the batch latency is 0 or more ms");
            TsrException.Checked("tsrSetBatchLatency()", NativeMethods.tsrSetBatchLatency(Live("tsrSetBatchLatency()"), milliseconds));
        }

        /// <summary>The device report's lines.</summary>
        public List<string> Report()
        {
            var lines = new List<string>();
            NativeMethods.TsrLineCallback onLine = (line, user) => lines.Add(Utf8(line));
            TsrException.Checked("tsrPrintInfo()", NativeMethods.tsrPrintInfo(Live("tsrPrintInfo()"), onLine, IntPtr.Zero));
            GC.KeepAlive(onLine);
            return lines;
        }

        /// <summary>A Recording of this device, capturing into a channel of its own. One at a time per device.</summary>
        public Recording Record(RecordingOptions options = null) => Recording.StartOn(this, options);

        internal void Attach(Recording next)
        {
            lock (gate)
            {
                var current = recording;
                if (current != null && !current.IsStopped)
                    throw new InvalidOperationException("tsrecorder: " + Label + " records already; stop that Recording first");
                IntPtr h = Live("tsrSetPacketCallback()");
                recording = next;
                if (onPacket != null) return;
                // One callback for the handle's life, set before any capture.
                onPacket = (data, size, user) => TsRecorder.InCallback(() =>
                {
                    var bytes = new byte[size];
                    if (size > 0) Marshal.Copy(data, bytes, 0, size);
                    recording?.Deliver(bytes);
                });
                TsrException.Checked("tsrSetPacketCallback()", NativeMethods.tsrSetPacketCallback(h, onPacket, IntPtr.Zero));
            }
        }

        internal void StartCapture() =>
            TsrException.Checked("tsrStartCapture()", NativeMethods.tsrStartCapture(Live("tsrStartCapture()")));

        internal int StopCapture(bool resetLatency)
        {
            IntPtr h;
            lock (gate) h = handle;
            if (h == IntPtr.Zero) return 0;
            int hr = NativeMethods.tsrStopCapture(h);
            if (resetLatency) NativeMethods.tsrSetBatchLatency(h, 0);
            return hr;
        }

        /// <summary>
        /// Stops a capture still running (its last batches join its channel) and closes the handle;
        /// calling it again does nothing. From inside a callback it hands the close to a thread of its own.
        /// </summary>
        public void Dispose()
        {
            if (TsRecorder.InsideCallback)
            {
                new Thread(Dispose) { IsBackground = true, Name = "tsrecorder-close" }.Start();
                return;
            }
            recording?.Stop();
            IntPtr h;
            lock (gate)
            {
                h = handle;
                handle = IntPtr.Zero;
            }
            if (h == IntPtr.Zero) return;
            int hr = NativeMethods.tsrCloseDevice(h);
            lock (contextGate) open.Remove(Id);
            lock (gate) onPacket = null;
            TsrException.Checked("tsrCloseDevice()", hr);
        }

        public override string ToString() => "Device(" + Id + ", " + Label + ")";
    }
}
