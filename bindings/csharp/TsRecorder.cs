// C# binding of tsrecorder.dll (Windows x64): P/Invoke declarations and a
// thin TsRecorder class over them. Builds with any C# 7 compiler, for .NET
// Framework 4.x, .NET 6+ and Mono.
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
    }

    /// <summary>What the mode-change callback receives.</summary>
    public enum DeviceMode { Idle = 0, Encoding = 1, Stopping = 2, Other = 3 }

    /// <summary>The eleven exports as they are. Prefer <see cref="TsRecorder"/>.</summary>
    public static class NativeMethods
    {
        public const string Dll = "tsrecorder.dll";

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
        static NativeMethods.NameCallback discover, removed;
        static NativeMethods.ModeChangeCallback modeChange;
        static NativeMethods.TsPacketCallback packet;
        static readonly List<Delegate> retiredDevice = new List<Delegate>();
        static readonly List<Delegate> retiredPacket = new List<Delegate>();

        /// <summary>The first device was attached; its name. Runs on an SDK thread.</summary>
        public static void SetDeviceDiscoverCallback(Action<string> callback) =>
            Replace(ref discover, callback == null ? null : Name(callback), retiredDevice,
                    NativeMethods.setDeviceDiscoverCallback);

        /// <summary>A device was removed; its name. Runs on an SDK thread.</summary>
        public static void SetDeviceRemovedCallback(Action<string> callback) =>
            Replace(ref removed, callback == null ? null : Name(callback), retiredDevice,
                    NativeMethods.setDeviceRemovedCallback);

        /// <summary>A device changed mode. Runs on an SDK thread.</summary>
        public static void SetModeChangeCallback(Action<DeviceMode> callback) =>
            Replace(ref modeChange,
                    callback == null ? null
                                     : new NativeMethods.ModeChangeCallback(mode => Guard(() => callback((DeviceMode)mode))),
                    retiredDevice, NativeMethods.setModeChangeCallback);

        /// <summary>
        /// A batch of transport-stream bytes, as a new array the callback may keep.
        /// Runs on the SDK's delivery thread (the final batch on the thread calling
        /// StopCapture(), ShutdownRecorders() or InitRecorders()); calls never overlap.
        /// </summary>
        public static void SetMPEG2TSPacketCallback(Action<byte[]> callback) =>
            Replace(ref packet,
                    callback == null ? null : new NativeMethods.TsPacketCallback((data, size) => Guard(() =>
                    {
                        var bytes = new byte[size];
                        if (size > 0) Marshal.Copy(data, bytes, 0, size);
                        callback(bytes);
                    })),
                    retiredPacket, NativeMethods.setMPEG2TSPacketCallback);

        /// <summary>
        /// Starts COM, Media Foundation and device discovery. True when discovery
        /// runs; false on failure (the library printed why). On a single-threaded
        /// apartment thread, runs on a thread-pool thread instead.
        /// </summary>
        public static bool InitRecorders()
        {
            RefuseInsideCallback("InitRecorders");
            if (Thread.CurrentThread.GetApartmentState() == ApartmentState.STA)
                return Task.Run(() => NativeMethods.initRecorders()).GetAwaiter().GetResult() == 1;
            return NativeMethods.initRecorders() == 1;
        }

        /// <summary>Ends discovery; the last buffered bytes arrive before it returns.</summary>
        public static void ShutdownRecorders()
        {
            RefuseInsideCallback("ShutdownRecorders");
            NativeMethods.shutdownRecorders();
            lock (gate) { retiredDevice.Clear(); retiredPacket.Clear(); }
        }

        /// <summary>Starts capture. The device's HRESULT: negative is a failure.</summary>
        public static int StartCapture()
        {
            RefuseInsideCallback("StartCapture");
            return NativeMethods.startCapture();
        }

        /// <summary>
        /// Stops capture. Every batch of it has reached the packet callback when this
        /// returns. The device's HRESULT. Never call it from a callback.
        /// </summary>
        public static int StopCapture()
        {
            RefuseInsideCallback("StopCapture");
            int hr = NativeMethods.stopCapture();
            lock (gate) retiredPacket.Clear();
            return hr;
        }

        /// <summary>
        /// The device's current settings (all zero with no device). The library's
        /// record is copied and left: there is no export to free it (40 bytes).
        /// </summary>
        public static EncodingSetting GetEncodingSetting()
        {
            RefuseInsideCallback("GetEncodingSetting");
            IntPtr record = NativeMethods.getEncodingSetting();
            if (record == IntPtr.Zero) throw new OutOfMemoryException("getEncodingSetting() returned no record");
            return (EncodingSetting)Marshal.PtrToStructure(record, typeof(EncodingSetting));
        }

        /// <summary>
        /// Applies every value or none. True when applied; false when the device
        /// refused one (the library printed which) or no device is attached.
        /// </summary>
        public static bool SetEncodingSetting(EncodingSetting setting)
        {
            RefuseInsideCallback("SetEncodingSetting");
            return NativeMethods.setEncodingSetting(ref setting) == 1;
        }

        /// <summary>Prints the device report on standard output.</summary>
        public static void PrintInfo()
        {
            RefuseInsideCallback("PrintInfo");
            NativeMethods.printInfo();
        }

        static NativeMethods.NameCallback Name(Action<string> callback) =>
            name => Guard(() => callback(name == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(name)));

        static void Replace<T>(ref T slot, T next, List<Delegate> retired, Action<T> set) where T : class
        {
            lock (gate)
            {
                set(next);
                if (slot != null) retired.Add(slot as Delegate);
                slot = next;
            }
        }

        // Set while this thread runs one of the callbacks. The library must not be
        // called from there: StopCapture(), ShutdownRecorders() and InitRecorders()
        // would wait for the very callback that calls them.
        [ThreadStatic] static bool insideCallback;

        static void RefuseInsideCallback(string call)
        {
            if (insideCallback)
                throw new InvalidOperationException("TsRecorder." + call + "() was called from inside a tsrecorder " +
                                                    "callback, where it could wait for that callback forever; " +
                                                    "signal a thread of your own instead");
        }

        // An exception must not unwind through the SDK's native frames: it is
        // raised again on a thread-pool thread, where it is an ordinary unhandled
        // exception of the process.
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
                ThreadPool.QueueUserWorkItem(_ => { throw new InvalidOperationException("a tsrecorder callback threw", error); });
            }
            finally
            {
                insideCallback = outer;
            }
        }
    }
}
